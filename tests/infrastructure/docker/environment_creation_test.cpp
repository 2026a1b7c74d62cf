// Creation against the fake engine: the requests in order with their exact bodies, the
// progress records, each failed step's text and what it leaves behind, and the requests
// that must never be made (a name reaching another object, a running or foreign container
// removed, a random port).
#include "infrastructure/docker/docker_test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zentrova::tests::docker {
namespace {

using domain::entities::ContainerStatus;
using domain::entities::CreateProgress;
using domain::entities::DatabaseEngine;
using infrastructure::docker::DockerError;

// Runs create_environment against the fake engine and checks three things: the requests sent, the
// progress records and what is left on the engine afterwards. Tests arrange the fake first
// (existing containers and volumes, scripted pulls, forced failures), then create, then read the
// fake and the manager's own list. Collected gathers the progress, failure_of turns a DockerError
// into its text and body_of picks out a request body. Table-driven tests build a new fixture per
// case, so no tracked instance or container carries over from one case to the next.
struct Collected {
    std::vector<CreateProgress> records;
    // The returned callback points at this object, so the Collected must stay in place and outlive
    // the creation it listens to.
    infrastructure::docker::ProgressSink sink() {
        return [this](const CreateProgress& p) { records.push_back(p); };
    }
};

// Catches DockerError only: an exception of another type passes through and fails the test. When
// nothing is thrown the fixed text comes back, so a comparison with an expected error fails with a
// readable message.
std::string failure_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const DockerError& error) {
        return error.what();
    }
    return "no failure";
}

// Returns the body of the first matching request, or a null Json when there is none, so a missing
// request shows up as a mismatch against the expected body.
Json body_of(const EngineFixture& f, const std::string& method, const std::string& route) {
    for (const auto& r : f.engine.requests())
        if (r.method == method && r.route() == route) return r.body_json();
    return Json();
}

TEST(EnvironmentCreation, PostgresGoldenRequestsBodiesAndProgress) {
    EngineFixture f;
    Collected progress;
    auto env = f.manager->create_environment(request("shop", DatabaseEngine::PostgreSQL, 5433, "pw-1"), progress.sink());

    ASSERT_TRUE(env.container_id);
    const std::string id = *env.container_id;
    // The order carries meaning: both conflict checks come before the pull, so a refused creation
    // downloads nothing, and the volume is looked up before it is created, which is how a later
    // failure can tell a new volume from an old one. The last two inspections are the health wait.
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"GET /containers/json", "GET /containers/zentrova-shop/json",
                                                   "POST /images/create", "GET /volumes/zentrova-vol-shop",
                                                   "POST /volumes/create",
                                                   "POST /containers/create", "POST /containers/" + id + "/start",
                                                   "GET /containers/" + id + "/json", "GET /containers/" + id + "/json"}));
    // path still has the API version in front, while route(), used for the list above, leaves it
    // out; this is where the version is checked for every request.
    for (const auto& r : f.engine.requests()) EXPECT_EQ(r.path.rfind("/v1.47/", 0), 0u) << r.target;
    auto requests = f.engine.requests();
    // all=false asks for running containers only, which is why the port of a stopped container
    // counts as free. The filters value is "{}" percent-encoded.
    EXPECT_EQ(requests[0].target, "/v1.47/containers/json?all=false&size=false&filters=%7B%7D");
    EXPECT_EQ(requests[2].target, "/v1.47/images/create?fromImage=postgres&tag=17");
    EXPECT_EQ(requests[5].target, "/v1.47/containers/create?name=zentrova-shop");

    // Comparing the dumped text rather than single fields also fixes the key order and catches a
    // field that was added or dropped.
    EXPECT_EQ(body_of(f, "POST", "/volumes/create").dump(),
              R"({"Name":"zentrova-vol-shop","Driver":"","DriverOpts":{},"Labels":{"dev.zentrova.managed":"true"}})");
    EXPECT_EQ(body_of(f, "POST", "/containers/create").dump(),
              R"({"Image":"postgres:17","Env":["POSTGRES_PASSWORD=pw-1"],)"
              R"("Labels":{"dev.zentrova.managed":"true","dev.zentrova.env_id":")" + env.id +
                  R"(","dev.zentrova.engine":"postgresql"},)"
                  R"("Healthcheck":{"Test":["CMD-SHELL","pg_isready -U postgres"],"Interval":2000000000,)"
                  R"("Timeout":5000000000,"Retries":10,"StartPeriod":5000000000},)"
                  R"("HostConfig":{"PortBindings":{"5432/tcp":[{"HostIp":"127.0.0.1","HostPort":"5433"}]},)"
                  R"("Mounts":[{"Target":"/var/lib/postgresql/data","Source":"zentrova-vol-shop","Type":"volume"}],)"
                  R"("RestartPolicy":{"Name":"unless-stopped"}}})");

    std::vector<std::string> seen;
    for (const auto& p : progress.records) {
        EXPECT_EQ(p.env_id, env.id);
        // An absent percentage is written as "null" to keep it apart from a real 0, as in the very
        // first record.
        seen.push_back(p.stage + "|" + p.message + "|" + (p.percent ? fmt::format("{}", *p.percent) : "null"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "pulling|Pulling postgres:17...|0", "pulling|Pulling from library/postgres|null",
                        "pulling|Pulling fs layer|null", "pulling|Downloading (0/1)|50",
                        "pulling|Pull complete (1/1)|100", "pulling|Already exists (2/2)|100",
                        "pulling|Status: Downloaded newer image for postgres:17 (2/2)|100",
                        "creating|Creating storage volume...|null", "creating|Creating container...|null",
                        "starting|Starting container...|null", "health|Waiting for database to be ready...|null",
                        "ready|Ready!|100"}));

    EXPECT_EQ(env.status, ContainerStatus::Running);
    EXPECT_EQ(env.password, "pw-1");  // handed back once, for the saved connection
    auto tracked = f.manager->environments();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].container_id, id);
    EXPECT_EQ(tracked[0].status, ContainerStatus::Running);
    EXPECT_EQ(tracked[0].password, "");  // the manager keeps no password
    // One wait of a second for each of the two health inspections in the request list.
    EXPECT_EQ(f.sleeps->millis, (std::vector<long long>{1000, 1000}));
}

TEST(EnvironmentCreation, PerEngineContainerSettingsKeepPasswordsOutOfTheCommand) {
    // env, cmd and health hold dumped JSON. A cmd of "null" means that the request has no Cmd, so
    // the image's own command runs.
    struct Case {
        DatabaseEngine engine;
        std::string password;
        std::string env, cmd, health;
    };
    // Where a command or health check needs the password, it names the environment variable and
    // lets the shell inside the container expand it. The value itself then appears only in Env.
    // Redis is the one engine here that is also created without a password, and it then gets
    // neither the variable nor a command.
    const std::vector<Case> cases = {
        {DatabaseEngine::Redis, "", "[]", "null", R"(["CMD-SHELL","redis-cli ping | grep PONG"])"},
        {DatabaseEngine::Redis, "s3cret", R"(["REDIS_PASSWORD=s3cret"])",
         R"(["sh","-c","exec docker-entrypoint.sh redis-server --requirepass \"$REDIS_PASSWORD\""])",
         R"(["CMD-SHELL","REDISCLI_AUTH=\"$REDIS_PASSWORD\" redis-cli ping | grep PONG"])"},
        {DatabaseEngine::MongoDB, "m0ngo", R"(["MONGO_INITDB_ROOT_USERNAME=root","MONGO_INITDB_ROOT_PASSWORD=m0ngo"])",
         "null", R"(["CMD-SHELL","mongosh --eval \"db.adminCommand('ping').ok\" --quiet | grep -q 1 || exit 1"])"},
        {DatabaseEngine::MySQL, "my", R"(["MYSQL_ROOT_PASSWORD=my"])", "null",
         R"(["CMD-SHELL","mysqladmin ping -h localhost"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(domain::entities::to_string(c.engine)) + " password '" + c.password + "'");
        EngineFixture f;
        f.manager->create_environment(request("db1", c.engine, 6380, c.password));
        Json body = body_of(f, "POST", "/containers/create");
        EXPECT_EQ(body["Env"].dump(), c.env);
        // value() supplies a null Json when Cmd is absent, which dumps as "null" and so matches
        // the table.
        EXPECT_EQ(body.value("Cmd", Json()).dump(), c.cmd);
        EXPECT_EQ(body["Healthcheck"]["Test"].dump(), c.health);
        EXPECT_FALSE(body.contains("ExposedPorts"));
        auto info = domain::entities::to_engine_info(c.engine);
        EXPECT_EQ(body["HostConfig"]["PortBindings"].dump(),
                  fmt::format(R"({{"{}/tcp":[{{"HostIp":"127.0.0.1","HostPort":"6380"}}]}})", info.default_port));
        // An empty password has to be skipped: searching for an empty string succeeds at position
        // 0, so the check below would fail.
        if (!c.password.empty()) {
            auto inspected = f.engine.inspect("zentrova-db1");
            ASSERT_TRUE(inspected);
            EXPECT_EQ((*inspected)["Config"].value("Cmd", Json()).dump().find(c.password), std::string::npos);
        }
    }
}

// Feeds hand-written pull records to check the arithmetic behind the "(done/known)" suffix and the
// percentage. Both are computed over all layers with a known size, not over the layer named in the
// record.
TEST(EnvironmentCreation, LayerTableCountsTotalsAndCompletedLayers) {
    EngineFixture f;
    auto line = [](Json record) { return fakes::PullStep{record.dump(), {}}; };
    f.engine.set_pull({
        line({{"status", "Pulling from library/postgres"}, {"id", "17"}}),
        line({{"status", "Waiting"}, {"progressDetail", {{"current", 5}, {"total", 0}}}, {"id", "zero"}}),
        line({{"status", "Downloading"}, {"progressDetail", {{"current", 50}, {"total", 100}}}, {"id", "a"}}),
        line({{"status", "Downloading"}, {"progressDetail", {{"current", 0}, {"total", 300}}}, {"id", "b"}}),
        line({{"status", "Pull complete"}, {"progressDetail", Json::object()}, {"id", "a"}}),
        line({{"status", "Extracting"}, {"progressDetail", {{"current", 900}, {"total", 300}}}, {"id", "b"}}),
    });
    Collected progress;
    f.manager->create_environment(request(), progress.sink());
    std::vector<std::pair<std::string, std::optional<double>>> pulls;
    for (const auto& p : progress.records)
        if (p.stage == "pulling") pulls.emplace_back(p.message, p.percent);
    // Six lines from the engine plus the opening "Pulling" record that the manager sends itself.
    ASSERT_EQ(pulls.size(), 7u);
    EXPECT_EQ(pulls[1], std::make_pair(std::string("Pulling from library/postgres"), std::optional<double>()));
    EXPECT_EQ(pulls[2], std::make_pair(std::string("Waiting"), std::optional<double>()));  // a total of 0 is ignored
    // Only layer "a" has a usable total so far, so one layer is known and none is done. The record
    // with id "zero" added no layer.
    EXPECT_EQ(pulls[3].first, "Downloading (0/1)");
    EXPECT_EQ(pulls[4].first, "Downloading (0/2)");
    // Sums over both layers: 50 + 0 bytes of 100 + 300 is 50/400, or 12.5 percent.
    EXPECT_DOUBLE_EQ(*pulls[4].second, 12.5);
    EXPECT_EQ(pulls[5].first, "Pull complete (1/2)");
    // A completed layer without byte counts stands as 1 of 1. With "b" still at 0 of 300 the sum
    // is 1 of 301, about 0.33 percent.
    EXPECT_NEAR(*pulls[5].second, 100.0 / 301.0, 1e-9);
    // "b" reports 900 of 300, and reaching its total counts it as done even though its status is
    // still "Extracting".
    EXPECT_EQ(pulls[6].first, "Extracting (2/2)");
    EXPECT_DOUBLE_EQ(*pulls[6].second, 100.0);  // never above 100
}

// Makes one step fail per case and checks the error text together with the clean-up. The message
// names the failed step and then repeats the engine's own words.
TEST(EnvironmentCreation, EachFailedStepGivesItsTextAndLeavesOnlyWhatItShould) {
    struct Case {
        std::string label;
        std::function<void(fakes::FakeDockerEngine&)> arrange;
        std::string text;
        // container_left is false in every case: a container that was created but could not be
        // started has to be removed again. volume_left varies with what was known about the volume
        // beforehand.
        bool volume_left, container_left;
    };
    const std::vector<Case> cases = {
        {"pull error record",
         [](auto& e) {
             // Here the pull is accepted and the failure arrives as a record within the stream; in
             // the next case the engine refuses with an HTTP status. Both must end in the same
             // form of message.
             e.set_pull({{R"({"status":"Pulling from library/postgres","id":"17"})", {}},
                         {R"({"errorDetail":{"message":"manifest for postgres:17 not found"},"error":"manifest for postgres:17 not found"})",
                          {}}});
         },
         "Failed to pull image postgres:17: manifest for postgres:17 not found", false, false},
        {"pull refused",
         [](auto& e) { e.set_pull_refusal(404, "pull access denied for postgres, repository does not exist"); },
         "Failed to pull image postgres:17: pull access denied for postgres, repository does not exist", false, false},
        {"volume", [](auto& e) { e.fail("POST", "/volumes/create", 500, "no space left on device"); },
         "Failed to create volume: no space left on device", false, false},
        {"container", [](auto& e) { e.fail("POST", "/containers/create", 500, "bad mount"); },
         "Failed to create container: bad mount", false, false},
        {"start",
         [](auto& e) {
             // The container's id is made up by the engine during the test, so the failure is set
             // with a wildcard in its place.
             e.fail("POST", "/containers/*/start", 500,
                    "Bind for 127.0.0.1:5433 failed: port is already allocated");
         },
         "Failed to start container: Bind for 127.0.0.1:5433 failed: port is already allocated", false, false},
        // A volume that was there before may hold a former instance's data: it stays.
        {"start, volume there before",
         [](auto& e) {
             e.add_volume("zentrova-vol-shop");
             e.fail("POST", "/containers/*/start", 500, "port is already allocated");
         },
         "Failed to start container: port is already allocated", true, false},
        {"container, volume unreadable",
         [](auto& e) {
             // With the lookup failing, the manager cannot know whether the volume existed before.
             // It then keeps the volume, because a leftover empty volume costs less than deleted
             // data.
             e.fail("GET", "/volumes/*", 500, "engine busy");
             e.fail("POST", "/containers/create", 500, "bad mount");
         },
         "Failed to create container: bad mount", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineFixture f;
        c.arrange(f.engine);
        EXPECT_EQ(failure_of([&] { f.manager->create_environment(request()); }), c.text);
        EXPECT_EQ(f.engine.has_volume("zentrova-vol-shop"), c.volume_left);
        EXPECT_EQ(f.engine.inspect("zentrova-shop").has_value(), c.container_left);
        // A failed creation must not stay in the manager's list, or a second attempt with the same
        // name would be turned down as a duplicate.
        EXPECT_TRUE(f.manager->environments().empty());
    }
}

// request() always fills in the engine's default version, so a different one has to be set
// afterwards.
domain::entities::CreateEnvironmentRequest with_version(std::string version) {
    auto r = request();
    r.version = std::move(version);
    return r;
}

// Covers the checks made on the request alone. They must all come before the first call to the
// engine, even before calls that only read.
TEST(EnvironmentCreation, RefusedRequestsTouchNothingOnTheEngine) {
    struct Case {
        std::string label;
        domain::entities::CreateEnvironmentRequest request;
        std::function<void(fakes::FakeDockerEngine&)> arrange;
        std::string text;
    };
    // The first name shows why names are restricted: placed in a route as it stands,
    // "/containers/zentrova-x/../../containers/victim" resolves to "/containers/victim", a
    // different container.
    const std::vector<Case> cases = {
        {"traversal name", request("x/../../containers/victim"), [](auto&) {},
         "Invalid instance name 'x/../../containers/victim'. Use letters, digits, '.', '_' or '-'."},
        {"blank name", request(""), [](auto&) {}, "Invalid instance name ''. Use letters, digits, '.', '_' or '-'."},
        {"space", request("my shop"), [](auto&) {},
         "Invalid instance name 'my shop'. Use letters, digits, '.', '_' or '-'."},
        {"port 0", request("shop", DatabaseEngine::PostgreSQL, 0), [](auto&) {},
         "Invalid port 0. Choose a port between 1 and 65535."},
        // The engine reads an empty tag as every tag of the image: gigabytes pulled for one instance.
        {"blank version", with_version(""), [](auto&) {}, "No version given. Choose a version of the engine."},
        // Both images refuse to initialise without a superuser password: the container exits at
        // once (and is restarted), while the creation waited for it and then reported it running.
        {"PostgreSQL without a password", request("shop", DatabaseEngine::PostgreSQL, 5433, ""), [](auto&) {},
         "PostgreSQL needs a password for its superuser. Enter one and try again."},
        {"MySQL without a password", request("shop", DatabaseEngine::MySQL, 5433, ""), [](auto&) {},
         "MySQL needs a password for its superuser. Enter one and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineFixture f;
        // The container that the traversal name points at; it has to exist for the check on its
        // survival to mean anything.
        f.engine.add_container(managed_container("victim", "postgresql", "running"));
        EXPECT_EQ(failure_of([&] { f.manager->create_environment(c.request); }), c.text);
        // An empty list is stricter than an unchanged engine: it also rules out lookups made with
        // an invalid name.
        EXPECT_TRUE(f.engine.requests().empty());
        EXPECT_TRUE(f.engine.inspect("victim").has_value());
    }
}

// A port another program of this computer listens on is refused before the engine is asked;
// otherwise the instance's saved connection would reach that other server.
TEST(EnvironmentCreation, APortTakenOnTheHostIsRefusedBeforeTheEngineIsAsked) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zero-initialised, so sin_port is 0 and bind lets the system choose a free port. A fixed
    // number could already be taken on the machine running the test.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // Reads back the port that the system chose; it is in network byte order, hence the ntohs
    // below.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    EngineFixture f;
    EXPECT_EQ(failure_of([&] { f.manager->create_environment(request("shop", DatabaseEngine::PostgreSQL, port)); }),
              fmt::format("Port {} is already in use on this computer. Choose a different port or stop the program "
                          "using it.", port));
    EXPECT_TRUE(f.engine.requests().empty());
    EXPECT_TRUE(f.manager->environments().empty());

    ::close(listener);
    // The same request on the same manager succeeds once the listener is closed, so the refusal
    // came from the listener and was not remembered.
    EXPECT_NO_THROW(f.manager->create_environment(request("shop", DatabaseEngine::PostgreSQL, port)));
}

// The container name is derived from the instance name, "shop" becoming "zentrova-shop", so it can
// meet a container that is in use or belongs to someone else. Only a stopped container with the
// managed label may be replaced, as the next test shows.
TEST(EnvironmentCreation, NeverRemovesARunningOrForeignContainerOfTheSameName) {
    struct Case {
        std::string label;
        Json container;
        std::string text;
    };
    // Each case breaks one condition for replacement: the first container is running, the second
    // has no label, and the third has the label with "yes" where exactly "true" is required.
    const std::vector<Case> cases = {
        {"running, made by us", managed_container("zentrova-shop", "postgresql", "running"),
         "An instance named 'shop' is already running. Use a different name or delete it first."},
        {"stopped, not ours", Json{{"Name", "zentrova-shop"}, {"Image", "postgres:16"}, {"State", "exited"}},
         "A container named 'zentrova-shop' exists and was not created by Zentrova. Use a different name."},
        {"label with another value",
         Json{{"Name", "zentrova-shop"}, {"State", "exited"}, {"Labels", {{"dev.zentrova.managed", "yes"}}}},
         "A container named 'zentrova-shop' exists and was not created by Zentrova. Use a different name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineFixture f;
        f.engine.add_container(c.container);
        EXPECT_EQ(failure_of([&] { f.manager->create_environment(request()); }), c.text);
        // Checks every request rather than only the end state, so a stop or removal that was
        // attempted and failed would be noticed too.
        for (const auto& r : f.engine.requests()) {
            EXPECT_EQ(r.route().find("/stop"), std::string::npos) << r.target;
            EXPECT_NE(r.method, "DELETE") << r.target;
        }
        // The name conflict must be found before the download, so that the user does not wait for
        // a pull that was bound to be wasted.
        EXPECT_FALSE(f.received("POST", "/images/create"));
        EXPECT_TRUE(f.engine.inspect("zentrova-shop").has_value());
    }
}

// The one case in which an existing container is removed: it carries the managed label and is not
// running.
TEST(EnvironmentCreation, AStoppedManagedLeftoverIsReplaced) {
    EngineFixture f;
    std::string old_id = f.engine.add_container(managed_container("zentrova-shop", "postgresql", "exited"));
    auto env = f.manager->create_environment(request());
    // The stop is requested although the state is already "exited"; both requests use the old
    // container's id, not its name.
    EXPECT_TRUE(f.received("POST", "/containers/" + old_id + "/stop"));
    EXPECT_TRUE(f.received("DELETE", "/containers/" + old_id));
    ASSERT_TRUE(env.container_id);
    EXPECT_NE(*env.container_id, old_id);
}

TEST(EnvironmentCreation, TrackedNameAndPortConflicts) {
    {
        EngineFixture f;
        f.manager->create_environment(request());
        // Engine and port differ from the first request, leaving the name as the only possible
        // conflict.
        EXPECT_EQ(failure_of([&] { f.manager->create_environment(request("shop", DatabaseEngine::Redis, 6390)); }),
                  "An instance named 'shop' is already running. Use a different name or delete it first.");
    }
    {
        EngineFixture f;
        // Not a managed container, and its inner port is 80: the conflict is decided by the host
        // port alone, whoever owns the container.
        Json web{{"Name", "web"}, {"State", "running"}, {"PortBindings", {{"80/tcp", {{{"HostPort", "5433"}}}}}}};
        f.engine.add_container(web);
        EXPECT_EQ(failure_of([&] { f.manager->create_environment(request()); }),
                  "Port 5433 is already in use by 'web'. Choose a different port or stop that container first.");
        // Without a name the message falls back to "another container". "web" is still present but
        // holds a different port, so it does not affect this case.
        Json anonymous{{"Name", ""}, {"State", "running"}, {"PortBindings", {{"80/tcp", {{{"HostPort", "7000"}}}}}}};
        f.engine.add_container(anonymous);
        EXPECT_EQ(failure_of([&] { f.manager->create_environment(request("b", DatabaseEngine::Redis, 7000)); }),
                  "Port 7000 is already in use by 'another container'. Choose a different port or stop that container "
                  "first.");
        // A stopped container's port is free.
        f.engine.add_container(
            Json{{"Name", "old"}, {"State", "exited"}, {"PortBindings", {{"80/tcp", {{{"HostPort", "7001"}}}}}}});
        EXPECT_NO_THROW(f.manager->create_environment(request("c", DatabaseEngine::Redis, 7001)));
    }
}

// A database that is merely slow does not fail the creation: after the last check the instance is
// reported as running. Contrast the next test, where the container has stopped or gone.
TEST(EnvironmentCreation, HealthWaitGivesUpAfterThirtyChecksAndStillSucceeds) {
    EngineFixture f;
    // With -1 the fake does not become healthy during this test, so the wait runs to its limit.
    f.engine.set_healthy_after(-1);
    Collected progress;
    auto env = f.manager->create_environment(request(), progress.sink());
    EXPECT_EQ(env.status, ContainerStatus::Running);
    // Parentheses matter here: they make thirty entries of 1000, where braces would make the two
    // entries 30 and 1000. That is 30 seconds of waiting, recorded but not slept.
    EXPECT_EQ(f.sleeps->millis, std::vector<long long>(30, 1000));
    EXPECT_EQ(progress.records.back().stage, "ready");
}

// A database server that exits at once (a newer major version over the data of an older
// instance of the same name, another engine's files in the kept volume) is started again and
// again by the restart policy; a container removed by someone else meanwhile is gone. Neither
// will become ready, and neither is an instance to report as running.
TEST(EnvironmentCreation, ADatabaseThatStopsOrVanishesWhileStartingFailsTheCreation) {
    struct Case {
        std::string label;
        // Serves as both set-up and expectation: a volume that was there before must survive the
        // failure, and one made by this creation must be gone.
        bool volume_there_before;
        std::function<void(fakes::FakeDockerEngine&)> arrange;
        std::string text;
    };
    // In the last case the 404 also answers the lookup by name before creation, where it simply
    // means that the name is free. The same answer during the health wait means that the container
    // has vanished.
    const std::vector<Case> cases = {
        {"stops, volume of a former instance", true, [](auto& e) { e.set_crash_on_start(1); },
         "Failed to start container: the database stopped with exit code 1 while starting"},
        {"stops, new volume", false, [](auto& e) { e.set_crash_on_start(3); },
         "Failed to start container: the database stopped with exit code 3 while starting"},
        {"removed by someone else", false,
         [](auto& e) { e.fail("GET", "/containers/*/json", 404, "No such container: zentrova-shop"); },
         "Failed to start container: the container was removed while the database started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineFixture f;
        if (c.volume_there_before) f.engine.add_volume("zentrova-vol-shop");
        c.arrange(f.engine);
        Collected progress;
        EXPECT_EQ(failure_of([&] { f.manager->create_environment(request(), progress.sink()); }), c.text);
        EXPECT_FALSE(f.engine.inspect("zentrova-shop").has_value());
        EXPECT_EQ(f.engine.has_volume("zentrova-vol-shop"), c.volume_there_before);
        EXPECT_TRUE(f.manager->environments().empty());
        ASSERT_FALSE(progress.records.empty());
        // The last record is still the health stage, so no "ready" was sent before the error.
        EXPECT_EQ(progress.records.back().stage, "health");
        // Thirty is the full length of the health wait; fewer sleeps show that the failure was
        // recognised early instead of timing out.
        EXPECT_LT(f.sleeps->millis.size(), 30u);
    }
}

// The limit applies to the silence between two pieces of the stream, not to the whole pull, so a
// large image on a slow line can still finish. The delays are real ones on the fake engine's side,
// unlike the manager's recorded waits.
TEST(EnvironmentCreation, ASlowPullFinishesAndAStalledOneFails) {
    infrastructure::docker::DockerTimings timings;
    timings.stream_idle_limit = std::chrono::milliseconds(400);
    {
        EngineFixture f(timings);
        std::vector<fakes::PullStep> steps;
        for (int i = 0; i < 6; ++i)
            steps.push_back({Json{{"status", "Downloading"}, {"id", "a"},
                                  {"progressDetail", {{"current", i * 10}, {"total", 100}}}}.dump(),
                             std::chrono::milliseconds(150)});
        f.engine.set_pull(steps);  // 900 ms in all, never 400 ms without a byte
        EXPECT_NO_THROW(f.manager->create_environment(request()));
    }
    {
        EngineFixture f(timings);
        // The second record comes 5000 ms after the first, far beyond the limit of 400 ms.
        f.engine.set_pull({{R"({"status":"Pulling from library/postgres","id":"17"})", {}},
                           {R"({"status":"Downloading","id":"a"})", std::chrono::milliseconds(5000)}});
        auto started = std::chrono::steady_clock::now();
        std::string text = failure_of([&] { f.manager->create_environment(request()); });
        // Only the start of the message and the words "sent nothing" are fixed; the rest may
        // change without breaking the test.
        EXPECT_EQ(text.rfind("Failed to pull image postgres:17: ", 0), 0u) << text;
        EXPECT_NE(text.find("sent nothing"), std::string::npos) << text;
        // The bound lies below the 5000 ms delay, so passing it shows that the manager gave up by
        // itself and did not wait for the late record.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
        EXPECT_TRUE(f.manager->environments().empty());
    }
}

}  // namespace
}  // namespace zentrova::tests::docker
