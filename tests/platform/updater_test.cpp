// The updater against a loopback release endpoint and download host (tests/fakes), with
// updates signed by a key made for the test; and the analytics sender against the same fake.
#include "fakes/http_fake_server.hpp"
#include "platform/permissions.hpp"
#include "platform/plugin_host.hpp"
#include "platform/plugins/analytics_plugin.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/plugins/updater_plugin.hpp"
#include "support/minisign_signer.hpp"
#include "support/serve_process.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace zentrova::tests {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using platform::Json;
using platform::plugins::Updater;
using platform::plugins::UpdaterSettings;
using platform::plugins::UpdateRelease;

// Binary mode keeps the bytes exact for comparison with the build. A file that cannot be opened
// gives an empty string, not an error, so a missing file shows up as a content mismatch.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Stores events in arrival order. The mutex lets emit run on a different thread from the test
// body, and events() hands out a copy so the caller can loop over it without holding the lock.
class RecordingSink : public platform::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

// Gives each test its own directory, server and signing key, with an old executable in place and a
// new build ready to serve. The usual path is publish, then found_release, then install, then
// expect_progress on the events and a look at the file on disk.
class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        // canonical resolves symlinks but needs an existing path, so it is applied to the
        // temporary root alone and the parts not yet created are appended afterwards.
        target_ = fs::canonical(temp_.path()) / "bin" / "zentrova";
        fs::create_directories(target_.parent_path());
        // The unnamed stream closes at the end of this statement, so the content is on file before
        // the mode is set. The install test expects 0755 again after the replacement.
        std::ofstream(target_, std::ios::binary) << "old build";
        fs::permissions(target_, fs::perms(0755));
        new_build_ = std::string(200 * 1024, '\0');
        // Gives neighbouring bytes different values, so pieces that are lost or joined wrongly
        // change the content. Index 1 gives 7919 >> 3 = 989, stored as 221; index 2 gives 1979,
        // stored as 187. The pattern repeats after 2048 bytes.
        for (std::size_t i = 0; i < new_build_.size(); ++i) new_build_[i] = static_cast<char>((i * 7919) >> 3);
    }

    // The baseline is a running version 0.0.77 on linux-x86_64. Tests take a copy and change one
    // field, so a different outcome can be traced to that field. The target path is captured by
    // value, so the callable does not refer back to the fixture.
    UpdaterSettings settings() const {
        return UpdaterSettings{{server_.url("/updates/latest.json")}, signer_.public_key_config(), "0.0.77",
                               "linux-x86_64", [target = target_] { return target; }};
    }

    // Lists two platforms so that a check has to pick by platform name. Taking the darwin entry
    // would give the URL /download/other and the signature x, which the tests would notice.
    Json manifest(const std::string& version, const std::string& signature) const {
        return {{"version", version},
                {"notes", "Faster grids"},
                {"pub_date", "2025-03-01T12:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", server_.url("/download/zentrova")}, {"signature", signature}}},
                  {"darwin-aarch64", {{"url", server_.url("/download/other")}, {"signature", "x"}}}}}};
    }

    // Loops call this repeatedly and rely on a new route replacing the old one at the same path.
    // The body served is new_build_ whatever the signature says, so a bad-signature case differs
    // from a good one in the manifest only.
    void publish(const std::string& version, const std::string& signature, bool announce_length = true) {
        server_.route("/updates/latest.json", FakeResponse{200, "application/json", manifest(version, signature).dump()});
        server_.route("/download/zentrova", FakeResponse{200, "application/octet-stream", new_build_, announce_length});
    }

    UpdateRelease found_release() const {
        auto release = Updater(settings()).check();
        // ASSERT_TRUE would not compile here, since it returns void from a function that has a
        // result. The check is therefore recorded and an empty release stands in when none was
        // found.
        EXPECT_TRUE(release);
        return release.value_or(UpdateRelease{});
    }

    // The list lives outside the try block, so events sent before a failure are still returned and
    // can be checked. With no failure pointer an exception fails the test; with one, its text is
    // handed over, and the string stays untouched when the install succeeds.
    std::vector<Json> install(const UpdateRelease& release, std::string* failure = nullptr) const {
        std::vector<Json> events;
        try {
            Updater(settings()).download_and_install(release, [&](const Json& event) { events.push_back(event); });
        } catch (const std::exception& error) {
            if (!failure) ADD_FAILURE() << error.what();
            else *failure = error.what();
        }
        return events;
    }

    // Started, then Progress for every piece (adding up to the download), then Finished.
    void expect_progress(const std::vector<Json>& events, const Json& announced) const {
        // Three is the least a download can produce: Started, one Progress, Finished. The
        // assertion also guards front() and back() on an empty list; it leaves this helper only,
        // and the calling test carries on.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", announced}}}}));
        EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
        std::size_t received = 0;
        // Skips the first and last events, so five events are read at indexes 1 to 3. Writing i +
        // 1 < size avoids subtracting from an unsigned size.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            received += events[i]["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_EQ(received, new_build_.size());
    }

    // Counts the entries in the executable's directory. One means just the executable; a leftover
    // download file would make it two.
    std::size_t files_beside_target() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()));
    }

    support::TempDir temp_;
    FakeHttpServer server_;
    support::MinisignSigner signer_;
    fs::path target_;
    std::string new_build_;
};

TEST_F(UpdaterTest, CheckReportsOnlyNewerReleases) {
    // Versions are compared with the running 0.0.77 by semantic version order. 0.0.78-beta.1 is
    // newer because its patch number is higher, while 0.0.77-rc.1 ranks below 0.0.77 and build
    // metadata does not count. 0.0.9 is older since 9 < 77 as numbers, though it would sort later
    // as text.
    struct Case {
        std::string version;
        bool newer;
    } cases[] = {{"0.0.78", true}, {"0.1.0", true},      {"1.0.0", true},        {"0.0.78-beta.1", true},
                 {"0.0.77", false}, {"0.0.77+build.5", false}, {"0.0.77-rc.1", false}, {"0.0.9", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        publish(c.version, signer_.sign(new_build_));
        auto release = Updater(settings()).check();
        ASSERT_EQ(release.has_value(), c.newer);
        if (release) {
            EXPECT_EQ(release->version, c.version);
            EXPECT_EQ(release->notes, "Faster grids");
            EXPECT_EQ(release->pub_date, "2025-03-01T12:00:00Z");
            EXPECT_EQ(release->url, server_.url("/download/zentrova"));
        }
    }
    // Status 204 is the endpoint's way to say there is no update, so the empty body must lead to
    // no release and not to a parse failure.
    server_.route("/updates/latest.json", FakeResponse{204, "application/json", ""});
    EXPECT_FALSE(Updater(settings()).check());
}

TEST_F(UpdaterTest, CheckFailuresSayWhy) {
    const std::string prefix = "Could not fetch a valid release manifest: ";
    // Each row gets one stage further than the one before: status, JSON object, version present,
    // platform present, version readable. The last row has a complete linux-x86_64 entry, which
    // leaves the version as the only thing to object to.
    struct Case {
        FakeResponse response;
        std::string message;
    } cases[] = {
        {{500, "text/plain", "oops"}, prefix + "the release endpoint answered with status 500"},
        {{200, "application/json", "<html>"}, prefix + "the release manifest is not a JSON object"},
        {{200, "application/json", R"({"notes": "x"})"}, prefix + "the release manifest names no version"},
        {{200, "application/json", R"({"version": "0.0.78", "platforms": {"windows-x86_64": {}}})"},
         prefix + "the release manifest has no download for linux-x86_64"},
        {{200, "application/json", R"({"version": "next", "platforms": {"linux-x86_64": {"url": "u", "signature": "s"}}})"},
         prefix + "the release manifest's version next is not a version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        server_.route("/updates/latest.json", c.response);
        try {
            Updater(settings()).check();
            // Reached only when check() returns normally. Without it the catch block would be
            // skipped and the case would pass with nothing compared.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }

    UpdaterSettings unreachable = settings();
    // Nothing is expected to listen on loopback port 1, so the connection itself fails. Only the
    // start of the message is compared, because the rest depends on how the connection failed.
    unreachable.endpoints = {"http://127.0.0.1:1/updates/latest.json"};
    try {
        Updater(unreachable).check();
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with(prefix + "request to http://127.0.0.1:1/")) << error.what();
    }
    UpdaterSettings unconfigured = settings();
    unconfigured.endpoints.clear();
    // The inner catch compares the text and rethrows the same exception, so that EXPECT_THROW can
    // also check its type.
    EXPECT_THROW(
        {
            try {
                Updater(unconfigured).check();
            } catch (const std::exception& error) {
                EXPECT_STREQ(error.what(), "No update endpoint is configured in this build");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(UpdaterTest, InstallsAVerifiedDownloadOverTheExecutable) {
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed signature" : "legacy signature");
        // The previous pass left the new build here, so the old content is restored; otherwise the
        // second signature form could pass without installing anything. Truncating an existing
        // file keeps its mode.
        std::ofstream(target_, std::ios::binary | std::ios::trunc) << "old build";
        publish("0.0.78", signer_.sign(new_build_, prehashed));
        std::vector<Json> events = install(found_release());
        expect_progress(events, new_build_.size());
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing 200 KiB of binary
        // data, as EXPECT_EQ would.
        EXPECT_TRUE(read_file(target_) == new_build_);
        struct stat info {};
        ASSERT_EQ(::stat(target_.c_str(), &info), 0);
        // The mask drops the file type bits that stat puts in the same field: a regular file's
        // 0100755 becomes 0755. Setuid, setgid and sticky bits stay in the comparison, so they
        // must be clear.
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        EXPECT_EQ(files_beside_target(), 1u) << "a temporary file was left behind";
    }
}

TEST_F(UpdaterTest, DownloadWithoutALengthStartsWithNone) {
    publish("0.0.78", signer_.sign(new_build_), /*announce_length=*/false);
    std::vector<Json> events = install(found_release());
    // nullptr becomes JSON null, so contentLength must be present but null when the server
    // announces no length. The chunk lengths must still add up to the whole build.
    expect_progress(events, nullptr);
    EXPECT_TRUE(read_file(target_) == new_build_);
}

// A download host that sends more than any build (an endless body, say) is cut off at the bound
// instead of being held in memory until the process is killed; announced or not.
TEST_F(UpdaterTest, ADownloadBeyondTheBoundFailsAndReplacesNothing) {
    for (bool announce : {true, false}) {
        SCOPED_TRACE(announce ? "length announced" : "no length");
        publish("0.0.78", signer_.sign(new_build_), announce);
        UpdaterSettings bounded = settings();
        // The bound is 204799 bytes for a build of 204800, so a single byte too many must be
        // enough to fail.
        bounded.max_download_bytes = new_build_.size() - 1;
        std::string failure;
        try {
            Updater(bounded).download_and_install(found_release(), [](const Json&) {});
        } catch (const std::exception& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, fmt::format("The update is larger than {} bytes, more than any build; nothing was installed.",
                                       new_build_.size() - 1));
        EXPECT_TRUE(read_file(target_) == "old build");
        EXPECT_EQ(files_beside_target(), 1u);
    }
    // At the bound it installs.
    UpdaterSettings exact = settings();
    // The limit is inclusive: 204800 bytes pass a bound of 204800. The length is left unannounced
    // below, so the bytes received are what counts.
    exact.max_download_bytes = new_build_.size();
    publish("0.0.78", signer_.sign(new_build_), false);
    Updater(exact).download_and_install(found_release(), [](const Json&) {});
    EXPECT_TRUE(read_file(target_) == new_build_);
}

TEST_F(UpdaterTest, ABadSignatureFailsClearlyAndReplacesNothing) {
    support::MinisignSigner stranger;
    // The signature travels as base64 around minisign's text, so it has to be decoded before a
    // part of it can be edited, and encoded again in the table below.
    std::string good = platform::plugins::decode_base64(signer_.sign(new_build_));
    std::string altered_comment = good;
    // Swaps the ten characters of the label for the label plus a 9, so a stamp starting 17 would
    // start 917. The file's own signature is untouched; what breaks is the second signature, which
    // covers the trusted comment. If the label were absent, replace would throw.
    altered_comment.replace(altered_comment.find("timestamp:"), 10, "timestamp:9");
    // Each row breaks a different stage of verification and has its own reason, so a user can tell
    // a wrong key from a damaged file or an unreadable signature.
    struct Case {
        std::string name;
        std::string signature;
        std::string why;
    } cases[] = {
        {"another file's signature", signer_.sign("a different build"), "the update's signature does not match its contents"},
        {"another key's signature", stranger.sign(new_build_), "the update was signed with a different key than the one configured"},
        {"altered trusted comment", platform::plugins::encode_base64(altered_comment),
         "the update signature's trusted comment has been altered"},
        {"not a signature", platform::plugins::encode_base64("hello"), "the update signature is not a minisign signature"},
        {"not base64", "%%%", "the update signature is not valid base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.0.78", c.signature);
        std::string failure;
        std::vector<Json> events = install(found_release(), &failure);
        EXPECT_EQ(failure, "The update's signature could not be verified (" + c.why + "); nothing was installed.");
        // The full sequence, Finished included, arrives even though verification then fails.
        // Finished therefore means that the download ended, not that the update was installed.
        expect_progress(events, new_build_.size());
        EXPECT_EQ(read_file(target_), "old build");
        EXPECT_EQ(files_beside_target(), 1u);
    }
}

TEST_F(UpdaterTest, RefusesBeforeDownloadingWhatItCouldNotInstall) {
    publish("0.0.78", signer_.sign(new_build_));
    // Fetched once with working settings and reused below, so the later refusals come from the
    // install step and not from the check.
    UpdateRelease release = found_release();

    UpdaterSettings nowhere = settings();
    // The directory named gone is never created, so no file could be written there.
    fs::path missing = target_.parent_path() / "gone" / "zentrova";
    nowhere.install_target = [missing] { return missing; };
    try {
        Updater(nowhere).download_and_install(release, [](const Json&) {});
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot install the update: " + missing.string() +
                                                 " is not writable by this user. Install the new version by hand.");
    }
    UpdaterSettings keyless = settings();
    keyless.pubkey.clear();
    EXPECT_THROW(Updater(keyless).download_and_install(release, [](const Json&) {}), std::runtime_error);
    // Both refusals must come before the network is used, so the log may hold the manifest request
    // but no download. This has to run before the 404 case below, which does request that path.
    for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/download/zentrova");

    server_.route("/download/zentrova", FakeResponse{404, "text/plain", "gone"});
    std::string failure;
    install(release, &failure);
    EXPECT_EQ(failure, "Download request failed with status code: 404");
    EXPECT_EQ(read_file(target_), "old build");
}

// The page's path: check gives a handle, download_and_install reports progress as events
// named by the page.
TEST_F(UpdaterTest, PluginReportsProgressOnThePagesChannel) {
    publish("0.0.78", signer_.sign(new_build_));
    auto environment = std::make_shared<platform::plugins::PluginEnvironment>();
    auto sink = std::make_shared<RecordingSink>();
    // The host is built from this environment, and the sink is where progress events sent to the
    // page end up for the test to read.
    environment->set_event_sink(sink);
    platform::plugins::PluginRegistry registry;
    platform::plugins::register_updater_plugin(registry, environment, settings());
    platform::PluginHost host(platform::build_access_authority(), environment, std::move(registry));

    // Turns the host's callback reply into a plain return value. The promise is shared with the
    // callback, so it stays alive until set_value has returned, even if this function is already
    // done with the future.
    auto call = [&](const std::string& cmd, Json args) {
        auto answer = std::make_shared<std::promise<platform::Reply>>();
        auto future = answer->get_future();
        host.route(platform::Call{cmd, std::move(args), [answer](platform::Reply reply) { answer->set_value(reply); }},
                   platform::CallOrigin::main_window(), [](platform::Call) { return false; });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    };

    platform::Reply checked = call("plugin:updater|check", Json::object());
    ASSERT_TRUE(checked.ok) << checked.value.dump();
    EXPECT_EQ(checked.value["version"], "0.0.78");
    EXPECT_EQ(checked.value["currentVersion"], "0.0.77");
    EXPECT_EQ(checked.value["body"], "Faster grids");
    EXPECT_EQ(checked.value["date"], "2025-03-01T12:00:00Z");

    // The caller picks this name, and each progress event must come back under exactly it. The rid
    // from the check is what ties the install to the release that was found.
    std::string channel = "plugin:updater|progress-1-1-abc";
    platform::Reply installed =
        call("plugin:updater|download_and_install", {{"rid", checked.value["rid"]}, {"onEvent", channel}});
    ASSERT_TRUE(installed.ok) << installed.value.dump();
    std::vector<Json> payloads;
    for (const auto& [name, payload] : sink->events()) {
        EXPECT_EQ(name, channel);
        payloads.push_back(payload);
    }
    expect_progress(payloads, new_build_.size());
    EXPECT_TRUE(read_file(target_) == new_build_);

    // No check here returned 999. An unknown handle is answered with a failed reply whose value is
    // the message, not with an exception.
    platform::Reply unknown = call("plugin:updater|download_and_install", {{"rid", 999}, {"onEvent", channel}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "resource id 999 is not an update");
}

// Sends one event through a newly built host, so each call can use its own settings. It waits for
// the reply before returning, which lets the tests read the fake server's log straight afterwards.
platform::Reply track(const platform::plugins::AnalyticsSettings& settings, Json args) {
    platform::plugins::PluginRegistry registry;
    platform::plugins::register_analytics_plugin(registry, settings);
    platform::PluginHost host(platform::build_access_authority(), std::make_shared<platform::plugins::PluginEnvironment>(),
                              std::move(registry));
    auto answer = std::make_shared<std::promise<platform::Reply>>();
    auto future = answer->get_future();
    host.route(platform::Call{"plugin:analytics|track_event", std::move(args),
                              [answer](platform::Reply reply) { answer->set_value(reply); }},
               platform::CallOrigin::main_window(), [](platform::Call) { return false; });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
}

// A dropped event counts as success: the reply is ok with a null value, and the server's log shows
// that no request was made.
TEST(AnalyticsPluginTest, WithoutAnEndpointEventsAreAcceptedAndDropped) {
    FakeHttpServer server;
    platform::Reply reply = track({"A-KEY", "", "0.0.77"}, {{"name", "app_started"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(server.requests().empty());
    // The build's own settings name no endpoint.
    EXPECT_TRUE(platform::plugins::build_analytics_settings("0.0.77").endpoint.empty());
}

TEST(AnalyticsPluginTest, WithAnEndpointEachEventIsPostedWithTheAppKey) {
    FakeHttpServer server;
    server.route("/api/v0/events", FakeResponse{200, "application/json", "{}"});
    platform::Reply reply = track({"A-KEY", server.url("/api/v0/events"), "0.0.77"},
                                  {{"name", "app_started"}, {"props", {{"theme", "dark"}, {"beta", "true"}}}});
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    auto requests = server.requests();
    // Stops the test here if the count is wrong, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["app-key"], "A-KEY");
    Json body = Json::parse(requests[0].body);
    // Events are posted as a JSON array even when there is just one. The properties must arrive
    // unchanged, with beta still the string true and not a boolean.
    ASSERT_TRUE(body.is_array() && body.size() == 1);
    EXPECT_EQ(body[0]["eventName"], "app_started");
    EXPECT_EQ(body[0]["props"], Json({{"theme", "dark"}, {"beta", "true"}}));
    EXPECT_EQ(body[0]["systemProps"]["appVersion"], "0.0.77");

    // The same path now answers 500, and the status must reach the caller as a failed reply
    // instead of being swallowed.
    server.route("/api/v0/events", FakeResponse{500, "text/plain", "down"});
    platform::Reply failed = track({"A-KEY", server.url("/api/v0/events"), "0.0.77"}, {{"name", "app_started"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "the analytics service answered with status 500");
}

}  // namespace
}  // namespace zentrova::tests
