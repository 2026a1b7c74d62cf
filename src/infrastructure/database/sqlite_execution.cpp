#include "infrastructure/database/sqlite_execution.hpp"

#include "domain/repositories/database_repository.hpp"
#include "domain/services/sqlite_pragma_grades.hpp"

#include <limits>

#include "infrastructure/database/sqlite_cells.hpp"
#include "infrastructure/database/sqlite_column_origins.hpp"
#include "infrastructure/database/sqlite_handle.hpp"
#include "infrastructure/database/sqlite_pool.hpp"

#include <exception>
#include <optional>
#include <string>
#include <stdexcept>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

using domain::entities::Column;
using domain::entities::QueryResult;
using domain::entities::Row;

}  // namespace

std::vector<Column> sqlite_statement_columns(sqlite3_stmt* statement) {
    int count = sqlite3_column_count(statement);
    std::vector<Column> columns;
    columns.reserve(static_cast<std::size_t>(count));
    auto origins = sqlite_column_origins(statement);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        columns.push_back(Column{name ? name : "", sqlite_column_type_name(sqlite3_column_decltype(statement, i)),
                                 true, false, std::move(origins[static_cast<std::size_t>(i)])});
    }
    return columns;
}

Row sqlite_current_row(sqlite3_stmt* statement, const std::vector<Column>& columns) {
    Row row;
    row.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        row.push_back(sqlite_cell_value(statement, static_cast<int>(i), columns[i].data_type));
    return row;
}

namespace {

// Reads every row of a prepared statement into `out` (which takes the statement's columns
// when it has none yet and this statement returns rows); with `keep` false the rows are
// stepped through and dropped.
void read_rows(sqlite3* db, sqlite3_stmt* statement, SqliteRows& out, bool keep,
               std::uint64_t max_rows = std::numeric_limits<std::uint64_t>::max()) {
    // Type names are fixed from the declared types before the first row is read.
    std::vector<Column> columns = keep ? sqlite_statement_columns(statement) : std::vector<Column>{};
    while (step_statement(db, statement)) {
        if (!keep) continue;
        if (out.rows.size() >= max_rows)
            throw domain::repositories::ReadLimitExceeded("the result holds more rows than may be read");
        out.rows.push_back(sqlite_current_row(statement, columns));
    }
    if (keep && !out.rows.empty()) out.columns = std::move(columns);
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Calls `each` with every statement of `sql` in order, each prepared once the one before it
// has run (it may use what that one created).
template <class Each>
void for_each_statement(sqlite3* db, std::string_view sql, Each each) {
    while (!sql.empty()) {
        SqlitePrepared prepared = prepare_first_statement(db, sql);
        if (prepared.statement) each(prepared.statement.get());
        if (prepared.rest.size() == sql.size()) break;
        sql = prepared.rest;
    }
}

// Runs a prepared statement to its end; the rows it changed. sqlite3_changes keeps the count of
// the last INSERT, UPDATE or DELETE, so a statement that changes nothing (DDL) is recognised by
// the total not moving.
std::uint64_t step_for_effect(sqlite3* db, sqlite3_stmt* statement) {
    sqlite3_int64 total_before = sqlite3_total_changes64(db);
    while (step_statement(db, statement)) {
    }
    return sqlite3_total_changes64(db) != total_before ? static_cast<std::uint64_t>(sqlite3_changes64(db)) : 0;
}

}  // namespace

SqliteRun run_statements(sqlite3* db, std::string_view sql) {
    SqliteRun out;
    std::optional<bool> for_rows;
    bool have_rows = false;
    for_each_statement(db, sql, [&](sqlite3_stmt* statement) {
        if (!for_rows) for_rows = sqlite3_column_count(statement) > 0;
        if (*for_rows) {
            read_rows(db, statement, out.rows, !have_rows);
            have_rows = !out.rows.rows.empty();
        } else {
            out.changed += step_for_effect(db, statement);
        }
    });
    out.for_rows = for_rows.value_or(false);
    return out;
}

namespace {

// query_only guards the databases that are open, not the file system nor the connection:
// ATTACH would open (and create) a file of any name, VACUUM INTO creates its target before it
// fails, and a PRAGMA that sets something (foreign keys off, a locking mode, case-sensitive
// LIKE) would stay on the pooled connection for whoever borrows it next.
// The library makes such a setting while it prepares the PRAGMA, so it is refused there.
int refuse_lasting_effects(void* refused_pragma, int action, const char* pragma, const char* argument, const char*,
                           const char*) {
    if (action == SQLITE_ATTACH) return SQLITE_DENY;
    if (action == SQLITE_PRAGMA && argument && !domain::services::sqlite_pragma_reads_with_argument(pragma ? pragma : "")) {
        *static_cast<std::string*>(refused_pragma) = pragma ? pragma : "";
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

SqlitePrepared prepare_read_only(sqlite3* db, std::string_view sql) {
    std::string refused_pragma;
    sqlite3_set_authorizer(db, refuse_lasting_effects, &refused_pragma);
    struct Reset {
        sqlite3* db;
        ~Reset() { sqlite3_set_authorizer(db, nullptr, nullptr); }
    } reset{db};
    try {
        SqlitePrepared prepared = prepare_first_statement(db, sql);
        if (prepared.statement && !sqlite3_stmt_readonly(prepared.statement.get()))
            throw std::runtime_error("attempt to write a readonly database");
        return prepared;
    } catch (const SqliteError&) {
        if (refused_pragma.empty()) throw;
        throw std::runtime_error("A read-only run changes no setting: PRAGMA " + refused_pragma + " with a value is refused");
    }
}

}  // namespace

SqliteRows fetch_single_read_only(SqliteLease& lease, std::string_view sql, std::uint64_t max_rows,
                                  std::string_view refusal) {
    sqlite3* db = lease.get();
    SqlitePrepared prepared = prepare_read_only(db, sql);
    if (!is_blank(prepared.rest)) {
        if (!refusal.empty()) throw std::runtime_error(std::string(refusal));
        throw std::runtime_error(
            "Refused to run the table query: its filter or sort text ends the statement early (text after the "
            "end: " + std::string(prepared.rest.substr(0, 100)) + ")");
    }
    SqliteRows out;
    if (!prepared.statement) return out;

    execute_script(db, "PRAGMA query_only = ON");
    std::exception_ptr failure;
    try {
        read_rows(db, prepared.statement.get(), out, true, max_rows);
    } catch (...) {
        failure = std::current_exception();
    }
    prepared.statement.reset();
    // query_only is a setting of the connection: one left on would refuse the writes of
    // whoever borrows the connection next, so a connection that cannot be reset is closed.
    if (sqlite3_exec(db, "PRAGMA query_only = OFF", nullptr, nullptr, nullptr) != SQLITE_OK) lease.discard();
    if (failure) std::rethrow_exception(failure);
    return out;
}

std::uint64_t execute_for_effect(sqlite3* db, std::string_view sql) {
    std::uint64_t changed = 0;
    for_each_statement(db, sql, [&](sqlite3_stmt* statement) { changed += step_for_effect(db, statement); });
    return changed;
}

QueryResult rows_to_query_result(SqliteRows rows, std::uint64_t elapsed_ms, std::string query) {
    QueryResult result;
    result.affected_rows = rows.rows.size();
    if (!rows.rows.empty()) {
        result.columns = std::move(rows.columns);
        result.rows = std::move(rows.rows);
    }
    result.execution_time_ms = elapsed_ms;
    result.query = std::move(query);
    return result;
}

}  // namespace zentrova::infrastructure::database
