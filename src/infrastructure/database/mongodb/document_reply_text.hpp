// Documents written straight into their result's JSON text, one at a time.
//
// A find of a million documents held as cells costs several times its text, and the reply
// used to hold them as cells, then as a JSON tree, then as text. The writer keeps neither the
// documents nor their cells: each document becomes its row's text while it is the cursor's
// current one, and the text is exactly what the cells of DocumentRowsBuilder would be written
// as (same columns, types, key order, null padding and number forms).
#pragma once

#include "domain/entities/query_result.hpp"

#include <bson/bson.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

class DocumentReplyWriter {
public:
    DocumentReplyWriter();
    void add(const bson_t* document);
    std::size_t count() const { return closes_.size(); }
    // The result with its text in `written`; the writer is spent.
    domain::entities::QueryResult finish(std::string query, std::uint64_t execution_ms, std::uint64_t affected_rows);

private:
    std::size_t column_of(const char* key);
    void pad_short_rows();

    std::vector<std::string> keys_;
    std::vector<std::string> types_;
    std::vector<std::string> key_texts_;  // `{"key":` for the first column, `,"key":` after
    std::unordered_map<std::string, std::size_t> position_;
    domain::entities::Row cells_;  // one document's cells, reused
    std::string rows_;             // the rows, comma-separated, without the brackets
    // Per row: where its closing brace stands, and how many columns were known when it was
    // written (a later document may add columns, which the row then holds as null).
    std::vector<std::size_t> closes_;
    std::vector<std::uint32_t> widths_;
};

}  // namespace zentrova::infrastructure::database::mongodb
