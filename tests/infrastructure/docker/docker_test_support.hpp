// A fake container engine on a socket in a temporary directory and a DockerManager that
// finds it through DOCKER_HOST, with every wait recorded instead of slept.
#pragma once

#include "fakes/docker_engine/fake_docker_engine.hpp"
#include "domain/entities/uuid.hpp"
#include "infrastructure/docker/manager.hpp"
#include "support/serve_process.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova::tests::docker {

using domain::entities::Json;

// Wires a DockerManager to a fake engine so that tests can inspect what it sends and how long it
// would wait. EngineFixture gives the manager two callbacks: one returns the fake's address as the
// discovery input, the other appends the requested wait to RecordedSleeps and returns at once. A
// test drives the manager, then reads the requests through calls() and received() and the waits
// through sleeps. The free functions build the request and container values that tests feed in.
struct RecordedSleeps {
    std::mutex mutex;
    std::vector<long long> millis;

    long long total() {
        std::lock_guard lock(mutex);
        long long sum = 0;
        for (auto m : millis) sum += m;
        return sum;
    }
};

class EngineFixture {
public:
    explicit EngineFixture(infrastructure::docker::DockerTimings timings = {})
        : engine(dir.path() / "docker.sock"), sleeps(std::make_shared<RecordedSleeps>()) {
        infrastructure::docker::DockerManagerOptions options;
        options.timings = timings;
        // The callback holds its own shared_ptr, so the recorder stays alive for as long as the
        // manager's options do, even past the fixture.
        auto recorded = sleeps;
        options.sleep = [recorded](std::chrono::milliseconds d) {
            std::lock_guard lock(recorded->mutex);
            recorded->millis.push_back(d.count());
        };
        std::string host = engine.docker_host();
        options.discovery = [host] {
            infrastructure::docker::DiscoveryInputs inputs;
            inputs.docker_host = host;
            return inputs;
        };
        manager = std::make_shared<infrastructure::docker::DockerManager>(options);
    }

    // "METHOD route" of every request the engine received, query left out.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : engine.requests()) out.push_back(r.method + " " + r.route());
        return out;
    }
    // Matches the start of the route only, so "/containers/abc" is also found by a request to
    // "/containers/abc/stop".
    bool received(const std::string& method, const std::string& route_prefix) const {
        for (const auto& r : engine.requests())
            if (r.method == method && r.route().rfind(route_prefix, 0) == 0) return true;
        return false;
    }

    // Declaration order matters: the engine's socket path comes from dir, so dir must be built
    // first, and it is removed only after the engine is destroyed.
    support::TempDir dir;
    fakes::FakeDockerEngine engine;
    std::shared_ptr<RecordedSleeps> sleeps;
    std::shared_ptr<infrastructure::docker::DockerManager> manager;
};

// A request for a PostgreSQL 17 environment.
inline domain::entities::CreateEnvironmentRequest request(std::string name = "shop",
                                                          domain::entities::DatabaseEngine engine =
                                                              domain::entities::DatabaseEngine::PostgreSQL,
                                                          std::uint16_t port = 5433, std::string password = "pw-1") {
    auto info = domain::entities::to_engine_info(engine);
    return {std::move(name), engine, info.default_version, port, std::move(password)};
}

// A container as the program makes them.
inline Json managed_container(const std::string& name, const std::string& engine_id, const std::string& state,
                              const std::string& env_id = "") {
    // The env_id label is left out when empty, which gives a container that is marked as managed
    // but names no environment.
    Json labels{{"dev.zentrova.managed", "true"}, {"dev.zentrova.engine", engine_id}};
    if (!env_id.empty()) labels["dev.zentrova.env_id"] = env_id;
    return Json{{"Name", name}, {"Image", "postgres:16"}, {"State", state}, {"Labels", labels}};
}

// The container side is fixed at 5432/tcp whatever the engine label says; only the host port
// varies.
inline Json with_port(Json container, const std::string& host_port) {
    container["PortBindings"] = Json{{"5432/tcp", Json::array({Json{{"HostIp", "127.0.0.1"}, {"HostPort", host_port}}})}};
    return container;
}

}  // namespace zentrova::tests::docker
