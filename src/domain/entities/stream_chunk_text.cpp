// The StreamChunk shape written straight to text (see stream_chunk_text.hpp).
#include "domain/entities/stream_chunk_text.hpp"

#include "domain/entities/json_text.hpp"
#include "domain/entities/query_result_text.hpp"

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
    // Reached if the kind matches no case; null keeps the surrounding JSON well formed.
    append_json_null(out);
}

// Compares the pointers, not the names, so a new RowKeys object with equal names is escaped again.
// Holding the shared_ptr keeps the old object alive, so a later one cannot turn up at the same
// address and pass for it.
void StreamChunkWriter::use_keys(const std::shared_ptr<const RowKeys>& keys) {
    if (keys == keys_ && keys_) return;
    keys_ = keys;
    key_texts_.clear();
    if (keys_) key_texts_ = row_key_texts(*keys_);
}

// use_keys has to run before the row loop, which reads keys_ and key_texts_.
void StreamChunkWriter::write(const StreamChunk& chunk, std::string& out) {
    use_keys(chunk.keys);
    out += "{\"rows\":[";
    for (std::size_t i = 0; i < chunk.rows.size(); ++i) {
        if (i) out += ',';
        // Without keys a cell has no name to go under, so the row becomes an empty object and the
        // row count survives.
        if (keys_)
            append_row_json(out, chunk.rows[i], *keys_, key_texts_);
        else
            out += "{}";
    }
    out += "],\"chunkIndex\":";
    append_json_uint(out, chunk.chunk_index);
    out += ",\"totalRowsSoFar\":";
    append_json_uint(out, chunk.total_rows_so_far);
    out += ",\"done\":";
    append_json_bool(out, chunk.done);
    // With no error the key is left out, not written as null.
    if (chunk.error) {
        out += ",\"error\":";
        append_json_string(out, *chunk.error);
    }
    out += '}';
}

}  // namespace zentrova::domain::entities
