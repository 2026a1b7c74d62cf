// A Redis server that stops answering (SIGSTOP: the socket stays open and silent) must not
// hold a caller past its deadline: every request in flight fails with the deadline's text,
// the connection is reset, and once the server runs again the next call works.
#include "infrastructure/database/redis/redis_key_browser.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis_repository.hpp"
#include "support/private_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace zentrova::infrastructure::database {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tests::support::PrivatePeer;

struct Outcome {
    std::string error;
    std::chrono::milliseconds took{};
};

Outcome run(const std::function<void()>& work) {
    auto start = Clock::now();
    Outcome outcome;
    try {
        work();
        outcome.error = "(answered)";
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return outcome;
}

std::string url_of(const PrivatePeer& peer) { return "redis://127.0.0.1:" + std::to_string(peer.port()) + "/0"; }

std::string first_cell(const domain::entities::QueryResult& result) { return result.rows.at(0).at(0).as_text(); }

TEST(RedisFrozenServer, EveryCallAnswersByItsDeadlineAndTheNextCallWorks) {
    auto peer = PrivatePeer::redis();
    redis::RedisRetryPolicy policy;
    policy.request_timeout = 1500ms;
    auto repo = RedisRepository::create(url_of(*peer), policy);
    repo->execute_query("SET a 1");

    peer->freeze();
    const std::string expected = "Redis did not answer within 1.5 s";
    // Two callers in flight on the one connection: both fail when the first deadline passes.
    auto other = std::async(std::launch::async, [&] { return run([&] { repo->execute_query("GET a"); }); });
    Outcome first = run([&] { repo->execute_query("GET a"); });
    Outcome second = other.get();
    EXPECT_EQ(first.error, expected);
    EXPECT_EQ(second.error, expected);
    EXPECT_LT(first.took, 3500ms);

    struct Case {
        const char* call;
        std::function<void()> work;
        std::string error;
    } cases[] = {
        {"GET a", [&] { repo->execute_query("GET a"); }, expected},
        {"browse", [&] { redis::browse_keys(repo->connection(), "*", "0", 100); }, "SCAN failed: " + expected},
        {"key detail", [&] { redis::get_key_detail(repo->connection(), "a", "a", false); },
         "Failed to get key metadata: " + expected},
        {"test", [&] { repo->test_connection(); }, "PING failed: " + expected},
    };
    for (const auto& c : cases) {
        Outcome outcome = run(c.work);
        EXPECT_EQ(outcome.error, c.error) << c.call;
        EXPECT_LT(outcome.took, 3500ms) << c.call;
    }

    peer->thaw();
    // The server runs again once it answers a client of its own (on a loaded machine the thawed
    // process may wait for a core longer than the deadline above); then the next call works.
    RedisRepository::create(url_of(*peer))->execute_query("PING");
    EXPECT_EQ(first_cell(repo->execute_query("GET a")), "1");
    EXPECT_GE(repo->connection().reconnect_count(), 1u);
}

TEST(RedisFrozenServer, ClosingTheConnectionAnswersAWaitingCallerAtOnce) {
    auto peer = PrivatePeer::redis();
    auto repo = RedisRepository::create(url_of(*peer));
    peer->freeze();
    auto waiting = std::async(std::launch::async, [&] { return run([&] { repo->execute_query("GET a"); }); });
    std::this_thread::sleep_for(300ms);
    repo->connection().close("Redis connection closed");
    Outcome outcome = waiting.get();
    EXPECT_EQ(outcome.error, "Redis connection closed");
    EXPECT_LT(outcome.took, 2000ms);
}

// A call given up on by its deadline takes the socket with it, and the connection opens
// another at once, which a frozen server takes and never answers: the connection closed
// meanwhile (a disconnect, the program's exit, the driver's last holder gone) ends that wait
// instead of sitting out the connect's bound of up to 10 s.
TEST(RedisFrozenServer, ClosingEndsAReconnectThatAFrozenServerHolds) {
    auto peer = PrivatePeer::redis();
    redis::RedisRetryPolicy policy;
    policy.request_timeout = 3000ms;  // also the bound of a whole reconnect
    auto repo = RedisRepository::create(url_of(*peer), policy);
    peer->freeze();
    EXPECT_EQ(run([&] { repo->execute_query("GET a"); }).error, "Redis did not answer within 3 s");
    std::this_thread::sleep_for(300ms);  // the new socket is taken and waits for its PING

    Outcome closed = run([&] { repo.reset(); });
    EXPECT_LT(closed.took, 1000ms);
}

// A text that changes the session runs on a connection of its own; only a blocking command
// waits there as long as it asks. Anything else the server stops answering (a script that never
// ends, a host gone silent) is given up on by the same deadline as on the shared connection.
TEST(RedisFrozenServer, ARunOnAConnectionOfItsOwnKeepsTheDeadlineUnlessItBlocks) {
    auto peer = PrivatePeer::redis();
    redis::RedisRetryPolicy policy;
    policy.request_timeout = 1500ms;
    auto repo = RedisRepository::create(url_of(*peer), policy);
    auto stuck = std::async(std::launch::async, [&] {
        return run([&] { repo->execute_query("SELECT 0\nEVAL \"while true do end\" 0"); });
    });
    if (stuck.wait_for(4s) != std::future_status::ready) {
        ADD_FAILURE() << "the run still waits";
        repo->cancel_query(-1);  // as Stop would
    }
    Outcome outcome = stuck.get();
    EXPECT_EQ(outcome.error, "Redis did not answer within 1.5 s");
    EXPECT_LT(outcome.took, 3500ms);
}

// The real bound, once: a frozen host is given up on after 30 s, not minutes.
TEST(RedisFrozenServer, TheDefaultDeadlineIsThirtySeconds) {
    auto peer = PrivatePeer::redis();
    auto repo = RedisRepository::create(url_of(*peer));
    peer->freeze();
    Outcome outcome = run([&] { repo->execute_query("GET a"); });
    EXPECT_EQ(outcome.error, "Redis did not answer within 30 s");
    EXPECT_GE(outcome.took, 29s);
    EXPECT_LT(outcome.took, 35s);
    peer->thaw();
    EXPECT_EQ(first_cell(repo->execute_query("PING")), "PONG");
}

}  // namespace
}  // namespace zentrova::infrastructure::database
