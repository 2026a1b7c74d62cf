// The listing: reconciles the tracked environments with the engine's labelled containers,
// adopts labelled containers nothing tracks (how environments come back after a restart),
// keeps creations still under way, and links each environment to the connection its
// creation saved.
#include "domain/entities/uuid.hpp"
#include "infrastructure/docker/manager.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <set>

namespace zentrova::infrastructure::docker {

namespace log = base::log;
using domain::entities::ContainerStatus;
using domain::entities::DatabaseEngine;
using domain::entities::DockerEnvironment;

namespace {

// Keeps only what matching and adoption need. A container listed without an id can still match a
// tracked environment by name, but it is never adopted.
struct ListedContainer {
    std::optional<std::string> id;
    std::vector<std::string> names;  // leading "/" removed
    std::string state;
};

std::string strip_slashes(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return std::string(name);
}

// A reply that is not an array throws instead of counting as an empty list, because an empty list
// would turn every environment marked running into a stopped one. Single malformed entries or
// fields are passed over.
std::vector<ListedContainer> read_list(const Json& reply) {
    std::vector<ListedContainer> containers;
    if (!reply.is_array()) throw EngineError("the container engine sent an unreadable container list", 0);
    for (const auto& item : reply) {
        if (!item.is_object()) continue;
        ListedContainer container;
        if (auto id = item.find("Id"); id != item.end() && id->is_string()) container.id = id->get<std::string>();
        if (auto names = item.find("Names"); names != item.end() && names->is_array())
            for (const auto& name : *names)
                if (name.is_string()) container.names.push_back(strip_slashes(name.get<std::string>()));
        if (auto state = item.find("State"); state != item.end() && state->is_string())
            container.state = state->get<std::string>();
        containers.push_back(std::move(container));
    }
    return containers;
}

// Every state other than "running", a missing one included, counts as stopped.
ContainerStatus status_of(const ListedContainer& container) {
    return container.state == "running" ? ContainerStatus::Running : ContainerStatus::Stopped;
}

// An absent key, an explicit null and a parent that is not an object all give nullptr, so lookups
// can be chained. The result points into `object`, which must outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The whole text must be a decimal number of 16 bits: "5432" gives 5432, while "65536", "80/tcp"
// and "" give none. One leading '+' is removed first because from_chars does not accept it.
std::optional<std::uint16_t> read_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint16_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A labelled container as an environment, or none when it is not one of ours.
std::optional<DockerEnvironment> adopt(const ListedContainer& container, const Json& inspected) {
    const Json* config = member(inspected, "Config");
    const Json* labels = config ? member(*config, "Labels") : nullptr;
    if (!labels || !labels->is_object() || labels->empty()) return std::nullopt;
    const Json* managed = member(*labels, "dev.zentrova.managed");
    // The list request filters on the presence of this label only, so its value has to be checked
    // here.
    if (!managed || *managed != "true") return std::nullopt;
    const Json* engine_label = member(*labels, "dev.zentrova.engine");
    if (!engine_label || !engine_label->is_string()) return std::nullopt;
    std::string engine_text = engine_label->get<std::string>();
    // Lets a label such as "Redis" reach the parser as "redis". The lambda takes unsigned char
    // because std::tolower is undefined for negative values.
    std::transform(engine_text.begin(), engine_text.end(), engine_text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto engine = domain::entities::parse_database_engine(engine_text);
    if (!engine) return std::nullopt;
    auto info = domain::entities::to_engine_info(*engine);

    DockerEnvironment environment;
    environment.engine = *engine;
    const Json* env_id = member(*labels, "dev.zentrova.env_id");
    // Without the label the container gets a fresh id. Once tracked, it is recognised by its
    // container id in later listings.
    environment.id = env_id && env_id->is_string() ? env_id->get<std::string>() : domain::entities::new_uuid_v4();

    if (!container.names.empty()) {
        std::string_view name = container.names.front();
        // The prefix is removed as often as it occurs in front: "zentrova-zentrova-db" becomes
        // "db".
        constexpr std::string_view kPrefix = "zentrova-";
        while (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
        environment.name = std::string(name);
    } else {
        // The id can be dereferenced because list_environments skips containers without one before
        // it calls adopt.
        environment.name = fmt::format("recovered-{}", container.id->substr(0, 8));
    }

    environment.version = info.default_version;
    if (const Json* image = member(*config, "Image"); image && image->is_string()) {
        const std::string text = image->get<std::string>();
        // The version is the text after the first colon, up to a second one if there is one:
        // "postgres:16" gives "16". An image name without a colon keeps the engine's default
        // version.
        auto first = text.find(':');
        if (first != std::string::npos) {
            auto second = text.find(':', first + 1);
            environment.version = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        }
    }

    environment.host_port = info.default_port;
    if (const Json* host = member(inspected, "HostConfig")) {
        if (const Json* bindings = member(*host, "PortBindings"); bindings && bindings->is_object() && !bindings->empty()) {
            // Only the first host entry of the first binding is read. A missing or unreadable port
            // leaves the engine's default in place.
            const Json& list = bindings->begin().value();
            if (list.is_array() && !list.empty()) {
                if (const Json* port = member(list.front(), "HostPort"); port && port->is_string())
                    environment.host_port = read_port(port->get<std::string>()).value_or(info.default_port);
            }
        }
    }

    // The password stays in the keyring with the saved connection: Env is not read.
    environment.password.clear();

    // The fallback for a container whose first mount has no name, as with a bind mount; otherwise
    // the mount's own name replaces it.
    environment.volume_name = fmt::format("zentrova-vol-{}", environment.name);
    if (const Json* mounts = member(inspected, "Mounts"); mounts && mounts->is_array() && !mounts->empty()) {
        if (const Json* name = member(mounts->front(), "Name"); name && name->is_string())
            environment.volume_name = name->get<std::string>();
    }
    environment.status = status_of(container);
    environment.container_id = container.id;
    // This is the time of adoption; the container's own creation time is not read.
    environment.created_at = base::utc_now();
    return environment;
}

}  // namespace

// Works on a copy of the tracked list so that no lock is held during engine requests. It matches
// the copy with the containers, adopts the rest, then merges what changed meanwhile under the
// exclusive lock before storing. A failed list request throws before anything tracked is touched.
std::vector<DockerEnvironment> DockerManager::list_environments(domain::repositories::ConnectionRepository* connections) {
    EngineClient client = this->client();
    std::vector<ListedContainer> containers;
    try {
        // "all" includes stopped containers; without it they would be missing here and could be
        // neither matched nor adopted.
        containers = read_list(client.get(
            "/containers/json",
            {{"all", "true"}, {"size", "false"}, {"filters", R"({"label":["dev.zentrova.managed"]})"}}));
    } catch (const EngineError& error) {
        throw DockerError(fmt::format("Failed to list containers: {}", error.what()));
    }

    std::vector<DockerEnvironment> working = environments();
    // Remember which ids the copy held and which of them were being created. The merge below needs
    // this to tell an environment deleted meanwhile from one just adopted or newly begun.
    std::set<std::string> copied, copied_in_flight;
    for (const auto& environment : working) {
        copied.insert(environment.id);
        if (environment.status == ContainerStatus::Creating || environment.status == ContainerStatus::Pulling)
            copied_in_flight.insert(environment.id);
    }
    // Each container id goes to one environment at most, and the first match in tracked order gets
    // it.
    std::set<std::string> claimed;
    for (auto& environment : working) {
        const std::string expected = fmt::format("zentrova-{}", environment.name);
        bool matched = false;
        for (const auto& container : containers) {
            if (claimed.count(container.id.value_or(""))) continue;
            // The name is the second way to match, for a record whose container id is unknown or
            // outdated: environment "db" takes the container named "zentrova-db" and its id.
            bool same = environment.container_id == container.id ||
                        std::find(container.names.begin(), container.names.end(), expected) != container.names.end();
            if (!same) continue;
            if (container.id) claimed.insert(*container.id);
            environment.container_id = container.id;
            environment.status = status_of(container);
            matched = true;
            break;
        }
        // Only a running record is corrected when its container is gone. One still being created
        // may have no container yet and must keep its status.
        if (!matched && environment.status == ContainerStatus::Running) {
            environment.status = ContainerStatus::Stopped;
            environment.container_id.reset();
        }
    }

    for (const auto& container : containers) {
        if (!container.id || claimed.count(*container.id)) continue;
        Json inspected;
        try {
            inspected = client.get(engine_path({"containers", *container.id, "json"}));
        } catch (const EngineError&) {
            // A container may vanish between the list and this request; that costs only its own
            // adoption, not the whole listing.
            continue;
        }
        auto adopted = adopt(container, inspected);
        if (!adopted) continue;
        // `working` grows inside this loop, so containers adopted earlier count too. A tracked
        // record wins over a container that carries its id or name.
        bool duplicate = std::any_of(working.begin(), working.end(), [&](const DockerEnvironment& e) {
            return e.id == adopted->id || e.name == adopted->name;
        });
        if (duplicate) {
            base::log::debug(kManagerTarget, "Docker: skipping duplicate for container '{}'", adopted->name);
            continue;
        }
        base::log::info(kManagerTarget, "Docker: discovered untracked container '{}' (running={})", adopted->name,
                  adopted->status == ContainerStatus::Running ? "true" : "false");
        working.push_back(std::move(*adopted));
    }

    working = remove_duplicates(std::move(working));

    {
        // Picks up creations begun after the copy was taken. The shared lock ends with this block
        // because a std::shared_mutex cannot be upgraded to the exclusive lock taken next.
        std::shared_lock lock(environments_mutex_);
        for (const auto& environment : environments_) {
            if (environment.status != ContainerStatus::Creating && environment.status != ContainerStatus::Pulling) continue;
            bool present = std::any_of(working.begin(), working.end(),
                                       [&](const DockerEnvironment& e) { return e.id == environment.id; });
            if (present) continue;
            base::log::debug(kManagerTarget, "Docker: preserving in-flight env '{}'", environment.name);
            working.push_back(environment);
        }
    }
    {
        // The adoptions above take engine round trips; an environment deleted, or a creation
        // that failed, since the copy was taken is gone for good and must not return with it,
        // and a creation that finished meanwhile keeps the record it wrote (creation owns it).
        std::unique_lock lock(environments_mutex_);
        // The pointers refer to elements of `environments_`; they hold because the exclusive lock
        // is kept and the vector is not changed until the final assignment.
        std::map<std::string, const DockerEnvironment*> tracked;
        for (const auto& environment : environments_) tracked[environment.id] = &environment;
        // An id that was in the copy but is no longer tracked was removed meanwhile. Adopted ids
        // were never in the copy, so they pass.
        std::erase_if(working, [&](const DockerEnvironment& e) { return copied.count(e.id) && !tracked.count(e.id); });
        for (auto& environment : working) {
            if (!copied_in_flight.count(environment.id)) continue;
            // at() cannot throw: every id in `copied_in_flight` is also in `copied`, and the line
            // above dropped those no longer tracked.
            const DockerEnvironment& current = *tracked.at(environment.id);
            if (current.status != ContainerStatus::Creating && current.status != ContainerStatus::Pulling)
                environment = current;
        }
        // A creation may have begun after the copy and finished before now: not in flight any
        // more, yet tracked and running; storing the list without it would forget it.
        for (const auto& environment : environments_) {
            if (copied.count(environment.id)) continue;
            bool present = std::any_of(working.begin(), working.end(), [&](const DockerEnvironment& e) {
                // The container id is compared as well, since a container adopted without an id
                // label carries a fresh id and would otherwise appear twice. The check for a value
                // keeps two records without container from being taken as equal.
                return e.id == environment.id || (environment.container_id && e.container_id == environment.container_id);
            });
            if (!present) working.push_back(environment);
        }
        environments_ = working;
    }

    if (connections) {
        std::vector<domain::entities::Connection> saved;
        try {
            saved = connections->get_all();
        } catch (const std::exception&) {
            // Links are optional: if the connections cannot be read, the listing is still
            // returned, and environments left unlinked are tried again next time.
            saved.clear();
        }
        for (auto& environment : working) {
            if (environment.connection_id) continue;
            for (const auto& connection : saved) {
                if (!is_auto_connection_of(connection, environment)) continue;
                // set_connection_id takes the exclusive lock itself, so this must run after the
                // merge has released it. The returned copy is updated separately on the next line.
                set_connection_id(environment.id, connection.id);
                environment.connection_id = connection.id;
                break;
            }
        }
    }
    return working;
}

}  // namespace zentrova::infrastructure::docker
