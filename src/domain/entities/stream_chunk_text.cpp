// The StreamChunk shape written straight to text (see stream_chunk_text.hpp).
#include "domain/entities/stream_chunk_text.hpp"

#include "domain/entities/json_text.hpp"

namespace zentrova::domain::entities {

void append_cell_json(std::string& out, const CellValue& cell) {
    switch (cell.kind()) {
    case CellValue::Kind::Null:
        return append_json_null(out);
    case CellValue::Kind::Bool:
        return append_json_bool(out, cell.as_bool());
    case CellValue::Kind::Int:
        return append_json_int(out, cell.as_int());
    case CellValue::Kind::Float:
        return append_json_float(out, cell.as_float());
    case CellValue::Kind::Text:
        return append_json_string(out, cell.as_text());
    case CellValue::Kind::Json:
        return append_json_value(out, cell.as_json());
    }
    append_json_null(out);
}

void StreamChunkWriter::use_keys(const std::shared_ptr<const RowKeys>& keys) {
    if (keys == keys_ && keys_) return;
    keys_ = keys;
    key_texts_.clear();
    if (!keys_) return;
    key_texts_.reserve(keys_->keys().size());
    for (const auto& key : keys_->keys()) {
        std::string text(key_texts_.empty() ? "{" : ",");
        append_json_string(text, key.name);
        text += ':';
        key_texts_.push_back(std::move(text));
    }
}

void StreamChunkWriter::write_row(const Row& row, std::string& out) const {
    if (key_texts_.empty()) {
        out += "{}";
        return;
    }
    const auto& keys = keys_->keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        out += key_texts_[k];
        const std::size_t column = keys[k].column;
        if (column < row.size())
            append_cell_json(out, row[column]);
        else
            append_json_null(out);
    }
    out += '}';
}

void StreamChunkWriter::write(const StreamChunk& chunk, std::string& out) {
    use_keys(chunk.keys);
    out += "{\"rows\":[";
    for (std::size_t i = 0; i < chunk.rows.size(); ++i) {
        if (i) out += ',';
        write_row(chunk.rows[i], out);
    }
    out += "],\"chunkIndex\":";
    append_json_uint(out, chunk.chunk_index);
    out += ",\"totalRowsSoFar\":";
    append_json_uint(out, chunk.total_rows_so_far);
    out += ",\"done\":";
    append_json_bool(out, chunk.done);
    if (chunk.error) {
        out += ",\"error\":";
        append_json_string(out, *chunk.error);
    }
    out += '}';
}

}  // namespace zentrova::domain::entities
