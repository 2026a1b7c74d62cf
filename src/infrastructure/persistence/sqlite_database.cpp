/*
 * Turns work on one SQLite connection into C++ values and exceptions: failures to open, prepare,
 * bind, step or execute become SqliteError, and a column that cannot be read as asked becomes a
 * plain StoreError. A statement is prepared, bound, then stepped, with columns read while a row is
 * available; it must be reset before it is bound and run again. Statements got through reuse stay
 * in the Database, so later calls with the same SQL share them and their bindings.
 */
#include "infrastructure/persistence/sqlite_database.hpp"

#include "domain/entities/url/percent_encoding.hpp"

#include <fmt/format.h>

#include <limits>

namespace zentrova::infrastructure::persistence {

namespace {

// The message and extended code belong to the connection's latest call, so this must run before
// anything else uses that connection. Without a connection only the general text for the code is
// available.
[[noreturn]] void throw_sqlite(sqlite3* db, int code) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(db ? sqlite3_extended_errcode(db) : code, message ? message : sqlite3_errstr(code));
}

const char* type_name(int type) {
    switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
    }
}

}  // namespace

void Statement::bind(int index, std::string_view text) {
    // A null data pointer would bind NULL instead of the empty text.
    const char* data = text.data() ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go as soon as this
    // returns.
    int rc = sqlite3_bind_text64(statement_.get(), index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw_sqlite(db_, rc);
}

void Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(statement_.get(), index, value);
    if (rc != SQLITE_OK) throw_sqlite(db_, rc);
}

void Statement::bind(int index, std::nullptr_t) {
    int rc = sqlite3_bind_null(statement_.get(), index);
    if (rc != SQLITE_OK) throw_sqlite(db_, rc);
}

// An absent value is stored as NULL, while a present but empty string stays empty text.
void Statement::bind(int index, const std::optional<std::string>& text) {
    if (text) bind(index, std::string_view(*text));
    else bind(index, nullptr);
}

bool Statement::step() {
    int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_sqlite(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

// The result is ignored because it only repeats the error of the last step, which step() has
// already thrown.
void Statement::reset() { sqlite3_reset(statement_.get()); }

int Statement::column_type(int column) const { return sqlite3_column_type(statement_.get(), column); }

void Statement::throw_invalid_type(int column) const {
    const char* name = sqlite3_column_name(statement_.get(), column);
    throw StoreError(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(column)),
                                 column, name ? name : ""));
}

std::string Statement::text(int column) const {
    // The type has to be checked first: sqlite3_column_text would convert a number to text, and 5
    // would be read as "5".
    if (column_type(column) != SQLITE_TEXT) throw_invalid_type(column);
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
    if (auto fault = domain::entities::url::utf8_error(value))
        throw StoreError(fmt::format("Conversion error from type Text at index: {}, {}", column, *fault));
    return value;
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (column_type(column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

std::int64_t Statement::int64(int column) const {
    if (column_type(column) != SQLITE_INTEGER) throw_invalid_type(column);
    return sqlite3_column_int64(statement_.get(), column);
}

std::int32_t Statement::int32(int column) const {
    std::int64_t value = int64(column);
    // 2147483647 passes, while 2147483648 throws instead of wrapping to a negative number.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw StoreError(fmt::format("Integer {} out of range at index {}", value, column));
    return static_cast<std::int32_t>(value);
}

Database Database::open(const std::filesystem::path& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a connection even when opening fails, so it gets its owner before
    // the check and is closed when the throw unwinds.
    Database db(raw);
    if (rc != SQLITE_OK) throw_sqlite(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

void Database::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string reason = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqliteError(sqlite3_extended_errcode(db_.get()), reason);
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw_sqlite(db_.get(), rc);
    }
    return Statement(db_.get(), statement);
}

Database::Reused Database::reuse(const std::string& sql) {
    auto found = reused_.find(sql);
    // If prepare throws, nothing is added to the map, and the next call tries again.
    if (found == reused_.end()) found = reused_.emplace(sql, std::make_unique<Statement>(prepare(sql))).first;
    return Reused(*found->second);
}

// Rows changed by triggers or foreign key actions are not counted.
std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

// If BEGIN fails, the constructor throws and the destructor never runs, so no ROLLBACK is sent.
Transaction::Transaction(Database& db, std::string_view begin) : db_(db) { db_.exec(begin); }

Transaction::~Transaction() {
    if (!open_) return;
    // A failed rollback leaves nothing better to do; SQLite rolls back on its own when the
    // statement that failed already ended the transaction.
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only after COMMIT succeeds; if it throws, the destructor still rolls back.
    open_ = false;
}

}  // namespace zentrova::infrastructure::persistence
