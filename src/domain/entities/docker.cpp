/*
 * Holds the fixed facts about each database engine's container and writes the Docker records as
 * JSON. to_engine_info is the single table behind the engine list and the default ports.
 * health_check_cmd, cmd_args and env_vars describe one container between them and must agree: for
 * Redis with a password, the first two read the REDIS_PASSWORD variable that env_vars sets. The
 * to_json overloads use camelCase keys, and records nest the enums through their own overloads.
 */
#include "domain/entities/docker.hpp"

namespace zentrova::domain::entities {

// The default version repeats the first entry of the list, so both change together when a version
// is added. A value outside the enumeration falls through to an empty row with port 0.
EngineInfo to_engine_info(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::PostgreSQL:
        return {"postgresql", "PostgreSQL", {"17", "16", "15", "14"}, "17", 5432};
    case DatabaseEngine::MySQL:
        return {"mysql", "MySQL", {"9.0", "8.4", "8.0"}, "9.0", 3306};
    case DatabaseEngine::Redis:
        return {"redis", "Redis", {"7.4", "7.2", "7.0", "6.2"}, "7.4", 6379};
    case DatabaseEngine::MongoDB:
        return {"mongodb", "MongoDB", {"8.0", "7.0", "6.0"}, "8.0", 27017};
    }
    return {};
}

std::vector<EngineInfo> all_engine_infos() {
    std::vector<EngineInfo> rows;
    for (auto engine : kAllDatabaseEngines) rows.push_back(to_engine_info(engine));
    return rows;
}

// Read from the table row, so a port is changed in one place.
std::uint16_t default_port(DatabaseEngine engine) { return to_engine_info(engine).default_port; }

// CMD-SHELL has Docker run the text through the container's shell, which the pipes and the
// variable need. with_password must be true exactly when the container was given a non-empty
// password.
std::vector<std::string> health_check_cmd(DatabaseEngine engine, bool with_password) {
    std::string command;
    switch (engine) {
    case DatabaseEngine::PostgreSQL:
        command = "pg_isready -U postgres";
        break;
    case DatabaseEngine::MySQL:
        command = "mysqladmin ping -h localhost";
        break;
    case DatabaseEngine::Redis:
        // redis-cli takes the password from REDISCLI_AUTH, which keeps it off its command line.
        // The grep makes the exit status depend on the reply itself.
        command = with_password ? "REDISCLI_AUTH=\"$REDIS_PASSWORD\" redis-cli ping | grep PONG"
                                : "redis-cli ping | grep PONG";
        break;
    case DatabaseEngine::MongoDB:
        // The ping yields ok as 1 on success, and grep -q turns that printed value into the exit
        // status.
        command = "mongosh --eval \"db.adminCommand('ping').ok\" --quiet | grep -q 1 || exit 1";
        break;
    }
    return {"CMD-SHELL", command};
}

// None leaves the image's own command in place. The exec replaces the shell with the entry point,
// so no extra shell stays in between to receive the container's stop signal.
std::optional<std::vector<std::string>> cmd_args(DatabaseEngine engine, std::string_view password) {
    if (engine == DatabaseEngine::Redis && !password.empty())
        return std::vector<std::string>{
            "sh", "-c", "exec docker-entrypoint.sh redis-server --requirepass \"$REDIS_PASSWORD\""};
    return std::nullopt;
}

// PostgreSQL and MySQL get their variable even when the password is empty, while Redis and MongoDB
// then get no variables at all.
std::vector<std::pair<std::string, std::string>> env_vars(DatabaseEngine engine, std::string_view password) {
    std::string value(password);
    switch (engine) {
    case DatabaseEngine::PostgreSQL:
        return {{"POSTGRES_PASSWORD", value}};
    case DatabaseEngine::MySQL:
        return {{"MYSQL_ROOT_PASSWORD", value}};
    case DatabaseEngine::Redis:
        if (value.empty()) return {};
        return {{"REDIS_PASSWORD", value}};
    case DatabaseEngine::MongoDB:
        if (value.empty()) return {};
        // The image creates the root user only when both the name and the password are given.
        return {{"MONGO_INITDB_ROOT_USERNAME", "root"}, {"MONGO_INITDB_ROOT_PASSWORD", value}};
    }
    return {};
}

// Reads the same five keys that the to_json overload for this type writes, so a renamed key has to
// change in both.
CreateEnvironmentRequest CreateEnvironmentRequest::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 5, 5);
    CreateEnvironmentRequest q;
    q.name = r.required<std::string>("name");
    q.engine = r.required<DatabaseEngine>("engine");
    q.version = r.required<std::string>("version");
    q.host_port = r.required<std::uint16_t>("hostPort");
    q.password = r.required<std::string>("password");
    return q;
}

// Assignments such as j["engine"] = v.engine find this overload, so enums appear as their text and
// not as numbers.
void to_json(Json& j, DatabaseEngine v) { j = std::string(to_string(v)); }

void to_json(Json& j, ContainerStatus v) { j = std::string(to_string(v)); }

void to_json(Json& j, const EngineInfo& v) {
    j = Json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["versions"] = v.versions;
    j["defaultVersion"] = v.default_version;
    j["defaultPort"] = v.default_port;
}

void to_json(Json& j, const LocalImage& v) {
    j = Json::object();
    j["id"] = v.id;
    j["engine"] = v.engine;
    j["tag"] = v.tag;
    j["sizeMb"] = float_json(v.size_mb);
    j["created"] = v.created;
}

void to_json(Json& j, const DockerStatus& v) {
    j = Json::object();
    j["available"] = v.available;
    j["error"] = optional_json(v.error);
}

void to_json(Json& j, const ContainerStats& v) {
    j = Json::object();
    j["cpuPercent"] = float_json(v.cpu_percent);
    j["memoryUsageMb"] = float_json(v.memory_usage_mb);
    j["memoryLimitMb"] = float_json(v.memory_limit_mb);
}

void to_json(Json& j, const CreateProgress& v) {
    j = Json::object();
    j["envId"] = v.env_id;
    j["stage"] = v.stage;
    j["message"] = v.message;
    j["percent"] = optional_float_json(v.percent);
}

void to_json(Json& j, const DockerEnvironment& v) {
    j = Json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["engine"] = v.engine;
    j["version"] = v.version;
    j["hostPort"] = v.host_port;
    // The password lives in the keyring with the saved connection; the key stays for the page.
    j["password"] = "";
    j["containerId"] = optional_json(v.container_id);
    j["volumeName"] = v.volume_name;
    j["status"] = v.status;
    j["connectionId"] = optional_json(v.connection_id);
    j["errorMessage"] = optional_json(v.error_message);
    j["createdAt"] = base::format_rfc3339_z(v.created_at);
}

// Unlike the DockerEnvironment overload, this one writes the real password, so its output has to
// be handled as a secret.
void to_json(Json& j, const CreateEnvironmentRequest& v) {
    j = Json::object();
    j["name"] = v.name;
    j["engine"] = v.engine;
    j["version"] = v.version;
    j["hostPort"] = v.host_port;
    j["password"] = v.password;
}

}  // namespace zentrova::domain::entities
