#include "infrastructure/database/pg_connection_pool.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentrova::infrastructure::database {

namespace {

std::atomic<std::size_t> running_maintenance{0};

// The server's texts for a session refused because it has as many as it allows: the role's or
// the database's CONNECTION LIMIT, max_connections, or the slots kept for superusers.
bool refuses_for_connection_limit(const PgError& error) {
    if (error.kind() != PgError::Kind::ConnectFailed) return false;
    const std::string_view text = error.what();
    for (std::string_view limit : {"too many connections for", "too many clients already",
                                   "remaining connection slots are reserved"})
        if (text.find(limit) != std::string_view::npos) return true;
    return false;
}

}  // namespace

struct PgConnectionPool::State : std::enable_shared_from_this<PgConnectionPool::State> {
    struct Waiter {
        enum class Turn { Waiting, Handed, MayOpen } turn = Turn::Waiting;
        std::unique_ptr<PgConnection> conn;
    };

    PgConnector connector;
    PgPoolSettings settings;
    PgClockFn clock;
    // Readable once the pool is stopping: every open under way, or asked for later, gives up.
    const int abandon_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    State() {
        if (abandon_fd < 0) throw PgError(PgError::Kind::ConnectFailed, "cannot create the pool's wake descriptor");
    }
    ~State() { ::close(abandon_fd); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(abandon_fd, &one, sizeof one);
        changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<PgConnection>> idle;  // back: most recently given back
    std::deque<std::shared_ptr<Waiter>> waiters;      // front: waiting longest
    std::size_t size = 0;                             // sessions open or being opened
    bool stopping = false;
    // The sessions callers hold, by the serial of each hand-out (a session closed and another
    // opened at its address is not the same hold). One leaves this list, under the lock,
    // before it is given back or closed, so that a give-up never reaches a socket closed
    // meanwhile (or its number taken by another).
    std::unordered_map<std::uint64_t, PgConnection*> held;
    std::uint64_t next_hold = 0;

    // Threads waiting for held sessions to come back (give_up_held_after). Only they are
    // told of each one that does: woken on every give-back, the maintenance thread cost every
    // statement a wake-up of a thread that had nothing to do.
    std::size_t held_watchers = 0;

    void unhold(std::uint64_t hold) {
        bool watched = false;
        {
            std::lock_guard lock(mutex);
            held.erase(hold);
            watched = held_watchers > 0;
        }
        if (watched) changed.notify_all();
    }

    bool expired(const PgConnection& conn, PgClock::time_point now) const {
        return now - conn.created_at() >= settings.max_lifetime;
    }

    // Whether an idle session may be handed out. One given back a moment ago whose socket has
    // nothing to read is taken as it is; any other must answer the check in its own bound,
    // so that one that no longer answers leaves time to open another before `deadline`.
    bool still_answers(PgConnection& conn, PgClock::time_point deadline) const {
        if (clock() - conn.idle_since() < settings.check_after_idle && conn.quiet()) return true;
        return conn.ping(std::min(deadline, PgClock::now() + settings.check_timeout));
    }

    // A session went away: its slot goes to the longest waiter, who may open a new one.
    void slot_freed_locked() {
        --size;
        if (!waiters.empty() && size < settings.max_connections) {
            ++size;
            waiters.front()->turn = Waiter::Turn::MayOpen;
            waiters.pop_front();
            changed.notify_all();
        }
    }

    void slot_freed() {
        std::lock_guard lock(mutex);
        slot_freed_locked();
    }

    // A healthy session is free: to the longest waiter, else to the idle list; closed when
    // the pool is stopping.
    void hand_over(std::unique_ptr<PgConnection> conn) {
        std::unique_lock lock(mutex);
        if (stopping) {
            slot_freed_locked();
            lock.unlock();
            conn.reset();
            return;
        }
        if (!waiters.empty()) {
            waiters.front()->conn = std::move(conn);
            waiters.front()->turn = Waiter::Turn::Handed;
            waiters.pop_front();
            changed.notify_all();
            return;
        }
        conn->set_idle_since(clock());
        idle.push_back(std::move(conn));
    }

    // A session its holder is done with. A broken, busy or worn-out one is closed; an
    // open transaction is rolled back first so that no holder inherits it.
    void give_back(std::unique_ptr<PgConnection> conn, bool reset_session) {
        bool fit = !conn->is_bad() && !conn->given_up() && !expired(*conn, clock());
        auto deadline = PgClock::now() + settings.acquire_timeout;
        if (fit) {
            auto tx = PQtransactionStatus(conn->raw());
            if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
                fit = PQsendQuery(conn->raw(), "ROLLBACK") && conn->drain(deadline) &&
                      PQtransactionStatus(conn->raw()) == PQTRANS_IDLE;
            } else if (tx != PQTRANS_IDLE) {
                fit = false;
            }
        }
        if (fit && reset_session) fit = conn->discard_session_state(deadline);
        // A session a statement switched to another client encoding would read the next
        // holder's bytes as other characters than the gate saw (in Shift-JIS a byte swallows
        // the backslash after it, and a quote ends the string early): it is closed instead.
        if (fit) fit = conn->reads_utf8();
        if (fit) {
            hand_over(std::move(conn));
            return;
        }
        conn.reset();
        slot_freed();
    }

    std::unique_ptr<PgConnection> open(PgClock::time_point deadline) {
        auto conn = connector(deadline, abandon_fd);
        conn->set_created_at(clock());
        return conn;
    }

    void maintain() {
        std::vector<std::unique_ptr<PgConnection>> to_close;
        std::size_t to_open = 0;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            auto now = clock();
            // Front first: the sessions idle longest go first.
            for (auto it = idle.begin(); it != idle.end();) {
                bool idle_too_long =
                    size > settings.min_connections && now - (*it)->idle_since() >= settings.idle_timeout;
                if (idle_too_long || expired(**it, now)) {
                    to_close.push_back(std::move(*it));
                    it = idle.erase(it);
                    slot_freed_locked();
                } else {
                    ++it;
                }
            }
            if (size < settings.min_connections && waiters.empty()) {
                to_open = settings.min_connections - size;
                size += to_open;
            }
        }
        to_close.clear();
        for (std::size_t i = 0; i < to_open; ++i) {
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    // The pool is going: the slots not opened yet are given up.
                    for (std::size_t left = i; left < to_open; ++left) slot_freed_locked();
                    break;
                }
            }
            try {
                hand_over(open(PgClock::now() + settings.acquire_timeout));
            } catch (const PgError&) {
                slot_freed();  // the server may be down; the next round tries again
            }
        }
    }
};

PooledConnection::PooledConnection(std::shared_ptr<PgConnectionPool::State> pool_state,
                                   std::unique_ptr<PgConnection> conn)
    : pool_state_(std::move(pool_state)), conn_(std::move(conn)) {
    std::lock_guard lock(pool_state_->mutex);
    hold_ = ++pool_state_->next_hold;
    pool_state_->held.emplace(hold_, conn_.get());
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_state_ = std::move(other.pool_state_);
        conn_ = std::move(other.conn_);
        hold_ = other.hold_;
        reset_session_ = std::exchange(other.reset_session_, false);
    }
    return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
    if (pool_state_ && conn_) {
        pool_state_->unhold(hold_);
        conn_->drop_notifications();
        pool_state_->give_back(std::move(conn_), reset_session_);
    }
    reset_session_ = false;
    conn_.reset();
    pool_state_.reset();
}

void PooledConnection::discard() {
    if (!conn_) return;
    if (pool_state_) pool_state_->unhold(hold_);
    conn_.reset();
    if (pool_state_) pool_state_->slot_freed();
    pool_state_.reset();
}

PgConnectionPool::PgConnectionPool(PgConnector connector, PgPoolSettings settings, PgClockFn clock)
    : state_(std::make_shared<State>()), settings_(settings) {
    state_->connector = std::move(connector);
    state_->settings = settings;
    state_->clock = clock ? std::move(clock) : PgClockFn([] { return PgClock::now(); });
    if (settings.maintenance_interval.count() > 0) {
        ++running_maintenance;
        try {
            maintenance_ = std::thread([state = state_, interval = settings.maintenance_interval] {
                struct Running {
                    ~Running() { --running_maintenance; }
                } running;
                for (;;) {
                    {
                        std::unique_lock lock(state->mutex);
                        if (state->changed.wait_for(lock, interval, [&] { return state->stopping; })) return;
                    }
                    state->maintain();
                }
            });
        } catch (...) {
            --running_maintenance;
            throw;
        }
    }
}

PgConnectionPool::PgConnectionPool(PgConnectParams params, PgPoolSettings settings)
    : PgConnectionPool(
          [params = std::move(params)](PgClock::time_point deadline, int abandon_fd) {
              return PgConnection::open(params, deadline, abandon_fd);
          },
          settings) {}

PgConnectionPool::~PgConnectionPool() { stop_maintenance(); }

// A session being opened on a server that does not answer (a host gone, its packets dropped)
// would wait for its deadline: the open is abandoned instead, so that the join is prompt and
// no thread of the pool is left running (a detached one went on connecting past the end of
// the program, into libraries already torn down).
void PgConnectionPool::stop_maintenance() {
    state_->stop();
    std::lock_guard lock(stop_mutex_);
    if (maintenance_.joinable()) maintenance_.join();
}

void PgConnectionPool::close() {
    stop_maintenance();
    std::vector<std::unique_ptr<PgConnection>> idle;
    {
        std::lock_guard lock(state_->mutex);
        idle.swap(state_->idle);
        state_->size -= idle.size();
        // Entries leave `held` under this lock before their session is given back or closed.
        for (const auto& [hold, conn] : state_->held) conn->give_up();
    }
}

void PgConnectionPool::connect_eagerly() {
    auto deadline = PgClock::now() + settings_.acquire_timeout;
    for (std::size_t i = 0; i < settings_.min_connections; ++i) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->size >= settings_.min_connections) break;
            ++state_->size;
        }
        try {
            state_->hand_over(state_->open(deadline));
        } catch (...) {
            state_->slot_freed();
            throw;
        }
    }
    acquire();  // checked out and given back at once
}

PooledConnection PgConnectionPool::acquire(const base::CancellationToken* token, PgSessionPreference preference) {
    const auto deadline = PgClock::now() + settings_.acquire_timeout;
    if (token) {
        std::weak_ptr<State> weak = state_;
        token->on_cancel([weak] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->changed.notify_all();
            }
        });
    }
    auto cancelled = [&] { return token && token->is_cancelled(); };

    // The server's refusal of one more session for its connection limit, kept while this
    // caller waits for one of the pool's own instead: what it fails with if none comes.
    std::optional<PgError> refused;
    for (;;) {
        std::unique_ptr<PgConnection> conn;
        bool open_new = false;
        {
            std::unique_lock lock(state_->mutex);
            if (cancelled()) throw PgError(PgError::Kind::Cancelled, kCancelledBeforeAcquireMessage);
            if (state_->stopping) throw PgError(PgError::Kind::Cancelled, kPoolClosedMessage);
            const bool may_open = !refused && state_->waiters.empty() && state_->size < settings_.max_connections;
            auto& idle = state_->idle;
            auto chosen = idle.end();
            if (state_->waiters.empty() && !idle.empty()) {
                chosen = std::prev(idle.end());
                if (preference != PgSessionPreference::MostRecent) {
                    const bool touched = preference == PgSessionPreference::UserTouched;
                    auto found = std::find_if(idle.rbegin(), idle.rend(), [&](const auto& session) {
                        return session->ran_user_statements() == touched;
                    });
                    if (found != idle.rend()) chosen = std::prev(found.base());
                    else if (!touched && may_open) chosen = idle.end();
                }
            }
            if (chosen != idle.end()) {
                conn = std::move(*chosen);
                idle.erase(chosen);
            } else if (may_open) {
                ++state_->size;
                open_new = true;
            } else {
                auto waiter = std::make_shared<State::Waiter>();
                state_->waiters.push_back(waiter);
                state_->changed.wait_until(lock, deadline, [&] {
                    return waiter->turn != State::Waiter::Turn::Waiting || cancelled() || state_->stopping;
                });
                if (waiter->turn == State::Waiter::Turn::Handed) {
                    conn = std::move(waiter->conn);
                } else if (waiter->turn == State::Waiter::Turn::MayOpen) {
                    open_new = true;
                } else {
                    auto& queue = state_->waiters;
                    queue.erase(std::remove(queue.begin(), queue.end(), waiter), queue.end());
                    if (cancelled()) throw PgError(PgError::Kind::Cancelled, kCancelledBeforeAcquireMessage);
                    if (state_->stopping) throw PgError(PgError::Kind::Cancelled, kPoolClosedMessage);
                    if (refused) throw *refused;
                    throw PgError(PgError::Kind::PoolTimedOut, kPoolTimedOutMessage);
                }
            }
        }

        // From here this caller owns a slot: a session to check, or room to open one.
        if (conn && (state_->expired(*conn, state_->clock()) || !state_->still_answers(*conn, deadline))) {
            conn.reset();
            open_new = true;
        }
        if (open_new) {
            try {
                conn = state_->open(deadline);
            } catch (const PgError& error) {
                // At its connection limit the server refuses every further session until one
                // closes, while the pool's own sessions come back as their holders finish: the
                // caller waits for one of those. The slot is given up without being handed on,
                // since a waiter given it would only be refused too; a session that closes
                // makes room again, and its slot goes to the longest waiter.
                std::lock_guard lock(state_->mutex);
                if (!refuses_for_connection_limit(error) || state_->size <= 1) {
                    state_->slot_freed_locked();
                    throw;
                }
                --state_->size;
                refused = error;
                continue;
            } catch (...) {
                state_->slot_freed();
                throw;
            }
        }
        PooledConnection pooled(state_, std::move(conn));
        if (cancelled()) throw PgError(PgError::Kind::Cancelled, kCancelledBeforeAcquireMessage);
        return pooled;
    }
}

void PgConnectionPool::give_up_held_after(std::chrono::milliseconds grace) {
    std::vector<std::uint64_t> still;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [hold, conn] : state_->held) still.push_back(hold);
    }
    if (still.empty()) return;
    // Only the sessions held now: one handed out later belongs to a call that began after the
    // close, and it has a grace of its own to come from no one. The thread holds the state,
    // not the pool, which may go first.
    std::thread([state = state_, still = std::move(still), grace] {
        auto held_still = [&] {
            std::vector<PgConnection*> left;
            for (std::uint64_t hold : still)
                if (auto found = state->held.find(hold); found != state->held.end()) left.push_back(found->second);
            return left;
        };
        std::unique_lock lock(state->mutex);
        ++state->held_watchers;
        const bool all_back = state->changed.wait_for(lock, grace, [&] { return held_still().empty(); });
        --state->held_watchers;
        if (all_back) return;
        for (PgConnection* conn : held_still()) conn->give_up();
    }).detach();
}

void PgConnectionPool::run_maintenance() { state_->maintain(); }

std::size_t PgConnectionPool::maintenance_threads() { return running_maintenance.load(); }

std::size_t PgConnectionPool::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->size;
}

std::size_t PgConnectionPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

}  // namespace zentrova::infrastructure::database
