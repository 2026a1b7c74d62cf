// Running statement texts on one SQLite connection: for rows, for their effect, or as a
// single read-only statement.
#pragma once

#include "domain/entities/query_result.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

class SqliteLease;

// The rows one text produced, with its columns (names and type names) when any row came.
struct SqliteRows {
    std::vector<domain::entities::Column> columns;
    std::vector<domain::entities::Row> rows;
};

// Runs every statement of `sql` in order. The rows are those of the first statement that
// returned any; later statements still run, their rows are dropped (a result has one set
// of columns).
SqliteRows fetch_rows(sqlite3* db, std::string_view sql);

// Runs exactly one statement with the connection switched to query-only for its duration,
// so it can read but never change the database. A text that holds anything but white space
// after its first statement is refused before anything runs (with `refusal` when given). More
// than `max_rows` rows stop the reading with ReadLimitExceeded. A connection whose setting
// cannot be switched back is discarded from the pool.
SqliteRows fetch_single_read_only(SqliteLease& lease, std::string_view sql,
                                  std::uint64_t max_rows = UINT64_MAX, std::string_view refusal = {});

// Whether the first statement of `sql` returns rows, as SQLite prepares it: it has result
// columns. False when it cannot be prepared (its run then reports why).
bool first_statement_returns_rows(sqlite3* db, std::string_view sql);

// Runs every statement of `sql` in order for its effect; the rows they changed, summed.
std::uint64_t execute_for_effect(sqlite3* db, std::string_view sql);

// The result of a fetch: no columns and no rows when nothing came back; affectedRows is
// the number of rows.
domain::entities::QueryResult rows_to_query_result(SqliteRows rows, std::uint64_t elapsed_ms, std::string query);

}  // namespace zentrova::infrastructure::database
