// The PostgreSQL driver against a server that stops answering: a proxy in front of the test
// server forwards nothing and takes no new connection while frozen, as a hung host would.
#include "infrastructure/database/pg_running_statements.hpp"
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

// A statement whose server does not take its cancel request, or takes it and still does not
// end it (a frozen host, a hung server process), would hold its caller, a worker and its
// session until the server answers, however often it is stopped. Once it has not ended within
// the grace after its first cancel request, its session is given up: the statement ends as
// cancelled, and is not run again as a read that lost its session would be.
TEST(PostgresFrozenServer, AStatementStillRunningPastTheGraceAfterItsCancelGivesUpItsSession) {
    ZT_REQUIRE_PG(db);
    tests::support::FreezableProxy proxy(db.connection().port);
    auto repo = connect_through(db, proxy);
    repo->set_cancel_grace(1s);
    Running running = start_sleep(db, repo);
    ASSERT_NE(running.pid, 0);

    proxy.freeze();
    std::future<bool> request;
    // Thawed before the request and the statement are waited for, however the test ends.
    struct Thaw {
        tests::support::FreezableProxy& proxy;
        ~Thaw() { proxy.thaw(); }
    } thaw{proxy};
    auto started = PgClock::now();
    request = std::async(std::launch::async, [&] { return repo->cancel_query(running.pid); });
    ASSERT_EQ(running.outcome.wait_for(4s), std::future_status::ready) << "the statement still waits";
    EXPECT_GE(PgClock::now() - started, 1s);
    // Cancelled for the page, and honest that the server never said the statement ended.
    EXPECT_EQ(running.outcome.get(), kGivenUpAfterCancelText);
    proxy.thaw();
    EXPECT_TRUE(request.get());

    // The next caller gets a session of its own, and the server's process of the given-up one ends.
    EXPECT_EQ(repo->execute_query("SELECT 'one'").rows.at(0).at(0).as_text(), "one");
    const std::string still = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(running.pid);
    for (int i = 0; i < 500 && db.scalar(still) != "0"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(db.scalar(still), "0") << "the server still runs the statement";
}

}  // namespace
}  // namespace zentrova::infrastructure::database
