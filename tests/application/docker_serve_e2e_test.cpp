// The running program against the fake engine's executable: DOCKER_HOST leads the back end
// to the fake, a creation over the loopback bridge streams its progress events before the
// reply, and its saved connection is listed; the fake's control paths show what arrived.
#include "domain/entities/json.hpp"
#include "infrastructure/docker/engine_client.hpp"
#include "platform/keyring_test_support.hpp"
#include "support/child_process.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zentrova::tests {
namespace {

using domain::entities::Json;

TEST(DockerServeEndToEnd, CreationThroughTheBridgeReachesTheFakeEngine) {
    ZT_REQUIRE_SESSION_KEYRING();
    support::TempDir dir;
    const auto socket = dir.path() / "engine.sock";
    support::ChildProcess fake({FAKE_DOCKER_ENGINE_BINARY, "--socket", socket.string()}, {}, dir.path() / "fake.log");
    // The fake creates its socket some time after it starts. This waits up to 200 × 10 ms, about
    // two seconds, and the assertion after it stops the test if the socket did not appear.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(socket));

    infrastructure::docker::EngineClientSettings settings;
    settings.socket_path = socket.string();
    // A second client on the same socket, used by the test alone to configure the fake and read
    // back what it recorded. The program under test has its own connection.
    infrastructure::docker::EngineClient control(settings);
    // Sent before the program starts, so the setting is in place for the creation below.
    control.post("/_fake/health", {}, Json{{"healthyAfter", 1}});

    auto environment = support::isolated_environment(dir.path() / "app");
    environment["DOCKER_HOST"] = "unix://" + socket.string();
    support::ServeProcess server(ZENTROVA_BINARY, environment);
    support::WsClient ws;
    ws.connect("http://127.0.0.1:" + std::to_string(server.port()) + "/ipc?token=" + server.token());

    int next_id = 0;
    std::vector<Json> events;
    // Sends one command and reads messages until the reply with the same id arrives, keeping the
    // events met on the way. Reading stops at the reply, so an event found in `events` right after
    // a call was received before that call's reply.
    auto call = [&](const std::string& cmd, Json args) {
        int id = ++next_id;
        ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            // The 20 seconds apply to each message, not to the whole call, so a long creation may
            // take longer as long as progress keeps coming.
            auto text = ws.recv(std::chrono::seconds(20));
            if (!text) throw std::runtime_error("no reply to " + cmd);
            Json message = Json::parse(*text);
            if (message.contains("event")) events.push_back(message);
            if (message.contains("id") && message["id"] == id) return message;
        }
    };

    EXPECT_EQ(call("docker_check_available", Json::object())["value"], (Json{{"available", true}, {"error", nullptr}}));
    Json reply = call("docker_create_environment",
                      Json{{"request", Json{{"name", "shop"}, {"engine", "postgresql"}, {"version", "17"},
                                            {"hostPort", 5433}, {"password", "e2e-pw"}}}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "docker-progress");
    // Since reading stopped at the reply, this shows that the final "ready" event was delivered
    // ahead of it.
    EXPECT_EQ(events.back()["payload"]["stage"], "ready");
    EXPECT_EQ(reply["value"]["password"], "");

    Json connections = call("get_connections", Json::object())["value"];
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["name"], "Docker: shop");
    EXPECT_EQ(connections[0]["id"], reply["value"]["connectionId"]);

    // Fetched before the deletion below, so the list covers the creation and not the container's
    // removal. That is why no stop request may appear in it.
    Json recorded = control.get("/_fake/requests");
    bool created = false;
    for (const auto& r : recorded)
        if (r["path"] == "/v1.47/containers/create") created = true;
    EXPECT_TRUE(created);
    EXPECT_EQ(recorded.dump().find("/containers/zentrova-shop/stop"), std::string::npos);

    Json deleted = call("docker_delete_environment", Json{{"envId", reply["value"]["id"]}, {"removeVolume", true}});
    EXPECT_EQ(deleted["ok"], true) << deleted.dump();
    // Deleting the environment must also remove the connection that its creation saved.
    EXPECT_EQ(call("get_connections", Json::object())["value"], Json::array());
}

}  // namespace
}  // namespace zentrova::tests
