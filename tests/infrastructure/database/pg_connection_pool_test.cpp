// The driver's session pool against a real server: first-come first-served waiting, the
// check before hand-out, the idle and lifetime limits on an injected clock.
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "support/child_process.hpp"
#include "support/process_stop.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace zentrova::infrastructure::database {
namespace {

using namespace std::chrono_literals;

PgPoolSettings manual(std::size_t max, std::size_t min) {
    PgPoolSettings settings;
    settings.max_connections = max;
    settings.min_connections = min;
    settings.acquire_timeout = 2s;
    settings.maintenance_interval = 0ms;
    return settings;
}

TEST(PgConnectionPool, WaitersAreServedInArrivalOrder) {
    ZT_REQUIRE_PG(db);
    PgConnectionPool pool(db.params(), manual(1, 1));
    pool.connect_eagerly();
    auto held = pool.acquire();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto conn = pool.acquire();
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        std::this_thread::sleep_for(30ms);  // each one queues before the next arrives
    }
    held = PooledConnection();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pool.size(), 1u);
}

// Also when it was given back a moment ago, and is handed out without the round trip of the
// check: the server's word that it ended the session is on the socket.
TEST(PgConnectionPool, ADeadSessionIsReplacedBeforeHandOut) {
    ZT_REQUIRE_PG(db);
    for (std::chrono::milliseconds idle : {std::chrono::milliseconds(0), std::chrono::milliseconds(1h)}) {
        SCOPED_TRACE(idle.count());
        auto settings = manual(3, 2);
        settings.check_after_idle = idle;
        PgConnectionPool pool(db.params(), settings);
        pool.connect_eagerly();
        std::int32_t first_pid;
        {
            auto conn = pool.acquire();
            first_pid = conn->backend_pid();
        }
        // Waits until the server processes are gone, their sockets closed.
        db.exec("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE datname = current_database() "
                "AND pid <> pg_backend_pid()");
        auto conn = pool.acquire();
        EXPECT_NE(conn->backend_pid(), first_pid);
        EXPECT_NO_THROW(conn->exec_simple("SELECT 1"));
    }
}

TEST(PgConnectionPool, TimesOutAndHonoursCancellationWhileWaiting) {
    ZT_REQUIRE_PG(db);
    auto settings = manual(1, 1);
    settings.acquire_timeout = 200ms;
    PgConnectionPool pool(db.params(), settings);
    pool.connect_eagerly();
    auto held = pool.acquire();
    try {
        pool.acquire();
        FAIL();
    } catch (const PgError& e) {
        EXPECT_EQ(e.kind(), PgError::Kind::PoolTimedOut);
        EXPECT_STREQ(e.what(), "pool timed out while waiting for an open connection");
    }
    base::CancellationToken token;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    auto started = PgClock::now();
    try {
        pool.acquire(&token);
        FAIL();
    } catch (const PgError& e) {
        EXPECT_EQ(e.kind(), PgError::Kind::Cancelled);
        EXPECT_STREQ(e.what(), "Query cancelled before connection acquired");
    }
    EXPECT_LT(PgClock::now() - started, 190ms);
    canceller.join();
}

TEST(PgConnectionPool, IdleSessionsAboveTheMinimumCloseAndOldOnesAreReplaced) {
    ZT_REQUIRE_PG(db);
    std::atomic<int> opened{0};
    PgClock::time_point now = PgClock::now();
    auto params = db.params();
    PgConnectionPool pool(
        [&](PgClock::time_point deadline, int abandon_fd) {
            ++opened;
            return PgConnection::open(params, deadline, abandon_fd);
        },
        manual(10, 2), [&] { return now; });
    pool.connect_eagerly();
    EXPECT_EQ(opened.load(), 2);
    {
        std::vector<PooledConnection> four;
        for (int i = 0; i < 4; ++i) four.push_back(pool.acquire());
    }
    EXPECT_EQ(pool.size(), 4u);
    now += 119s;
    pool.run_maintenance();
    EXPECT_EQ(pool.size(), 4u);
    now += 2s;
    pool.run_maintenance();
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(opened.load(), 4);

    now += 1800s;  // every session is past its lifetime: closed and the minimum reopened
    pool.run_maintenance();
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(opened.load(), 6);
    EXPECT_EQ(pool.idle_count(), 2u);
}

TEST(PgConnectionPool, ASessionLeftInATransactionIsRolledBackBeforeReuse) {
    ZT_REQUIRE_PG(db);
    PgConnectionPool pool(db.params(), manual(1, 1));
    pool.connect_eagerly();
    {
        auto conn = pool.acquire();
        conn->exec_simple("BEGIN; CREATE TABLE leaked (n int)");
    }
    auto conn = pool.acquire();
    EXPECT_EQ(PQtransactionStatus(conn->raw()), PQTRANS_IDLE);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_class WHERE relname = 'leaked'"), "0");
}

// An idle session whose server process stops answering (frozen, or a path that drops its
// packets) is taken for gone once the check has waited its own bound, and the caller gets a
// new session within what is left of its wait: the check used to take the whole wait, and
// the caller failed with the pool's time-out while the server took new sessions at once.
// (A session given back a moment ago is not asked; this one has been idle for longer.)
TEST(PgConnectionPool, AnIdleSessionThatStopsAnsweringIsReplacedWithinTheWait) {
    ZT_REQUIRE_PG(db);
    auto settings = manual(3, 2);
    settings.acquire_timeout = 5s;
    settings.check_timeout = 500ms;
    std::atomic<PgClock::rep> offset{0};
    auto params = db.params();
    PgConnectionPool pool([&](PgClock::time_point deadline, int abandon_fd) { return PgConnection::open(params, deadline, abandon_fd); },
                          settings, [&] { return PgClock::now() + PgClock::duration(offset.load()); });
    pool.connect_eagerly();
    std::int32_t frozen = 0;
    {
        auto conn = pool.acquire();
        frozen = conn->backend_pid();
    }  // given back last: the next caller is handed this one
    offset = PgClock::duration(settings.check_after_idle + 1s).count();
    if (!std::filesystem::exists("/proc/" + std::to_string(frozen)))
        GTEST_SKIP() << "the test server runs on another machine; its process cannot be frozen here";
    tests::support::stop_process(frozen);
    struct Thaw {
        std::int32_t pid;
        ~Thaw() { tests::support::continue_process(pid); }
    } thaw{frozen};

    auto started = PgClock::now();
    auto conn = pool.acquire();
    EXPECT_LT(PgClock::now() - started, 4s);  // not the whole wait of 5 s
    EXPECT_NE(conn->backend_pid(), frozen);
    EXPECT_NO_THROW(conn->exec_simple("SELECT 1"));
}

// After the connection is closed, a session still held by its caller the grace later (its
// statement not ended, as on a server that froze) is given up under the caller, who fails at
// once with the text that says so; one given back within the grace is left alone and serves
// the next caller, and a session handed out after the close is no part of it.
TEST(PgConnectionPool, SessionsStillHeldTheGraceAfterTheCloseAreGivenUp) {
    ZT_REQUIRE_PG(db);
    PgConnectionPool pool(db.params(), manual(4, 0));
    auto slow = pool.acquire();
    std::optional<PooledConnection> quick(pool.acquire());
    const std::int32_t quick_pid = (*quick)->backend_pid();

    pool.give_up_held_after(500ms);
    quick.reset();
    auto later = pool.acquire();
    EXPECT_EQ(later->backend_pid(), quick_pid);
    auto started = PgClock::now();
    try {
        slow->exec_simple("SELECT pg_sleep(30)");
        ADD_FAILURE() << "the statement ended";
    } catch (const PgError& error) {
        EXPECT_EQ(error.kind(), PgError::Kind::Cancelled);
        EXPECT_STREQ(error.what(), kGivenUpOnDisconnectText);
    }
    EXPECT_LT(PgClock::now() - started, 3s);
    std::this_thread::sleep_for(200ms);
    EXPECT_NO_THROW(later->exec_simple("SELECT 1"));
    slow = PooledConnection();
    EXPECT_EQ(pool.size(), 1u);  // the given-up session was closed, not kept
}

// A loopback listener that never accepts: the kernel completes each handshake and the peer
// stays silent, as a host that went down behind a router that drops its packets keeps a
// session being opened waiting until its deadline.
class SilentListener {
public:
    SilentListener() {
        fd_ = tests::support::listen_on_loopback(16, port_);
    }
    ~SilentListener() {
        for (int accepted : accepted_) ::close(accepted);
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // The next session a client began, taken off the queue (still silent); -1 when none
    // came within `timeout`.
    int accept_one(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
        int accepted = ::accept(fd_, nullptr, nullptr);
        if (accepted >= 0) accepted_.push_back(accepted);
        return accepted;
    }

    PgConnectParams params() const {
        PgConnectParams params;
        params.set("host", "127.0.0.1");
        params.set("port", std::to_string(port_));
        params.set("user", "nobody");
        params.set("dbname", "nothing");
        params.set("sslmode", "disable");
        return params;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> accepted_;
};

// The client closed its end of `fd` within `timeout`: end of stream (what it sent before, its
// first request, is read past).
bool closed_by_peer(int fd, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return true;
        if (got < 0 && errno != EAGAIN && errno != EINTR) return true;  // reset: closed as well
    }
}

// A pool that goes, by its destructor or by close() at the program's end, ends its maintenance
// thread before it returns, abandoning the open that thread waits on: a thread left running
// (it used to be detached) went on connecting past the end of the program, and reached
// libraries already torn down. The session being opened is closed at once, long before the
// minute of its wait.
TEST(PgConnectionPool, ItsMaintenanceEndsWithThePoolAbandoningTheSessionBeingOpened) {
    for (const bool by_close : {false, true}) {
        SCOPED_TRACE(by_close ? "close()" : "destructor");
        SilentListener server;
        PgPoolSettings settings = manual(4, 1);
        settings.acquire_timeout = 60s;
        settings.maintenance_interval = 10ms;
        auto pool = std::make_unique<PgConnectionPool>(server.params(), settings);
        const int opening = server.accept_one(30s);
        ASSERT_GE(opening, 0) << "the maintenance opened no session";

        auto started = PgClock::now();
        if (by_close) pool->close();
        else pool.reset();
        EXPECT_LT(PgClock::now() - started, 5s);
        EXPECT_TRUE(closed_by_peer(opening, 5s)) << "the session being opened was left open";
        if (by_close) {
            EXPECT_EQ(pool->size(), 0u);
            std::this_thread::sleep_for(50ms);  // five rounds of a maintenance that still ran
            EXPECT_EQ(server.accept_one(0ms), -1) << "a closed pool opened another session";
        }
    }
}

// The pool of a connection being closed (a disconnect, the program's exit) goes at once
// while its maintenance still opens a session on a server that does not answer: it used to
// wait for that open's deadline, the acquire bound of 10 s, on every such connection.
TEST(PgConnectionPool, GoesAtOnceWhileItsMaintenanceWaitsForAServerThatDoesNotAnswer) {
    SilentListener server;
    std::atomic<int> attempts{0};
    PgPoolSettings settings = manual(10, 2);
    settings.acquire_timeout = 4s;
    settings.maintenance_interval = 10ms;
    auto params = server.params();
    auto pool = std::make_unique<PgConnectionPool>(
        [params, &attempts](PgClock::time_point deadline, int abandon_fd) {
            ++attempts;
            return PgConnection::open(params, deadline, abandon_fd);
        },
        settings);
    for (int i = 0; i < 500 && attempts.load() == 0; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_GT(attempts.load(), 0);
    std::this_thread::sleep_for(100ms);  // well inside the open's wait

    auto started = PgClock::now();
    pool.reset();
    EXPECT_LT(PgClock::now() - started, 1s);
}

// A session the user made LISTEN keeps listening for the user's later statements, but nothing
// reads what the server sends it: libpq must not pile the notifications up for the session's
// whole life.
TEST(PgConnectionPool, NotificationsNobodyReadsAreDroppedWhenTheSessionIsGivenBack) {
    ZT_REQUIRE_PG(db);
    PgConnectionPool pool(db.params(), manual(1, 1));
    pool.connect_eagerly();
    pool.acquire()->exec_simple("LISTEN zt_unread");
    db.exec("SELECT pg_notify('zt_unread', n::text) FROM generate_series(1, 500) AS n");
    {
        auto conn = pool.acquire();
        conn->exec_simple("SELECT 1");  // reads the notifications off the socket
    }
    auto conn = pool.acquire();
    PGnotify* left = PQnotifies(conn->raw());
    EXPECT_EQ(left, nullptr) << "a notification was kept: " << (left ? left->extra : "");
    if (left) PQfreemem(left);
    // Still listening: the user's session is what it was.
    auto channels = conn->exec_simple("SELECT string_agg(c, ',') FROM pg_listening_channels() AS c");
    EXPECT_STREQ(PQgetvalue(channels.get(), 0, 0), "zt_unread");
}

}  // namespace
}  // namespace zentrova::infrastructure::database
