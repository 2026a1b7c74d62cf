// Which table column each result column of a SQLite statement reads as it stands, named the
// way the table's info names its table (see ColumnOrigin).
#pragma once

#include "domain/entities/query_result.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

// SQLite matches the names of tables and columns without regard to ASCII case.
std::string sqlite_folded_name(std::string_view name);

// The origin name of `database`.`table`: a temporary table of the same name is another table.
std::string sqlite_table_origin(std::string_view database, std::string_view table);

// One entry per result column of the prepared `statement`; none for a column that is an
// expression, or reads a view's or subquery's expression. Reads the tables' column lists.
std::vector<std::optional<domain::entities::ColumnOrigin>> sqlite_column_origins(sqlite3_stmt* statement);

}  // namespace zentrova::infrastructure::database
