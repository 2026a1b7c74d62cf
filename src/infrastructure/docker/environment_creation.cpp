// Creation of one environment: checks, the image pull with its progress, the volume, the
// container (published on the loopback address only), its start and the health wait.
// Every check that can refuse the request runs before anything is changed on the engine,
// and a container that is running or that the program did not make is never removed.
#include "domain/entities/uuid.hpp"
#include "infrastructure/docker/host_port.hpp"
#include "infrastructure/docker/manager.hpp"
#include "infrastructure/docker/pull_progress.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <mutex>

namespace zentrova::infrastructure::docker {

namespace log = base::log;
using domain::entities::ContainerStatus;
using domain::entities::CreateEnvironmentRequest;
using domain::entities::CreateProgress;
using domain::entities::DatabaseEngine;
using domain::entities::DockerEnvironment;

namespace {

// Key of the label that marks an object as made by this program. container_body and the volume
// request write it with the value "true", and resolve_leftover removes a container only if it
// finds it. delete_environment spells the same key out as a literal, so a change here must be made
// there too.
constexpr const char* kManagedLabel = "dev.zentrova.managed";

// The engine lists container names with a leading slash, so "/zentrova-shop" becomes
// "zentrova-shop" and can be compared with container_name.
std::string strip_slashes(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return std::string(name);
}

// Where the server in each image keeps its data. container_body mounts the named volume at this
// path; with a wrong path the database would write elsewhere and its data would not outlive the
// container.
std::string data_directory(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::PostgreSQL: return "/var/lib/postgresql/data";
    case DatabaseEngine::MySQL: return "/var/lib/mysql";
    case DatabaseEngine::Redis: return "/data";
    case DatabaseEngine::MongoDB: return "/data/db";
    }
    // Reached only by a value outside the cases above.
    return "/data";
}

// Repository part of the image reference. The pull and container_body both take it from here, so
// the container is created from the image that was just pulled.
std::string image_name(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::PostgreSQL: return "postgres";
    case DatabaseEngine::MySQL: return "mysql";
    case DatabaseEngine::Redis: return "redis";
    case DatabaseEngine::MongoDB: return "mongo";
    }
    return "postgres";
}

// The error text a pull record carries, if any.
std::optional<std::string> pull_error(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    // A pull can fail after the engine has begun its reply, so the failure arrives as a record in
    // the stream. The nested errorDetail message is preferred and the plain "error" string is the
    // fallback; a record with neither is ordinary progress.
    if (auto detail = record.find("errorDetail"); detail != record.end() && detail->is_object()) {
        if (auto message = detail->find("message"); message != detail->end() && message->is_string())
            return message->get<std::string>();
    }
    if (auto error = record.find("error"); error != record.end() && error->is_string()) return error->get<std::string>();
    return std::nullopt;
}

// Decides whether resolve_leftover must refuse instead of removing. The Running flag is tried
// first, then the Status text. A state that is missing or not an object counts as not running.
bool is_running_state(const Json& state) {
    if (!state.is_object()) return false;
    if (auto running = state.find("Running"); running != state.end() && running->is_boolean() && running->get<bool>())
        return true;
    auto status = state.find("Status");
    if (status == state.end() || !status->is_string()) return false;
    const std::string text = status->get<std::string>();
    // A paused or restarting container still belongs to a live instance, so both count as running.
    return text == "running" || text == "restarting" || text == "paused";
}

// Builds the JSON body for the create request. The environment's id goes in as a label, while the
// volume source is rebuilt from the request name and must match volume_name in create_environment,
// or the container would be given a different volume from the one prepared there.
Json container_body(const CreateEnvironmentRequest& request, const std::string& env_id) {
    const std::string image = fmt::format("{}:{}", image_name(request.engine), request.version);
    Json env = Json::array();
    for (const auto& [name, value] : domain::entities::env_vars(request.engine, request.password))
        env.push_back(fmt::format("{}={}", name, value));
    Json body = Json::object();
    body["Image"] = image;
    body["Env"] = env;
    // Without arguments the key is left out, and the image's own default command runs.
    if (auto cmd = domain::entities::cmd_args(request.engine, request.password)) body["Cmd"] = *cmd;
    // Label values are strings in the engine's API, so the mark is the text "true" and not a
    // boolean; resolve_leftover compares against that same text.
    body["Labels"] = Json{{kManagedLabel, "true"},
                          {"dev.zentrova.env_id", env_id},
                          {"dev.zentrova.engine", std::string(domain::entities::to_string(request.engine))}};
    // The engine takes these durations in nanoseconds: 2'000'000'000 is a probe every 2 seconds,
    // and 5'000'000'000 is 5 seconds for the timeout and for the start period. wait_for_health
    // polls the result of this probe.
    body["Healthcheck"] = Json{{"Test", domain::entities::health_check_cmd(request.engine, !request.password.empty())},
                               {"Interval", 2'000'000'000LL},
                               {"Timeout", 5'000'000'000LL},
                               {"Retries", 10},
                               {"StartPeriod", 5'000'000'000LL}};
    // Container side of the port mapping: a default port of 5432 gives the key "5432/tcp". It must
    // be the port the server listens on, whatever host port the user chose.
    const std::string port_key = fmt::format("{}/tcp", domain::entities::default_port(request.engine));
    Json host_config = Json::object();
    host_config["PortBindings"] =
        Json{{port_key, Json::array({Json{{"HostIp", "127.0.0.1"}, {"HostPort", std::to_string(request.host_port)}}})}};
    host_config["Mounts"] = Json::array({Json{{"Target", data_directory(request.engine)},
                                              {"Source", fmt::format("zentrova-vol-{}", request.name)},
                                              {"Type", "volume"}}});
    // The engine restarts the container after a crash or its own restart, but not after an
    // explicit stop. This is why wait_for_health has to look for restarts as well as for an exited
    // container.
    host_config["RestartPolicy"] = Json{{"Name", "unless-stopped"}};
    body["HostConfig"] = host_config;
    return body;
}

}  // namespace

// Clears the way for a new container of the same name. A managed container that is not running is
// removed, while a foreign or running one makes this throw and stays untouched. It must run before
// the create request, which the engine refuses while the name is taken.
void DockerManager::resolve_leftover(const EngineClient& client, const std::string& request_name,
                                     const std::string& container_name) {
    Json inspected;
    try {
        inspected = client.get(engine_path({"containers", container_name, "json"}));
    } catch (const EngineError&) {
        return;  // no such container, or an engine that the pull will report
    }
    if (!inspected.is_object() || !inspected.contains("Id") || !inspected["Id"].is_string()) return;
    const std::string id = inspected["Id"].get<std::string>();
    // Points into inspected, which must stay alive and unchanged while labels is used. It remains
    // null when the container has no label object, and that counts as not managed.
    const Json* labels = nullptr;
    if (auto config = inspected.find("Config"); config != inspected.end() && config->is_object()) {
        if (auto found = config->find("Labels"); found != config->end() && found->is_object()) labels = &*found;
    }
    // The contains test has to come first, because operator[] on a const Json needs the key to
    // exist.
    bool managed = labels && labels->contains(kManagedLabel) && (*labels)[kManagedLabel] == "true";
    if (!managed)
        throw DockerError(fmt::format(
            "A container named '{}' exists and was not created by Zentrova. Use a different name.", container_name));
    if (is_running_state(inspected.value("State", Json())))
        throw DockerError(fmt::format(
            "An instance named '{}' is already running. Use a different name or delete it first.", request_name));
    base::log::info(kManagerTarget, "Docker: removing orphaned container '{}' ({})", container_name, id);
    try {
        // Gives the process 3 seconds to end by itself. A failure is ignored, since the forced
        // removal below does not need a stopped container.
        client.post(engine_path({"containers", id, "stop"}), {{"t", "3"}});
    } catch (const EngineError&) {
    }
    try {
        // The named data volume is not removed here, so a new instance of the same name mounts the
        // old data again. If the removal fails, the create request later reports the name
        // conflict.
        client.del(engine_path({"containers", id}), {{"v", "false"}, {"force", "true"}, {"link", "false"}});
    } catch (const EngineError&) {
    }
}

// Polls the container until it is ready, has stopped or the attempts run out. A returned text
// means the start failed and the caller must clean up; nullopt means go on, and that covers a
// timeout as well as a healthy database.
std::optional<std::string> DockerManager::wait_for_health(const EngineClient& client, const std::string& container_id,
                                                          const std::string& container_name) {
    for (int attempt = 0; attempt < options_.timings.health_attempts; ++attempt) {
        // Sleeping first gives the server time before the first look. The polling sleeps add up to
        // at most health_attempts times health_interval.
        sleep(options_.timings.health_interval);
        Json inspected;
        try {
            inspected = client.get(engine_path({"containers", container_id, "json"}));
        } catch (const EngineError& error) {
            // A missing container will not come back, so the wait ends at once. Any other engine
            // error uses up one attempt and the poll goes on.
            if (error.not_found()) return "the container was removed while the database started";
            continue;
        }
        auto state = inspected.is_object() ? inspected.find("State") : inspected.end();
        if (!inspected.is_object() || state == inspected.end() || !state->is_object()) continue;
        auto health = state->find("Health");
        if (health != state->end() && health->is_object()) {
            // Tested before the restart count below, so a database that restarted once and then
            // became healthy is accepted.
            if (health->value("Status", "") == "healthy") return std::nullopt;
        }
        // A server that exits while starting (data it cannot read) is started again and again
        // by the restart policy: it will not become ready however long this waits.
        const auto text_at = [](const Json& object, const char* key) {
            auto it = object.find(key);
            return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string status = text_at(*state, "Status");
        auto restarts = inspected.find("RestartCount");
        auto restarting = state->find("Restarting");
        // Several signs are needed because the restart policy hides a crash: a container that died
        // and was started again shows the status "running", but its RestartCount is 1.
        bool stopped = status == "exited" || status == "dead" || status == "restarting" ||
                       (restarting != state->end() && restarting->is_boolean() && restarting->get<bool>()) ||
                       (restarts != inspected.end() && restarts->is_number_integer() && restarts->get<std::int64_t>() > 0);
        if (stopped) {
            auto code = state->find("ExitCode");
            return fmt::format("the database stopped with exit code {} while starting",
                               code != state->end() && code->is_number_integer() ? code->get<std::int64_t>() : 0);
        }
        // A health check exists but has not passed yet, so a running process alone is not enough
        // and polling goes on.
        if (health != state->end() && health->is_object()) continue;
        // No health state is reported, so running is the best sign there is. The extra settle time
        // lets the server begin to accept connections.
        if (status == "running") {
            sleep(options_.timings.health_settle);
            return std::nullopt;
        }
    }
    // Running out of attempts is no failure: a slow first initialisation may still finish, and
    // returning a text here would make the caller remove the container.
    base::log::warn(kManagerTarget, "Container {} did not become healthy within timeout, but may still be starting",
              container_name);
    return std::nullopt;
}

// Runs the whole creation and blocks until the database is ready or the wait ends. From the moment
// the record is tracked, each failure handled here must leave through fail so that the record goes
// too. The returned record carries the password, while the tracked copies are cleared of it.
DockerEnvironment DockerManager::create_environment(const CreateEnvironmentRequest& request,
                                                    const ProgressSink& progress) {
    // Refused before any request: a name that could address another object, a port that
    // asks the engine for a random one, a version that asks for every one, a setting the
    // engine's image cannot start with.
    if (!valid_instance_name(request.name)) throw DockerError(invalid_instance_name_text(request.name));
    if (request.host_port == 0) throw DockerError("Invalid port 0. Choose a port between 1 and 65535.");
    // The pull's tag: the engine reads an empty one as every tag of the image.
    if (request.version.empty()) throw DockerError("No version given. Choose a version of the engine.");
    // The PostgreSQL and MySQL images refuse to initialise without a superuser password: the
    // container would exit at once and be restarted for good, while the health wait ran out
    // and the instance was reported running.
    if (request.password.empty() &&
        (request.engine == DatabaseEngine::PostgreSQL || request.engine == DatabaseEngine::MySQL))
        throw DockerError(fmt::format("{} needs a password for its superuser. Enter one and try again.",
                                      domain::entities::to_engine_info(request.engine).name));
    // Asks the computer itself, so it also notices programs that are not containers. The container
    // list further down is a second check that can name the container holding the port.
    if (!host_port_is_free(request.host_port))
        throw DockerError(fmt::format(
            "Port {} is already in use on this computer. Choose a different port or stop the program using it.",
            request.host_port));

    EngineClient client = this->client();
    const std::string container_name = fmt::format("zentrova-{}", request.name);
    const std::string volume_name = fmt::format("zentrova-vol-{}", request.name);
    const std::string image = fmt::format("{}:{}", image_name(request.engine), request.version);

    {
        // Held for this block only, so that no engine request runs under the lock. A throw
        // releases it as well.
        std::shared_lock lock(environments_mutex_);
        for (const auto& environment : environments_) {
            if (environment.name != request.name) continue;
            if (environment.status == ContainerStatus::Running)
                throw DockerError(fmt::format(
                    "An instance named '{}' is already running. Use a different name or delete it first.", request.name));
            if (environment.status == ContainerStatus::Creating || environment.status == ContainerStatus::Pulling)
                throw DockerError(fmt::format(
                    "An instance named '{}' is already being created. Use a different name or delete it first.",
                    request.name));
            // A record in any other status, such as a stopped one, does not block the name; it is
            // dropped below after resolve_leftover has dealt with its container.
            break;
        }
    }

    Json running = Json::array();
    try {
        running = client.get("/containers/json", {{"all", "false"}, {"size", "false"}, {"filters", "{}"}});
    } catch (const EngineError&) {
        // Without a list the port check is skipped, not failed. A port that is really taken then
        // shows up as an error when the container starts.
        running = Json::array();
    }
    if (running.is_array()) {
        for (const auto& container : running) {
            std::vector<std::string> names;
            if (auto found = container.find("Names"); found != container.end() && found->is_array())
                for (const auto& name : *found)
                    if (name.is_string()) names.push_back(strip_slashes(name.get<std::string>()));
            // A running container with the wanted name is left to resolve_leftover, whose message
            // speaks of the name and not of the port.
            if (std::find(names.begin(), names.end(), container_name) != names.end()) continue;
            auto ports = container.find("Ports");
            if (ports == container.end() || !ports->is_array()) continue;
            for (const auto& port : *ports) {
                // Exposed ports that are not published have no PublicPort and cannot collide with
                // the requested one.
                auto public_port = port.find("PublicPort");
                if (public_port != port.end() && public_port->is_number_integer() &&
                    public_port->get<std::int64_t>() == request.host_port)
                    throw DockerError(fmt::format(
                        "Port {} is already in use by '{}'. Choose a different port or stop that container first.",
                        request.host_port, names.empty() ? std::string("another container") : names.front()));
            }
        }
    }

    // Placed after the other checks because this is the first step that can change something on
    // the engine.
    resolve_leftover(client, request.name, container_name);

    {
        std::unique_lock lock(environments_mutex_);
        // Drops the former record of this name, so the list does not show the old instance beside
        // the new one.
        std::erase_if(environments_, [&](const DockerEnvironment& e) { return e.name == request.name; });
    }

    DockerEnvironment record;
    // This id ties everything together: it is the container's env_id label, the id in each
    // progress message and the key for set_env_status and untrack.
    record.id = domain::entities::new_uuid_v4();
    record.name = request.name;
    record.engine = request.engine;
    record.version = request.version;
    record.host_port = request.host_port;
    record.password = request.password;
    record.volume_name = volume_name;
    record.status = ContainerStatus::Pulling;
    record.created_at = base::utc_now();
    {
        // The list gets a copy without the password; record keeps it for container_body and for
        // the caller.
        DockerEnvironment tracked = record;
        tracked.password.clear();
        std::unique_lock lock(environments_mutex_);
        // Tracked before the pull starts, so that another request for the same name finds the
        // Pulling status and is refused during a long download.
        environments_.push_back(std::move(tracked));
    }

    // Does nothing when the caller gave no sink. A percent of nullopt marks a stage whose progress
    // cannot be measured.
    auto send = [&](const char* stage, std::string message, std::optional<double> percent) {
        if (progress) progress(CreateProgress{record.id, stage, std::move(message), percent});
    };
    // Untracks the record and returns the error instead of throwing it, so call sites write "throw
    // fail(...)". It removes nothing on the engine; containers and volumes must be cleaned up
    // before the call.
    auto fail = [&](std::string text) -> DockerError {
        untrack(record.id);
        return DockerError(std::move(text));
    };

    send("pulling", fmt::format("Pulling {}...", image), 0.0);
    base::log::info(kManagerTarget, "Docker: pulling image {}", image);
    try {
        PullProgress table;
        // Chunks from the engine can end in the middle of a record, so they pass through this
        // splitter and on_line gets a line at a time.
        LineSplitter lines;
        auto on_line = [&](std::string_view line) {
            if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
            Json parsed;
            try {
                parsed = Json::parse(line);
            } catch (const std::exception&) {
                // Turned into an EngineError so that the handler below catches it and untracks the
                // record; the parser's own exception would pass that handler by.
                throw EngineError("the container engine sent an unreadable pull record", 0);
            }
            // Throwing from the callback ends the pull at the first error record, even if the HTTP
            // reply itself began as a success.
            if (auto error = pull_error(parsed)) throw EngineError(*error, 0);
            PullUpdate update = table.update(parsed);
            send("pulling", std::move(update.message), update.percent);
        };
        client.stream("POST", "/images/create",
                      {{"fromImage", image_name(request.engine)}, {"tag", request.version}},
                      [&](std::string_view chunk) { lines.feed(chunk, on_line); });
        // Handles a last record that has no line break after it. It stays inside the try because
        // that record may be the one carrying the error.
        lines.finish(on_line);
    } catch (const EngineError& error) {
        std::string text = fmt::format("Failed to pull image {}: {}", image, error.what());
        base::log::error(kManagerTarget, "{}", text);
        throw fail(std::move(text));
    }

    // A volume of that name may hold a former instance's data: only one made here is removed
    // when creation fails. Any answer but "no such volume" counts as there.
    bool volume_made_here = false;
    try {
        client.get(engine_path({"volumes", volume_name}));
    } catch (const EngineError& error) {
        volume_made_here = error.not_found();
    }
    // Call this only once the container is gone, since the engine refuses to remove a volume in
    // use. Its own failure is just logged, so the user still sees the error that stopped the
    // creation.
    auto remove_made_volume = [&] {
        if (!volume_made_here) return;
        try {
            client.del(engine_path({"volumes", volume_name}), {{"force", "false"}});
        } catch (const EngineError& error) {
            base::log::warn(kManagerTarget, "Docker: could not remove volume {} after a failed create: {}", volume_name,
                            error.what());
        }
    };

    send("creating", "Creating storage volume...", std::nullopt);
    // Changes the tracked copy; the next line keeps the local record in step with it.
    set_env_status(record.id, ContainerStatus::Creating);
    record.status = ContainerStatus::Creating;
    base::log::info(kManagerTarget, "Docker: creating volume {}", volume_name);
    try {
        // The engine answers with the existing volume when the name is already there, so a former
        // instance's data is reused without an error.
        client.post("/volumes/create", {},
                    Json{{"Name", volume_name}, {"Driver", ""}, {"DriverOpts", Json::object()},
                         {"Labels", Json{{kManagedLabel, "true"}}}});
    } catch (const EngineError& error) {
        throw fail(fmt::format("Failed to create volume: {}", error.what()));
    }

    send("creating", "Creating container...", std::nullopt);
    base::log::info(kManagerTarget, "Docker: creating container {}", container_name);
    std::string container_id;
    try {
        Json created = client.post("/containers/create", {{"name", container_name}}, container_body(request, record.id));
        // A reply without an id is treated like a failed request, because every later step
        // addresses the container by that id.
        if (!created.is_object() || !created.contains("Id") || !created["Id"].is_string())
            throw EngineError("the container engine gave no container id", 0);
        container_id = created["Id"].get<std::string>();
    } catch (const EngineError& error) {
        remove_made_volume();
        throw fail(fmt::format("Failed to create container: {}", error.what()));
    }
    // Set on the local record only; the tracked one receives it in the final replacement. Until
    // then delete_environment has to find the container by its name.
    record.container_id = container_id;

    send("starting", "Starting container...", std::nullopt);
    base::log::info(kManagerTarget, "Docker: starting container {}", container_id);
    try {
        client.post(engine_path({"containers", container_id, "start"}));
    } catch (const EngineError& error) {
        base::log::warn(kManagerTarget, "Docker: start failed, cleaning up container {}", container_id);
        try {
            // A container that did not start still occupies its name and its volume, so it is
            // removed before the volume. Errors are ignored in favour of the start error.
            client.del(engine_path({"containers", container_id}), {{"v", "false"}, {"force", "true"}, {"link", "false"}});
        } catch (const EngineError&) {
        }
        remove_made_volume();
        throw fail(fmt::format("Failed to start container: {}", error.what()));
    }

    send("health", "Waiting for database to be ready...", std::nullopt);
    if (auto stopped = wait_for_health(client, container_id, container_name)) {
        base::log::warn(kManagerTarget, "Docker: {} stopped while starting, cleaning up container {}", container_name,
                        container_id);
        try {
            client.del(engine_path({"containers", container_id}), {{"v", "false"}, {"force", "true"}, {"link", "false"}});
        } catch (const EngineError&) {
        }
        remove_made_volume();
        throw fail(fmt::format("Failed to start container: {}", *stopped));
    }

    record.status = ContainerStatus::Running;
    record.error_message.reset();
    {
        DockerEnvironment tracked = record;
        tracked.password.clear();
        std::unique_lock lock(environments_mutex_);
        for (auto& environment : environments_) {
            // Matched by id and not by name. If the record was untracked during the wait, nothing
            // matches and it is not added again.
            if (environment.id != record.id) continue;
            environment = std::move(tracked);
            break;
        }
    }
    // Sent after the list is updated, so a listener that reads the list on this message finds the
    // instance running.
    send("ready", "Ready!", 100.0);
    base::log::info(kManagerTarget, "Docker environment '{}' created and running on port {}", record.name, record.host_port);
    return record;
}

}  // namespace zentrova::infrastructure::docker
