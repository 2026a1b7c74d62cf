// The fake engine answers as the Engine API reference says the engine does, so that the
// tests built on it mean something: status codes and messages, filters, streams.
#include "fakes/docker_engine/fake_docker_engine.hpp"
#include "infrastructure/docker/engine_client.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

namespace zentrova::tests::fakes {
namespace {

using infrastructure::docker::EngineClient;
using infrastructure::docker::EngineError;

// Turns a call into a status and text that can be compared, so one EXPECT_EQ covers both. A normal
// return gives {200, "ok"}, whatever code the engine sent; exceptions other than EngineError pass
// through and fail the test.
std::pair<long, std::string> outcome(const std::function<void()>& work) {
    try {
        work();
    } catch (const EngineError& error) {
        return {error.status(), error.what()};
    }
    return {200, "ok"};
}

// The steps build on each other's engine state, so their order matters: create, start, conflicts,
// listing, then removal.
TEST(FakeDockerEngine, AnswersWithTheEnginesCodesAndMessages) {
    support::TempDir dir;
    // The socket lies in the temporary directory, so the engine is declared after it and destroyed
    // before it.
    FakeDockerEngine engine(dir.path() / "e.sock");
    infrastructure::docker::EngineClientSettings settings;
    settings.socket_path = engine.socket_path().string();
    EngineClient client(settings);
    engine.add_image("postgres:16");
    // Both containers get this body, so they ask for the same host port and share vol-a; the start
    // conflict and the volume conflict below rest on that.
    Json body{{"Image", "postgres:16"},
              {"HostConfig", {{"PortBindings", {{"5432/tcp", {{{"HostIp", "127.0.0.1"}, {"HostPort", "5432"}}}}}},
                              {"Mounts", {{{"Target", "/data"}, {"Source", "vol-a"}, {"Type", "volume"}}}}}}};
    std::string a = client.post("/containers/create", {{"name", "aa"}}, body)["Id"];
    std::string b = client.post("/containers/create", {{"name", "bb"}}, body)["Id"];

    EXPECT_EQ(outcome([&] { client.post("/containers/create", {{"name", "aa"}}, body); }).first, 409);
    EXPECT_EQ(outcome([&] { client.post("/containers/create", {{"name", "-bad"}}, body); }),
              std::make_pair(400L, std::string("Invalid container name (-bad), only [a-zA-Z0-9][a-zA-Z0-9_.-] are allowed")));
    EXPECT_EQ(outcome([&] { client.post("/containers/create", {{"name", "cc"}}, Json{{"Image", "redis:7"}}); }),
              std::make_pair(404L, std::string("No such image: redis:7")));
    EXPECT_EQ(outcome([&] { client.get("/containers/nope/json"); }),
              std::make_pair(404L, std::string("No such container: nope")));

    client.post(infrastructure::docker::engine_path({"containers", a, "start"}));
    EXPECT_EQ(outcome([&] { client.post(infrastructure::docker::engine_path({"containers", a, "start"})); }).first, 200)
        << "304 Not Modified counts as done";
    // Creating b with a taken port succeeded; the clash shows only at start, once a is running.
    auto [status, text] = outcome([&] { client.post(infrastructure::docker::engine_path({"containers", b, "start"})); });
    EXPECT_EQ(status, 500);
    EXPECT_NE(text.find("port is already allocated"), std::string::npos);
    // Container a is running, so removal without force is refused, and vol-a is refused while
    // containers still mount it.
    EXPECT_EQ(outcome([&] { client.del(infrastructure::docker::engine_path({"containers", a})); }).first, 409);
    EXPECT_EQ(outcome([&] { client.del("/volumes/vol-a"); }).first, 409);

    // Only a is running; b was left unstarted by the failed start, so it appears only with
    // all=true.
    EXPECT_EQ(client.get("/containers/json").size(), 1u);
    EXPECT_EQ(client.get("/containers/json", {{"all", "true"}}).size(), 2u);
    // The filter names the label's key without its value, and the container is exited, so all=true
    // is needed to find it.
    engine.add_container(Json{{"Name", "labelled"}, {"State", "exited"}, {"Labels", {{"dev.zentrova.managed", "true"}}}});
    Json labelled = client.get("/containers/json", {{"all", "true"}, {"filters", R"({"label":["dev.zentrova.managed"]})"}});
    ASSERT_EQ(labelled.size(), 1u);
    EXPECT_EQ(labelled[0]["Names"], Json::array({"/labelled"}));

    // Both users of vol-a must go before the volume can; the second delete then shows that the
    // first took effect.
    client.del(infrastructure::docker::engine_path({"containers", a}), {{"force", "true"}});
    client.del(infrastructure::docker::engine_path({"containers", b}), {{"force", "true"}});
    client.del("/volumes/vol-a");
    EXPECT_EQ(outcome([&] { client.del("/volumes/vol-a"); }), std::make_pair(404L, std::string("get vol-a: no such volume")));
}

}  // namespace
}  // namespace zentrova::tests::fakes
