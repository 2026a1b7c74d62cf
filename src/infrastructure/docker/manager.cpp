/*
 * Holds the shared state behind the Docker commands: a cached engine client and the list of
 * tracked environments, each under its own reader-writer lock. Lookups return copies, so callers
 * can go on to slow engine requests without a lock, and updates find their record again by id. The
 * free functions below set the rule for instance names and define the saved connection that
 * belongs to an environment, which the listing uses to link the two.
 */
#include "infrastructure/docker/manager.hpp"

#include "base/logging.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <thread>

namespace zentrova::infrastructure::docker {

namespace log = base::log;
using domain::entities::ContainerStatus;
using domain::entities::DockerEnvironment;

DockerManager::DockerManager(DockerManagerOptions options) : options_(std::move(options)) {
    // Fills in the defaults once, so later calls never meet an empty std::function, which would
    // throw.
    if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!options_.discovery) options_.discovery = [] { return DiscoveryInputs::from_environment(); };
}

void DockerManager::sleep(std::chrono::milliseconds duration) const { options_.sleep(duration); }

// Discovery runs without the lock. Two threads that both find the cache empty may each build a
// client; the later one stays cached, and each caller uses the one it built.
EngineClient DockerManager::client() {
    {
        std::shared_lock lock(client_mutex_);
        if (cached_client_) return *cached_client_;
    }
    DiscoveryInputs inputs = options_.discovery();
    DiscoveredSocket found = discover_socket(inputs);
    // The source only decides what is logged; the client is built from the socket path in every
    // case.
    switch (found.source) {
    case DiscoveredSocket::Source::DockerHost:
        base::log::debug(kManagerTarget, "Docker: connecting via DOCKER_HOST={}", inputs.docker_host.value_or(""));
        break;
    case DiscoveredSocket::Source::Candidate:
        base::log::debug(kManagerTarget, "Docker: found socket at unix://{}", found.socket_path);
        break;
    case DiscoveredSocket::Source::Default:
        base::log::debug(kManagerTarget, "Docker: no socket found, trying the default unix://{}", found.socket_path);
        break;
    }
    EngineClientSettings settings;
    settings.socket_path = found.socket_path;
    settings.request_timeout = options_.timings.request_timeout;
    settings.stream_idle_limit = options_.timings.stream_idle_limit;
    EngineClient built(std::move(settings));
    {
        std::unique_lock lock(client_mutex_);
        cached_client_ = built;
    }
    return built;
}

// The next client() call runs discovery again. Clients already handed out are separate objects and
// stay with their callers.
void DockerManager::invalidate_client() {
    std::unique_lock lock(client_mutex_);
    cached_client_.reset();
}

std::optional<DockerEnvironment> DockerManager::get_environment(const std::string& id) const {
    std::shared_lock lock(environments_mutex_);
    for (const auto& environment : environments_)
        if (environment.id == id) return environment;
    return std::nullopt;
}

// An unknown id and a record without container both end at the throw, which happens after the lock
// is released.
std::string DockerManager::get_container_id(const std::string& id) const {
    {
        std::shared_lock lock(environments_mutex_);
        for (const auto& environment : environments_) {
            if (environment.id != id) continue;
            if (environment.container_id) return *environment.container_id;
            break;
        }
    }
    throw DockerError(fmt::format("No container found for environment '{}'", id));
}

// An id no longer tracked is ignored, so a late update cannot bring a deleted environment back.
// The error text is replaced every time: leaving it out clears an earlier one.
void DockerManager::set_env_status(const std::string& id, ContainerStatus status,
                                   std::optional<std::string> error_message) {
    std::unique_lock lock(environments_mutex_);
    for (auto& environment : environments_) {
        if (environment.id != id) continue;
        environment.status = status;
        environment.error_message = std::move(error_message);
        return;
    }
}

void DockerManager::set_connection_id(const std::string& id, const std::string& connection_id) {
    std::unique_lock lock(environments_mutex_);
    for (auto& environment : environments_) {
        if (environment.id != id) continue;
        environment.connection_id = connection_id;
        return;
    }
}

std::vector<DockerEnvironment> DockerManager::environments() const {
    std::shared_lock lock(environments_mutex_);
    return environments_;
}

void DockerManager::untrack(const std::string& id) {
    std::unique_lock lock(environments_mutex_);
    std::erase_if(environments_, [&](const DockerEnvironment& e) { return e.id == id; });
}

// Order is kept, which decides who wins: with A on c1, B without container and C on c1, the result
// is A and B.
std::vector<DockerEnvironment> DockerManager::remove_duplicates(std::vector<DockerEnvironment> environments) {
    std::set<std::string> seen;
    std::vector<DockerEnvironment> kept;
    kept.reserve(environments.size());
    for (auto& environment : environments) {
        if (environment.container_id && !seen.insert(*environment.container_id).second) {
            base::log::warn(kManagerTarget, "Docker: removing duplicate env '{}' for container {}", environment.name,
                      *environment.container_id);
            continue;
        }
        kept.push_back(std::move(environment));
    }
    return kept;
}

// The ASCII ranges are written out so that the locale has no influence. Spaces, slashes and bytes
// outside ASCII are refused, and so is an empty name.
bool valid_instance_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string invalid_instance_name_text(std::string_view name) {
    return fmt::format("Invalid instance name '{}'. Use letters, digits, '.', '_' or '-'.", name);
}

// Used both to build a connection and to recognise one, so a change to the name, driver, host or
// port made here also stops earlier saved connections from matching.
std::optional<domain::entities::ConnectionConfig> auto_connection_config(const DockerEnvironment& environment) {
    using domain::entities::DatabaseDriver;
    using domain::entities::DatabaseEngine;
    domain::entities::ConnectionConfig config;
    switch (environment.engine) {
    case DatabaseEngine::PostgreSQL:
        config.driver = DatabaseDriver::PostgreSQL;
        config.username = "postgres";
        config.database = "postgres";
        config.color = "#6366f1";
        break;
    case DatabaseEngine::Redis:
        config.driver = DatabaseDriver::Redis;
        config.username = "default";
        config.database = "0";
        config.color = "#DC382D";
        break;
    case DatabaseEngine::MongoDB:
        config.driver = DatabaseDriver::MongoDB;
        config.username = "root";
        config.database = "test";
        config.color = "#47A248";
        break;
    case DatabaseEngine::MySQL:
        return std::nullopt;
    }
    config.name = fmt::format("Docker: {}", environment.name);
    config.host = "127.0.0.1";
    config.port = environment.host_port;
    // Tracked records carry no password, so the field is set only for an environment that still
    // has one.
    if (!environment.password.empty()) config.password = environment.password;
    config.ssl_mode = domain::entities::SslMode::Disable;
    config.use_srv = false;
    return config;
}

// The password, user, database and colour are left out of the comparison, so editing them in a
// saved connection does not break the link. An environment without an automatic connection matches
// nothing.
bool is_auto_connection_of(const domain::entities::Connection& connection, const DockerEnvironment& environment) {
    auto expected = auto_connection_config(environment);
    return expected && connection.name == expected->name && connection.driver == expected->driver &&
           connection.host == expected->host && connection.port == expected->port;
}

}  // namespace zentrova::infrastructure::docker
