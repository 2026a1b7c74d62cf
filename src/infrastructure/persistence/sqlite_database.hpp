// A thin owner of one SQLite connection and its prepared statements, for the application
// store. Errors keep SQLite's own message; column reads are strict (a value of another type
// or out of range makes the row unreadable), with the reasons worded as the store has always
// reported them ("Invalid column type Null at index: 1, name: name").
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zentrova::infrastructure::persistence {

// A failure that belongs to a store operation's normal answers: SQLite's errors, unreadable
// rows, "Query returned no rows", the poisoned lock. Anything else escaping an operation is a
// fault in the program.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqliteError : public StoreError {
public:
    SqliteError(int code, const std::string& message) : StoreError(message), code_(code) {}
    int code() const { return code_; }  // the extended result code

private:
    int code_;
};

// A single-row read found no row.
class NoRowsError : public StoreError {
public:
    NoRowsError() : StoreError("Query returned no rows") {}
};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    // Parameters are 1-based, as in the SQL text (?1, ?2, ...).
    void bind(int index, std::string_view text);
    void bind(int index, const char* text) { bind(index, std::string_view(text)); }
    void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
    void bind(int index, std::int64_t value);
    void bind(int index, std::int32_t value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    void bind(int index, std::nullptr_t);
    void bind(int index, const std::optional<std::string>& text);

    template <class... Args>
    void bind_all(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
    }

    // True when a row is available; false when the statement is done. Throws SqliteError.
    bool step();
    // Runs the statement to its end.
    void run();
    // Makes the statement ready to run again (bindings are kept until rebound).
    void reset();

    int column_type(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t int64(int column) const;
    std::int32_t int32(int column) const;

private:
    [[noreturn]] void throw_invalid_type(int column) const;

    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

class Database {
public:
    // Throws SqliteError with SQLite's message.
    static Database open(const std::filesystem::path& path, int flags);

    // Runs a batch of statements separated by ";".
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    // The statement of `sql` prepared once for this connection and kept: for the reads made
    // on every call, which spent most of their time in SQLite's parser. Made ready to run
    // again when the returned handle goes; one holder at a time (the store lock's).
    class Reused {
    public:
        explicit Reused(Statement& statement) : statement_(statement) {}
        ~Reused() { statement_.reset(); }
        Reused(const Reused&) = delete;
        Reused& operator=(const Reused&) = delete;
        Statement& operator*() const { return statement_; }
        Statement* operator->() const { return &statement_; }

    private:
        Statement& statement_;
    };
    Reused reuse(const std::string& sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    sqlite3* handle() const { return db_.get(); }

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit Database(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Close> db_;
    // After db_: finalized before the connection closes.
    std::unordered_map<std::string, std::unique_ptr<Statement>> reused_;
};

// BEGIN on construction, ROLLBACK on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Database& db, std::string_view begin = "BEGIN");
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool open_ = true;
};

}  // namespace zentrova::infrastructure::persistence
