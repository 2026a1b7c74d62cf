// A stream's chunks written straight to text, without a JSON tree per row.
//
// A large stream sends millions of rows; building an ordered_json object for each one and
// dumping it costs several allocations per cell and holds a second copy of the chunk. The
// writer appends the chunk exactly as dump_json(Json(chunk)) would write it (same keys, order
// and number forms), so the page cannot tell the two apart. The keys' text ("name": with its
// separator) is escaped once per stream and kept while the chunks share their RowKeys.
#pragma once

#include "domain/entities/query_result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zentrova::domain::entities {

class StreamChunkWriter {
public:
    // Appends the chunk's JSON object to `out`.
    void write(const StreamChunk& chunk, std::string& out);

private:
    void use_keys(const std::shared_ptr<const RowKeys>& keys);

    std::shared_ptr<const RowKeys> keys_;
    // Per key: `{"name":` for the first, `,"name":` for the others.
    std::vector<std::string> key_texts_;
};

// Appends one cell as its bare JSON value.
void append_cell_json(std::string& out, const CellValue& cell);

}  // namespace zentrova::domain::entities
