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

// What a text run by run_statements came to: its rows, or the rows it changed.
struct SqliteRun {
    bool for_rows = false;  // the first statement has result columns, as SQLite prepared it
    SqliteRows rows;
    std::uint64_t changed = 0;
};

// The result columns of a prepared statement, typed from their declared types (before the
// first row is read).
std::vector<domain::entities::Column> sqlite_statement_columns(sqlite3_stmt* statement);

// The statement's current row, one cell per column of `columns`.
domain::entities::Row sqlite_current_row(sqlite3_stmt* statement, const std::vector<domain::entities::Column>& columns);

// Runs every statement of `sql` in order. The statement as SQLite reads it, not how its text
// begins, says what the text is run for: when the first statement has result columns, for its
// rows (those of the first statement that returned any; later statements still run, their rows
// dropped, as a result has one set of columns), otherwise for its effect (the rows changed,
// summed).
SqliteRun run_statements(sqlite3* db, std::string_view sql);

// Runs exactly one statement with the connection switched to query-only for its duration,
// so it can read but never change the database. A text that holds anything but white space
// after its first statement is refused before anything runs (with `refusal` when given). More
// than `max_rows` rows stop the reading with ReadLimitExceeded. A connection whose setting
// cannot be switched back is discarded from the pool.
SqliteRows fetch_single_read_only(SqliteLease& lease, std::string_view sql,
                                  std::uint64_t max_rows = UINT64_MAX, std::string_view refusal = {});

// Runs every statement of `sql` in order for its effect; the rows they changed, summed.
std::uint64_t execute_for_effect(sqlite3* db, std::string_view sql);

// The result of a fetch: no columns and no rows when nothing came back; affectedRows is
// the number of rows.
domain::entities::QueryResult rows_to_query_result(SqliteRows rows, std::uint64_t elapsed_ms, std::string query);

}  // namespace zentrova::infrastructure::database
