// Socket discovery as a table over a temporary home directory, and the client's paths.
#include "infrastructure/docker/engine_client.hpp"
#include "infrastructure/docker/socket_discovery.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zentrova::infrastructure::docker {
namespace {

using Source = DiscoveredSocket::Source;

// Each row lays out plain files under a temporary home, runs discover_socket and checks both the
// path and the source it reports. Ordinary files stand in for sockets, so a candidate here only
// has to exist, not accept connections.
TEST(SocketDiscovery, Table) {
    tests::support::TempDir dir;
    const auto home = dir.path() / "home";
    const auto system = dir.path() / "system.sock";
    // An ofstream does not create missing directories, so the parents have to be made first for
    // nested paths such as .colima/default/docker.sock.
    auto touch = [](const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p).put('x');
    };
    struct Case {
        std::string label;
        std::vector<std::string> present;  // relative to home, or "system"
        std::optional<std::string> docker_host;
        bool with_home;
        Source source;
        std::string expected;  // "home/…", "system", or an absolute path
    };
    // The first row never creates /run/other.sock, and a Colima file is present, yet the unix path
    // from DOCKER_HOST is expected. The tcp row keeps the DockerHost source although its path
    // falls back to the system socket.
    const std::vector<Case> cases = {
        {"DOCKER_HOST unix", {".colima/default/docker.sock"}, "unix:///run/other.sock", true, Source::DockerHost, "/run/other.sock"},
        {"DOCKER_HOST tcp goes to the defaults", {}, "tcp://127.0.0.1:2375", true, Source::DockerHost, "system"},
        {"empty DOCKER_HOST is unset", {".docker/run/docker.sock"}, "", true, Source::Candidate, "home/.docker/run/docker.sock"},
        {"colima before docker desktop", {".docker/run/docker.sock", ".colima/default/docker.sock"}, std::nullopt, true,
         Source::Candidate, "home/.colima/default/docker.sock"},
        {"orbstack", {".orbstack/run/docker.sock"}, std::nullopt, true, Source::Candidate, "home/.orbstack/run/docker.sock"},
        {"rancher", {".rd/docker.sock"}, std::nullopt, true, Source::Candidate, "home/.rd/docker.sock"},
        {"podman", {".local/share/containers/podman/machine/podman.sock"}, std::nullopt, true, Source::Candidate,
         "home/.local/share/containers/podman/machine/podman.sock"},
        {"system socket last", {"system"}, std::nullopt, true, Source::Candidate, "system"},
        {"no home: only the system socket", {".colima/default/docker.sock", "system"}, std::nullopt, false,
         Source::Candidate, "system"},
        {"nothing at all", {}, std::nullopt, false, Source::Default, "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All rows share one directory. Without this cleanup the Colima file of the first row
        // would still be there in the third and win over the Docker Desktop one.
        std::filesystem::remove_all(home);
        std::filesystem::remove(system);
        for (const auto& p : c.present) touch(p == "system" ? system : home / p);
        DiscoveryInputs inputs;
        inputs.docker_host = c.docker_host;
        // Without a home the files below it must not count: the "no home" row does create a Colima
        // file and still expects the system socket.
        if (c.with_home) inputs.home = home;
        inputs.system_socket = system;
        auto found = discover_socket(inputs);
        EXPECT_EQ(found.source, c.source);
        // "home/.rd/docker.sock" loses its five-character prefix and is joined to the temporary
        // home, while "/run/other.sock" is compared unchanged.
        std::string expected = c.expected == "system"                ? system.string()
                               : c.expected.rfind("home/", 0) == 0 ? (home / c.expected.substr(5)).string()
                                                                     : c.expected;
        EXPECT_EQ(found.socket_path, expected);
    }
}

TEST(EnginePaths, EverySegmentIsPercentEncoded) {
    EXPECT_EQ(engine_path({"containers", "zentrova-shop", "json"}), "/containers/zentrova-shop/json");
    // The slashes and dots are encoded, so the whole text stays one segment between "containers"
    // and "stop" and cannot lead to another container's path.
    EXPECT_EQ(engine_path({"containers", "x/../../containers/victim", "stop"}),
              "/containers/x%2F%2E%2E%2F%2E%2E%2Fcontainers%2Fvictim/stop");
    EXPECT_EQ(engine_path({"volumes", "..", }), "/volumes/%2E%2E");
    EXPECT_EQ(percent_encode_segment("a b?c#d%"), "a%20b%3Fc%23d%25");
}

TEST(EngineClientErrors, UnreachableSocketIsATransportError) {
    tests::support::TempDir dir;
    EngineClientSettings settings;
    // The directory is new and nothing creates this file, so connecting has to fail before any
    // HTTP reply; status 0 stands for that.
    settings.socket_path = (dir.path() / "missing.sock").string();
    EngineClient client(settings);
    try {
        client.get("/_ping");
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.status(), 0);
        // rfind with position 0 tests for a prefix, which leaves the rest of the message free to
        // vary.
        EXPECT_EQ(std::string(error.what()).rfind("cannot reach the container engine at " + settings.socket_path, 0), 0u)
            << error.what();
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::docker
