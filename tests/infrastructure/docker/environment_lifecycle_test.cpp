// The lifecycle and inspection operations against the fake engine: the engine check and
// rediscovery, images, start/stop/restart, deletion in its truthful order, logs and stats.
#include "infrastructure/docker/docker_test_support.hpp"
#include "infrastructure/docker/log_frames.hpp"

#include <gtest/gtest.h>

namespace zentrova::tests::docker {
namespace {

using domain::entities::Connection;
using domain::entities::ContainerStatus;
using domain::entities::DatabaseEngine;
using infrastructure::docker::DockerError;

// Turns an expected exception into a plain string, so one EXPECT_EQ checks both that the work
// threw and what it said. Work that ends normally gives "no failure", which matches none of the
// expected messages. An exception that is not a DockerError passes through and fails the calling
// test.
std::string failure_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const DockerError& error) {
        return error.what();
    }
    return "no failure";
}

// Records which connection ids a deletion asked to remove. The deletion tests never save a
// connection first, so they look at the recorded ids and not at what is left in the store.
class CountingConnections : public domain::repositories::ConnectionRepository {
public:
    void save(const Connection& c) override { all.push_back(c); }
    void remove(const std::string& id) override {
        // Noted before the erase and whether or not the id is stored, so a request to remove an
        // unknown connection is still seen.
        removed.push_back(id);
        std::erase_if(all, [&](const Connection& c) { return c.id == id; });
    }
    void update(const Connection&) override {}
    std::vector<Connection> get_all() override { return all; }
    std::optional<Connection> get_by_id(const std::string&) override { return std::nullopt; }
    std::vector<Connection> all;
    std::vector<std::string> removed;
};

TEST(EngineCheck, AFailedPingDropsTheClientAndTheNextCallDiscoversAgain) {
    EngineFixture f;
    EXPECT_EQ(f.manager->check_available(), (domain::entities::DockerStatus{true, std::nullopt}));
    f.engine.go_down();  // the socket file stays, nobody answers
    // A dead engine is reported through the returned status: the call must not throw, and the
    // reason stands in the error field.
    auto status = f.manager->check_available();
    EXPECT_FALSE(status.available);
    ASSERT_TRUE(status.error);
    // rfind with position 0 matches only at the start, so this is a prefix check. The address that
    // follows differs with the fixture's socket and is left open; the whole text is printed on
    // failure.
    EXPECT_EQ(status.error->rfind("Docker is not running: cannot reach the container engine at ", 0), 0u) << *status.error;
    f.engine.come_up();
    // The same manager has to recover without being rebuilt.
    EXPECT_TRUE(f.manager->check_available().available);
}

// Counts how often the discovery callback runs. A working client is reused, and a failed ping
// costs exactly one more discovery once the engine is back.
TEST(EngineCheck, TheClientIsCachedUntilAPingFails) {
    // Declaration order matters: the directory outlives the engine whose socket lies in it, and
    // the engine outlives the manager whose discovery callback holds a reference to it.
    tests::support::TempDir dir;
    fakes::FakeDockerEngine engine(dir.path() / "docker.sock");
    // The callback captures this pointer by value, so the test and the callback count on the same
    // atomic wherever the options end up.
    auto discoveries = std::make_shared<std::atomic<int>>(0);
    infrastructure::docker::DockerManagerOptions options;
    options.discovery = [&engine, discoveries] {
        ++*discoveries;
        infrastructure::docker::DiscoveryInputs inputs;
        inputs.docker_host = engine.docker_host();
        return inputs;
    };
    infrastructure::docker::DockerManager manager(options);
    EXPECT_TRUE(manager.check_available().available);
    EXPECT_TRUE(manager.list_images().empty());
    // Two operations of different kinds have run by now, yet they share the client found by the
    // first.
    EXPECT_EQ(discoveries->load(), 1);
    engine.control("POST", "/_fake/down", Json());
    EXPECT_FALSE(manager.check_available().available);
    engine.control("POST", "/_fake/up", Json());
    EXPECT_TRUE(manager.check_available().available);
    // One discovery for the first client and one for its replacement. The failing check and the
    // recovered one together add a single discovery, not one each.
    EXPECT_EQ(discoveries->load(), 2);
}

// Each tag of a known database image becomes its own row, with the id and size of its image
// repeated. Rows go by engine name ascending, then by tag descending as text: "latest" comes
// before "17" because letters sort after digits, and "17" before "16".
TEST(Images, EngineImagesSortedByEngineThenTagDescending) {
    EngineFixture f;
    // Sizes arrive in bytes and are shown in units of 1048576: this one gives 1, the mysql record
    // with 524288 gives 0.5.
    f.engine.add_image_record(Json{{"Id", "sha256:pg"}, {"RepoTags", {"postgres:16", "postgres:latest"}}, {"Size", 1048576}, {"Created", 5}});
    f.engine.add_image_record(Json{{"Id", "sha256:pg17"}, {"RepoTags", {"postgres:17"}}, {"Size", 3 * 1048576}, {"Created", 6}});
    f.engine.add_image_record(Json{{"Id", "sha256:my"}, {"RepoTags", {"mysql:8.0", "mysql:8.4"}}, {"Size", 524288}, {"Created", 7}});
    f.engine.add_image_record(Json{{"Id", "sha256:r"}, {"RepoTags", {"redis:7.4"}}, {"Size", 0}, {"Created", 8}});
    f.engine.add_image_record(Json{{"Id", "sha256:x"}, {"RepoTags", {"postgres-exporter:1", "mongo:8.0", "<none>:<none>"}}, {"Size", 1}, {"Created", 9}});
    // An untagged image can carry null in place of a tag array, which has to be skipped without an
    // error.
    f.engine.add_image_record(Json{{"Id", "sha256:dangling"}, {"RepoTags", nullptr}, {"Size", 1}, {"Created", 9}});
    auto images = f.manager->list_images();
    std::vector<std::string> seen;
    for (const auto& i : images) seen.push_back(fmt::format("{} {} {} {}", domain::entities::to_string(i.engine), i.tag, i.id, i.size_mb));
    EXPECT_EQ(seen, (std::vector<std::string>{"mysql 8.4 sha256:my 0.5", "mysql 8.0 sha256:my 0.5",
                                              "postgresql latest sha256:pg 1", "postgresql 17 sha256:pg17 3",
                                              "postgresql 16 sha256:pg 1", "redis 7.4 sha256:r 0"}));
    EXPECT_EQ(images[0].created, 7);
    // The filters parameter is an empty JSON object, percent-encoded, so the engine returns its
    // images unfiltered and the selection happens in the manager.
    EXPECT_EQ(f.engine.requests().back().target, "/v1.47/images/json?all=false&filters=%7B%7D&digests=false");
    f.engine.fail("GET", "/images/json", 500, "boom");
    // The engine's own message is kept behind a prefix that names the operation. Unlike the engine
    // check, a failed listing throws.
    EXPECT_EQ(failure_of([&] { f.manager->list_images(); }), "Failed to list images: boom");
}

TEST(Lifecycle, StartStopRestartSetTheStatusOnlyOnSuccess) {
    EngineFixture f;
    auto env = f.manager->create_environment(request());
    // Creation has succeeded here, so the container id is set and may be dereferenced.
    const std::string id = *env.container_id;
    f.manager->stop_environment(env.id);
    EXPECT_EQ(f.manager->get_environment(env.id)->status, ContainerStatus::Stopped);
    // t is the number of seconds the engine lets the container shut down before killing it. Stop
    // and restart allow 10, while deletion allows 5.
    EXPECT_EQ(f.engine.requests().back().target, "/v1.47/containers/" + id + "/stop?t=10");
    f.manager->start_environment(env.id);
    EXPECT_EQ(f.manager->get_environment(env.id)->status, ContainerStatus::Running);
    f.manager->restart_environment(env.id);
    EXPECT_EQ(f.engine.requests().back().target, "/v1.47/containers/" + id + "/restart?t=10");

    // The environment is running at this point, so a status written before the engine's answer
    // would show up as Stopped in the check below.
    f.engine.fail("POST", "/containers/*/stop", 500, "cannot stop");
    EXPECT_EQ(failure_of([&] { f.manager->stop_environment(env.id); }), "Failed to stop container: cannot stop");
    EXPECT_EQ(f.manager->get_environment(env.id)->status, ContainerStatus::Running);
    // An id that is not tracked is an error that quotes the id, not a silent no-op.
    EXPECT_EQ(failure_of([&] { f.manager->start_environment("nope"); }), "No container found for environment 'nope'");
}

TEST(Deletion, RemovesContainerVolumeAndConnectionThenForgets) {
    EngineFixture f;
    auto env = f.manager->create_environment(request());
    // Creation here leaves the environment without a connection, so the link is set by hand;
    // deletion takes the id to remove from it.
    f.manager->set_connection_id(env.id, "conn-1");
    CountingConnections store;
    // The flag asks for the volume to be removed as well, and the store is where the linked
    // connection is deleted.
    f.manager->delete_environment(env.id, true, &store);
    EXPECT_FALSE(f.engine.inspect("zentrova-shop"));
    EXPECT_FALSE(f.engine.has_volume("zentrova-vol-shop"));
    EXPECT_EQ(store.removed, (std::vector<std::string>{"conn-1"}));
    EXPECT_TRUE(f.manager->environments().empty());
    auto requests = f.engine.requests();
    // Stops the test before the subtractions below, which would wrap round to a huge index on a
    // shorter list.
    ASSERT_GE(requests.size(), 3u);
    // The last three requests fix the order: stop, remove the container, remove the volume. The
    // volume has to come last because the engine refuses to remove one that a container still
    // uses.
    EXPECT_EQ(requests[requests.size() - 3].target, "/v1.47/containers/" + *env.container_id + "/stop?t=5");
    // v=false keeps the container's removal from taking anonymous volumes along; the named volume
    // has its own request. force=true removes the container even if the stop did not end it.
    EXPECT_EQ(requests[requests.size() - 2].target, "/v1.47/containers/" + *env.container_id + "?v=false&force=true&link=false");
    EXPECT_EQ(requests.back().target, "/v1.47/volumes/zentrova-vol-shop?force=true");
}

// Whichever engine step fails, the error reaches the caller while the tracked record and the
// connection stay, so the deletion can be tried again.
TEST(Deletion, FailuresKeepTheEnvironmentAndItsConnection) {
    struct Case {
        std::string label;
        // Applied after the environment exists, so that creation succeeds and only the deletion
        // meets the failure.
        std::function<void(fakes::FakeDockerEngine&)> arrange;
        // True just for the volume case, since without it no volume removal is attempted and its
        // failure could not appear.
        bool remove_volume;
        std::string prefix;
    };
    // With the engine down the stop cannot succeed either, yet the expected text is that of the
    // removal. In the volume case the container is already gone when the error comes, and the
    // environment is still kept.
    const std::vector<Case> cases = {
        {"engine down", [](auto& e) { e.go_down(); }, false, "Failed to remove container: cannot reach the container engine"},
        {"removal refused", [](auto& e) { e.fail("DELETE", "/containers/*", 500, "device busy"); }, false,
         "Failed to remove container: device busy"},
        {"volume in use", [](auto& e) { e.fail("DELETE", "/volumes/*", 409, "remove zentrova-vol-shop: volume is in use - [x]"); },
         true, "Failed to remove volume: remove zentrova-vol-shop: volume is in use - [x]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh engine and manager for each case, so that no failure rule or "shop" environment
        // carries over to the next.
        EngineFixture f;
        auto env = f.manager->create_environment(request());
        f.manager->set_connection_id(env.id, "conn-1");
        c.arrange(f.engine);
        CountingConnections store;
        std::string text = failure_of([&] { f.manager->delete_environment(env.id, c.remove_volume, &store); });
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        // The connection goes only after the engine steps have succeeded; otherwise the user would
        // lose it while the environment lives on.
        EXPECT_TRUE(store.removed.empty());
        EXPECT_TRUE(f.manager->get_environment(env.id).has_value());
    }
}

TEST(Deletion, GoneContainersAndVolumesCountAsRemoved) {
    EngineFixture f;
    auto env = f.manager->create_environment(request());
    // Taken away behind the manager's back: the tracked record still holds the id of a container
    // that no longer exists.
    f.engine.remove_container("zentrova-shop");
    f.engine.clear_requests();
    CountingConnections store;
    f.manager->delete_environment(env.id, false, &store);
    EXPECT_TRUE(f.manager->environments().empty());
    EXPECT_TRUE(f.engine.has_volume("zentrova-vol-shop"));  // not asked to remove it

    auto second = f.manager->create_environment(request("b", DatabaseEngine::Redis, 6390));
    f.engine.remove_container("zentrova-b");
    f.manager->delete_environment(second.id, true, &store);
    f.engine.add_volume("zentrova-vol-b");
    // The record is looked up first: a volume with the matching name exists again, but a forgotten
    // environment cannot be deleted twice.
    EXPECT_EQ(failure_of([&] { f.manager->delete_environment(second.id, true, &store); }), "Environment '" + second.id + "' not found");
}

// Without a container id, deletion can only go by the expected name, and a name proves nothing
// about who made the container. Only one carrying the program's labels may be removed.
TEST(Deletion, ByNameOnlyAContainerTheProgramMade) {
    EngineFixture f;
    // Tracked without a container id: the listing found it stopped and gone, then someone
    // else made a container of the same name.
    auto env = f.manager->create_environment(request());
    f.engine.remove_container("zentrova-shop");
    f.manager->list_environments(nullptr);
    // The listing clears the container id when a running environment has no container, so the
    // status is put back to Running to reach that path.
    f.manager->set_env_status(env.id, ContainerStatus::Running);
    f.manager->list_environments(nullptr);  // running without container: stopped, no id
    ASSERT_FALSE(f.manager->get_environment(env.id)->container_id);
    // Same name but no labels, so it must count as someone else's.
    std::string foreign = f.engine.add_container(Json{{"Name", "zentrova-shop"}, {"State", "running"}});
    f.manager->delete_environment(env.id, false, nullptr);
    EXPECT_TRUE(f.engine.inspect(foreign).has_value());
    // Survival alone would not be enough, as a stop would also leave the container in place. No
    // request may address it by its id at all.
    for (const auto& r : f.engine.requests()) {
        EXPECT_EQ(r.route().find(foreign), std::string::npos) << r.target;
    }

    // The counterpart on a separate engine: the same loss of the container id, but the new
    // container is labelled as the program's own and is therefore removed.
    EngineFixture g;
    auto mine = g.manager->create_environment(request());
    g.engine.remove_container("zentrova-shop");
    g.manager->set_env_status(mine.id, ContainerStatus::Running);
    g.manager->list_environments(nullptr);
    std::string ours = g.engine.add_container(managed_container("zentrova-shop", "postgresql", "running"));
    g.manager->delete_environment(mine.id, false, nullptr);
    EXPECT_FALSE(g.engine.inspect(ours).has_value());
}

TEST(Logs, FramesSplitAcrossChunksBecomeTrimmedEntries) {
    EngineFixture f;
    auto env = f.manager->create_environment(request());
    // Entries from stdout (1) and stderr (2) are merged in the order of arrival. Each payload
    // loses its surrounding whitespace, a blank line stays as an empty entry, and the invalid byte
    // 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD.
    f.engine.set_logs("zentrova-shop",
                      {{1, "database system is ready\n"}, {2, "  warning: x  \n"}, {1, "\n"}, {1, "bad \xff byte"}},
                      3);
    EXPECT_EQ(f.manager->get_logs(env.id, 100),
              (std::vector<std::string>{"database system is ready", "warning: x", "", "bad \xEF\xBF\xBD byte"}));
    EXPECT_EQ(f.engine.requests().back().target, "/v1.47/containers/" + *env.container_id +
                                                      "/logs?follow=false&stdout=true&stderr=true&since=0&timestamps=false&tail=100");
    // A limit of 1 gives the newest entry, not the first one.
    EXPECT_EQ(f.manager->get_logs(env.id, 1), (std::vector<std::string>{"bad \xEF\xBF\xBD byte"}));

    // The stream breaks off after two entries. The call returns those and does not throw.
    f.engine.set_logs("zentrova-shop", {{1, "one"}, {1, "two"}, {1, "three"}, {1, "four"}}, 2, true);
    auto partial = f.manager->get_logs(env.id, 100);
    EXPECT_EQ(partial, (std::vector<std::string>{"one", "two"}));  // what arrived before the break

    f.engine.remove_container("zentrova-shop");
    // A container that is gone has no logs: the result is empty, not an error.
    EXPECT_TRUE(f.manager->get_logs(env.id, 100).empty());
}

// Feeds the same stream in two pieces, cut at every possible place, since the network may split a
// header or a payload anywhere. The reader has to keep the unfinished part between calls.
TEST(Logs, ReaderHandlesEveryPieceBoundary) {
    std::string stream;
    for (std::string payload : {"alpha\n", "", "beta"}) {
        // A frame header has 8 bytes: the stream type first, the payload length as a big-endian
        // number in the last four. Setting only the last byte is enough for payloads this short.
        std::string header(8, '\0');
        header[0] = 1;
        header[7] = static_cast<char>(payload.size());
        stream += header + payload;
    }
    // The frames take 14, 8 and 12 bytes, so the cut runs from 1 to 33. At 3 it splits the first
    // header, at 10 the word "alpha", and at 14 it falls exactly between two frames.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        // A new reader for each cut, so nothing left over from the last round can hide a mistake.
        infrastructure::docker::LogFrameReader reader;
        std::vector<std::string> entries;
        reader.feed(std::string_view(stream).substr(0, cut), entries);
        reader.feed(std::string_view(stream).substr(cut), entries);
        EXPECT_EQ(entries, (std::vector<std::string>{"alpha", "", "beta"})) << cut;
    }
}

TEST(Stats, DeltasAndFallbacks) {
    EngineFixture f;
    auto env = f.manager->create_environment(request());
    auto stats = f.manager->get_stats(env.id);  // the fake's default sample
    EXPECT_DOUBLE_EQ(stats.cpu_percent, 40.0);  // 1e8 / 1e9 * 4 * 100
    EXPECT_DOUBLE_EQ(stats.memory_usage_mb, 50.0);
    EXPECT_DOUBLE_EQ(stats.memory_limit_mb, 2048.0);
    EXPECT_EQ(f.engine.requests().back().target,
              "/v1.47/containers/" + *env.container_id + "/stats?stream=false&one-shot=true");

    // The container used 100 of the 500 units the system spent between the samples: 100 / 500 * 1
    // * 100 = 20. The memory section is missing too and counts as 0.
    f.engine.set_stats("zentrova-shop", Json{{"cpu_stats", {{"cpu_usage", {{"total_usage", 300}}}, {"system_cpu_usage", 1000}}},
                                             {"precpu_stats", {{"cpu_usage", {{"total_usage", 200}}}, {"system_cpu_usage", 500}}}});
    stats = f.manager->get_stats(env.id);  // online_cpus absent: 1
    EXPECT_DOUBLE_EQ(stats.cpu_percent, 20.0);
    EXPECT_DOUBLE_EQ(stats.memory_usage_mb, 0.0);

    // The system counter did not move between the samples, so the divisor is 0; the result has to
    // be 0, not infinity.
    f.engine.set_stats("zentrova-shop", Json{{"cpu_stats", {{"cpu_usage", {{"total_usage", 300}}}, {"system_cpu_usage", 500}}},
                                             {"precpu_stats", {{"cpu_usage", {{"total_usage", 200}}}, {"system_cpu_usage", 500}}}});
    EXPECT_DOUBLE_EQ(f.manager->get_stats(env.id).cpu_percent, 0.0);

    f.engine.fail("GET", "/containers/*/stats", 500, "boom");
    // Unlike the image listing, a failed stats call gives a zeroed result and does not throw.
    EXPECT_EQ(f.manager->get_stats(env.id), (domain::entities::ContainerStats{}));
}

}  // namespace
}  // namespace zentrova::tests::docker
