// Rows are appended to one text as the documents come; the columns, known only at the end,
// are put in front of them then. Rows written before a column appeared get that column's
// null in place, from the back, so the text is never held twice.
#include "infrastructure/database/mongodb/document_reply_text.hpp"

#include "domain/entities/json_text.hpp"
#include "domain/entities/query_result_text.hpp"
#include "domain/entities/stream_chunk_text.hpp"
#include "infrastructure/database/mongodb/bson_cells.hpp"

#include <cstring>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::append_cell_json;
using domain::entities::append_json_null;
using domain::entities::append_json_string;
using domain::entities::append_json_uint;
using domain::entities::Column;
using domain::entities::QueryResult;
using domain::entities::row_key_text;

// Room left in front of the text for the result's head and the reply's envelope, so that
// neither has to copy the text to go before it.
constexpr std::size_t kHeadRoom = 4096;

}  // namespace

DocumentReplyWriter::DocumentReplyWriter()
    : keys_{"_id"}, types_{""}, key_texts_{row_key_text("_id", true)}, position_{{"_id", 0}} {}

std::size_t DocumentReplyWriter::column_of(const char* key) {
    auto [found, inserted] = position_.try_emplace(key, keys_.size());
    if (inserted) {
        keys_.emplace_back(found->first);
        types_.emplace_back();
        key_texts_.push_back(row_key_text(found->first, false));
    }
    return found->second;
}

void DocumentReplyWriter::add(const bson_t* document) {
    cells_.assign(keys_.size(), domain::entities::CellValue::null());
    bson_iter_t it;
    if (bson_iter_init(&it, document)) {
        while (bson_iter_next(&it)) {
            std::size_t column = column_of(bson_iter_key(&it));
            if (types_[column].empty()) types_[column] = std::string(bson_type_name(bson_iter_type(&it)));
            if (column >= cells_.size()) cells_.resize(column + 1);
            cells_[column] = bson_to_cell(it);
        }
    }
    if (!closes_.empty()) rows_ += ',';
    for (std::size_t k = 0; k < cells_.size(); ++k) {
        rows_ += key_texts_[k];
        append_cell_json(rows_, cells_[k]);
    }
    closes_.push_back(rows_.size());
    widths_.push_back(static_cast<std::uint32_t>(cells_.size()));
    rows_ += '}';
}

void DocumentReplyWriter::pad_short_rows() {
    const std::size_t width = keys_.size();
    // The text each short row lacks, by the number of columns it was written with.
    std::vector<std::size_t> pad_size(width + 1, 0);
    for (std::size_t w = width; w-- > 0;) pad_size[w] = pad_size[w + 1] + key_texts_[w].size() + 4;  // "null"
    std::size_t extra = 0;
    for (auto w : widths_) extra += pad_size[w];
    if (extra == 0) return;

    std::size_t read = rows_.size();
    rows_.resize(read + extra);
    std::size_t write = rows_.size();
    char* text = rows_.data();
    for (std::size_t r = closes_.size(); r-- > 0;) {
        const std::size_t tail = read - closes_[r];  // this row's brace and what follows it
        write -= tail;
        std::memmove(text + write, text + closes_[r], tail);
        read = closes_[r];
        for (std::size_t k = width; k-- > widths_[r];) {
            write -= 4;
            std::memcpy(text + write, "null", 4);
            write -= key_texts_[k].size();
            std::memcpy(text + write, key_texts_[k].data(), key_texts_[k].size());
        }
        if (write == read) break;  // every row before this one is full
    }
}

QueryResult DocumentReplyWriter::finish(std::string query, std::uint64_t execution_ms, std::uint64_t affected_rows) {
    pad_short_rows();

    std::string head = "{\"columns\":[";
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (i) head += ',';
        Column column{keys_[i], types_[i].empty() ? "mixed" : types_[i], true, i == 0};
        domain::entities::append_column_json(head, column);
    }
    head += "],\"rows\":[";
    std::string tail = "],\"affectedRows\":";
    append_json_uint(tail, affected_rows);
    tail += ",\"executionTimeMs\":";
    append_json_uint(tail, execution_ms);
    tail += ",\"query\":";
    append_json_string(tail, query);
    tail += '}';

    rows_.reserve(rows_.size() + head.size() + tail.size() + kHeadRoom);
    rows_.insert(0, head);
    rows_ += tail;

    QueryResult result;
    result.query = std::move(query);
    result.execution_time_ms = execution_ms;
    result.affected_rows = affected_rows;
    result.written_rows = closes_.size();
    result.written = std::make_shared<std::string>(std::move(rows_));
    rows_.clear();
    closes_.clear();
    widths_.clear();
    return result;
}

}  // namespace zentrova::infrastructure::database::mongodb
