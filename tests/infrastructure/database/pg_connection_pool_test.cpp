// The driver's session pool against a real server: first-come first-served waiting, the
// check before hand-out, the idle and lifetime limits on an injected clock.
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/pg_test_database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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

TEST(PgConnectionPool, ADeadSessionIsReplacedBeforeHandOut) {
    ZT_REQUIRE_PG(db);
    PgConnectionPool pool(db.params(), manual(3, 2));
    pool.connect_eagerly();
    std::int32_t first_pid;
    {
        auto conn = pool.acquire();
        first_pid = conn->backend_pid();
    }
    db.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
            "pg_backend_pid()");
    auto conn = pool.acquire();
    EXPECT_NE(conn->backend_pid(), first_pid);
    EXPECT_NO_THROW(conn->exec_simple("SELECT 1"));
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
        [&](PgClock::time_point deadline) {
            ++opened;
            return PgConnection::open(params, deadline);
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
