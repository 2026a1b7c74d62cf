// Owning handles for the SQLite C library's connection and statement objects, and the few
// calls every SQLite routine of the driver shares: preparing one statement of a text,
// stepping it, binding text parameters, and turning a failure into the library's message.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

// A failure reported by the SQLite library; what() is SQLite's own message.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

struct SqliteDatabaseCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteDatabaseHandle = std::unique_ptr<sqlite3, SqliteDatabaseCloser>;

struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using SqliteStatementHandle = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// The connection's last error as an exception.
[[noreturn]] void throw_sqlite_error(sqlite3* db);

// The first statement of `sql` and the text after it. `statement` is null when the text
// holds no statement before its end (only white space or comments).
struct SqlitePrepared {
    SqliteStatementHandle statement;
    std::string_view rest;
};
SqlitePrepared prepare_first_statement(sqlite3* db, std::string_view sql);

// Advances the statement: true when a row is ready, false when it has finished.
bool step_statement(sqlite3* db, sqlite3_stmt* statement);

// Binds parameter `index` (counted from 1) to a text, copied by SQLite.
void bind_text(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view value);

// Runs every statement of `sql` to its end, dropping any rows.
void execute_script(sqlite3* db, std::string_view sql);

}  // namespace zentrova::infrastructure::database
