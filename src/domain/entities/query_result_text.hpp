// A query result written straight to its JSON text, without the tree.
//
// A whole result can hold a million rows; as cells, then as an ordered_json tree, then as the
// dumped text it would be held three times over. The writer appends exactly what
// dump_json(Json(result)) gives (same keys, order and number forms), row by row, so the page
// cannot tell the two apart.
#pragma once

#include "domain/entities/query_result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::entities {

// Appends the result's JSON object to `out`.
void append_query_result_json(std::string& out, const QueryResult& result);

// Appends one column as {"name", "dataType", "isNullable", "isPrimaryKey"}.
void append_column_json(std::string& out, const Column& column);

// The text in front of a written row's cell: `{"name":` for the first key, `,"name":` after.
std::string row_key_text(std::string_view name, bool first);

// The object keys of a written row (`row_key_text` of each), escaped once for all rows.
std::vector<std::string> row_key_texts(const RowKeys& keys);

// Appends one row as its JSON object, a cell missing from a short row as null.
void append_row_json(std::string& out, const Row& row, const RowKeys& keys, const std::vector<std::string>& key_texts);

}  // namespace zentrova::domain::entities
