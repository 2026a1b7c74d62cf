// Servers that stop answering (a frozen host: SIGSTOP keeps the socket open and silent),
// through the running program's bridge: every call the page makes answers within the bound
// with a text that says so, and after the server runs again the next call works. The bound
// is shortened to 2 s for the program under test, so each case waits that, not 30 s.
#include "base/runtime.hpp"
#include "domain/entities/json.hpp"
#include "infrastructure/database/pg_error.hpp"
#include "infrastructure/database/pg_running_statements.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "support/bridge_client.hpp"
#include "support/child_process.hpp"
#include "support/freezable_proxy.hpp"
#include "support/private_peer.hpp"
#include "support/process_stop.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using support::PrivatePeer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

support::Environment short_bound(const support::TempDir& dir) {
    auto environment = support::isolated_environment(dir.path());
    environment["ZENTROVA_TEST_PEER_TIMEOUT_MS"] = "2000";
    return environment;
}

struct Case {
    const char* cmd;
    Json args;
    std::string ending;  // the failure text ends so (commands put their own prefix before it)
};

void expect_bounded_failures(support::BridgeClient& bridge, const std::vector<Case>& cases,
                             std::chrono::milliseconds bound) {
    for (const auto& c : cases) {
        auto start = Clock::now();
        std::string message = bridge.failure(c.cmd, c.args);
        auto took = Clock::now() - start;
        EXPECT_TRUE(message.ends_with(c.ending)) << c.cmd << ": " << message;
        EXPECT_LT(took, bound) << c.cmd;
    }
}

TEST(FrozenPeersEndToEnd, RedisCallsAnswerAndTheNextCallWorks) {
    auto peer = PrivatePeer::redis();
    support::TempDir dir;
    support::ServeProcess server(ZENTROVA_BINARY, short_bound(dir));
    support::BridgeClient bridge(server);
    Json config = {{"name", "frozen"}, {"driver", "redis"}, {"host", "127.0.0.1"}, {"port", peer->port()},
                   {"database", "0"}, {"sslMode", "disable"}};
    std::string id = bridge.ok("create_connection", {{"config", config}})["id"];
    bridge.ok("connect_to_database", {{"id", id}});
    bridge.ok("execute_query", {{"connectionId", id}, {"query", "SET a 1"}});

    peer->freeze();
    const std::string text = "Redis did not answer within 2 s";
    expect_bounded_failures(bridge,
                            {{"execute_query", {{"connectionId", id}, {"query", "GET a"}}, text},
                             {"redis_browse_keys", {{"connectionId", id}}, text},
                             {"redis_get_key_detail", {{"connectionId", id}, {"key", "a"}}, text},
                             {"test_connection", {{"config", config}}, text}},
                            6s);
    peer->thaw();
    Json got = bridge.ok("execute_query", {{"connectionId", id}, {"query", "GET a"}});
    EXPECT_EQ(got["rows"][0]["result"], "1");
}

TEST(FrozenPeersEndToEnd, MongoCallsAnswerAndTheNextCallWorks) {
    auto peer = PrivatePeer::ferretdb();
    if (!peer) GTEST_SKIP() << "ZENTROVA_TEST_FERRETDB_BIN is unset (scripts/test exports it)";
    support::TempDir dir;
    support::ServeProcess server(ZENTROVA_BINARY, short_bound(dir));
    support::BridgeClient bridge(server);
    Json config{{"name", "frozen"}, {"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", peer->port()},
                {"database", "test"}, {"options", "directConnection=true"}};
    std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
    bridge.ok("connect_to_database", Json{{"id", id}});
    bridge.ok("execute_query", {{"connectionId", id}, {"query", "db.t.insertOne({a: 1})"}, {"confirmed", true}});

    peer->freeze();
    const std::string text = "MongoDB did not answer within 2 s";
    expect_bounded_failures(
        bridge,
        {{"execute_query", {{"connectionId", id}, {"query", "db.t.find({})"}}, text},
         {"mongo_execute_table_query_cursor",
          {{"connectionId", id}, {"database", "test"}, {"collection", "t"}, {"limit", 5}}, text},
         {"get_database_objects", {{"connectionId", id}, {"schema", "test"}}, text},
         {"test_connection", {{"config", config}}, text}},
        8s);
    peer->thaw();
    // The driver finds the server again on its own; give its monitor a moment.
    Json found;
    for (int attempt = 0; attempt < 20; ++attempt) {
        found = bridge.call("execute_query", {{"connectionId", id}, {"query", "db.t.find({})"}});
        if (found["ok"] == true) break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(bridge.ok("execute_query", {{"connectionId", id}, {"query", "db.t.countDocuments({})"}})["rows"][0]["count"], 1);
}

// Stop ends a Redis or MongoDB call whose server froze while it ran, at once and with the
// text the page reads as cancelled, instead of at the end of the call's bound; the connection
// then works again under the same id once the server answers.
TEST(FrozenPeersEndToEnd, StopEndsAFrozenRedisOrMongoCallAtOnceAndTheNextCallWorks) {
    struct Peer {
        const char* driver;
        std::unique_ptr<PrivatePeer> server;
        const char* write;
        const char* read;
    };
    std::vector<Peer> peers;
    peers.push_back({"redis", PrivatePeer::redis(), "SET a 1", "GET a"});
    if (auto ferretdb = PrivatePeer::ferretdb())
        peers.push_back({"mongodb", std::move(ferretdb), "db.t.insertOne({a: 1})", "db.t.countDocuments({})"});
    support::TempDir dir;
    auto environment = support::isolated_environment(dir.path());
    // Long enough that a call ended by its bound is plainly not one ended by the Stop.
    environment["ZENTROVA_TEST_PEER_TIMEOUT_MS"] = "10000";
    support::ServeProcess server(ZENTROVA_BINARY, environment);
    support::BridgeClient bridge(server);
    support::BridgeClient stopper(server);
    for (auto& peer : peers) {
        Json config{{"name", peer.driver}, {"driver", peer.driver}, {"host", "127.0.0.1"},
                    {"port", peer.server->port()}, {"database", std::string(peer.driver) == "redis" ? "0" : "test"},
                    {"sslMode", "disable"}, {"options", "directConnection=true"}};
        std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
        bridge.ok("connect_to_database", Json{{"id", id}});
        bridge.ok("execute_query", {{"connectionId", id}, {"query", peer.write}, {"confirmed", true}});

        for (int round = 0; round < 2; ++round) {
            support::WsClient page;
            page.connect(fmt::format("http://127.0.0.1:{}/ipc?token={}", server.port(), server.token()));
            peer.server->freeze();
            page.send(Json{{"id", 1}, {"cmd", "execute_query"},
                           {"args", {{"connectionId", id}, {"query", peer.read}}}}
                          .dump());
            // The call reaches the driver and waits there; a Stop before that stops it as well.
            std::this_thread::sleep_for(300ms);
            const auto stopped = Clock::now();
            stopper.call("cancel_query", {{"connectionId", id}});
            auto text = page.recv(15s);
            ASSERT_TRUE(text) << peer.driver << ": the call was not answered";
            EXPECT_LT(Clock::now() - stopped, 1s) << peer.driver;
            Json reply = Json::parse(*text);
            EXPECT_EQ(reply["ok"], false) << peer.driver;
            EXPECT_NE(reply["value"].dump().find("canceling statement due to user request"), std::string::npos)
                << peer.driver << ": " << reply.dump();
            peer.server->thaw();

            Json after;
            for (int attempt = 0; attempt < 40; ++attempt) {
                after = bridge.call("execute_query", {{"connectionId", id}, {"query", peer.read}});
                if (after["ok"] == true) break;
                ADD_FAILURE() << peer.driver << ": the call after the Stop failed: " << after.dump();
                std::this_thread::sleep_for(250ms);
            }
            ASSERT_EQ(after["ok"], true) << peer.driver;
            const Json& row = after["value"]["rows"][0];
            EXPECT_EQ(std::string(peer.driver) == "redis" ? row["result"] : row["count"],
                      std::string(peer.driver) == "redis" ? Json("1") : Json(1))
                << after.dump();
        }
    }
}

// Disconnect answers at once on a server that froze, after a call on it was given up on by its
// bound: the driver's end used to wait with what that call left behind (the reconnect the
// frozen host takes and never answers), and the reply with it.
TEST(FrozenPeersEndToEnd, DisconnectAnswersAtOnceFromAFrozenServer) {
    struct Peer {
        const char* driver;
        std::unique_ptr<PrivatePeer> server;
        const char* query;
    };
    std::vector<Peer> peers;
    peers.push_back({"redis", PrivatePeer::redis(), "GET a"});
    if (auto ferretdb = PrivatePeer::ferretdb()) peers.push_back({"mongodb", std::move(ferretdb), "db.t.find({})"});
    support::TempDir dir;
    support::ServeProcess server(ZENTROVA_BINARY, short_bound(dir));
    support::BridgeClient bridge(server);
    for (auto& peer : peers) {
        Json config{{"name", peer.driver}, {"driver", peer.driver}, {"host", "127.0.0.1"},
                    {"port", peer.server->port()}, {"database", std::string(peer.driver) == "redis" ? "0" : "test"},
                    {"sslMode", "disable"}, {"options", "directConnection=true"}};
        std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
        bridge.ok("connect_to_database", Json{{"id", id}});
        bridge.ok("execute_query", {{"connectionId", id}, {"query", peer.query}});

        peer.server->freeze();
        bridge.failure("execute_query", {{"connectionId", id}, {"query", peer.query}});
        auto start = Clock::now();
        EXPECT_EQ(bridge.ok("disconnect_from_database", Json{{"id", id}}), true) << peer.driver;
        EXPECT_LT(Clock::now() - start, 1s) << peer.driver;
        peer.server->thaw();
    }
}

// A PostgreSQL statement on a server that froze: Stop's cancel cannot reach it, yet the run
// ends as cancelled once its grace after the Stop has passed, instead of holding its call, a
// worker and a session until the server answers again; the connection's next run works, and
// Disconnect answers at once.
TEST(FrozenPeersEndToEnd, APostgresRunOnAFrozenServerEndsAfterStop) {
    auto db_holder = support::PgTestDatabase::create();
    if (!db_holder) GTEST_SKIP() << support::PgTestDatabase::kSkipMessage;
    auto& db = *db_holder;
    support::FreezableProxy proxy(db.connection().port);
    support::TempDir dir;
    support::ServeProcess server(ZENTROVA_BINARY, short_bound(dir));
    support::BridgeClient bridge(server);
    support::BridgeClient stopper(server);
    auto original = db.connection();
    Json config{{"name", "frozen"}, {"driver", "postgresql"}, {"host", "127.0.0.1"}, {"port", proxy.port()},
                {"username", original.username}, {"database", original.database}, {"sslMode", "require"}};
    std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
    bridge.ok("connect_to_database", Json{{"id", id}});

    support::WsClient page;
    page.connect(fmt::format("http://127.0.0.1:{}/ipc?token={}", server.port(), server.token()));
    page.send(Json{{"id", 1}, {"cmd", "execute_query"},
                        {"args", {{"connectionId", id}, {"query", "SELECT pg_sleep(60)"}}}}
                       .dump());
    for (int i = 0; i < 300 && db.scalar("SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(60)' "
                                         "AND state = 'active'") != "1";
         ++i)
        std::this_thread::sleep_for(10ms);
    proxy.freeze();
    struct Thaw {
        support::FreezableProxy& proxy;
        ~Thaw() { proxy.thaw(); }
    } thaw{proxy};
    auto stopped = Clock::now();
    stopper.call("cancel_query", {{"connectionId", id}});
    auto text = page.recv(20s);
    ASSERT_TRUE(text) << "the run still waits";
    Json reply = Json::parse(*text);
    EXPECT_LT(Clock::now() - stopped, 15s);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["value"]["message"], infrastructure::database::kGivenUpAfterCancelText);

    proxy.thaw();
    Json after = bridge.ok("execute_query", {{"connectionId", id}, {"query", "SELECT 'after' AS a"}});
    EXPECT_EQ(after["rows"][0]["a"], "after");
    auto start = Clock::now();
    EXPECT_EQ(bridge.ok("disconnect_from_database", Json{{"id", id}}), true);
    EXPECT_LT(Clock::now() - start, 1s);
}

// Calls on a PostgreSQL server that froze while they ran and that no Stop reaches (a table
// page, a table editor's save, the tree's reads): Disconnect answers at once, and each such
// call fails once the grace after it has passed, saying that a change may still take effect,
// instead of holding its worker (and with it the connection's share of the workers, which a
// reconnect under the same id meets again) until the server answers; the connection then
// connects again and works.
TEST(FrozenPeersEndToEnd, PostgresCallsInFlightOnAFrozenServerEndAfterDisconnect) {
    auto db_holder = support::PgTestDatabase::create();
    if (!db_holder) GTEST_SKIP() << support::PgTestDatabase::kSkipMessage;
    auto& db = *db_holder;
    db.exec("CREATE TABLE t (id int PRIMARY KEY, v text); INSERT INTO t VALUES (1, 'a');"
            "CREATE VIEW slow AS SELECT pg_sleep(30)::text AS s");
    support::FreezableProxy proxy(db.connection().port);
    support::TempDir dir;
    support::ServeProcess server(ZENTROVA_BINARY, short_bound(dir));
    support::BridgeClient bridge(server);
    auto original = db.connection();
    Json config{{"name", "frozen"}, {"driver", "postgresql"}, {"host", "127.0.0.1"}, {"port", proxy.port()},
                {"username", original.username}, {"database", original.database}, {"sslMode", "disable"}};
    std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
    bridge.ok("connect_to_database", Json{{"id", id}});

    struct InFlight {
        const char* cmd;
        Json args;
        const char* running;  // what pg_stat_activity shows while it runs
    };
    const std::vector<InFlight> calls{
        {"execute_table_query",
         {{"connectionId", id}, {"table", "slow"}, {"schema", "public"}, {"limit", 10}, {"offset", 0}},
         "%FROM \"public\".\"slow\"%"},
        {"execute_transaction",
         {{"connectionId", id}, {"queries", Json::array({"UPDATE t SET v = 'b' WHERE id = 1 AND pg_sleep(30) IS NOT NULL"})},
          {"confirmed", true}},
         "UPDATE t SET v = %"},
    };
    support::WsClient page;
    page.connect(fmt::format("http://127.0.0.1:{}/ipc?token={}", server.port(), server.token()));
    for (std::size_t n = 0; n < calls.size(); ++n) {
        page.send(Json{{"id", n}, {"cmd", calls[n].cmd}, {"args", calls[n].args}}.dump());
        const std::string active = fmt::format(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '{}' AND state = 'active' "
            "AND pid <> pg_backend_pid()",
            calls[n].running);
        for (int i = 0; i < 500 && db.scalar(active) != "1"; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(db.scalar(active), "1") << calls[n].cmd << " is not running";
    }
    proxy.freeze();
    struct Thaw {
        support::FreezableProxy& proxy;
        ~Thaw() { proxy.thaw(); }
    } thaw{proxy};

    auto disconnected = Clock::now();
    EXPECT_EQ(bridge.ok("disconnect_from_database", Json{{"id", id}}), true);
    EXPECT_LT(Clock::now() - disconnected, 1s);
    std::set<int> answered;
    while (answered.size() < calls.size()) {
        auto text = page.recv(20s);
        ASSERT_TRUE(text) << answered.size() << " of " << calls.size() << " calls answered";
        Json reply = Json::parse(*text);
        const int n = reply["id"].get<int>();
        answered.insert(n);
        EXPECT_LT(Clock::now() - disconnected, 15s) << calls[n].cmd;
        // A save answers with its outcome; every other call fails.
        const Json& value = reply["value"];
        const std::string message = !value.is_object()          ? value.dump()
                                    : value.contains("success") ? value.value("error", std::string())
                                                                : value.value("message", std::string());
        EXPECT_NE(message.find(infrastructure::database::kGivenUpOnDisconnectText), std::string::npos)
            << calls[n].cmd << ": " << reply.dump();
        if (std::string(calls[n].cmd) == "execute_transaction") {
            EXPECT_EQ(reply["value"]["success"], false);
        }
    }

    proxy.thaw();
    bridge.ok("connect_to_database", Json{{"id", id}});
    Json after = bridge.ok("execute_query", {{"connectionId", id}, {"query", "SELECT 'after' AS a"}});
    EXPECT_EQ(after["rows"][0]["a"], "after");
}

// The read's socket time-out is the whole bound: no retry on top of it, which used to select
// the server and wait once more (the bound twice over, with the shorter selection bound in
// its message).
TEST(FrozenPeersEndToEnd, AMongoReadOnAFrozenServerEndsAtTheBoundItNames) {
    auto peer = PrivatePeer::ferretdb();
    if (!peer) GTEST_SKIP() << "ZENTROVA_TEST_FERRETDB_BIN is unset (scripts/test exports it)";
    support::TempDir dir;
    support::ServeProcess server(ZENTROVA_BINARY, short_bound(dir));
    support::BridgeClient bridge(server);
    Json config{{"name", "frozen"}, {"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", peer->port()},
                {"database", "test"}, {"options", "directConnection=true"}};
    std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
    bridge.ok("connect_to_database", Json{{"id", id}});
    bridge.ok("execute_query", {{"connectionId", id}, {"query", "db.t.find({})"}});

    peer->freeze();
    for (const char* query : {"db.t.find({})", "db.t.countDocuments({})"}) {
        auto start = Clock::now();
        std::string message = bridge.failure("execute_query", {{"connectionId", id}, {"query", query}});
        auto took = Clock::now() - start;
        EXPECT_TRUE(message.ends_with("MongoDB did not answer within 2 s")) << query << ": " << message;
        EXPECT_GE(took, 1900ms) << query;
        EXPECT_LT(took, 3000ms) << query;
    }
}

// As many calls as can pile up on a frozen peer, all sent by `page` at once (the peer frozen
// first), then: another page's call and the same page's next call are each answered within
// 3 s, and once `thaw` has run every piled call is answered too (successfully, where
// `thawed_calls_succeed`).
template <typename Thaw>
void expect_piled_calls_hold_up_no_other(support::BridgeClient& other, support::WsClient& page,
                                         const std::string& command, const Json& args, Thaw&& thaw,
                                         bool thawed_calls_succeed) {
    // The program inherits this process's processors, and so its pool size.
    const int piled = static_cast<int>(3 * zentrova::base::runtime_pool_size());
    for (int n = 1; n <= piled; ++n) page.send(Json{{"id", n}, {"cmd", command}, {"args", args}}.dump());
    std::this_thread::sleep_for(500ms);

    auto start = Clock::now();
    EXPECT_EQ(other.ok("get_folders"), Json::array());
    EXPECT_LT(Clock::now() - start, 3s) << "another page";
    start = Clock::now();
    page.send(Json{{"id", 0}, {"cmd", "get_folders"}, {"args", Json::object()}}.dump());
    std::set<int> answered;
    for (;;) {
        auto text = page.recv(10s);
        ASSERT_TRUE(text.has_value()) << "the page's own call was not answered";
        Json reply = Json::parse(*text);
        if (reply["id"] == 0) break;
        answered.insert(reply["id"].get<int>());
    }
    EXPECT_LT(Clock::now() - start, 3s) << "the same page";

    thaw();
    while (answered.size() < static_cast<std::size_t>(piled)) {
        auto text = page.recv(40s);
        ASSERT_TRUE(text.has_value()) << answered.size() << " of " << piled << " calls answered after the thaw";
        Json reply = Json::parse(*text);
        if (thawed_calls_succeed) {
            EXPECT_EQ(reply["ok"], true) << reply.dump();
        }
        answered.insert(reply["id"].get<int>());
    }
}

// A frozen server holds every call sent to it until its bound (30 s here, as in use): a page
// that sent more of them than there are workers must not hold up every other call with
// them, its own on other connections and the local ones, and another page's. The calls on
// the frozen connection take some of the workers, and the rest serve everything else.
TEST(FrozenPeersEndToEnd, CallsPilingUpOnAFrozenServerHoldUpNoOtherCall) {
    auto peer = PrivatePeer::redis();
    support::TempDir dir;
    support::ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient other(server);
    Json config = {{"name", "frozen"}, {"driver", "redis"}, {"host", "127.0.0.1"}, {"port", peer->port()},
                   {"database", "0"}, {"sslMode", "disable"}};
    std::string id = other.ok("create_connection", {{"config", config}})["id"];
    ASSERT_EQ(other.call("connect_to_database", {{"id", id}})["ok"], true);

    support::WsClient page;
    page.connect(fmt::format("http://127.0.0.1:{}/ipc?token={}", server.port(), server.token()));
    peer->freeze();
    expect_piled_calls_hold_up_no_other(other, page, "redis_get_key_detail", {{"connectionId", id}, {"key", "a"}},
                                        [&] { peer->thaw(); }, false);
}

// A container engine that stops answering (a hung daemon) holds each call for its 120 s bound,
// and the open Docker panel asks for the list every 15 s: those calls must take at most some
// of the workers, as a frozen database's do, and leave the rest to every other call.
TEST(FrozenPeersEndToEnd, CallsPilingUpOnAFrozenContainerEngineHoldUpNoOtherCall) {
    support::TempDir dir;
    const auto socket = dir.path() / "engine.sock";
    support::ChildProcess engine({FAKE_DOCKER_ENGINE_BINARY, "--socket", socket.string()}, {}, dir.path() / "fake.log");
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(socket));
    auto environment = support::isolated_environment(dir.path() / "app");
    environment["DOCKER_HOST"] = "unix://" + socket.string();
    support::ServeProcess server(ZENTROVA_BINARY, environment);
    support::BridgeClient other(server);
    ASSERT_EQ(other.ok("docker_list_environments"), Json::array());

    support::WsClient page;
    page.connect(fmt::format("http://127.0.0.1:{}/ipc?token={}", server.port(), server.token()));
    support::stop_process(engine.pid());
    expect_piled_calls_hold_up_no_other(other, page, "docker_list_environments", Json::object(),
                                        [&] { support::continue_process(engine.pid()); }, true);
}

}  // namespace
}  // namespace zentrova::tests
