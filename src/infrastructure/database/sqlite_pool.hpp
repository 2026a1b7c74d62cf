// The pool of connections to one SQLite database that a SqliteRepository borrows from.
//
// Up to `max_connections` connections are opened on demand (none is kept open for its own
// sake); an idle connection is closed once it has been idle longer than the idle time-out or
// has lived longer than its lifetime. Waiting callers are served first come, first served and
// give up after the acquire time-out. Every connection the pool opens runs the setup hook
// before it is handed out, so per-connection settings hold on all of them alike.
//
// An in-memory database exists only as long as a connection to it is open, and each
// connection to ":memory:" would see a database of its own. The pool therefore keeps exactly
// one connection to an in-memory database, opened with the pool and never retired: every
// caller sees the same database for the pool's whole life. The library also reads a name that
// begins "file:" as a URI, which may name an in-memory database otherwise ("file::memory:",
// "?mode=memory"); the first connection tells, as it has no file.
//
// A file replaced or deleted while a connection has it open stays that connection's: it would
// go on reading the old rows and writing into a file no longer there. An idle connection whose
// file has moved is closed instead of lent.
#pragma once

#include "infrastructure/database/sqlite_handle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

struct SqlitePoolSettings {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{10'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    // How long a statement waits for another connection's lock before SQLite reports the
    // database as busy.
    std::chrono::milliseconds busy_timeout{5'000};
};

// Which database a pool opens.
struct SqliteTarget {
    std::string path;  // the file path as given; empty for an in-memory database
    bool in_memory = false;

    // "sqlite://path", "sqlite:path" or a bare path; ":memory:" (or nothing) names an
    // in-memory database. The path is taken as written, without decoding.
    static SqliteTarget from_url(std::string_view url);
};

// The pool gave up waiting for a free connection.
class SqlitePoolTimeout : public std::runtime_error {
public:
    SqlitePoolTimeout() : std::runtime_error("pool timed out while waiting for an open connection") {}
};

class SqlitePool;

// One borrowed connection; goes back to the pool when destroyed, unless discarded.
class SqliteLease {
public:
    SqliteLease() = default;
    SqliteLease(SqliteLease&& other) noexcept = default;
    SqliteLease& operator=(SqliteLease&& other) noexcept;
    SqliteLease(const SqliteLease&) = delete;
    SqliteLease& operator=(const SqliteLease&) = delete;
    ~SqliteLease();

    sqlite3* get() const { return connection_ ? connection_->db.get() : nullptr; }

    // Closes the connection instead of returning it (its state can no longer be trusted).
    void discard();

private:
    friend class SqlitePool;
    struct Connection {
        SqliteDatabaseHandle db;
        std::chrono::steady_clock::time_point opened_at;
        std::chrono::steady_clock::time_point idle_since;
    };
    SqliteLease(std::shared_ptr<SqlitePool> pool, std::unique_ptr<Connection> connection)
        : pool_(std::move(pool)), connection_(std::move(connection)) {}
    void give_back();

    std::shared_ptr<SqlitePool> pool_;
    std::unique_ptr<Connection> connection_;
};

class SqlitePool : public std::enable_shared_from_this<SqlitePool> {
public:
    // Runs on every connection the pool opens, before first use; throwing refuses the
    // connection and fails the acquire that opened it.
    using Setup = std::function<void(sqlite3*)>;

    // Opens the pool and one connection eagerly (kept idle, or pinned for an in-memory
    // database). A file that does not exist is not created: opening fails instead.
    static std::shared_ptr<SqlitePool> open(SqliteTarget target, SqlitePoolSettings settings, Setup setup);

    SqliteLease acquire();

    // Connections open now, idle or lent out (for tests and diagnostics).
    std::size_t open_connections() const;

    SqlitePool(SqliteTarget target, SqlitePoolSettings settings, Setup setup);
    SqlitePool(const SqlitePool&) = delete;
    SqlitePool& operator=(const SqlitePool&) = delete;

private:
    friend class SqliteLease;
    using Connection = SqliteLease::Connection;

    std::unique_ptr<Connection> open_connection() const;
    bool expired(const Connection& connection, std::chrono::steady_clock::time_point now) const;
    std::size_t max_connections() const { return pinned_ ? 1 : settings_.max_connections; }
    void release(std::unique_ptr<Connection> connection);
    void forget(std::unique_ptr<Connection> connection);

    const SqliteTarget target_;
    const SqlitePoolSettings settings_;
    const Setup setup_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Connection>> idle_;
    std::size_t open_count_ = 0;  // idle + lent + being opened
    // An in-memory database, whose one connection is kept for good. Set by open() before the
    // pool is shared, and constant after.
    bool pinned_ = false;
    std::deque<std::uint64_t> waiters_;
    std::uint64_t next_ticket_ = 0;
};

}  // namespace zentrova::infrastructure::database
