// The real executable's window on a private X server, driven through WebKitWebDriver: its
// title and size as the X server sees them, the minimum size it keeps, a bridge round trip
// through the web view, the embedded page's files as the page fetches them, navigation that
// stays home, a screenshot that shows something, and the workspace shell used as a new user
// would (with the PostgreSQL of the test run), and a result exported as CSV through the save
// dialog, answered with xdotool.
//
// Each test starts its own Xvfb (no display is needed around the test run); a machine without
// Xvfb, WebKitWebDriver, ImageMagick or xwininfo skips these tests (and one without xdotool the
// export).
#include "platform/assets.hpp"
#include "support/child_process.hpp"
#include "support/serve_process.hpp"
#include "support/webdriver_client.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace zentrova::tests {
namespace {

using support::WebDriverJson;

// Sends one call envelope through the page's message handler and completes with the reply
// envelope the back end delivers to window.__ZENTROVA_DISPATCH__ for that id.
constexpr const char* kRoundTrip = R"JS(
const envelope = arguments[0];
const done = arguments[arguments.length - 1];
const previous = window.__ZENTROVA_DISPATCH__;
window.__ZENTROVA_DISPATCH__ = (message) => {
  const reply = typeof message === 'string' ? JSON.parse(message) : message;
  if (reply && reply.id === envelope.id) {
    window.__ZENTROVA_DISPATCH__ = previous;
    done({reply, argumentType: typeof message});
    return;
  }
  if (previous) previous(message);
};
window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(envelope));
)JS";

// Fetches each path from the page's own origin; gives status, headers and a SHA-256 of the body.
constexpr const char* kFetchAll = R"JS(
const paths = arguments[0];
const done = arguments[arguments.length - 1];
async function probe(path) {
  const response = await fetch(path);
  const body = await response.arrayBuffer();
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', body));
  return {
    path, status: response.status,
    type: response.headers.get('content-type'),
    csp: response.headers.get('content-security-policy'),
    size: body.byteLength,
    sha256: Array.from(digest).map((b) => b.toString(16).padStart(2, '0')).join(''),
  };
}
Promise.all(paths.map(probe)).then(done, (error) => done(String(error)));
)JS";

// What the scenarios below share: waiting for the page, typing as React sees it, and adding and
// connecting a PostgreSQL connection named "Shop" by URL in the connection dialog.
constexpr const char* kScenarioHelpers = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(find, what, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const found = find();
    if (found) return found;
    await sleep(100);
  }
  throw new Error('timed out waiting for ' + what);
}
const buttonNamed = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
function type(element, value) {
  const proto = element.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, value);
  element.dispatchEvent(new Event('input', { bubbles: true }));
}
async function connectShopByUrl(url) {
  (await until(() => buttonNamed('New Connection'), 'New Connection')).click();
  (await until(() => [...document.querySelectorAll('button')].find((b) => b.title === 'Advanced open-source relational database'), 'PostgreSQL')).click();
  type(await until(() => document.querySelector('textarea'), 'the URL field'), url);
  await until(() => document.querySelector('[data-testid="url-summary"]'), 'the summary');
  type([...document.querySelectorAll('input')].find((i) => i.placeholder === 'My Database'), 'Shop');
  (await until(() => buttonNamed('Create'), 'Create')).click();
  (await until(() => document.querySelector('[aria-label="Shop, not connected"]'), 'the Shop row')).click();
}
)JS";

// A new user's first minutes in the window: the shortcut hints, a connection added by URL,
// connecting, then Ctrl+T, "orders" and Enter. Completes with what the page showed.
const std::string kShellScenario = std::string(kScenarioHelpers) + R"JS(
const url = arguments[0];
const done = arguments[arguments.length - 1];
(async () => {
  const hints = (await until(() => document.querySelector('[data-testid="shortcut-hints"]'), 'the hints')).textContent;
  await connectShopByUrl(url);
  await until(() => document.querySelector('[data-schema="public"]'), 'the public schema');
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 't', ctrlKey: true, bubbles: true }));
  const box = await until(() => document.querySelector('[aria-label="Quick open search"]'), 'quick open');
  type(box, 'orders');
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  const tab = await until(() => document.querySelector('[role="tab"][aria-selected="true"]'), 'the table tab');
  await until(() => document.querySelector('[data-testid="tab-layer"][data-active="true"] [data-testid="table-viewer"] [data-testid="data-grid"]'), 'the table view');
  await sleep(300);
  done({ hints, tab: tab.getAttribute('aria-label'), mac: document.body.innerText.includes('\u2318') });
})().catch((error) => done({ error: String(error) }));
)JS";

// Connects by URL as a new user would, opens a query tab, runs a one-row SELECT and presses
// "Export CSV"; completes once the button was pressed (the save dialog is then open).
const std::string kExportScenario = std::string(kScenarioHelpers) + R"JS(
const url = arguments[0];
const query = arguments[1];
const done = arguments[arguments.length - 1];
(async () => {
  await connectShopByUrl(url);
  await until(() => document.querySelector('[aria-label="Shop, session active"]'), 'the session');
  (await until(() => [...document.querySelectorAll('[data-testid="no-tabs"] button')].find((b) => b.textContent.trim() === 'New query'), 'New query')).click();
  const input = await until(() => document.querySelector('[data-testid="code-editor"] .monaco-editor textarea'), 'the code editor');
  input.focus();
  document.execCommand('insertText', false, query);
  (await until(() => document.querySelector('[data-testid="run-button"]'), 'Run')).click();
  await until(() => document.querySelector('[data-testid="row-text"]')?.textContent === '1 row', 'the result');
  (await until(() => buttonNamed('Export CSV'), 'Export CSV')).click();
  done({ pressed: true });
})().catch((error) => done({ error: String(error) }));
)JS";

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct WindowGeometry {
    std::string id;
    int width = 0;
    int height = 0;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "WebKitWebDriver", "import", "identify", "xwininfo"}) {
            if (!support::program_available(tool))
                GTEST_SKIP() << tool << " is not installed; the window cannot be tested here";
        }
        environment_ = support::isolated_environment(root_.path());
        try {
            display_.emplace(root_.path() / "xvfb.log");
        } catch (const std::exception& error) {
            GTEST_SKIP() << "no X server could be started: " << error.what();
        }
        environment_["DISPLAY"] = display_->name();
        environment_["GDK_BACKEND"] = "x11";
        environment_["WAYLAND_DISPLAY"] = "";
        environment_["NO_AT_BRIDGE"] = "1";

        std::uint16_t port = support::free_loopback_port();
        driver_.emplace(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)}, environment_,
                        root_.path() / "webdriver.log");
        client_.emplace(port);
        ASSERT_TRUE(client_->wait_until_ready(std::chrono::seconds(20))) << read_text(root_.path() / "webdriver.log");
        try {
            // The executable lets a driver that launched it take the window only with --automation.
            client_->start_session(ZENTROVA_BINARY, WebDriverJson::array({"--automation"}));
        } catch (const support::WebDriverError& error) {
            FAIL() << "the window did not start under WebDriver (does the executable accept --automation?): "
                   << error.what() << "\n" << read_text(root_.path() / "webdriver.log");
        }
        wait_for_page();
    }

    void TearDown() override {
        if (client_) client_->end_session();
    }

    void wait_for_page() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            WebDriverJson state = client_->execute("return [location.href, document.readyState];");
            if (state[0].get<std::string>().starts_with("zentrova://localhost/") && state[1] == "complete") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        FAIL() << "the embedded page did not load";
    }

    // The window named "Zentrova" as the X server knows it (GTK's hidden leader window shares
    // the name; it is the small one).
    std::optional<WindowGeometry> x_window() {
        auto listing = support::run_command({"xwininfo", "-root", "-tree"}, environment_);
        std::optional<WindowGeometry> best;
        std::regex line(R"RE((0x[0-9a-f]+) "Zentrova": \([^)]*\)\s+(\d+)x(\d+)\+)RE");
        for (std::sregex_iterator it(listing.output.begin(), listing.output.end(), line), end; it != end; ++it) {
            WindowGeometry found{(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3])};
            if (!best || found.width * found.height > best->width * best->height) best = found;
        }
        return best;
    }

    // Screenshots of the whole screen until one shows more than `min_colours` colours (a loaded
    // machine may take seconds to composite the first frame); the number of colours of the last.
    int painted_screenshot(const std::filesystem::path& shot, int min_colours) {
        int colours = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            auto taken = support::run_command({"import", "-window", "root", shot.string()}, environment_);
            if (taken.exit_status != 0) {
                ADD_FAILURE() << taken.output;
                return 0;
            }
            auto described = support::run_command({"identify", "-format", "%k", shot.string()}, environment_);
            colours = described.exit_status == 0 ? std::stoi(described.output) : 0;
            if (colours > min_colours) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (std::chrono::steady_clock::now() < deadline);
        return colours;
    }

    WebDriverJson round_trip(const WebDriverJson& envelope) {
        return client_->execute_async(kRoundTrip, WebDriverJson::array({envelope}));
    }

    support::TempDir root_;
    support::Environment environment_;
    std::optional<support::XvfbDisplay> display_;
    std::optional<support::ChildProcess> driver_;
    std::optional<support::WebDriverClient> client_;
};

TEST_F(MainWindowTest, OpensTitledAt1400By900AndKeepsItsMinimumButNoMaximum) {
    auto window = x_window();
    ASSERT_TRUE(window) << "no window titled \"Zentrova\" on the display";
    EXPECT_EQ(window->width, 1400);
    EXPECT_EQ(window->height, 900);

    WebDriverJson shrunk = client_->post("/window/rect", {{"width", 600}, {"height", 400}});
    EXPECT_EQ(shrunk["width"], 1000);
    EXPECT_EQ(shrunk["height"], 600);
    window = x_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1000);
    EXPECT_EQ(window->height, 600);

    WebDriverJson grown = client_->post("/window/rect", {{"width", 1800}, {"height", 1050}});
    EXPECT_EQ(grown["width"], 1800);
    EXPECT_EQ(grown["height"], 1050);
}

TEST_F(MainWindowTest, BridgeCarriesCallsAndRepliesThroughTheWebView) {
    // A command of the program's own, answered by the dispatcher (a fresh store has none).
    WebDriverJson own = round_trip({{"id", "wd-1"}, {"cmd", "get_connections"}, {"args", WebDriverJson::object()}});
    EXPECT_EQ(own["reply"]["ok"], true) << own.dump();
    EXPECT_TRUE(own["reply"]["value"].is_array()) << own.dump();
    // The envelope reaches the page as an argument, not as script text.
    EXPECT_EQ(own["argumentType"], "string");

    WebDriverJson unknown = round_trip({{"id", 7}, {"cmd", "no_such_command"}, {"args", WebDriverJson::object()}});
    EXPECT_EQ(unknown["reply"], WebDriverJson({{"id", 7}, {"ok", false}, {"value", "Command no_such_command not found"}}));

    // Plugin calls pass the permission table first: granted ones run, the rest are refused
    // with the table's reason.
    WebDriverJson listen = round_trip({{"id", "wd-2"}, {"cmd", "plugin:event|listen"},
                                       {"args", {{"event", "docker-progress"}, {"handler", 1}}}});
    EXPECT_EQ(listen["reply"]["ok"], true) << listen.dump();
    WebDriverJson refused = round_trip({{"id", "wd-3"}, {"cmd", "plugin:fs|read_text_file"},
                                        {"args", {{"path", "/etc/passwd"}}}});
    EXPECT_EQ(refused["reply"]["ok"], false);
    EXPECT_EQ(refused["reply"]["value"],
              "plugin:fs|read_text_file not allowed on window \"main\": no granted permission includes it");

    // A reply whose text would break any script it was spliced into arrives intact: envelopes
    // travel as arguments.
    std::string tricky = "rel</script>'\"`${alert(1)}\\u2028";
    WebDriverJson echoed = round_trip({{"id", "wd-4"}, {"cmd", "plugin:fs|write_text_file"},
                                       {"args", {{"path", tricky}, {"contents", "x"}}}});
    EXPECT_EQ(echoed["reply"]["ok"], false);
    EXPECT_EQ(echoed["reply"]["value"], "the path must be absolute: " + tricky);
}

TEST_F(MainWindowTest, ServesTheEmbeddedPageOnItsOwnSchemeWithoutAPolicy) {
    std::vector<std::string> paths = {"/", "/settings"};
    std::optional<std::string> script;
    for (const auto& asset : platform::embedded_assets())
        if (asset.path.ends_with(".js")) {
            script = std::string(asset.path);
            break;
        }
    if (script) paths.push_back(*script);

    WebDriverJson probes = client_->execute_async(kFetchAll, WebDriverJson::array({paths}));
    ASSERT_TRUE(probes.is_array()) << probes.dump();
    std::string index = *platform::read_embedded(platform::embedded_assets(), "/index.html");
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(probes[i]["status"], 200);
        EXPECT_EQ(probes[i]["type"], "text/html");
        EXPECT_TRUE(probes[i]["csp"].is_null());
        EXPECT_EQ(probes[i]["sha256"], sha256_hex(index));
    }
    if (script) {
        std::string bytes = *platform::read_embedded(platform::embedded_assets(), *script);
        EXPECT_EQ(probes[2]["type"], "text/javascript");
        EXPECT_EQ(probes[2]["size"], bytes.size());
        EXPECT_EQ(probes[2]["sha256"], sha256_hex(bytes));
        EXPECT_TRUE(probes[2]["csp"].is_null());
    }

    // What the page needs of a secure, storage-capable origin.
    WebDriverJson context = client_->execute(
        "localStorage.setItem('zentrova-probe', '1');"
        "return [isSecureContext, typeof crypto.randomUUID, localStorage.getItem('zentrova-probe')];");
    EXPECT_EQ(context, WebDriverJson::array({true, "function", "1"}));
}

TEST_F(MainWindowTest, NeverNavigatesAwayFromItsOwnPages) {
    std::uint16_t elsewhere = support::free_loopback_port();
    // A refused navigation never finishes loading; the driver gives up after this.
    client_->post("/timeouts", {{"pageLoad", 2000}});
    try {
        client_->post("/url", {{"url", "http://127.0.0.1:" + std::to_string(elsewhere) + "/"}});
    } catch (const support::WebDriverError&) {
        // The driver may report the refused load as an error; where the view is tells.
    }
    EXPECT_EQ(client_->get("/url").get<std::string>().rfind("zentrova://localhost/", 0), 0u);
    // And the bridge still answers there.
    WebDriverJson reply = round_trip({{"id", "after"}, {"cmd", "plugin:event|unlisten"},
                                      {"args", {{"event", "x"}, {"eventId", 1}}}});
    EXPECT_EQ(reply["reply"]["ok"], true);
}

TEST_F(MainWindowTest, ScreenshotShowsThePage) {
    std::filesystem::path shot = std::filesystem::current_path() / "zentrova-window.png";
    int colours = painted_screenshot(shot, 16);
    auto described = support::run_command({"identify", "-format", "%w %h", shot.string()}, environment_);
    ASSERT_EQ(described.exit_status, 0) << described.output;
    int width = 0, height = 0;
    std::istringstream(described.output) >> width >> height;
    EXPECT_EQ(width, 1920);
    // An empty X screen is one colour; text and widgets on the page make many.
    EXPECT_GT(colours, 16) << "the screenshot " << shot << " looks blank";
}

TEST_F(MainWindowTest, ShellTakesANewUserFromAUrlToATableWithTheKeyboard) {
    const char* port = std::getenv("ZENTROVA_TEST_PG_PORT");
    if (!port) GTEST_SKIP() << "needs the PostgreSQL of the test run (ZENTROVA_TEST_PG_PORT)";
    std::string host = std::getenv("ZENTROVA_TEST_PG_HOST") ? std::getenv("ZENTROVA_TEST_PG_HOST") : "127.0.0.1";
    std::string user = std::getenv("ZENTROVA_TEST_PG_USER") ? std::getenv("ZENTROVA_TEST_PG_USER") : "postgres";
    std::vector<std::string> psql = {"psql", "-h", host, "-p", port, "-U", user, "-q", "-v", "ON_ERROR_STOP=1"};
    auto run_sql = [&](const std::string& database, const std::string& sql) {
        auto command = psql;
        command.insert(command.end(), {"-d", database, "-c", sql});
        auto result = support::run_command(command, environment_);
        ASSERT_EQ(result.exit_status, 0) << result.output;
    };
    std::string database = "window_shell_" + std::to_string(::getpid());
    run_sql("postgres", "DROP DATABASE IF EXISTS " + database);
    run_sql("postgres", "CREATE DATABASE " + database);
    run_sql(database, "CREATE TABLE customers (id int PRIMARY KEY); CREATE TABLE orders (id int PRIMARY KEY)");

    client_->post("/timeouts", {{"script", 60000}});
    std::string url = "postgresql://" + user + "@" + host + ":" + port + "/" + database;
    WebDriverJson seen = client_->execute_async(kShellScenario, WebDriverJson::array({url}));
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_NE(seen["hints"].get<std::string>().find("Ctrl+T"), std::string::npos) << seen.dump();
    EXPECT_EQ(seen["mac"], false) << "a Mac key label shows on Linux";
    EXPECT_EQ(seen["tab"], "public / orders");

    std::filesystem::path shot = std::filesystem::current_path() / "zentrova-window-shell.png";
    EXPECT_GT(painted_screenshot(shot, 16), 16) << "the screenshot " << shot << " looks blank";
    run_sql("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

TEST_F(MainWindowTest, ExportCsvAsksForThePathInTheSaveDialogAndWritesTheFile) {
    const char* port = std::getenv("ZENTROVA_TEST_PG_PORT");
    if (!port) GTEST_SKIP() << "needs the PostgreSQL of the test run (ZENTROVA_TEST_PG_PORT)";
    if (!support::program_available("xdotool")) GTEST_SKIP() << "xdotool is not installed; the dialog cannot be answered";
    std::string host = std::getenv("ZENTROVA_TEST_PG_HOST") ? std::getenv("ZENTROVA_TEST_PG_HOST") : "127.0.0.1";
    std::string user = std::getenv("ZENTROVA_TEST_PG_USER") ? std::getenv("ZENTROVA_TEST_PG_USER") : "postgres";

    client_->post("/timeouts", {{"script", 90000}});
    std::string url = "postgresql://" + user + "@" + host + ":" + port + "/postgres";
    std::string query = "SELECT 9007199254740993 AS id, 'a,b' AS t, '{\"k\": [1, 2]}'::jsonb AS j";
    WebDriverJson seen = client_->execute_async(kExportScenario, WebDriverJson::array({url, query}));
    ASSERT_FALSE(seen.contains("error")) << seen.dump();

    // The save dialog opens on the suggested name in the (isolated) home folder; Enter saves.
    std::string dialog;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dialog.empty() && std::chrono::steady_clock::now() < deadline) {
        auto found = support::run_command({"xdotool", "search", "--onlyvisible", "--name", "^Export CSV$"}, environment_);
        if (found.exit_status == 0) dialog = found.output.substr(0, found.output.find('\n'));
        else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(dialog.empty()) << "no save dialog titled \"Export CSV\" appeared";
    std::filesystem::path home = environment_.at("HOME");
    std::optional<std::filesystem::path> written;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written && std::chrono::steady_clock::now() < deadline) {
        support::run_command({"xdotool", "windowfocus", "--sync", dialog, "key", "--clearmodifiers", "Return"}, environment_);
        for (int i = 0; i < 10 && !written; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const auto& entry : std::filesystem::directory_iterator(home)) {
                std::string name = entry.path().filename().string();
                if (std::regex_match(name, std::regex(R"(query-result-\d{13}\.csv)"))) written = entry.path();
            }
        }
    }
    ASSERT_TRUE(written) << "nothing named query-result-{ms}.csv was written in " << home;
    std::string text;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        text = read_text(*written);
        if (!text.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(text, "\"id\",\"t\",\"j\"\n9007199254740993,\"a,b\",\"{\"\"k\"\":[1,2]}\"");
}

}  // namespace
}  // namespace zentrova::tests
