// The QueryResult shape written straight to text (see query_result_text.hpp).
#include "domain/entities/query_result_text.hpp"

#include "domain/entities/json_text.hpp"
#include "domain/entities/stream_chunk_text.hpp"

namespace zentrova::domain::entities {

// The keys, their order and the omission of an unset origin follow to_json for Column and must be
// kept in step with it.
void append_column_json(std::string& out, const Column& column) {
    out += "{\"name\":";
    append_json_string(out, column.name);
    out += ",\"dataType\":";
    append_json_string(out, column.data_type);
    out += ",\"isNullable\":";
    append_json_bool(out, column.is_nullable);
    out += ",\"isPrimaryKey\":";
    append_json_bool(out, column.is_primary_key);
    if (column.origin) {
        out += ",\"origin\":{\"table\":";
        append_json_string(out, column.origin->table);
        out += ",\"column\":";
        append_json_int(out, column.origin->column);
        out += '}';
    }
    out += '}';
}

// The opening brace or comma travels with the key, so the row writer adds no separators of its
// own.
std::string row_key_text(std::string_view name, bool first) {
    std::string text(first ? "{" : ",");
    append_json_string(text, name);
    text += ':';
    return text;
}

std::vector<std::string> row_key_texts(const RowKeys& keys) {
    std::vector<std::string> texts;
    texts.reserve(keys.keys().size());
    // The list is empty only before the first key, so that key alone gets the opening brace.
    for (const auto& key : keys.keys()) texts.push_back(row_key_text(key.name, texts.empty()));
    return texts;
}

// key_texts must come from row_key_texts for these same keys, because both lists are read with the
// same index. For keys id and name, a row holding 1 and the text a becomes {"id":1,"name":"a"}.
void append_row_json(std::string& out, const Row& row, const RowKeys& keys, const std::vector<std::string>& key_texts) {
    // Without keys there is no text to bring the opening brace, so the empty object is written
    // whole.
    if (key_texts.empty()) {
        out += "{}";
        return;
    }
    const auto& all = keys.keys();
    for (std::size_t k = 0; k < all.size(); ++k) {
        out += key_texts[k];
        const std::size_t column = all[k].column;
        if (column < row.size())
            append_cell_json(out, row[column]);
        else
            append_json_null(out);
    }
    out += '}';
}

void append_query_result_json(std::string& out, const QueryResult& result) {
    // The ready text is copied as it stands, without parsing, so it has to be one complete JSON
    // value for the text around it to stay valid.
    if (result.written) {
        out += *result.written;
        return;
    }
    out += "{\"columns\":[";
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
        if (i) out += ',';
        append_column_json(out, result.columns[i]);
    }
    out += "],\"rows\":[";
    // Keys and their escaped texts are prepared once, before the loop, so a row costs only its
    // cells and the copying of ready key texts. As in the tree form, a later column of the same
    // name wins.
    const RowKeys keys(result.columns);
    const auto key_texts = row_key_texts(keys);
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        if (i) out += ',';
        append_row_json(out, result.rows[i], keys, key_texts);
    }
    out += "],\"affectedRows\":";
    append_json_uint(out, result.affected_rows);
    out += ",\"executionTimeMs\":";
    append_json_uint(out, result.execution_time_ms);
    out += ",\"query\":";
    append_json_string(out, result.query);
    out += '}';
}

}  // namespace zentrova::domain::entities
