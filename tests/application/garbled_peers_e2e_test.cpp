// Servers whose replies are garbled on the way (a proxy that changes one byte in every KB the
// server sends), through the running program's bridge: a call that meets a bad reply fails with
// a text that says what happened (or reads what came, when the changed byte was only data), the
// program goes on answering, a connection that is not garbled keeps working beside it, and once
// the replies come whole again the same connection works.
#include "domain/entities/json.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "support/bridge_client.hpp"
#include "support/child_process.hpp"
#include "support/freezable_proxy.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kGarbledCalls = 5;

std::uint16_t env_port(const char* name) {
    const char* value = std::getenv(name);
    return value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

struct Engine {
    Json config;                       // of the server itself; the garbled one goes through the proxy
    std::string read;                  // a read whose reply spans some hundred KB
    std::function<void(const Json&)> expect_read;  // of a reply that came whole
    std::string check;                 // a small read on the connection that is not garbled
    std::chrono::milliseconds bound = 20s;       // a call answers within this by itself,
    std::chrono::milliseconds stop_bound = 1s;   // or within this after a Stop
};

// Opens `engine` once straight and once through a proxy that garbles, runs the read on the
// garbled one while every KB has a byte changed, and checks that the program stays up and
// answers, and that the garbled connection works once the proxy stops changing bytes.
void expect_garbled_replies_fail_alone(const Engine& engine, const std::vector<std::string>& texts) {
    support::FreezableProxy proxy(engine.config["port"].get<std::uint16_t>());
    support::TempDir dir;
    auto environment = support::isolated_environment(dir.path());
    environment["ZENTROVA_TEST_PEER_TIMEOUT_MS"] = "3000";
    support::ServeProcess server(ZENTROVA_BINARY, environment);
    support::BridgeClient bridge(server, 40s);
    Json straight = engine.config;
    straight["name"] = "straight";
    Json garbled = engine.config;
    garbled["name"] = "garbled";
    garbled["port"] = proxy.port();
    std::string clean_id = bridge.ok("create_connection", {{"config", straight}})["id"];
    std::string garbled_id = bridge.ok("create_connection", {{"config", garbled}})["id"];
    bridge.ok("connect_to_database", {{"id", clean_id}});
    bridge.ok("connect_to_database", {{"id", garbled_id}});
    engine.expect_read(bridge.ok("execute_query", {{"connectionId", garbled_id}, {"query", engine.read}}));

    proxy.flip_bytes(1024, 7);
    int failed = 0;
    support::WsClient page;
    page.connect(fmt::format("http://127.0.0.1:{}/ipc?token={}", server.port(), server.token()));
    for (int n = 0; n < kGarbledCalls; ++n) {
        page.send(Json{{"id", n}, {"cmd", "execute_query"},
                       {"args", {{"connectionId", garbled_id}, {"query", engine.read}}}}
                      .dump());
        // A reply garbled where its length is may leave the driver waiting for bytes that never
        // come: its bound ends the call, or else (a statement of the user's has none) a Stop does.
        auto text = page.recv(engine.bound);
        if (!text) {
            const auto stopped = Clock::now();
            bridge.call("cancel_query", {{"connectionId", garbled_id}});
            text = page.recv(20s);
            ASSERT_TRUE(text) << "call " << n << " was not answered after a Stop";
            EXPECT_LT(Clock::now() - stopped, engine.stop_bound) << "call " << n;
        }
        Json reply = Json::parse(*text);
        if (reply["ok"] == false) {
            ++failed;
            const std::string message = reply["value"]["message"];
            bool said = false;
            for (const auto& text : texts) said = said || message.find(text) != std::string::npos;
            EXPECT_TRUE(said) << "call " << n << ": " << message;
        }
        // Everything else goes on.
        EXPECT_EQ(bridge.ok("get_folders"), Json::array());
        bridge.ok("execute_query", {{"connectionId", clean_id}, {"query", engine.check}});
    }
    EXPECT_GT(proxy.flipped(), 0u);
    EXPECT_GT(failed, 0) << "no garbled reply was noticed";

    proxy.stop_flipping();
    // The driver may need a moment to find the server again (a garbled monitor reply, a
    // reconnect); the call then works.
    Json reply;
    for (int attempt = 0; attempt < 40; ++attempt) {
        reply = bridge.call("execute_query", {{"connectionId", garbled_id}, {"query", engine.read}});
        if (reply["ok"] == true) break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    engine.expect_read(reply["value"]);
}

std::string unique_name(const char* prefix) { return fmt::format("{}_{}_{}", prefix, ::getpid(), std::rand()); }

TEST(GarbledPeersEndToEnd, AGarbledMongoReplyFailsItsCallAndTheProgramGoesOn) {
    const auto port = env_port("ZENTROVA_TEST_MONGO_PORT");
    if (!port) GTEST_SKIP() << "ZENTROVA_TEST_MONGO_PORT is unset (scripts/test exports it)";
    const std::string collection = unique_name("garbled");
    Json config{{"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", port}, {"database", "garbled"},
                {"options", "directConnection=true"}};
    {
        // Documents that are mostly framing (types, names, lengths, nesting), as a garbled
        // byte there is what the driver used to trust.
        std::string documents;
        for (int i = 0; i < 3000; ++i)
            documents += fmt::format("{}{{n: {}, b: {{c: {}, d: [{}, {{e: true}}]}}, s: 'x{}'}}", i ? ", " : "", i, i,
                                     i, i);
        support::TempDir dir;
        support::ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
        support::BridgeClient bridge(server);
        Json straight = config;
        straight["name"] = "fill";
        std::string id = bridge.ok("create_connection", {{"config", straight}})["id"];
        bridge.ok("connect_to_database", {{"id", id}});
        bridge.ok("execute_query", {{"connectionId", id},
                                    {"query", fmt::format("db.{}.insertMany([{}])", collection, documents)},
                                    {"confirmed", true}});
    }
    Engine engine{config, fmt::format("db.{}.find({{}}).limit(3000)", collection),
                  [](const Json& result) { EXPECT_EQ(result["rows"].size(), 3000u); },
                  fmt::format("db.{}.countDocuments({{}})", collection)};
    expect_garbled_replies_fail_alone(engine, {"MongoDB sent a malformed reply", "MongoDB's reply was cut short",
                                               "MongoDB closed the connection", "MongoDB did not answer within"});
}

// Each way a MongoDB call can fail says what happened, and at once: the server closing the
// connection on the call, a reply cut short, a garbled reply, a command the server refuses.
// The bound's text ("did not answer within") is left to a server silent for the bound.
TEST(GarbledPeersEndToEnd, MongoFailuresSayWhatHappened) {
    const auto port = env_port("ZENTROVA_TEST_MONGO_PORT");
    if (!port) GTEST_SKIP() << "ZENTROVA_TEST_MONGO_PORT is unset (scripts/test exports it)";
    support::FreezableProxy proxy(port);
    support::TempDir dir;
    auto environment = support::isolated_environment(dir.path());
    environment["ZENTROVA_TEST_PEER_TIMEOUT_MS"] = "10000";
    support::ServeProcess server(ZENTROVA_BINARY, environment);
    support::BridgeClient bridge(server);
    Json config{{"name", "said"}, {"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", proxy.port()},
                {"database", "garbled"}, {"options", "directConnection=true"}};
    std::string id = bridge.ok("create_connection", {{"config", config}})["id"];
    bridge.ok("connect_to_database", {{"id", id}});
    const std::string cut = unique_name("cut");
    const std::string changed = unique_name("changed");
    for (const auto& name : {cut, changed})
        bridge.ok("execute_query",
                  {{"connectionId", id}, {"query", fmt::format("db.{}.insertOne({{a: 1}})", name)}, {"confirmed", true}});

    using Garble = support::FreezableProxy::Garble;
    struct Case {
        const char* what;
        std::string query;
        std::function<void()> arm;
        std::string said;
    };
    const std::vector<Case> cases{
        // The test server drops the connection on a decimal it cannot store.
        {"closed", fmt::format("db.{}.insertOne({{d: NumberDecimal('1.5')}})", cut), [] {},
         "MongoDB closed the connection without answering"},
        {"cut", fmt::format("db.{}.find({{}})", cut), [&] { proxy.garble_reply_to(cut, Garble::Cut, 40); },
         "MongoDB's reply was cut short: the connection closed after "},
        // The type of the reply's first element.
        {"garbled", fmt::format("db.{}.find({{}})", changed), [&] { proxy.garble_reply_to(changed, Garble::Change, 25); },
         "MongoDB sent a malformed reply (an element has the unknown type 0xfc)"},
        {"refused", "db.runCommand({nosuchcommand: 1})", [] {}, "nosuchcommand"},
    };
    for (const auto& c : cases) {
        c.arm();
        const auto start = Clock::now();
        Json reply = bridge.call("execute_query", {{"connectionId", id}, {"query", c.query}, {"confirmed", true}});
        EXPECT_LT(Clock::now() - start, 5s) << c.what;
        ASSERT_EQ(reply["ok"], false) << c.what << ": " << reply.dump();
        const std::string message = reply["value"]["message"];
        EXPECT_NE(message.find(c.said), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(message.find("did not answer"), std::string::npos) << c.what << ": " << message;

        Json after;
        for (int attempt = 0; attempt < 40; ++attempt) {
            after = bridge.call("execute_query", {{"connectionId", id}, {"query", fmt::format("db.{}.countDocuments({{}})", changed)}});
            if (after["ok"] == true) break;
            std::this_thread::sleep_for(250ms);
        }
        EXPECT_EQ(after["ok"], true) << c.what << ": " << after.dump();
    }
}

TEST(GarbledPeersEndToEnd, AGarbledPostgresReplyFailsItsCallAndTheProgramGoesOn) {
    auto db_holder = support::PgTestDatabase::create();
    if (!db_holder) GTEST_SKIP() << support::PgTestDatabase::kSkipMessage;
    auto original = db_holder->connection();
    Json config{{"driver", "postgresql"}, {"host", "127.0.0.1"}, {"port", original.port},
                {"username", original.username}, {"database", original.database}, {"sslMode", "disable"}};
    Engine engine{config,
                  "SELECT g, g * 2 AS twice, md5(g::text) AS digest, ARRAY[g, g + 1] AS pair, g % 2 = 0 AS even "
                  "FROM generate_series(1, 3000) AS g",
                  [](const Json& result) {
                      ASSERT_EQ(result["rows"].size(), 3000u);
                      EXPECT_EQ(result["rows"][2999]["g"], 3000);
                  },
                  "SELECT 1 AS one"};
    // A read of the user's has no bound of its own: one left waiting is stopped after a while,
    // and a session that then hears nothing from its server is given up within a second or so.
    engine.bound = 3s;
    engine.stop_bound = 3s;
    // libpq's own words for a reply it cannot read, and the program's for a session it gave up.
    expect_garbled_replies_fail_alone(engine, {"lost synchronization", "invalid", "unexpected", "server closed",
                                               "insufficient data", "did not answer", "out of memory",
                                               "connection", "message", "canceling statement due to user request"});
}

TEST(GarbledPeersEndToEnd, AGarbledRedisReplyFailsItsCallAndTheProgramGoesOn) {
    const auto port = env_port("ZENTROVA_TEST_REDIS_PORT");
    if (!port) GTEST_SKIP() << "ZENTROVA_TEST_REDIS_PORT is unset (scripts/test exports it)";
    const std::string key = unique_name("garbled");
    Json config{{"driver", "redis"}, {"host", "127.0.0.1"}, {"port", port}, {"database", "0"}, {"sslMode", "disable"}};
    {
        std::string push = "RPUSH " + key;
        for (int i = 0; i < 3000; ++i) push += fmt::format(" item-{}", i);
        support::TempDir dir;
        support::ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
        support::BridgeClient bridge(server);
        Json straight = config;
        straight["name"] = "fill";
        std::string id = bridge.ok("create_connection", {{"config", straight}})["id"];
        bridge.ok("connect_to_database", {{"id", id}});
        bridge.ok("execute_query", {{"connectionId", id}, {"query", push}, {"confirmed", true}});
    }
    Engine engine{config, fmt::format("LRANGE {} 0 -1", key),
                  [](const Json& result) { EXPECT_EQ(result["rows"].size(), 3000u); }, "PING"};
    expect_garbled_replies_fail_alone(engine, {"Protocol error", "protocol", "Redis did not answer", "lost",
                                               "did not answer as Redis"});
}

}  // namespace
}  // namespace zentrova::tests
