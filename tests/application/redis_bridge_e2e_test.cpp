// A saved Redis connection end to end through the running program and its loopback bridge:
// saved with a password (into the session keyring), connected, commands and pipelines,
// the key browser, and a connection test that leaves no client behind; with every
// debug line on, the password never reaches the log.
#include "domain/entities/json.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "support/bridge_client.hpp"
#include "support/process_sockets.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using support::ServeProcess;
using support::TempDir;

constexpr int kBridgeDb = 12;

using Bridge = support::BridgeClient;

TEST(RedisBridgeEndToEnd, SavedConnectionRunsCommandsAndBrowsesKeys) {
    ZT_REQUIRE_SECURE_REDIS(secure);
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus with a keyring (scripts/test starts one)";
    redis_support::Admin admin(kBridgeDb, secure.port, secure.password);
    admin.run({"FLUSHDB"});
    admin.run({"SET", "seen", "yes"});

    TempDir dir;
    auto environment = support::isolated_environment(dir.path());
    environment["ZENTROVA_LOG"] = "debug";
    ServeProcess server(ZENTROVA_BINARY, environment);
    Bridge bridge(server);

    Json config = {{"name", "cache"},         {"driver", "redis"},    {"host", "127.0.0.1"},
                   {"port", secure.port},     {"username", "alice"},  {"password", secure.password},
                   {"database", std::to_string(kBridgeDb)}, {"sslMode", "disable"}};
    std::string id = bridge.ok("create_connection", {{"config", config}})["id"];
    EXPECT_EQ(bridge.ok("connect_to_database", {{"id", id}})["isConnected"], true);

    Json pipeline = bridge.ok("execute_query", {{"connectionId", id}, {"query", "SET a 1\nGET a"}});
    EXPECT_EQ(pipeline["rows"], (Json::array({{{"command", "SET a 1"}, {"result", "OK"}},
                                              {{"command", "GET a"}, {"result", "1"}}})));
    EXPECT_EQ(pipeline["affectedRows"], 2);

    Json page = bridge.ok("redis_browse_keys", {{"connectionId", id}, {"pattern", nullptr}, {"cursor", nullptr},
                                                {"count", nullptr}});
    EXPECT_EQ(page["totalKeys"], 2);
    EXPECT_EQ(page["keys"].size(), 2u);
    Json detail = bridge.ok("redis_get_key_detail", {{"connectionId", id}, {"key", "seen"}});
    EXPECT_EQ(detail["value"], (Json{{"type", "string"}, {"value", "yes"}}));
    EXPECT_EQ(bridge.ok("get_schemas", {{"connectionId", id}}).size() > 0, true);

    // A connection test opens its own client and closes it again. Counted on the program's own
    // sockets: other tests keep clients on the same server at the same time.
    auto clients = [&] { return support::established_connections_to(server.pid(), secure.port); };
    const int before = clients();
    EXPECT_GE(before, 1);
    EXPECT_EQ(bridge.ok("test_connection", {{"config", config}}), true);
    int after = -1;
    for (int i = 0; i < 50 && (after = clients()) != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(after, before);

    Json wrong = config;
    wrong["password"] = "definitely-wrong";
    Json refused = bridge.call("test_connection", {{"config", wrong}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["value"]["message"].get<std::string>().rfind("Failed to connect to Redis: WRONGPASS", 0), 0u)
        << refused.dump();

    EXPECT_TRUE(bridge.ok("disconnect_from_database", {{"id", id}}).get<bool>());
    bool saw_debug = false;
    for (const auto& line : server.output()) {
        saw_debug = saw_debug || line.find(" DEBUG ") != std::string::npos;
        EXPECT_EQ(line.find(secure.password), std::string::npos) << line;
        EXPECT_EQ(line.find("redis://"), std::string::npos) << line;
    }
    EXPECT_TRUE(saw_debug);
}

}  // namespace
}  // namespace zentrova::tests
