// The engine check, the image list, start, stop and restart, deletion, logs and resource
// statistics of one environment.
//
// Deletion reports what really happened: the saved connection and the tracked record go
// only once the container is gone, and a container found by name is touched only when it
// carries the program's label.
#include "infrastructure/docker/log_frames.hpp"
#include "infrastructure/docker/manager.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace zentrova::infrastructure::docker {

namespace log = base::log;
using domain::entities::ContainerStats;
using domain::entities::ContainerStatus;
using domain::entities::DatabaseEngine;
using domain::entities::DockerEnvironment;
using domain::entities::DockerStatus;
using domain::entities::LocalImage;

namespace {

constexpr std::string_view kCommandsTarget = "zentrova_lib::application::commands::docker_commands";
// 1024 * 1024, so 5,242,880 bytes are shown as 5 MB.
constexpr double kBytesPerMb = 1048576.0;

// Follows the keys down nested objects, so {"memory_stats", "usage"} reads
// sample.memory_stats.usage. A missing key, a step that is not an object or a value that is not a
// number gives 0.0, which callers cannot tell from a real zero.
double number_at(const Json& object, std::initializer_list<const char*> keys) {
    const Json* at = &object;
    for (const char* key : keys) {
        if (!at->is_object()) return 0.0;
        auto it = at->find(key);
        if (it == at->end()) return 0.0;
        at = &*it;
    }
    return at->is_number() ? at->get<double>() : 0.0;
}

}  // namespace

// Reports failures in the returned status instead of throwing. Finding a client and pinging the
// engine are tried separately: the first error text is passed on as it is, the second gets a
// prefix and also drops the stored client.
DockerStatus DockerManager::check_available() {
    std::optional<EngineClient> engine;
    try {
        engine = client();
    } catch (const std::exception& error) {
        return DockerStatus{false, std::string(error.what())};
    }
    try {
        engine->ping();
        return DockerStatus{true, std::nullopt};
    } catch (const std::exception& error) {
        // The engine may have moved or stopped: the next command discovers the socket anew.
        invalidate_client();
        return DockerStatus{false, fmt::format("Docker is not running: {}", error.what())};
    }
}

std::vector<LocalImage> DockerManager::list_images() {
    EngineClient engine = client();
    Json reply;
    try {
        reply = engine.get("/images/json", {{"all", "false"}, {"filters", "{}"}, {"digests", "false"}});
    } catch (const EngineError& error) {
        throw DockerError(fmt::format("Failed to list images: {}", error.what()));
    }
    static constexpr std::array<std::pair<std::string_view, DatabaseEngine>, 3> kImages{{
        {"postgres", DatabaseEngine::PostgreSQL}, {"mysql", DatabaseEngine::MySQL}, {"redis", DatabaseEngine::Redis}}};
    std::vector<LocalImage> images;
    if (!reply.is_array()) return images;
    for (const auto& image : reply) {
        if (!image.is_object()) continue;
        auto tags = image.find("RepoTags");
        // Images without any tag may carry null here and are skipped.
        if (tags == image.end() || !tags->is_array()) continue;
        // Makes one entry per tag, so an image tagged both "postgres:16" and "postgres:latest"
        // appears twice with the same id and size.
        for (const auto& tag : *tags) {
            if (!tag.is_string()) continue;
            const std::string text = tag.get<std::string>();
            for (const auto& [name, engine] : kImages) {
                std::string prefix = fmt::format("{}:", name);
                // The prefix includes the colon and must stand at the start: "postgres:16" matches
                // and leaves the tag "16", while "postgres-tools:1" and "team/postgres:16" do not
                // match.
                if (text.rfind(prefix, 0) != 0) continue;
                LocalImage entry;
                entry.id = image.value("Id", "");
                entry.engine = engine;
                entry.tag = text.substr(prefix.size());
                entry.size_mb = number_at(image, {"Size"}) / kBytesPerMb;
                if (auto created = image.find("Created"); created != image.end() && created->is_number_integer())
                    entry.created = created->get<std::int64_t>();
                images.push_back(std::move(entry));
            }
        }
    }
    // Groups by the engine's display name, then puts the higher tag first, for example "17" before
    // "16". Tags are compared as text, and equal pairs keep the engine's order.
    std::stable_sort(images.begin(), images.end(), [](const LocalImage& a, const LocalImage& b) {
        std::string an = domain::entities::to_engine_info(a.engine).name;
        std::string bn = domain::entities::to_engine_info(b.engine).name;
        if (an != bn) return an < bn;
        return a.tag > b.tag;
    });
    return images;
}

// Returns once the engine has accepted the start; unlike create_environment it does not wait for
// the database to become healthy. The tracked status changes only after success, so a failed call
// leaves it as it was.
void DockerManager::start_environment(const std::string& id) {
    EngineClient engine = client();
    std::string container = get_container_id(id);
    try {
        engine.post(engine_path({"containers", container, "start"}));
    } catch (const EngineError& error) {
        throw DockerError(fmt::format("Failed to start container: {}", error.what()));
    }
    set_env_status(id, ContainerStatus::Running);
    base::log::info(kManagerTarget, "Docker: started environment {}", id);
}

void DockerManager::stop_environment(const std::string& id) {
    EngineClient engine = client();
    std::string container = get_container_id(id);
    try {
        // The server gets 10 seconds to shut down cleanly before the engine kills it.
        engine.post(engine_path({"containers", container, "stop"}), {{"t", "10"}});
    } catch (const EngineError& error) {
        throw DockerError(fmt::format("Failed to stop container: {}", error.what()));
    }
    set_env_status(id, ContainerStatus::Stopped);
    base::log::info(kManagerTarget, "Docker: stopped environment {}", id);
}

void DockerManager::restart_environment(const std::string& id) {
    EngineClient engine = client();
    std::string container = get_container_id(id);
    try {
        engine.post(engine_path({"containers", container, "restart"}), {{"t", "10"}});
    } catch (const EngineError& error) {
        throw DockerError(fmt::format("Failed to restart container: {}", error.what()));
    }
    set_env_status(id, ContainerStatus::Running);
    base::log::info(kManagerTarget, "Docker: restarted environment {}", id);
}

// Works in a fixed order: container, volume, saved connection, tracked record. An error in the
// first two throws before the record is touched, so the deletion can be tried again. connections
// may be null, and then no saved connection is removed.
void DockerManager::delete_environment(const std::string& id, bool remove_volume,
                                       domain::repositories::ConnectionRepository* connections) {
    EngineClient engine = client();
    // Later steps work on this copy, so no lock is held here during the slow engine requests.
    auto environment = get_environment(id);
    if (!environment) throw DockerError(fmt::format("Environment '{}' not found", id));

    std::optional<std::string> container = environment->container_id;
    // No id is recorded, for instance while creation is still under way. The name must be built
    // just as create_environment builds it.
    if (!container) {
        const std::string name = fmt::format("zentrova-{}", environment->name);
        try {
            Json inspected = engine.get(engine_path({"containers", name, "json"}));
            const Json labels = inspected.value("Config", Json::object()).value("Labels", Json::object());
            // Without the label the container stays untouched and container stays empty, so the
            // code below skips the removal.
            bool managed = labels.is_object() && labels.contains("dev.zentrova.managed") &&
                           labels["dev.zentrova.managed"] == "true";
            if (managed && inspected.contains("Id") && inspected["Id"].is_string())
                container = inspected["Id"].get<std::string>();
        } catch (const EngineError& error) {
            // A missing container is what deletion wants, so only other errors stop it.
            if (!error.not_found()) throw DockerError(fmt::format("Failed to remove container: {}", error.what()));
        }
    }

    if (container) {
        try {
            // A polite stop with 5 seconds to finish lets the database write its data out before
            // the forced removal, which matters when the volume is kept.
            engine.post(engine_path({"containers", *container, "stop"}), {{"t", "5"}});
        } catch (const EngineError&) {
            // A stopped or vanished container; the removal below forces the rest.
        }
        try {
            engine.del(engine_path({"containers", *container}), {{"v", "false"}, {"force", "true"}, {"link", "false"}});
        } catch (const EngineError& error) {
            // A container that is already gone counts as removed, so repeating a half-finished
            // deletion works.
            if (!error.not_found()) throw DockerError(fmt::format("Failed to remove container: {}", error.what()));
        }
        base::log::info(kManagerTarget, "Docker: removed container {} for env '{}'", *container, environment->name);
    }

    if (remove_volume) {
        try {
            // Has to follow the container's removal, because the engine refuses to delete a volume
            // that a container still uses. A missing volume is accepted.
            engine.del(engine_path({"volumes", environment->volume_name}), {{"force", "true"}});
        } catch (const EngineError& error) {
            if (!error.not_found()) throw DockerError(fmt::format("Failed to remove volume: {}", error.what()));
        }
        base::log::info(kManagerTarget, "Docker: removed volume {}", environment->volume_name);
    }

    // The link may have been made after the copy above (a listing in between).
    std::optional<std::string> connection_id;
    if (auto current = get_environment(id)) connection_id = current->connection_id;
    if (!connection_id) connection_id = environment->connection_id;
    if (connections && connection_id) {
        try {
            // A failure here is only logged: the container is already gone, so the tracked record
            // must still be dropped below.
            connections->remove(*connection_id);
        } catch (const std::exception& error) {
            base::log::error(kCommandsTarget, "Failed to delete linked connection: {}", error.what());
        }
    }

    // Kept for last, since the steps above find the environment through its record and a retry
    // needs it too.
    untrack(id);
    base::log::info(kManagerTarget, "Docker: deleted environment {}", id);
}

// Returns at most the last tail lines the engine sends, with standard output and standard error in
// one list. Finding the client or the container id happens outside the try, so an error there
// still reaches the caller.
std::vector<std::string> DockerManager::get_logs(const std::string& id, std::uint32_t tail) {
    EngineClient engine = client();
    std::string container = get_container_id(id);
    std::vector<std::string> entries;
    // Lives across all pieces of the stream, because a log frame can be split between two of them.
    LogFrameReader reader;
    try {
        // With follow set to false the engine closes the stream after the existing lines;
        // otherwise this call would block for as long as the container runs.
        engine.stream("GET", engine_path({"containers", container, "logs"}),
                      {{"follow", "false"},
                       {"stdout", "true"},
                       {"stderr", "true"},
                       {"since", "0"},
                       {"timestamps", "false"},
                       {"tail", std::to_string(tail)}},
                      [&](std::string_view piece) { reader.feed(piece, entries); });
    } catch (const EngineError&) {
        // Logs are best effort: what arrived before the failure is the answer.
    }
    return entries;
}

// Takes a single sample. A failed request or a reply that is not an object gives default
// statistics instead of an error.
ContainerStats DockerManager::get_stats(const std::string& id) {
    EngineClient engine = client();
    std::string container = get_container_id(id);
    Json sample;
    try {
        sample = engine.get(engine_path({"containers", container, "stats"}), {{"stream", "false"}, {"one-shot", "true"}});
    } catch (const EngineError&) {
        return {};
    }
    if (!sample.is_object()) return {};
    ContainerStats stats;
    // Both counters grow steadily, so usage comes from the difference between the two readings in
    // the sample. A missing reading counts as 0.
    double system_delta = number_at(sample, {"cpu_stats", "system_cpu_usage"}) -
                          number_at(sample, {"precpu_stats", "system_cpu_usage"});
    double cpu_delta = number_at(sample, {"cpu_stats", "cpu_usage", "total_usage"}) -
                       number_at(sample, {"precpu_stats", "cpu_usage", "total_usage"});
    // Stays at 1 when the engine does not report the number of processors, which leaves the ratio
    // unscaled.
    double online = 1.0;
    if (auto cpu = sample.find("cpu_stats"); cpu != sample.end() && cpu->is_object()) {
        if (auto found = cpu->find("online_cpus"); found != cpu->end() && found->is_number()) online = found->get<double>();
    }
    // The system counter covers all processors, so the share is multiplied by their number: a
    // container delta of 50 in a system delta of 1000 with 4 processors gives 20 percent, and one
    // fully used processor gives 100. The test avoids a division by zero.
    stats.cpu_percent = system_delta > 0.0 ? (cpu_delta / system_delta) * online * 100.0 : 0.0;
    stats.memory_usage_mb = number_at(sample, {"memory_stats", "usage"}) / kBytesPerMb;
    stats.memory_limit_mb = number_at(sample, {"memory_stats", "limit"}) / kBytesPerMb;
    return stats;
}

}  // namespace zentrova::infrastructure::docker
