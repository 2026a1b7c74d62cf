// A table-columns map written straight to its JSON text, without the tree: a schema of fifty
// thousand columns would otherwise be held as records, as an ordered tree of nine keys each and
// as text at once. The text is exactly dump_json(Json(columns)).
#pragma once

#include "domain/entities/catalog.hpp"

#include <string>

namespace zentrova::domain::entities {

void append_column_info_json(std::string& out, const ColumnInfo& column);
void append_table_columns_json(std::string& out, const TableColumnsMap& columns);

}  // namespace zentrova::domain::entities
