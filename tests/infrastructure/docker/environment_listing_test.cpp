// The listing against the fake engine: refresh by container id and by name, adoption of
// labelled containers with its edge cases, duplicates, in-flight creations and the link to
// the connection creation saved (never to a user's own connection of the same name).
#include "infrastructure/docker/docker_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace zentrova::tests::docker {
namespace {

using domain::entities::Connection;
using domain::entities::ContainerStatus;
using domain::entities::DatabaseEngine;
using domain::entities::DockerEnvironment;

// A store the tests fill directly through its vector. Lookup by id finds nothing, so a listing
// that links a connection must have found it through get_all, in the order of the vector.
class MemoryConnections : public domain::repositories::ConnectionRepository {
public:
    void save(const Connection& c) override { all.push_back(c); }
    void remove(const std::string& id) override {
        std::erase_if(all, [&](const Connection& c) { return c.id == id; });
    }
    void update(const Connection&) override {}
    std::vector<Connection> get_all() override { return all; }
    std::optional<Connection> get_by_id(const std::string&) override { return std::nullopt; }
    std::vector<Connection> all;
};

// Finds the first environment with the name, or null. The pointer leads into the given list and is
// valid only while that list lives; with a temporary list it may only be compared with null.
const DockerEnvironment* named(const std::vector<DockerEnvironment>& list, const std::string& name) {
    for (const auto& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

// Each case puts one container into an empty engine and checks what the first listing makes of it.
// Name, engine, version, port and volume are all rebuilt from the container itself, with defaults
// where it says nothing usable.
TEST(EnvironmentListing, AdoptionCases) {
    struct Case {
        std::string label;
        Json container;
        std::optional<std::string> name;  // none: not adopted
        std::string engine = "postgresql", version, volume;
        std::uint16_t port = 0;
        ContainerStatus status = ContainerStatus::Running;
    };
    // Replaces whole top-level keys in a copy of the base. A case that gives Labels therefore
    // drops the base's labels altogether, including the one with the environment id.
    auto with = [](Json base, const Json& extra) {
        for (const auto& [k, v] : extra.items()) base[k] = v;
        return base;
    };
    const Json base = managed_container("zentrova-shop", "postgresql", "running", "env-1");
    // Repeated name prefixes are stripped, so "/zentrova-zentrova-a" gives "a". An image without a
    // tag takes the engine's default version, redis 7.4. Port 70000 does not fit 16 bits and falls
    // back to 5432, while "+6000" is read as 6000. Without a name, the first eight characters of
    // the id make "recovered-abcdef01". Without a mount, the volume name is built from the
    // environment name. The managed label must be "true"; "yes" is not enough.
    const std::vector<Case> cases = {
        {"plain", with(base, {{"Image", "postgres:16"},
                              {"PortBindings", {{"5432/tcp", {{{"HostIp", "127.0.0.1"}, {"HostPort", "5433"}}}}}},
                              {"Mounts", {{{"Name", "zentrova-vol-shop"}}}}}),
         "shop", "postgresql", "16", "zentrova-vol-shop", 5433},
        {"stopped, double prefix, plus sign port",
         with(managed_container("/zentrova-zentrova-a", "postgresql", "exited"),
              {{"PortBindings", {{"5432/tcp", {{{"HostPort", "+6000"}}}}}}}),
         "a", "postgresql", "16", "zentrova-vol-a", 6000, ContainerStatus::Stopped},
        {"engine label upper case, image without colon",
         with(managed_container("zentrova-r", "Redis", "running"), {{"Image", "redis"}}), "r", "redis", "7.4",
         "zentrova-vol-r", 6379},
        {"registry port in the image", with(base, {{"Image", "localhost:5000/postgres:16"}}), "shop", "postgresql",
         "5000/postgres", "zentrova-vol-shop", 5432},
        {"empty and too large host ports",
         with(base, {{"PortBindings", {{"5432/tcp", {{{"HostPort", "70000"}}}}}}}), "shop", "postgresql", "16",
         "zentrova-vol-shop", 5432},
        {"no names", with(base, {{"Name", ""}, {"Id", "abcdef0123456789"}}), "recovered-abcdef01", "postgresql", "16",
         "zentrova-vol-recovered-abcdef01", 5432},
        {"managed yes", with(base, {{"Labels", {{"dev.zentrova.managed", "yes"}, {"dev.zentrova.engine", "postgresql"}}}}),
         std::nullopt},
        {"unknown engine", managed_container("zentrova-m", "mariadb", "running"), std::nullopt},
        {"no engine label", with(base, {{"Labels", {{"dev.zentrova.managed", "true"}}}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineFixture f;
        Json container = c.container;
        // A password is planted in the container, as otherwise the check for an empty password
        // below would prove nothing.
        container["Env"] = Json::array({"POSTGRES_PASSWORD=hunter2"});
        f.engine.add_container(container);
        auto list = f.manager->list_environments(nullptr);
        // A container that is not adopted is passed over without an error.
        if (!c.name) {
            EXPECT_TRUE(list.empty());
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        const auto& e = list[0];
        EXPECT_EQ(e.name, *c.name);
        EXPECT_EQ(domain::entities::to_string(e.engine), c.engine);
        EXPECT_EQ(e.version, c.version);
        EXPECT_EQ(e.host_port, c.port);
        EXPECT_EQ(e.volume_name, c.volume);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.password, "");  // Env is never read: passwords stay in the keyring
        EXPECT_TRUE(e.container_id.has_value());
        // The id comes from the container's label where there is one, so the environment keeps its
        // identity; without the label a new UUID is made.
        EXPECT_TRUE(e.id == "env-1" || domain::entities::is_uuid_v4(e.id)) << e.id;
    }
}

// Covers the two ways a tracked environment can lose its container outside the program: gone for
// good, or replaced by another under the same name.
TEST(EnvironmentListing, RefreshesTrackedEnvironmentsAndKeepsWhatIsUnderWay) {
    EngineFixture f;
    auto created = f.manager->create_environment(request("shop"));
    auto second = f.manager->create_environment(request("cache", DatabaseEngine::Redis, 6390));
    // Removed outside the program: running turns stopped without container.
    f.engine.remove_container("zentrova-cache");
    // Recreated outside under the expected name: matched by name, takes the new id.
    f.engine.remove_container("zentrova-shop");
    // Carries the id of the tracked environment in its label and a new container id, so the old
    // container id no longer finds it.
    std::string new_id = f.engine.add_container(managed_container("zentrova-shop", "postgresql", "exited", created.id));
    auto list = f.manager->list_environments(nullptr);
    // Still two: the recreated container refreshes its old record and is not adopted as a third
    // environment.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "shop");
    EXPECT_EQ(list[0].container_id, new_id);
    EXPECT_EQ(list[0].status, ContainerStatus::Stopped);
    EXPECT_EQ(list[1].name, "cache");
    EXPECT_EQ(list[1].status, ContainerStatus::Stopped);
    // The stale id must go, or later operations would address a container that does not exist.
    EXPECT_FALSE(list[1].container_id.has_value());
    // What the listing returns is also what it stores, in the same order.
    EXPECT_EQ(f.manager->environments(), list);
    // Tracked containers come from the list alone: the only inspection was none.
    for (const auto& r : f.engine.requests()) EXPECT_NE(r.route(), "/containers/" + new_id + "/json");
    (void)second;
}

TEST(EnvironmentListing, ACreationUnderWayIsKept) {
    EngineFixture f;
    // The pause holds the creation in its pull long enough for the listing to run in between. No
    // container exists yet at that stage.
    f.engine.set_pull({{R"({"status":"Downloading","id":"a"})", std::chrono::milliseconds(400)}});
    std::thread creation([&] { f.manager->create_environment(request()); });
    while (!f.received("POST", "/images/create")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto list = f.manager->list_environments(nullptr);
    creation.join();
    // A missing container normally turns a record into a stopped one. A creation in flight is
    // exempt and keeps its Pulling status.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "shop");
    EXPECT_EQ(list[0].status, ContainerStatus::Pulling);
    auto after = f.manager->environments();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].status, ContainerStatus::Running);  // creation's last write wins
}

TEST(EnvironmentListing, EngineDownFailsAndKeepsTheTrackedList) {
    EngineFixture f;
    f.manager->create_environment(request());
    // Compared as a whole afterwards, so a changed status or a cleared container id would be
    // noticed as well as a lost record.
    auto before = f.manager->environments();
    f.engine.go_down();
    try {
        f.manager->list_environments(nullptr);
        // Reached only if the listing returns normally. An unreachable engine must not look like
        // one without containers, which would mark the running environments as stopped.
        FAIL();
    } catch (const infrastructure::docker::DockerError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Failed to list containers: ", 0), 0u) << error.what();
    }
    EXPECT_EQ(f.manager->environments(), before);
}

TEST(EnvironmentListing, DuplicatesAndInspectionFailures) {
    EngineFixture f;
    // Two containers claim the same environment id, as a copied container might. The first one
    // adopted keeps it.
    f.engine.add_container(managed_container("zentrova-a", "postgresql", "running", "same-id"));
    f.engine.add_container(managed_container("zentrova-b", "postgresql", "running", "same-id"));
    std::string broken = f.engine.add_container(managed_container("zentrova-c", "postgresql", "running"));
    // The final argument limits the failure to one request, so the second listing can inspect the
    // container.
    f.engine.fail("GET", "/containers/" + broken + "/json", 500, "inspect failed", 1);
    // One container that cannot be inspected must not fail the whole listing; it is left out, and
    // since it is not tracked, the next listing tries to adopt it again.
    auto list = f.manager->list_environments(nullptr);
    ASSERT_EQ(list.size(), 1u);  // b carries a's id: discarded; c could not be inspected
    EXPECT_EQ(list[0].name, "a");
    list = f.manager->list_environments(nullptr);  // c is tried again
    EXPECT_NE(named(list, "c"), nullptr);
}

// Two records are duplicates when they share a container id. C repeats A's "c1" and is dropped,
// while B and E both stay: having no container is not a shared one. The order of the rest is kept.
TEST(EnvironmentListing, RemoveDuplicatesKeepsTheFirstOfEachContainer) {
    auto env = [](std::string name, std::optional<std::string> container) {
        DockerEnvironment e;
        e.id = name;
        e.name = name;
        e.container_id = std::move(container);
        return e;
    };
    auto kept = infrastructure::docker::DockerManager::remove_duplicates(
        {env("A", "c1"), env("B", std::nullopt), env("C", "c1"), env("D", "c2"), env("E", std::nullopt)});
    std::vector<std::string> names;
    for (const auto& e : kept) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "D", "E"}));
}

// A connection is linked only if its name, driver, host and port all fit the environment. The name
// alone is not enough, because users may name their own connections the same way.
TEST(EnvironmentListing, LinksOnlyTheConnectionCreationSaved) {
    EngineFixture f;
    f.engine.add_container(
        with_port(managed_container("zentrova-shop", "postgresql", "running", "e-shop"), "5433"));
    f.engine.add_container(with_port(managed_container("zentrova-my", "mysql", "running", "e-my"), "3306"));
    MemoryConnections store;
    // Each connection made here gets its own id, which is what tells two otherwise equal ones
    // apart below.
    auto make = [](std::string name, domain::entities::DatabaseDriver driver, std::string host, std::uint16_t port) {
        domain::entities::ConnectionConfig config;
        config.name = std::move(name);
        config.driver = driver;
        config.host = std::move(host);
        config.port = port;
        return Connection::create(config);
    };
    using domain::entities::DatabaseDriver;
    // The decoys for "shop" each differ from the right connection in one respect: the host, the
    // driver, or the port (5432 against 5433).
    Connection users_own = make("Docker: shop", DatabaseDriver::PostgreSQL, "db.example.internal", 5433);
    Connection wrong_driver = make("Docker: shop", DatabaseDriver::Redis, "127.0.0.1", 5433);
    Connection wrong_port = make("Docker: shop", DatabaseDriver::PostgreSQL, "127.0.0.1", 5432);
    // Name, host and port all fit the MySQL environment, so only the missing driver can prevent
    // the link.
    Connection mysql_lookalike = make("Docker: my", DatabaseDriver::PostgreSQL, "127.0.0.1", 3306);
    store.all = {users_own, wrong_driver, wrong_port, mysql_lookalike};
    auto list = f.manager->list_environments(&store);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].connection_id.has_value());
    EXPECT_FALSE(list[1].connection_id.has_value());  // MySQL has no driver: never linked

    Connection ours = make("Docker: shop", DatabaseDriver::PostgreSQL, "127.0.0.1", 5433);
    // Equal to the one before it in everything but the id. The first match in the store's order
    // wins.
    Connection later_copy = make("Docker: shop", DatabaseDriver::PostgreSQL, "127.0.0.1", 5433);
    store.all.push_back(ours);
    store.all.push_back(later_copy);
    // Both environments are tracked by now, so this also shows that a link is still looked for
    // after adoption.
    list = f.manager->list_environments(&store);
    EXPECT_EQ(named(list, "shop")->connection_id, ours.id);
    // The link has to reach the tracked record too, not just the returned list, because deletion
    // reads it from there.
    EXPECT_EQ(f.manager->get_environment("e-shop")->connection_id, ours.id);
}

// A listing works on a copy of the tracked list while it inspects the containers to adopt;
// an environment deleted or a creation that ended meanwhile must not be undone by that copy.
TEST(EnvironmentListing, WhatEndsDuringAListingIsNotUndone) {
    // Stops a listing halfway, runs the given work, then lets the listing finish. The extra
    // container has to be inspected for adoption, and the engine holds that request; once it has
    // arrived, the listing has already taken its copy.
    auto list_while = [](EngineFixture& f, const std::function<void()>& meanwhile) {
        std::string other = f.engine.add_container(managed_container("zentrova-other", "redis", "running", "env-other"));
        // Set before the thread starts, or the inspection could slip through and the listing end
        // too early.
        f.engine.hold("GET", "/containers/" + other + "/json");
        std::vector<DockerEnvironment> list;
        std::thread listing([&] { list = f.manager->list_environments(nullptr); });
        while (!f.received("GET", "/containers/" + other + "/json"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        meanwhile();
        // Must come before the join, which would otherwise wait for a listing that is itself
        // waiting for the held answer. The list is read only after the join, so the two threads do
        // not share it.
        f.engine.release_held();
        listing.join();
        return list;
    };
    {
        EngineFixture f;
        auto env = f.manager->create_environment(request("shop"));
        // The listing's copy still contains "shop" when the deletion removes it. Writing that copy
        // back unchanged would bring the environment back.
        auto list = list_while(f, [&] { f.manager->delete_environment(env.id, true, nullptr); });
        EXPECT_EQ(named(list, "shop"), nullptr);
        EXPECT_NE(named(list, "other"), nullptr);
        EXPECT_EQ(f.manager->environments(), list);
        // A later listing does not find it again either, as its container is gone from the engine.
        EXPECT_EQ(named(f.manager->list_environments(nullptr), "shop"), nullptr);
    }
    {
        EngineFixture f;
        // The first line shows that the pull has begun; the error comes 300 ms later, which leaves
        // time for the listing to copy the record while it is still being created.
        f.engine.set_pull({{R"({"status":"Downloading","id":"a"})", std::chrono::milliseconds(0)},
                           {R"({"error":"pull access denied"})", std::chrono::milliseconds(300)}});
        // The exception has to be caught inside the thread: one that escapes a thread function
        // ends the whole process.
        std::thread creation([&] { EXPECT_THROW(f.manager->create_environment(request("shop")), std::exception); });
        while (!f.received("POST", "/images/create")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Joining here makes sure the creation has failed and its record is gone before the
        // listing goes on with its older copy.
        auto list = list_while(f, [&] { creation.join(); });
        EXPECT_EQ(named(list, "shop"), nullptr);
        EXPECT_EQ(f.manager->environments(), list);
        // The name is free again: no record left claims it is being created.
        f.engine.set_pull({});
        // A leftover record would still occupy the name and make this second creation fail.
        EXPECT_NO_THROW(f.manager->create_environment(request("shop")));
    }
    {
        EngineFixture f;
        // This pull succeeds, so the creation runs to its end while the listing is held. The
        // listing's copy still shows it as pulling.
        f.engine.set_pull({{R"({"status":"Downloading","id":"a"})", std::chrono::milliseconds(300)}});
        // Written by the creation thread and read only after its join inside the helper.
        DockerEnvironment created;
        std::thread creation([&] { created = f.manager->create_environment(request("shop")); });
        while (!f.received("POST", "/images/create")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto list = list_while(f, [&] { creation.join(); });
        const DockerEnvironment* shop = named(list, "shop");
        ASSERT_NE(shop, nullptr);
        EXPECT_EQ(shop->status, ContainerStatus::Running);
        // The copy was made before there was a container, so this id can only come from the record
        // the creation finished.
        EXPECT_EQ(shop->container_id, created.container_id);
        EXPECT_EQ(f.manager->environments(), list);
        // The tracked list must hold the finished record as well; an old copy written over it
        // would lose the container id.
        EXPECT_EQ(f.manager->get_container_id(created.id), *created.container_id);
    }
    {
        // Begun and finished while the listing waited: never in its copy, nor in flight at its end.
        EngineFixture f;
        DockerEnvironment created;
        // No second thread is needed for the creation: it starts and ends inside the helper while
        // the listing waits. The listing can learn of it only by looking at the tracked list again
        // before it stores its result.
        auto list = list_while(f, [&] { created = f.manager->create_environment(request("shop")); });
        const DockerEnvironment* shop = named(list, "shop");
        ASSERT_NE(shop, nullptr);
        EXPECT_EQ(shop->status, ContainerStatus::Running);
        EXPECT_EQ(f.manager->environments(), list);
        EXPECT_EQ(f.manager->get_container_id(created.id), *created.container_id);
    }
}

}  // namespace
}  // namespace zentrova::tests::docker
