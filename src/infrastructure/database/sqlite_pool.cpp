#include "infrastructure/database/sqlite_pool.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::database {

namespace {

using Clock = std::chrono::steady_clock;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

SqliteTarget SqliteTarget::from_url(std::string_view url) {
    std::string_view path = url;
    if (starts_with_ignoring_case(path, "sqlite://"))
        path.remove_prefix(9);
    else if (starts_with_ignoring_case(path, "sqlite:"))
        path.remove_prefix(7);
    if (path.empty() || path == ":memory:") return SqliteTarget{"", true};
    return SqliteTarget{std::string(path), false};
}

SqliteLease& SqliteLease::operator=(SqliteLease&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
    }
    return *this;
}

SqliteLease::~SqliteLease() { give_back(); }

void SqliteLease::discard() {
    if (!connection_) return;
    pool_->forget(std::move(connection_));
    pool_.reset();
}

void SqliteLease::give_back() {
    if (!connection_) return;
    pool_->release(std::move(connection_));
    pool_.reset();
}

namespace {

// One connection, pinned, for an in-memory database: see the header.
SqlitePoolSettings effective_settings(const SqliteTarget& target, SqlitePoolSettings settings) {
    if (target.in_memory) settings.max_connections = 1;
    return settings;
}

// An in-memory (or temporary) database is the one the library gives no file name.
bool has_no_file(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    return !file || !*file;
}

// The library's own check that the file at the connection's path is no longer the one it
// opened (renamed, replaced or deleted).
bool file_has_moved(sqlite3* db) {
    int moved = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

}  // namespace

SqlitePool::SqlitePool(SqliteTarget target, SqlitePoolSettings settings, Setup setup)
    : target_(std::move(target)), settings_(effective_settings(target_, settings)), setup_(std::move(setup)),
      pinned_(target_.in_memory) {}

std::shared_ptr<SqlitePool> SqlitePool::open(SqliteTarget target, SqlitePoolSettings settings, Setup setup) {
    auto pool = std::make_shared<SqlitePool>(std::move(target), settings, std::move(setup));
    // Connecting eagerly surfaces a missing file or a refused setting at connect time. No one
    // else has the pool yet, so this first connection is its only one when it turns out to
    // hold an in-memory database.
    SqliteLease first = pool->acquire();
    if (has_no_file(first.get())) pool->pinned_ = true;
    return pool;
}

std::unique_ptr<SqlitePool::Connection> SqlitePool::open_connection() const {
    // Without SQLITE_OPEN_CREATE a file that does not exist fails to open rather than being
    // created empty. Each connection is used by one borrower at a time, so SQLite's own
    // per-connection mutex is not needed.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    const char* name = target_.in_memory ? ":memory:" : target_.path.c_str();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name, &raw, flags, nullptr);
    SqliteDatabaseHandle db(raw);
    if (rc != SQLITE_OK) {
        if (!db) throw SqliteError(rc, sqlite3_errstr(rc));
        throw_sqlite_error(db.get());
    }
    sqlite3_busy_timeout(db.get(), static_cast<int>(settings_.busy_timeout.count()));
    // fts3_tokenizer() with a second argument installs a tokenizer from a raw pointer given in
    // the SQL text, which the system's library build allows: a crafted value crashes the
    // program at the next full-text statement.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    // The tables a virtual table keeps its data in are listed, with keys, like any other: a
    // row edited there straight leaves the full-text or R*Tree index disagreeing with its data
    // and the file malformed. Defensive mode leaves them to the virtual table, and refuses the
    // other ways plain SQL could corrupt the file (writable_schema, journal_mode=OFF).
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (setup_) setup_(db.get());
    auto now = Clock::now();
    return std::make_unique<Connection>(Connection{std::move(db), now, now});
}

bool SqlitePool::expired(const Connection& connection, Clock::time_point now) const {
    if (pinned_) return false;
    return now - connection.idle_since > settings_.idle_timeout || now - connection.opened_at > settings_.max_lifetime;
}

SqliteLease SqlitePool::acquire() {
    auto deadline = Clock::now() + settings_.acquire_timeout;
    std::vector<std::unique_ptr<Connection>> retired;
    std::unique_ptr<Connection> connection;
    {
        std::unique_lock lock(mutex_);
        std::uint64_t ticket = next_ticket_++;
        waiters_.push_back(ticket);
        auto ready = [&] {
            return waiters_.front() == ticket && (!idle_.empty() || open_count_ < max_connections());
        };
        if (!changed_.wait_until(lock, deadline, ready)) {
            waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
            changed_.notify_all();
            throw SqlitePoolTimeout();
        }
        waiters_.pop_front();
        auto now = Clock::now();
        while (!idle_.empty() && expired(*idle_.front(), now)) {
            retired.push_back(std::move(idle_.front()));
            idle_.pop_front();
            --open_count_;
        }
        if (!idle_.empty()) {
            connection = std::move(idle_.front());
            idle_.pop_front();
        } else {
            ++open_count_;  // a slot reserved for the connection opened below
        }
        changed_.notify_all();
    }
    retired.clear();  // closed outside the lock

    // Closed before its replacement opens: closing the last connection to the old file takes
    // its -wal file, which has the name the new file's would have, with it.
    if (connection && !pinned_ && file_has_moved(connection->db.get())) connection.reset();

    if (!connection) {
        try {
            connection = open_connection();
        } catch (...) {
            std::lock_guard lock(mutex_);
            --open_count_;
            changed_.notify_all();
            throw;
        }
    }
    return SqliteLease(shared_from_this(), std::move(connection));
}

void SqlitePool::release(std::unique_ptr<Connection> connection) {
    // A borrower that failed half-way may leave a transaction open; it must not leak into
    // the next borrower's statements.
    connection->idle_since = Clock::now();
    if (!sqlite3_get_autocommit(connection->db.get()) &&
        sqlite3_exec(connection->db.get(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
        forget(std::move(connection));
        return;
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
    changed_.notify_all();
}

void SqlitePool::forget(std::unique_ptr<Connection> connection) {
    // Closing the only connection to an in-memory database would throw the database away;
    // whatever state it is in, keeping it is the lesser harm.
    if (pinned_) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
        changed_.notify_all();
        return;
    }
    connection.reset();
    std::lock_guard lock(mutex_);
    --open_count_;
    changed_.notify_all();
}

std::size_t SqlitePool::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_count_;
}

}  // namespace zentrova::infrastructure::database
