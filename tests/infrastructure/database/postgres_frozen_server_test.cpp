// The PostgreSQL driver against a server that stops answering: a proxy in front of the test
// server forwards nothing and takes no new connection while frozen, as a hung host would.
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include "support/error_of.hpp"
#include "support/freezable_proxy.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace zentrova::infrastructure::database {
namespace {

using namespace std::chrono_literals;

// The test database, reached through `proxy`.
std::shared_ptr<PostgresRepository> connect_through(const tests::support::PgTestDatabase& db,
                                                    const tests::support::FreezableProxy& proxy) {
    auto connection = db.connection();
    connection.host = "127.0.0.1";
    connection.port = proxy.port();
    return PostgresRepository::connect(connection);
}

// A statement that runs on the server, with its process id.
struct Running {
    std::int32_t pid = 0;
    std::future<std::string> outcome;
};

Running start_sleep(const tests::support::PgTestDatabase& db, const std::shared_ptr<PostgresRepository>& repo) {
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    Running running;
    running.outcome = std::async(std::launch::async, [repo, tx = std::move(pid_tx)]() mutable {
        return error_of([&] { repo->execute_query_cancellable("SELECT pg_sleep(30)", std::move(tx)); });
    });
    running.pid = pid_rx.recv().value_or(0);
    for (int i = 0; i < 200 && db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                         std::to_string(running.pid) + " AND state = 'active'") != "1";
         ++i)
        std::this_thread::sleep_for(10ms);
    return running;
}

// A cancel request waits for the server to take it, and a frozen server never does: each
// further request for the same statement (the run asks again until its statement ends, and
// each Stop asks once more) would hold a thread and a socket of its own until the server
// answers. While one is on its way, the next ones return at once.
TEST(PostgresFrozenServer, OneCancelRequestPerStatementWaitsForTheServer) {
    ZT_REQUIRE_PG(db);
    tests::support::FreezableProxy proxy(db.connection().port);
    auto repo = connect_through(db, proxy);
    Running running = start_sleep(db, repo);
    ASSERT_NE(running.pid, 0);

    proxy.freeze();
    std::vector<std::future<bool>> requests;
    // Thawed before the requests are waited for, however the test ends.
    struct Thaw {
        tests::support::FreezableProxy& proxy;
        ~Thaw() { proxy.thaw(); }
    } thaw{proxy};
    requests.push_back(std::async(std::launch::async, [&] { return repo->cancel_query(running.pid); }));
    EXPECT_EQ(requests[0].wait_for(300ms), std::future_status::timeout);  // the server takes nothing
    for (int i = 1; i <= 3; ++i) {
        requests.push_back(std::async(std::launch::async, [&] { return repo->cancel_query(running.pid); }));
        EXPECT_EQ(requests.back().wait_for(1s), std::future_status::ready) << "request " << i + 1 << " waits too";
    }

    proxy.thaw();
    for (auto& request : requests) EXPECT_TRUE(request.get());
    ASSERT_EQ(running.outcome.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(running.outcome.get(), "canceling statement due to user request");
}

}  // namespace
}  // namespace zentrova::infrastructure::database
