// The one shared object through which every Docker command reaches the container engine:
// the tracked environments (memory only; rebuilt from the engine's labelled containers by
// the listing), the cached engine client, and the flag that admits one creation at a time.
//
// Both locks are held only for a scan, a copy or one update, never across a request to the
// engine, a sleep or a channel, and never together. Every operation addresses the first
// tracked environment whose id matches.
//
// Failures are DockerError texts meant for the page unchanged ("Failed to ...", or the
// client's own text). Passwords go to the engine and to the saved connection only: no
// tracked record, reply or log line carries one.
#pragma once

#include "domain/entities/connection.hpp"
#include "domain/entities/docker.hpp"
#include "domain/repositories/connection_repository.hpp"
#include "infrastructure/docker/engine_client.hpp"
#include "infrastructure/docker/socket_discovery.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::docker {

inline constexpr std::string_view kManagerTarget = "zentrova_lib::infrastructure::docker::manager";

class DockerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The waits of the engine client and of creation; tests shorten them.
struct DockerTimings {
    std::chrono::milliseconds request_timeout{120'000};
    std::chrono::milliseconds stream_idle_limit{120'000};
    std::chrono::milliseconds health_interval{1'000};
    int health_attempts = 30;
    // How long a running container without a health check is given before it counts as ready.
    std::chrono::milliseconds health_settle{2'000};
};

struct DockerManagerOptions {
    DockerTimings timings;
    std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
    std::function<DiscoveryInputs()> discovery;             // default: the process environment
};

using ProgressSink = std::function<void(const domain::entities::CreateProgress&)>;

class DockerManager {
public:
    explicit DockerManager(DockerManagerOptions options = {});

    // The cached client, else a new one on the discovered socket (cached).
    EngineClient client();
    void invalidate_client();

    std::optional<domain::entities::DockerEnvironment> get_environment(const std::string& id) const;
    // "No container found for environment '{}'" for an untracked id or one without container.
    std::string get_container_id(const std::string& id) const;
    void set_env_status(const std::string& id, domain::entities::ContainerStatus status,
                        std::optional<std::string> error_message = std::nullopt);
    void set_connection_id(const std::string& id, const std::string& connection_id);
    std::vector<domain::entities::DockerEnvironment> environments() const;

    // The creation flag: true when this call admitted a creation.
    bool try_begin_creation() { return !creating_.exchange(true); }
    void end_creation() { creating_.store(false); }

    // Creation: the new environment, its password still set (for the saved connection); the
    // tracked copy has none. `progress` receives the records in the order they are made.
    domain::entities::DockerEnvironment create_environment(const domain::entities::CreateEnvironmentRequest& request,
                                                           const ProgressSink& progress = {});

    // Listing and adoption; links environments to the connections creation saved for them.
    std::vector<domain::entities::DockerEnvironment> list_environments(
        domain::repositories::ConnectionRepository* connections);

    // Lifecycle and inspection.
    domain::entities::DockerStatus check_available();
    std::vector<domain::entities::LocalImage> list_images();
    void start_environment(const std::string& id);
    void stop_environment(const std::string& id);
    void restart_environment(const std::string& id);
    void delete_environment(const std::string& id, bool remove_volume,
                            domain::repositories::ConnectionRepository* connections);
    std::vector<std::string> get_logs(const std::string& id, std::uint32_t tail);
    domain::entities::ContainerStats get_stats(const std::string& id);

    // The first environment of each container wins; those without container all stay.
    static std::vector<domain::entities::DockerEnvironment> remove_duplicates(
        std::vector<domain::entities::DockerEnvironment> environments);

    const DockerTimings& timings() const { return options_.timings; }

private:
    void sleep(std::chrono::milliseconds duration) const;
    void untrack(const std::string& id);
    // None once the database is ready or the wait ran out; otherwise why it will not be.
    std::optional<std::string> wait_for_health(const EngineClient& client, const std::string& container_id,
                                               const std::string& container_name);
    void resolve_leftover(const EngineClient& client, const std::string& request_name,
                          const std::string& container_name);

    DockerManagerOptions options_;
    mutable std::shared_mutex environments_mutex_;
    std::vector<domain::entities::DockerEnvironment> environments_;
    mutable std::shared_mutex client_mutex_;
    std::optional<EngineClient> cached_client_;
    std::atomic<bool> creating_{false};
};

// The name rule every instance name must pass before any request is made.
bool valid_instance_name(std::string_view name);
// "Invalid instance name '{}'. Use letters, digits, '.', '_' or '-'."
std::string invalid_instance_name_text(std::string_view name);

// The saved connection creation makes for an environment (none for MySQL, which has no
// driver); the listing links only a saved connection that matches it.
std::optional<domain::entities::ConnectionConfig> auto_connection_config(
    const domain::entities::DockerEnvironment& environment);
bool is_auto_connection_of(const domain::entities::Connection& connection,
                           const domain::entities::DockerEnvironment& environment);

}  // namespace zentrova::infrastructure::docker
