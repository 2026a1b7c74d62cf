/*
 * Runs SQL text through the SQLite C library one statement at a time, turning failed library calls
 * into exceptions.
 */
#include "infrastructure/database/sqlite_handle.hpp"

#include <limits>

namespace zentrova::infrastructure::database {

void throw_sqlite_error(sqlite3* db) {
    int code = sqlite3_errcode(db);
    throw SqliteError(code, sqlite3_errmsg(db));
}

SqlitePrepared prepare_first_statement(sqlite3* db, std::string_view sql) {
    // The library takes the length as an int, and a negative one would make it read on to a NUL
    // byte.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw SqliteError(SQLITE_TOOBIG, "string or blob too big");
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    SqliteStatementHandle statement(raw);
    if (rc != SQLITE_OK) throw_sqlite_error(db);
    // For "SELECT 1; SELECT 2" the tail points just past the semicolon, so used is 9 and the rest
    // is " SELECT 2".
    std::size_t used = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
    return SqlitePrepared{std::move(statement), sql.substr(used)};
}

bool step_statement(sqlite3* db, sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_sqlite_error(db);
}

void bind_text(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view value) {
    if (sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        throw_sqlite_error(db);
}

void execute_script(sqlite3* db, std::string_view sql) {
    while (!sql.empty()) {
        // Each statement is prepared only after the earlier ones have run, so it can use a table
        // they created.
        SqlitePrepared prepared = prepare_first_statement(db, sql);
        if (prepared.statement)
            while (step_statement(db, prepared.statement.get())) {
            }
        // An unchanged size means nothing was consumed, and going on would loop forever.
        if (prepared.rest.size() == sql.size()) break;
        sql = prepared.rest;
    }
}

}  // namespace zentrova::infrastructure::database
