// The permission tables and the router in front of the plugins: what the main window is
// granted, what is refused before it runs (and why), and the file-access scope with the
// ways a path could try to leave it.
#include "platform/app_context.hpp"
#include "base/environment.hpp"
#include "platform/plugin_host.hpp"
#include "platform/plugins/file_scope.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

namespace zentrova::tests {
namespace {

namespace fs = std::filesystem;
using platform::CallOrigin;
using platform::Json;
using platform::Reply;

// Checks the permission layer from its tables up to whole calls. The authority decides whether a
// window may run a command and hands out the scope that goes with it; the glob matcher is tried on
// its own; then the fixture sends calls through PluginHost, which refuses them, answers them
// itself or passes them to a dispatcher that records them. For the routed tests HOME and the XDG
// folders point into a temporary directory, so file scopes resolve there. Most refusals are
// compared by their full text, because that text is the reply the page receives.
TEST(PermissionTableTest, GrantsTheMainWindowExactlyTheListedCommands) {
    auto authority = platform::build_access_authority();
    std::vector<std::string> granted = authority->granted_commands(CallOrigin::main_window());
    // The exact count makes a grant that is added or dropped fail here even when the sample of
    // names below does not include it, so a deliberate change to the tables has to change this
    // number too.
    EXPECT_EQ(granted.size(), 109u);
    for (const char* command :
         {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
          "plugin:analytics|track_event", "plugin:clipboard-manager|write_text", "plugin:clipboard-manager|write_image",
          "plugin:image|new", "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|write_file",
          "plugin:fs|write_text_file", "plugin:event|listen", "plugin:event|unlisten", "plugin:opener|open_url",
          "plugin:window|internal_toggle_maximize", "plugin:menu|set_icon", "plugin:tray|set_visible"})
        EXPECT_TRUE(authority->check(CallOrigin::main_window(), command).allowed) << command;

    // Three different reasons are told apart: no permission includes the command, no capability
    // applies to the window, or the page is not the application's own content. The window
    // "mainframe" shows that labels are compared whole, since a prefix match on "main" would let
    // it through. The last case uses a command that the main window is granted, so only the origin
    // of the page can be what refuses it.
    struct Refusal {
        CallOrigin origin;
        std::string command;
        std::string reason;
    } refusals[] = {
        {CallOrigin::main_window(), "plugin:fs|read_text_file",
         "plugin:fs|read_text_file not allowed on window \"main\": no granted permission includes it"},
        {CallOrigin::main_window(), "plugin:fs|remove", "plugin:fs|remove not allowed on window \"main\": no granted permission includes it"},
        {CallOrigin::main_window(), "plugin:shell|execute",
         "plugin:shell|execute not allowed on window \"main\": no granted permission includes it"},
        {CallOrigin{"settings", true}, "plugin:clipboard-manager|write_text",
         "plugin:clipboard-manager|write_text not allowed on window \"settings\": no capability applies to that window"},
        {CallOrigin{"mainframe", true}, "plugin:event|listen",
         "plugin:event|listen not allowed on window \"mainframe\": no capability applies to that window"},
        {CallOrigin{"main", false}, "plugin:clipboard-manager|write_text",
         "plugin:clipboard-manager|write_text not allowed: the calling page is not the application's own content"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.command);
        auto decision = authority->check(refusal.origin, refusal.command);
        EXPECT_FALSE(decision.allowed);
        EXPECT_EQ(decision.reason, refusal.reason);
    }
    // The listing obeys the same conditions as check: a window without a capability, or a foreign
    // page in the main window, gets an empty list rather than an error.
    EXPECT_TRUE(authority->granted_commands(CallOrigin{"other", true}).empty());
    EXPECT_TRUE(authority->granted_commands(CallOrigin{"main", false}).empty());
}

TEST(PermissionTableTest, HandsEachCommandItsScope) {
    auto authority = platform::build_access_authority();
    // The scope comes back with its variables still unexpanded and in the order of the table, and
    // the vector comparison depends on that order.
    std::vector<std::string> files = {"$APPDATA/**", "$APPCONFIG/**", "$HOME/**"};
    EXPECT_EQ(authority->check(CallOrigin::main_window(), "plugin:fs|write_file").scope, files);
    EXPECT_EQ(authority->check(CallOrigin::main_window(), "plugin:fs|write_text_file").scope, files);
    EXPECT_EQ(authority->check(CallOrigin::main_window(), "plugin:opener|open_url").scope,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    // An empty scope does not mean a refusal: this command is allowed for the main window, as the
    // first test shows, and simply has no scope entries.
    EXPECT_TRUE(authority->check(CallOrigin::main_window(), "plugin:clipboard-manager|write_text").scope.empty());
}

TEST(PermissionTableTest, ACapabilityNamingAnUndeclaredPermissionIsADefect) {
    // The names in a capability are checked against the declared permissions when the authority is
    // constructed, so a misspelt permission stops construction instead of quietly granting
    // nothing.
    EXPECT_THROW(platform::AccessAuthority(platform::plugin_permissions(),
                                           {{"broken", {"main"}, true, {{"fs:allow-everything", {}}}}}),
                 std::invalid_argument);
}

TEST(FileScopeGlobTest, MatchesPathsSegmentBySegment) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/**", "/a/b/c.txt", true},  {"/**", "/", true},          {"/*", "/a", true},
        {"/*", "/a/b", false},        {"/*.png", "/x.png", true},  {"/*.png", "/d/x.png", false},
        {"/?.svg", "/a.svg", true},   {"/?.svg", "/ab.svg", false}, {"/a/**/z", "/a/b/c/z", true},
        {"/a/**/z", "/a/z", false},   {"", "", true},               {"/**", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::plugins::path_glob_match(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

// Plugin calls routed as the window routes them, with HOME and the XDG folders pointing into a
// temporary directory for the test's duration.
class PluginRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolved first, so that a symlink above the temporary directory cannot make paths built
        // from root_ differ from their resolved form when the scope is checked.
        root_ = fs::canonical(temp_.path());
        home_ = root_ / "home";
        outside_ = root_ / "outside";
        fs::create_directories(home_);
        fs::create_directories(outside_);
        // The data folder must exist before a test writes into it, because a write whose folder is
        // missing is refused rather than creating it.
        fs::create_directories(root_ / "data" / "com.zentrova.desktop");
        // The old values are saved before anything is overridden. An unset variable is kept as an
        // empty optional, which lets TearDown unset it again instead of leaving it set to an empty
        // string.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) saved_.emplace_back(name, base::get_env(name));
        base::set_env("HOME", home_.string());
        base::set_env("XDG_DATA_HOME", (root_ / "data").string());
        base::set_env("XDG_CONFIG_HOME", (root_ / "config").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) base::set_env(name, *value);
            else base::unset_env(name);
        }
    }

    // Routes one call and waits for its answer (fs writes answer from a runtime task).
    Reply call(const std::string& cmd, Json args, const CallOrigin& origin = CallOrigin::main_window()) {
        // The reply may come from another thread, so the callback shares ownership of the promise
        // and keeps it alive for as long as the callback exists. It can be fulfilled once only: a
        // second reply to the same call would make set_value throw.
        auto answer = std::make_shared<std::promise<Reply>>();
        auto future = answer->get_future();
        // The last argument stands in for the application's own dispatcher: it records the command
        // name and answers at once. A refused call also counts as handled, since its refusal is
        // delivered through the same respond callback, so route must return true in both cases.
        bool handled = host_.route(platform::Call{cmd, std::move(args), [answer](Reply reply) { answer->set_value(std::move(reply)); }},
                                   origin, [this](platform::Call forwarded) {
                                       dispatched_.push_back(forwarded.cmd);
                                       forwarded.respond(Reply{true, "dispatched"});
                                       return true;
                                   });
        EXPECT_TRUE(handled);
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << cmd;
        return future.get();
    }

    // Reads in binary so that contents compare byte for byte. A file that cannot be opened yields
    // an empty string.
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    support::TempDir temp_;
    fs::path root_, home_, outside_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    platform::AppContext context_ = platform::build_application_context();
    std::vector<std::string> opened_;
    // Must stay declared after context_, from which it is constructed. Members are built before
    // SetUp runs, so the host exists before HOME and the XDG folders are redirected; the scope's
    // folders therefore have to be looked up when a call arrives, not at construction. The
    // callback records each URI instead of opening it.
    platform::PluginHost host_{context_, [this](const std::string& uri) { opened_.push_back(uri); }};
    std::vector<std::string> dispatched_;
};

TEST_F(PluginRouterTest, WritesWithinTheScopeSucceed) {
    Reply text = call("plugin:fs|write_text_file", {{"path", (home_ / "diagram.svg").string()}, {"contents", "<svg/>"}});
    EXPECT_TRUE(text.ok) << text.value.dump();
    EXPECT_EQ(read_file(home_ / "diagram.svg"), "<svg/>");

    fs::create_directories(home_ / "exports" / "charts");
    // Data given as a string is decoded from base64: the 12 characters here, one of them padding,
    // become the 8 bytes compared below.
    Reply bytes = call("plugin:fs|write_file",
                       {{"path", (home_ / "exports" / "charts" / "chart.png").string()}, {"data", "iVBORw0KGgo="}});
    EXPECT_TRUE(bytes.ok) << bytes.value.dump();
    EXPECT_EQ(read_file(home_ / "exports" / "charts" / "chart.png"), "\x89PNG\r\n\x1a\n");

    // The same bytes as an array of numbers, into the application's data folder.
    Reply data = call("plugin:fs|write_file", {{"path", (root_ / "data" / "com.zentrova.desktop" / "x.bin").string()},
                                               {"data", Json::array({1, 2, 255})}});
    EXPECT_TRUE(data.ok) << data.value.dump();
    EXPECT_EQ(read_file(root_ / "data" / "com.zentrova.desktop" / "x.bin"), "\x01\x02\xff");

    // Writing replaces the file, and a link that stays inside the scope is followed.
    fs::create_symlink(home_ / "diagram.svg", home_ / "latest.svg");
    // The write goes through the link, so the check reads diagram.svg, the link's target, to see
    // that its earlier contents were replaced.
    EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", (home_ / "latest.svg").string()}, {"contents", "new"}}).ok);
    EXPECT_EQ(read_file(home_ / "diagram.svg"), "new");
}

TEST_F(PluginRouterTest, WritesThatLeaveTheScopeAreRefusedAndTouchNothing) {
    // All these links lie under home_, so a check of the path text alone would accept them; only
    // following them reveals that they lead out. The dangling one matters separately, because its
    // target cannot be found by resolving an existing file, yet writing through it would create
    // that file outside.
    fs::create_directory_symlink(outside_, home_ / "escape-dir");
    fs::create_symlink(outside_ / "target.txt", home_ / "escape-file");  // leads to nothing yet
    std::ofstream(outside_ / "existing.txt") << "original";
    fs::create_symlink(outside_ / "existing.txt", home_ / "escape-existing");
    // Has to exist so that sub/../../x is a walk the file system can really make: from sub up to
    // home_, then up to root_, ending at root_/x.
    fs::create_directories(home_ / "sub");
    // Each reason quotes the path as the page sent it, with its .. parts and links unresolved. The
    // last three cases fail for other reasons than the scope, and each has its own wording: no
    // file name, a relative path, and a parent folder that does not exist.
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {(outside_ / "x").string(), "forbidden path: " + (outside_ / "x").string() + " is outside the file-access scope"},
        {"/tmp/x", "forbidden path: /tmp/x is outside the file-access scope"},
        {home_.string() + "/../x", "forbidden path: " + home_.string() + "/../x is outside the file-access scope"},
        {home_.string() + "/sub/../../x", "forbidden path: " + home_.string() + "/sub/../../x is outside the file-access scope"},
        {(home_ / "escape-dir" / "x").string(),
         "forbidden path: " + (home_ / "escape-dir" / "x").string() + " is outside the file-access scope"},
        {(home_ / "escape-file").string(),
         "forbidden path: " + (home_ / "escape-file").string() + " is outside the file-access scope"},
        {(home_ / "escape-existing").string(),
         "forbidden path: " + (home_ / "escape-existing").string() + " is outside the file-access scope"},
        {home_.string() + "/..", "the path names no file: " + home_.string() + "/.."},
        {"notes.txt", "the path must be absolute: notes.txt"},
        {(home_ / "missing" / "x").string(), "the folder of " + (home_ / "missing" / "x").string() + " does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Reply reply = call("plugin:fs|write_text_file", {{"path", c.path}, {"contents", "escaped"}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.reason);
    }
    // Only existing.txt may be there. A write that got through escape-dir or escape-file would
    // have added an entry, while one through escape-existing would leave the count alone, which is
    // why the contents are compared as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(outside_ / "existing.txt"), "original");
    // Both home_/../x and home_/sub/../../x end at this path.
    EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(PluginRouterTest, UngrantedCallsAreRefusedBeforeTheyRun) {
    fs::path secret = home_ / "secret.txt";
    // The file exists and lies within the scope, so the refusal below can come only from the
    // missing permission for the command, not from the path.
    std::ofstream(secret) << "secret";
    Reply read = call("plugin:fs|read_text_file", {{"path", secret.string()}});
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value, "plugin:fs|read_text_file not allowed on window \"main\": no granted permission includes it");

    Reply elsewhere = call("plugin:fs|write_text_file", {{"path", (home_ / "a.txt").string()}, {"contents", "x"}},
                           CallOrigin{"popup", true});
    EXPECT_FALSE(elsewhere.ok);
    // The reply alone would not show when the refusal happened; the absent file shows that the
    // write had not run.
    EXPECT_FALSE(fs::exists(home_ / "a.txt"));

    // Granted but not something this platform does: a refusal of its own kind.
    Reply menu = call("plugin:menu|new", Json::object());
    EXPECT_FALSE(menu.ok);
    EXPECT_EQ(menu.value, "plugin:menu|new is not available on this platform");

    // This call is permitted and fails only when its arguments are read. The message names the
    // command without its plugin prefix.
    Reply missing = call("plugin:fs|write_text_file", {{"path", (home_ / "a.txt").string()}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `contents` for command `write_text_file`: command write_text_file missing required key contents");
    // None of the plugin calls above, whether refused, unavailable or badly formed, was passed on
    // to the application's own dispatcher.
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(PluginRouterTest, OwnCommandsGoToTheDispatcher) {
    Reply reply = call("get_connections", Json::object());
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, "dispatched");
    EXPECT_EQ(dispatched_, std::vector<std::string>{"get_connections"});
}

TEST_F(PluginRouterTest, OpenerOpensOnlyUrlsInItsScope) {
    for (const char* url : {"https://example.com/docs", "http://localhost:8080/", "mailto:team@example.com", "tel:+123"})
        EXPECT_TRUE(call("plugin:opener|open_url", {{"url", url}}).ok) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "zentrova://localhost/", "ftp://example.com"}) {
        Reply reply = call("plugin:opener|open_url", {{"url", url}});
        EXPECT_FALSE(reply.ok) << url;
        EXPECT_EQ(reply.value, std::string("Not allowed to open url ") + url);
    }
    // Accepted URLs arrive once each and in order, and the refused ones are absent, so a refusal
    // happens before the opener callback is reached.
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/docs", "http://localhost:8080/",
                                                 "mailto:team@example.com", "tel:+123"}));

    // Links the page may not navigate to follow the same scope.
    opened_.clear();
    EXPECT_TRUE(host_.open_external("https://example.com/", CallOrigin::main_window()));
    EXPECT_FALSE(host_.open_external("file:///etc/passwd", CallOrigin::main_window()));
    // The same URL was accepted two lines earlier; here the page is not the application's own
    // content, so it is refused and not recorded.
    EXPECT_FALSE(host_.open_external("https://example.com/", CallOrigin{"main", false}));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/"});
}

TEST_F(PluginRouterTest, EventSubscriptionsAndImagesAreAnswered) {
    Reply first = call("plugin:event|listen", {{"event", "query-stream-qs-1"}, {"handler", 3}});
    Reply second = call("plugin:event|listen", {{"event", "docker-progress"}, {"handler", 4}});
    ASSERT_TRUE(first.ok && second.ok);
    // Each subscription gets an id of its own, which the page must hand back as eventId to end it.
    EXPECT_NE(first.value, second.value);
    EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "docker-progress"}, {"eventId", second.value}}).ok);

    // The reply value is a resource id for the image, used as rid below. The data must hold width
    // x height x 4 bytes, so a 1 x 1 image takes exactly four numbers.
    Reply image = call("plugin:image|new", {{"rgba", Json::array({255, 0, 0, 255})}, {"width", 1}, {"height", 1}});
    ASSERT_TRUE(image.ok) << image.value.dump();
    // AAAA decodes from base64 to 3 bytes, while a 2 x 2 image needs 2 x 2 x 4 = 16.
    Reply bad = call("plugin:image|new", {{"rgba", "AAAA"}, {"width", 2}, {"height", 2}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "invalid args `rgba` for command `new`: expected 16 bytes for a 2 x 2 RGBA image, got 3");
    EXPECT_TRUE(call("plugin:resources|close", {{"rid", image.value}}).ok);
    // The first close releases the id, so closing it again has to fail rather than be ignored.
    EXPECT_FALSE(call("plugin:resources|close", {{"rid", image.value}}).ok);
}

}  // namespace
}  // namespace zentrova::tests
