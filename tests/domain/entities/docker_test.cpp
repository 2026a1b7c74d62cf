// Docker environment records: the engine table, container settings per engine,
// and the written and read records.
#include "domain/entities/docker.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zentrova::domain::entities {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Compares the whole table as text, so the order of rows, keys and versions counts too. The
// adjacent raw strings join into one.
TEST(EngineTable, FourRowsInEnumerationOrder) {
    EXPECT_EQ(dump_json(Json(all_engine_infos())),
              R"([{"id":"postgresql","name":"PostgreSQL","versions":["17","16","15","14"],"defaultVersion":"17","defaultPort":5432},)"
              R"({"id":"mysql","name":"MySQL","versions":["9.0","8.4","8.0"],"defaultVersion":"9.0","defaultPort":3306},)"
              R"({"id":"redis","name":"Redis","versions":["7.4","7.2","7.0","6.2"],"defaultVersion":"7.4","defaultPort":6379},)"
              R"({"id":"mongodb","name":"MongoDB","versions":["8.0","7.0","6.0"],"defaultVersion":"8.0","defaultPort":27017}])");
    // Checks that each row agrees with itself and with the lookup functions: the default version
    // has to be the first one listed, such as 17 for PostgreSQL. A new version put at the front
    // therefore needs the default changed with it.
    for (auto engine : kAllDatabaseEngines) {
        EngineInfo info = to_engine_info(engine);
        EXPECT_EQ(info.default_version, info.versions.front());
        EXPECT_EQ(info.id, to_string(engine));
        EXPECT_EQ(default_port(engine), info.default_port);
    }
}

// Expected container settings of one engine, each for an empty password and for "pw".
struct EngineCase {
    DatabaseEngine engine;
    const char* health;
    // No value means that no command is given at all, which is not the same as an empty list. Only
    // Redis with a password expects one.
    std::optional<std::vector<std::string>> args_without, args_with;  // password "" and "pw"
    // With an empty password PostgreSQL and MySQL still set their variable, to an empty text,
    // while Redis and MongoDB set none.
    Pairs env_without, env_with;
};

class EngineSettings : public ::testing::TestWithParam<EngineCase> {};

// Runs every setting of an engine against its row, then searches the command for a password that
// is unlikely to occur there by chance.
TEST_P(EngineSettings, HealthCheckArgsAndEnvironment) {
    const auto& c = GetParam();
    // CMD-SHELL tells Docker to run the next element in the container's shell, which the pipes in
    // the Redis and MongoDB checks need. Called without the second argument, the function must
    // give the form that does not log in.
    EXPECT_EQ(health_check_cmd(c.engine), (std::vector<std::string>{"CMD-SHELL", c.health}));
    EXPECT_EQ(cmd_args(c.engine, ""), c.args_without);
    EXPECT_EQ(cmd_args(c.engine, "pw"), c.args_with);
    EXPECT_EQ(env_vars(c.engine, ""), c.env_without);
    EXPECT_EQ(env_vars(c.engine, "pw"), c.env_with);
    // No password is ever written into a command, which every listing of the engine shows.
    for (const auto& part : cmd_args(c.engine, "s3cret-pw").value_or(std::vector<std::string>{}))
        EXPECT_EQ(part.find("s3cret-pw"), std::string::npos);
}

// A server with a password refuses a plain ping, so the check hands it to redis-cli through
// REDISCLI_AUTH. The text holds only the variable's name, and the shell in the container fills in
// the value that env_vars sets. This plain TEST does not clash with the fixture of the same name,
// because parametrized cases run under the prefix Table/.
TEST(EngineSettings, RedisHealthCheckAuthenticatesOnlyWithAPassword) {
    EXPECT_EQ(health_check_cmd(DatabaseEngine::Redis, true),
              (std::vector<std::string>{"CMD-SHELL", R"(REDISCLI_AUTH="$REDIS_PASSWORD" redis-cli ping | grep PONG)"}));
    // For PostgreSQL the flag changes nothing: both calls give the same command.
    EXPECT_EQ(health_check_cmd(DatabaseEngine::PostgreSQL, true), health_check_cmd(DatabaseEngine::PostgreSQL));
}

// Cases are named after the engine, so a second row for one engine would give a duplicate name,
// which GoogleTest rejects. The Redis command goes through sh -c so that $REDIS_PASSWORD is
// expanded when the container starts. The exec in it replaces the shell with the server's start
// script, so stop signals do not end at the shell.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineSettings,
    ::testing::Values(
        EngineCase{DatabaseEngine::PostgreSQL, "pg_isready -U postgres", std::nullopt, std::nullopt,
                   {{"POSTGRES_PASSWORD", ""}}, {{"POSTGRES_PASSWORD", "pw"}}},
        EngineCase{DatabaseEngine::MySQL, "mysqladmin ping -h localhost", std::nullopt, std::nullopt,
                   {{"MYSQL_ROOT_PASSWORD", ""}}, {{"MYSQL_ROOT_PASSWORD", "pw"}}},
        EngineCase{DatabaseEngine::Redis, "redis-cli ping | grep PONG", std::nullopt,
                   std::vector<std::string>{"sh", "-c",
                                            R"(exec docker-entrypoint.sh redis-server --requirepass "$REDIS_PASSWORD")"},
                   {}, {{"REDIS_PASSWORD", "pw"}}},
        EngineCase{DatabaseEngine::MongoDB,
                   R"(mongosh --eval "db.adminCommand('ping').ok" --quiet | grep -q 1 || exit 1)", std::nullopt,
                   std::nullopt, {},
                   {{"MONGO_INITDB_ROOT_USERNAME", "root"}, {"MONGO_INITDB_ROOT_PASSWORD", "pw"}}}),
    [](const auto& info) { return std::string(to_string(info.param.engine)); });

TEST(DatabaseEngineRead, ExactTextsOnly) {
    EXPECT_EQ(read_json<DatabaseEngine>(Json("mysql")), DatabaseEngine::MySQL);
    try {
        // The result is dropped, since only the exception matters; if none comes, FAIL ends the
        // test.
        read_json<DatabaseEngine>(Json("MySQL"));
        FAIL();
    } catch (const JsonReadError& e) {
        // EXPECT_STREQ compares the characters. EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(e.what(), "unknown variant `MySQL`, expected one of `postgresql`, `mysql`, `redis`, `mongodb`");
    }
}

// Turns a read into a text, so that a refusal can be checked in one line by its message.
std::string request_outcome(const char* text) {
    try {
        read_json<CreateEnvironmentRequest>(Json::parse(text));
    } catch (const JsonReadError& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so a request accepted by mistake shows up as a difference
    // in the comparison.
    return "accepted";
}

// Objects may hold unknown keys, such as x, but every field has to be there: an empty password is
// accepted, a missing one is not. An array gives the fields by position and must hold all five.
// The port 70000 is refused because a u16 ends at 65535.
TEST(CreateEnvironmentRequestRead, Cases) {
    EXPECT_EQ(read_json<CreateEnvironmentRequest>(Json::parse(
                  R"({"name":"dev","engine":"redis","version":"7.4","hostPort":6380,"password":"","x":1})")),
              (CreateEnvironmentRequest{"dev", DatabaseEngine::Redis, "7.4", 6380, ""}));
    EXPECT_EQ(read_json<CreateEnvironmentRequest>(Json::parse(R"(["dev","mongodb","8.0",27018,"pw"])")),
              (CreateEnvironmentRequest{"dev", DatabaseEngine::MongoDB, "8.0", 27018, "pw"}));
    EXPECT_EQ(request_outcome(R"({"name":"dev","engine":"redis","version":"7.4","hostPort":6380})"),
              "missing field `password`");
    EXPECT_EQ(request_outcome(R"({"name":"dev","engine":"redis","version":"7.4","hostPort":70000,"password":""})"),
              "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(request_outcome(R"({"name":"dev","engine":"MySQL","version":"7.4","hostPort":1,"password":""})"),
              "unknown variant `MySQL`, expected one of `postgresql`, `mysql`, `redis`, `mongodb`");
    EXPECT_EQ(request_outcome(R"(["dev","redis","7.4",1])"),
              "invalid length 4, expected struct CreateEnvironmentRequest with 5 elements");
}

TEST(DockerRecordsJson, Written) {
    DockerEnvironment env;
    env.id = "e1";
    env.name = "dev";
    env.engine = DatabaseEngine::PostgreSQL;
    env.version = "17";
    env.host_port = 5433;
    env.password = "in-the-keyring";  // never written out
    env.volume_name = "zentrova-e1-data";
    env.status = ContainerStatus::Running;
    // The parse result is dereferenced unchecked, which is fine only because this fixed text is a
    // valid time.
    env.created_at = *base::parse_rfc3339("2025-01-02T03:04:05Z");
    // The container, the connection and the error message were never set, and are written as null
    // instead of being left out.
    EXPECT_EQ(dump_json(Json(env)),
              R"({"id":"e1","name":"dev","engine":"postgresql","version":"17","hostPort":5433,"password":"",)"
              R"("containerId":null,"volumeName":"zentrova-e1-data","status":"running","connectionId":null,)"
              R"("errorMessage":null,"createdAt":"2025-01-02T03:04:05Z"})");
    EXPECT_EQ(dump_json(Json(CreateProgress{"e1", "pulling", "Pulling image", std::nullopt})),
              R"({"envId":"e1","stage":"pulling","message":"Pulling image","percent":null})");
    EXPECT_EQ(dump_json(Json(CreateProgress{"e1", "pulling", "m", 42.5})),
              R"({"envId":"e1","stage":"pulling","message":"m","percent":42.5})");
    EXPECT_EQ(dump_json(Json(DockerStatus{false, "no socket"})), R"({"available":false,"error":"no socket"})");
    // JSON has no form for NaN, so it is written as null. The limit 1024 is a floating-point
    // number and keeps its ".0", unlike the integer fields.
    EXPECT_EQ(dump_json(Json(ContainerStats{std::nan(""), 12.5, 1024})),
              R"({"cpuPercent":null,"memoryUsageMb":12.5,"memoryLimitMb":1024.0})");
    EXPECT_EQ(dump_json(Json(LocalImage{"sha256:1", DatabaseEngine::MongoDB, "8.0", 512.25, 1700000000})),
              R"({"id":"sha256:1","engine":"mongodb","tag":"8.0","sizeMb":512.25,"created":1700000000})");
}

// Checks the texts in both directions, writing and parsing.
TEST(ContainerStatusJson, Texts) {
    const char* texts[] = {"creating", "pulling", "running", "stopped", "error"};
    for (int i = 0; i < 5; ++i) {
        // The cast relies on the enumerators being numbered from 0 in the order of the texts. A
        // status added in the middle shifts the ones after it and breaks this test.
        auto status = static_cast<ContainerStatus>(i);
        EXPECT_EQ(Json(status), texts[i]);
        EXPECT_EQ(parse_container_status(texts[i]), status);
    }
}

}  // namespace
}  // namespace zentrova::domain::entities
