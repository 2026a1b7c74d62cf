// How SQLite result columns are typed and how each stored value becomes a cell.
//
// A column's type name comes from its declared type alone and is fixed before the first row
// is read; a cell then follows that name, falling back through the typed reads that the
// value's storage class allows, so a stored value of an unexpected class never fails a row.
#pragma once

#include "domain/entities/query_result.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

// One of "NULL", "INTEGER", "REAL", "TEXT", "BLOB", "BOOLEAN", "DATE", "TIME", "DATETIME"
// for a declared type (null for a computed column).
std::string sqlite_column_type_name(const char* declared_type);

// The cell of `column` in the statement's current row, read by the column's type name.
domain::entities::CellValue sqlite_cell_value(sqlite3_stmt* statement, int column, std::string_view type_name);

// Text, else integer, else float, else null.
domain::entities::CellValue sqlite_fallback_cell(sqlite3_stmt* statement, int column);

// A backslash, "x" and two lower-case hexadecimal digits per byte.
std::string sqlite_hex_text(const unsigned char* bytes, std::size_t size);

}  // namespace zentrova::infrastructure::database
