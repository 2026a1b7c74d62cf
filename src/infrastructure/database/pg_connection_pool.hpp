// The PostgreSQL driver's own pool of sessions.
//
// Between `min_connections` and `max_connections` sessions; a caller waits at most
// `acquire_timeout` for one (also the deadline for opening one) and then fails with
// "pool timed out while waiting for an open connection". Waiting is first come, first
// served: a session given back, or room to open one, goes to the longest waiter. Before a
// session is handed out it must answer an empty statement; a dead one is closed and
// replaced. A session given back less than `check_after_idle` ago is only looked at (nothing
// may have come on its socket since: a server that ended it has said so), which saves
// back-to-back calls a round trip each. Idle sessions above the minimum close after `idle_timeout`, and every session
// is replaced once older than `max_lifetime` (checked when it is given back or found idle,
// and by the maintenance thread, which also reopens sessions up to the minimum).
//
// The maintenance thread ends, joined, before the pool is gone: an open it is waiting on is
// abandoned then, so that no thread of a pool outlives its owner (nor, at the program's end,
// connects while the libraries it calls are being torn down).
//
// A session is held through PooledConnection, which gives it back when it goes; a holder
// that knows the session is unfit calls discard() instead.
#pragma once

#include "infrastructure/database/pg_connect_params.hpp"
#include "infrastructure/database/pg_connection.hpp"
#include "base/runtime.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zentrova::infrastructure::database {

struct PgPoolSettings {
    std::size_t max_connections = 10;
    std::size_t min_connections = 2;
    std::chrono::milliseconds acquire_timeout{10'000};
    std::chrono::milliseconds idle_timeout{120'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    // How long an idle session has to answer the check before hand-out. One that has not
    // answered by then is taken for gone (its server process frozen, or its path dropping the
    // packets) and the caller opens a new one in what is left of its wait.
    std::chrono::milliseconds check_timeout{2'000};
    // A session idle for less than this is handed out without the round trip of the check
    // when its socket is quiet: it answered its last statement a moment ago.
    std::chrono::milliseconds check_after_idle{500};
    // How often the maintenance thread looks at the idle sessions; zero: no thread (tests
    // call run_maintenance themselves).
    std::chrono::milliseconds maintenance_interval{1'000};
};

// Opens one session before the deadline (tests replace it to count or fail connects), giving
// up at once when `abandon_fd` becomes readable: the pool is closing (PgConnection::open).
using PgConnector = std::function<std::unique_ptr<PgConnection>(PgClock::time_point deadline, int abandon_fd)>;
using PgClockFn = std::function<PgClock::time_point()>;

class PooledConnection;

// Which idle session a caller would rather have. The statements typed by the user may leave
// their session changed (a SET, SET ROLE, a temporary table), which the user's next statement
// expects to find and the program's own reads must not run under: the user's statements take
// the session they used last, the program's reads one they have not touched (a new one while
// there is room, else one the caller resets).
enum class PgSessionPreference { MostRecent, UserTouched, Untouched };

class PgConnectionPool {
public:
    PgConnectionPool(PgConnector connector, PgPoolSettings settings = {}, PgClockFn clock = {});
    // The usual pool of a saved connection's settings.
    PgConnectionPool(PgConnectParams params, PgPoolSettings settings = {});
    ~PgConnectionPool();
    PgConnectionPool(const PgConnectionPool&) = delete;
    PgConnectionPool& operator=(const PgConnectionPool&) = delete;

    // Opens the minimum number of sessions before the acquire time-out, then checks one
    // out and gives it back. Throws the first failure.
    void connect_eagerly();

    // A healthy session, waiting in line when none is free. Throws PgError: PoolTimedOut,
    // a connect failure, Cancelled ("Query cancelled before connection acquired") when
    // `token` fires first, or Cancelled (kPoolClosedMessage) once the pool is closed.
    PooledConnection acquire(const base::CancellationToken* token = nullptr,
                             PgSessionPreference preference = PgSessionPreference::MostRecent);

    // Closes idle sessions past their idle time (above the minimum) or lifetime and opens
    // sessions up to the minimum.
    void run_maintenance();

    // The connection was closed (Disconnect): a session a caller still holds `grace` from now
    // is given up (PgConnection::give_up), so that a caller waiting on a server that stopped
    // answering (a table page, a save, a catalog read: no Stop reaches them) ends, and its
    // worker with it, instead of waiting until that server answers. Returns at once.
    void give_up_held_after(std::chrono::milliseconds grace);

    // The program is ending: the maintenance thread is stopped and joined (an open it waits on
    // abandoned), the idle sessions closed and the held ones given up now; later acquires
    // fail. Returns once no thread of the pool runs. Idempotent; the destructor stops and
    // joins the same way, leaving held sessions to their holders.
    void close();

    // Maintenance threads of all pools running now (for tests and diagnostics).
    static std::size_t maintenance_threads();

    std::size_t size() const;  // open sessions, those being opened included
    std::size_t idle_count() const;
    const PgPoolSettings& settings() const { return settings_; }

private:
    friend class PooledConnection;
    struct State;
    void stop_maintenance();

    std::shared_ptr<State> state_;
    PgPoolSettings settings_;
    std::mutex stop_mutex_;  // close() and the destructor may both join
    std::thread maintenance_;
};

class PooledConnection {
public:
    PooledConnection() = default;
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    PgConnection& operator*() const { return *conn_; }
    PgConnection* operator->() const { return conn_.get(); }
    explicit operator bool() const { return static_cast<bool>(conn_); }

    // Closes the session instead of giving it back.
    void discard();

    // When given back, the session drops everything the holder's statements left in it
    // (settings, advisory locks, prepared statements, temporary tables, listens), or is closed
    // when that fails: for statements whose text the program did not write.
    void reset_session_on_return() { reset_session_ = true; }

private:
    friend class PgConnectionPool;
    PooledConnection(std::shared_ptr<PgConnectionPool::State> pool_state, std::unique_ptr<PgConnection> conn);
    void give_back();

    std::shared_ptr<PgConnectionPool::State> pool_state_;
    std::unique_ptr<PgConnection> conn_;
    std::uint64_t hold_ = 0;  // this hand-out's serial in the pool's list of held sessions
    bool reset_session_ = false;
};

inline constexpr const char* kCancelledBeforeAcquireMessage = "Query cancelled before connection acquired";
inline constexpr const char* kPoolClosedMessage = "the connection is closed";

}  // namespace zentrova::infrastructure::database
