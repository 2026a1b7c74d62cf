// The Docker commands over the fake engine, the real store in a temporary directory and
// the session's real keyring: the automatic connection and its password, the progress
// events, one creation at a time, deletion that keeps the connection until the container
// is gone, and links only to the connection creation saved.
#include "application/commands/command_registry.hpp"
#include "infrastructure/docker/docker_test_support.hpp"
#include "infrastructure/persistence/secure_storage.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "platform/keyring_test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zentrova::application::commands {
namespace {

using domain::entities::Connection;
using domain::entities::Json;
using infrastructure::persistence::SecureCredentialStore;
using infrastructure::persistence::SqliteConnectionRepository;

// Keeps the name and payload of each event in order of arrival. Emitting and reading both lock,
// because one test runs a creation on a second thread, and snapshot() hands out a copy that later
// events cannot change.
class RecordingSink : public platform::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, Json>> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

// Runs commands through run_command directly, without the dispatcher's workers, so a command has
// finished by the time call() returns. Commands find the store and the Docker manager in the state
// registry, which SetUp must fill before the first call.
class DockerCommands : public testing::Test {
protected:
    void SetUp() override {
        ZT_REQUIRE_SESSION_KEYRING();
        // Opened without a credential store of the test's choosing, so passwords go to the session
        // keyring checked for above.
        repo_ = SqliteConnectionRepository::open(dir_.path() / "data");
        state_->manage(repo_);
        state_->manage(fixture_.manager);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped early, and then the store was never
        // opened.
        if (!repo_) return;
        // The temporary directory takes the database with it, but the keyring outlives the test.
        // Removing connections through the repository is what clears their passwords there.
        for (const auto& c : repo_->get_all()) repo_->remove(c.id);  // their keyring items too
    }

    platform::Reply call(const std::string& name, Json args) {
        const CommandSpec* spec = command_table().find(name);
        EXPECT_NE(spec, nullptr) << name;
        return run_command(*spec, app_, args);
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    // Returns the message of a failed command. Handler failures are objects with a "message"; an
    // argument rejection is a bare string and would come back as its JSON text, quotes included.
    std::string failure(const std::string& name, Json args) {
        auto reply = call(name, std::move(args));
        EXPECT_FALSE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value.is_object() ? reply.value.value("message", "") : reply.value.dump();
    }
    // Builds a request with the engine's default version, so the tests follow that default. The
    // engine name must be one the parser knows, since its result is dereferenced directly.
    static Json create_args(const std::string& name, const std::string& engine, int port, const std::string& password) {
        auto info = domain::entities::to_engine_info(*domain::entities::parse_database_engine(engine));
        return Json{{"request", Json{{"name", name}, {"engine", engine}, {"version", info.default_version},
                                     {"hostPort", port}, {"password", password}}}};
    }
    // Returns the first connection with this name. Names are not unique keys, so a test that cares
    // which connection it got must also compare the id.
    std::optional<Connection> saved(const std::string& name) {
        for (const auto& c : repo_->get_all())
            if (c.name == name) return c;
        return std::nullopt;
    }

    tests::docker::EngineFixture fixture_;
    // Declared before the repository and the registry that share the store. Members are destroyed
    // in reverse order, so the store is released before its directory is deleted.
    tests::support::TempDir dir_;
    std::shared_ptr<SqliteConnectionRepository> repo_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<platform::StateRegistry> state_ = std::make_shared<platform::StateRegistry>();
    // Built from state_ and sink_, so it has to stay declared after both.
    platform::AppHandle app_{state_, sink_};
};

TEST_F(DockerCommands, PostgresCreationSavesItsConnectionWithThePasswordInTheKeyring) {
    Json env = ok("docker_create_environment", create_args("shop", "postgresql", 5433, "pw-shop-1"));
    EXPECT_EQ(env["status"], "running");
    EXPECT_EQ(env["password"], "");  // the key stays, the password does not
    ASSERT_TRUE(env["connectionId"].is_string());

    auto events = sink_->snapshot();
    ASSERT_FALSE(events.empty());
    // Every event must name the environment that the reply describes, which lets a listener match
    // progress to its creation.
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "docker-progress");
        EXPECT_EQ(payload["envId"], env["id"]);
    }
    EXPECT_EQ(events.front().second["message"], "Pulling postgres:17...");
    // Comparing the dumped text checks the written form too, so `percent` has to appear as the
    // floating-point 100.0.
    EXPECT_EQ(events.back().second.dump(),
              Json({{"envId", env["id"]}, {"stage", "ready"}, {"message", "Ready!"}, {"percent", 100.0}}).dump());

    auto connection = saved("Docker: shop");
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->id, env["connectionId"]);
    EXPECT_EQ(connection->driver, domain::entities::DatabaseDriver::PostgreSQL);
    EXPECT_EQ(connection->host, "127.0.0.1");
    EXPECT_EQ(connection->port, 5433);
    EXPECT_EQ(connection->username, "postgres");
    EXPECT_EQ(connection->database, "postgres");
    EXPECT_EQ(connection->ssl_mode, domain::entities::SslMode::Disable);
    EXPECT_EQ(connection->color, "#6366f1");
    // The keyring entry is filed under the connection's id, so this lookup also proves that the id
    // in the reply leads to the right password.
    EXPECT_EQ(SecureCredentialStore().get_password_detailed(connection->id),
              infrastructure::persistence::PasswordLookup::found("pw-shop-1"));

    Json listed = ok("docker_list_environments");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["connectionId"], env["connectionId"]);
    EXPECT_EQ(listed[0]["password"], "");
    // Searches the whole entry and not just its "password" key, so the password may not turn up
    // under another key either.
    EXPECT_EQ(listed[0].dump().find("pw-shop-1"), std::string::npos);
}

TEST_F(DockerCommands, AutomaticConnectionPerEngine) {
    Json redis = ok("docker_create_environment", create_args("cache", "redis", 6390, ""));
    auto redis_connection = saved("Docker: cache");
    ASSERT_TRUE(redis_connection);
    EXPECT_EQ(redis_connection->username, "default");
    EXPECT_EQ(redis_connection->database, "0");
    EXPECT_EQ(redis_connection->color, "#DC382D");
    // An empty password leaves no keyring entry at all: the lookup reports NotFound, not a found
    // empty string.
    EXPECT_EQ(SecureCredentialStore().get_password_detailed(redis_connection->id).kind(),
              infrastructure::persistence::PasswordLookup::Kind::NotFound);

    ok("docker_create_environment", create_args("docs", "mongodb", 27018, "m0"));
    auto mongo = saved("Docker: docs");
    ASSERT_TRUE(mongo);
    EXPECT_EQ(mongo->username, "root");
    EXPECT_EQ(mongo->database, "test");
    EXPECT_EQ(mongo->color, "#47A248");

    // MySQL gets a running environment but no automatic connection. The creation still succeeds,
    // and `connectionId` is null.
    Json mysql = ok("docker_create_environment", create_args("orders", "mysql", 3307, "my"));
    EXPECT_TRUE(mysql["connectionId"].is_null());
    EXPECT_FALSE(saved("Docker: orders"));
    EXPECT_EQ(mysql["status"], "running");
}

TEST_F(DockerCommands, OneCreationAtATime) {
    std::vector<tests::fakes::PullStep> slow;
    // Four pull steps of 150 ms keep the first creation busy for about 600 ms, which leaves time
    // for the second request to collide with it.
    for (int i = 0; i < 4; ++i) slow.push_back({R"({"status":"Downloading","id":"a"})", std::chrono::milliseconds(150)});
    fixture_.engine.set_pull(slow);
    auto first = std::async(std::launch::async, [&] { return call("docker_create_environment", create_args("one", "postgresql", 5433, "x")); });
    while (!fixture_.received("POST", "/images/create")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Requests from this index on are searched below for "zentrova-two", the second environment's
    // container name, to show that the refused creation did not reach the engine.
    std::size_t before = fixture_.engine.requests().size();
    EXPECT_EQ(failure("docker_create_environment", create_args("two", "redis", 6390, "")),
              "Another environment is currently being created. Please wait.");
    auto reply = first.get();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // The refused creation must emit nothing, so all recorded events belong to the first one.
    for (const auto& [name, payload] : sink_->snapshot()) EXPECT_EQ(payload["envId"], reply.value["id"]);
    for (std::size_t i = before; i < fixture_.engine.requests().size(); ++i)
        EXPECT_EQ(fixture_.engine.requests()[i].target.find("zentrova-two"), std::string::npos);
    // The flag is cleared, failure or success.
    EXPECT_EQ(failure("docker_create_environment", create_args("bad/name", "redis", 6390, "")),
              "Invalid instance name 'bad/name'. Use letters, digits, '.', '_' or '-'.");
    // This success in turn shows that the flag was cleared after the failed creation just above.
    ok("docker_create_environment", create_args("two", "redis", 6390, ""));
}

TEST_F(DockerCommands, DeletionKeepsTheConnectionUntilTheContainerIsGone) {
    Json env = ok("docker_create_environment", create_args("shop", "postgresql", 5433, "pw"));
    // With the engine unreachable, the container cannot be removed. The command has to fail at
    // that step and leave the saved connection alone, so that the deletion can be tried again.
    fixture_.engine.go_down();
    std::string text = failure("docker_delete_environment", Json{{"envId", env["id"]}, {"removeVolume", true}});
    // Only the prefix is compared, since the rest of the message depends on the connection error.
    // rfind with position 0 matches at the start alone.
    EXPECT_EQ(text.rfind("Failed to remove container: ", 0), 0u) << text;
    EXPECT_TRUE(saved("Docker: shop"));
    EXPECT_EQ(repo_->get_all().size(), 1u);

    fixture_.engine.come_up();
    fixture_.engine.remove_container("zentrova-shop");  // removed outside the program
    // A container that is already gone counts as removed, so the deletion carries on to the volume
    // and the connection instead of stopping with an error.
    EXPECT_EQ(ok("docker_delete_environment", Json{{"envId", env["id"]}, {"removeVolume", true}}), nullptr);
    EXPECT_FALSE(saved("Docker: shop"));
    EXPECT_FALSE(fixture_.engine.has_volume("zentrova-vol-shop"));
    EXPECT_EQ(ok("docker_list_environments"), Json::array());
    // After a completed deletion the environment is unknown, and a repeated request is an error,
    // not a silent success.
    EXPECT_EQ(failure("docker_delete_environment", Json{{"envId", env["id"]}, {"removeVolume", false}}),
              "Environment '" + env["id"].get<std::string>() + "' not found");
}

// Sets up the closest lookalike: the user's connection has the name that creation would have
// chosen and the same port 5433 as the container. Neither is enough for a link, because the
// container was put into the engine directly and no creation saved a connection for it.
TEST_F(DockerCommands, AUsersOwnConnectionOfTheSameNameIsNeverLinkedNorDeleted) {
    domain::entities::ConnectionConfig config;
    config.name = "Docker: shop";
    config.host = "db.example.internal";
    config.port = 5433;
    config.password = "users-own";
    Connection own = Connection::create(config);
    repo_->save(own);
    fixture_.engine.add_container(tests::docker::with_port(
        tests::docker::managed_container("zentrova-shop", "postgresql", "running", "adopted-1"), "5433"));
    Json listed = ok("docker_list_environments");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0]["connectionId"].is_null());
    // "adopted-1" is the environment id given to the container above. Deleting that environment
    // must leave the user's connection and its keyring password in place, which the checks below
    // confirm by id.
    EXPECT_EQ(ok("docker_delete_environment", Json{{"envId", "adopted-1"}, {"removeVolume", false}}), nullptr);
    auto still = saved("Docker: shop");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->id, own.id);
    EXPECT_EQ(SecureCredentialStore().get_password_detailed(own.id),
              infrastructure::persistence::PasswordLookup::found("users-own"));
}

TEST_F(DockerCommands, SmallCommands) {
    EXPECT_EQ(ok("docker_get_engines").size(), 4u);
    EXPECT_EQ(ok("docker_check_available"), (Json{{"available", true}, {"error", nullptr}}));
    Json env = ok("docker_create_environment", create_args("shop", "postgresql", 5433, "pw"));
    fixture_.engine.set_logs("zentrova-shop", {{1, "ready\n"}});
    // The engine's log text "ready\n" comes back as an array of lines without the line break.
    EXPECT_EQ(ok("docker_get_logs", Json{{"envId", env["id"]}}), Json::array({"ready"}));
    // With no `tail` argument the engine is asked for the last 100 lines. The check reads the most
    // recent request, so it must follow the log command directly.
    EXPECT_NE(fixture_.engine.requests().back().target.find("tail=100"), std::string::npos);
    EXPECT_EQ(ok("docker_get_logs", Json{{"envId", env["id"]}, {"tail", 5}}), Json::array({"ready"}));
    EXPECT_NE(fixture_.engine.requests().back().target.find("tail=5"), std::string::npos);
    EXPECT_EQ(ok("docker_stop_environment", Json{{"envId", env["id"]}}), nullptr);
    EXPECT_EQ(ok("docker_start_environment", Json{{"envId", env["id"]}}), nullptr);
    EXPECT_EQ(ok("docker_restart_environment", Json{{"envId", env["id"]}}), nullptr);
    EXPECT_TRUE(ok("docker_get_stats", Json{{"envId", env["id"]}}).contains("cpuPercent"));
    EXPECT_EQ(failure("docker_start_environment", Json{{"envId", "nope"}}), "No container found for environment 'nope'");
    EXPECT_TRUE(ok("docker_list_images").is_array());
}

}  // namespace
}  // namespace zentrova::application::commands
