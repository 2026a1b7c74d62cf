// Docker environment records: the engine table and the per-engine container
// settings, and the records of the Docker commands and the "docker-progress" event.
// Nothing here talks to the container engine.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/record_json.hpp"
#include "base/timestamp.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::domain::entities {

using base::TimePoint;

enum class DatabaseEngine { PostgreSQL, MySQL, Redis, MongoDB };

inline constexpr EnumTexts<DatabaseEngine, 4> kDatabaseEngineTexts{
    "DatabaseEngine", {"postgresql", "mysql", "redis", "mongodb"}};

inline std::string_view to_string(DatabaseEngine v) { return kDatabaseEngineTexts.text(v); }
inline std::optional<DatabaseEngine> parse_database_engine(std::string_view text) {
    return kDatabaseEngineTexts.parse(text);
}

template <>
struct JsonRead<DatabaseEngine> {
    static std::string expected() { return kDatabaseEngineTexts.expected(); }
    static DatabaseEngine read(const Json& v) { return kDatabaseEngineTexts.read(v); }
};

// Every engine, in enumeration order (the order of the engine list command).
inline constexpr std::array<DatabaseEngine, 4> kAllDatabaseEngines{
    DatabaseEngine::PostgreSQL, DatabaseEngine::MySQL, DatabaseEngine::Redis, DatabaseEngine::MongoDB};

enum class ContainerStatus { Creating, Pulling, Running, Stopped, Error };

inline constexpr EnumTexts<ContainerStatus, 5> kContainerStatusTexts{
    "ContainerStatus", {"creating", "pulling", "running", "stopped", "error"}};

inline std::string_view to_string(ContainerStatus v) { return kContainerStatusTexts.text(v); }
inline std::optional<ContainerStatus> parse_container_status(std::string_view text) {
    return kContainerStatusTexts.parse(text);
}

template <>
struct JsonRead<ContainerStatus> {
    static std::string expected() { return kContainerStatusTexts.expected(); }
    static ContainerStatus read(const Json& v) { return kContainerStatusTexts.read(v); }
};

// One row of the engine table.
struct EngineInfo {
    std::string id;
    std::string name;
    std::vector<std::string> versions;  // image tags, newest first
    std::string default_version;        // always the first version
    std::uint16_t default_port = 0;

    friend bool operator==(const EngineInfo&, const EngineInfo&) = default;
};

// DatabaseEngine::to_engine_info: the engine's row of the engine table.
EngineInfo to_engine_info(DatabaseEngine engine);
// The rows of all four engines, in enumeration order.
std::vector<EngineInfo> all_engine_infos();
// The engine's default port (5432, 3306, 6379, 27017).
std::uint16_t default_port(DatabaseEngine engine);
// DatabaseEngine::health_check_cmd: {"CMD-SHELL", the engine's health-check shell command}.
// A Redis server with a password refuses a plain ping, so its check authenticates, taking
// the password from the container's REDIS_PASSWORD at run time.
std::vector<std::string> health_check_cmd(DatabaseEngine engine, bool with_password = false);
// DatabaseEngine::cmd_args: the command replacing the image's own; only redis with a
// non-empty password has one. The password itself never appears in it (a container's
// command is shown by every listing): a shell expands REDIS_PASSWORD into the image's
// entry point when the container starts.
std::optional<std::vector<std::string>> cmd_args(DatabaseEngine engine, std::string_view password);
// DatabaseEngine::env_vars: the container's environment, as (name, value) pairs in order.
std::vector<std::pair<std::string, std::string>> env_vars(DatabaseEngine engine, std::string_view password);

// A database image present in the container engine.
struct LocalImage {
    std::string id;
    DatabaseEngine engine = DatabaseEngine::PostgreSQL;
    std::string tag;
    double size_mb = 0.0;     // MiB
    std::int64_t created = 0;  // Unix time, seconds

    friend bool operator==(const LocalImage&, const LocalImage&) = default;
};

struct DockerStatus {
    bool available = false;
    std::optional<std::string> error;

    friend bool operator==(const DockerStatus&, const DockerStatus&) = default;
};

struct ContainerStats {
    double cpu_percent = 0.0;
    double memory_usage_mb = 0.0;
    double memory_limit_mb = 0.0;

    friend bool operator==(const ContainerStats&, const ContainerStats&) = default;
};

// The payload of the "docker-progress" event.
struct CreateProgress {
    std::string env_id;
    std::string stage;
    std::string message;
    std::optional<double> percent;

    friend bool operator==(const CreateProgress&, const CreateProgress&) = default;
};

struct DockerEnvironment {
    std::string id;
    std::string name;
    DatabaseEngine engine = DatabaseEngine::PostgreSQL;
    std::string version;
    std::uint16_t host_port = 0;
    std::string password;  // may be empty; never logged
    std::optional<std::string> container_id;
    std::string volume_name;
    ContainerStatus status = ContainerStatus::Creating;
    std::optional<std::string> connection_id;
    std::optional<std::string> error_message;
    TimePoint created_at;  // written as RFC 3339 text ending in "Z"

    friend bool operator==(const DockerEnvironment&, const DockerEnvironment&) = default;
};

// `request` of docker_create_environment: all five keys required.
struct CreateEnvironmentRequest {
    std::string name;
    DatabaseEngine engine = DatabaseEngine::PostgreSQL;
    std::string version;
    std::uint16_t host_port = 0;
    std::string password;

    static constexpr const char* json_name = "CreateEnvironmentRequest";
    static CreateEnvironmentRequest from_json_value(const Json& value);

    friend bool operator==(const CreateEnvironmentRequest&, const CreateEnvironmentRequest&) = default;
};

void to_json(Json& j, DatabaseEngine v);
void to_json(Json& j, ContainerStatus v);
void to_json(Json& j, const EngineInfo& v);
void to_json(Json& j, const LocalImage& v);
void to_json(Json& j, const DockerStatus& v);
void to_json(Json& j, const ContainerStats& v);
void to_json(Json& j, const CreateProgress& v);
void to_json(Json& j, const DockerEnvironment& v);
void to_json(Json& j, const CreateEnvironmentRequest& v);

}  // namespace zentrova::domain::entities
