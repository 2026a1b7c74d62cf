// The folder, history and snippet commands through the running program and its loopback
// bridge: a first start that builds the store, answers over the WebSocket, and a second start
// that finds everything again. Also the one-time legacy import of a whole program start,
// with the passwords landing in the real session keyring.
#include "domain/entities/json.hpp"
#include "platform/keyring_test_support.hpp"
#include "support/bridge_client.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using support::isolated_environment;
using support::ServeProcess;
using support::TempDir;

using Bridge = support::BridgeClient;

// Starts the real program on a temporary directory and checks what it logs, answers and leaves on
// disk or in the keyring. What one start hands to the next travels through the data directory
// alone, so the first two tests pass the same environment to both starts and end the first server
// by closing its block. has_line finds a log line by substring, and the bridge carries the
// commands. The last test runs the program through a shell instead, because there the start itself
// has to fail.
bool has_line(const ServeProcess& server, const std::string& needle) {
    for (const auto& line : server.output())
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

TEST(StoreCommandsEndToEnd, FoldersHistoryAndSnippetsAnswerAndSurviveARestart) {
    TempDir dir;
    auto environment = isolated_environment(dir.path());
    std::string folder_id;
    {
        ServeProcess server(ZENTROVA_BINARY, environment);
        // Each message is looked up on its own, so this proves that all of them were logged but
        // not their order.
        for (const char* expected :
             {"📂 Opening SQLite database: ", "📦 Applying migration v1: Initial schema",
              "✅ Migration v1 applied successfully", "📦 Applying migration v2: Folders table",
              "✅ Migration v2 applied successfully", "📦 Applying migration v3: Query history table",
              "✅ Migration v3 applied successfully", "📦 Applying migration v4: MongoDB SRV + URI options",
              "✅ Migration v4 applied successfully", "📦 Applying migration v5: per-database history index",
              "✅ Migration v5 applied successfully", "✅ SQLite connection repository initialized",
              "✅ Application setup complete with secure SQLite storage!"})
            EXPECT_TRUE(has_line(server, expected)) << expected;

        // Declared after server, so it is destroyed before the process it talks to.
        Bridge bridge(server);
        EXPECT_EQ(bridge.ok("get_folders"), Json::array());
        Json folder = bridge.ok("create_folder", Json{{"config", Json{{"name", "Work"}}}});
        folder_id = folder["id"];
        // The first folder of an empty store gets sortOrder 1. The reorder below stores its
        // position in the list, which is 0, and that is the value expected after the restart.
        EXPECT_EQ(folder["sortOrder"], 1);
        EXPECT_EQ(bridge.ok("toggle_folder", Json{{"id", folder_id}}), true);
        EXPECT_EQ(bridge.ok("reorder_folders", Json{{"request", Json{{"folderIds", {folder_id}}}}}), nullptr);
        Json refused = bridge.call("toggle_folder", Json{{"id", "unknown"}});
        EXPECT_EQ(refused["ok"], false);
        // A command that fails while running answers with an object holding a message; the
        // get_history call below, refused for a missing argument, answers with a plain string.
        EXPECT_EQ(refused["value"], (Json{{"message", "Query returned no rows"}}));

        // The blanks around the query are deliberate: after the restart it must read "SELECT 1",
        // trimmed.
        Json entry = {{"id", "qh-1"},          {"query", "  SELECT 1  "}, {"connectionId", "c1"},
                      {"connectionName", "P"}, {"databaseName", "main"}, {"executedAt", 1700000000000},
                      {"executionTimeMs", 3},  {"rowCount", 1},          {"status", "success"}};
        EXPECT_EQ(bridge.ok("add_to_history", entry), nullptr);
        EXPECT_EQ(bridge.ok("toggle_history_favorite", Json{{"id", "qh-1"}}), true);
        EXPECT_EQ(bridge.ok("update_history_tags", Json{{"id", "qh-1"}, {"tags", {"ops"}}}), nullptr);
        // Reuses the entry with a status the table's CHECK constraint rejects, so the history must
        // still hold one entry after the restart.
        entry["status"] = "running";
        EXPECT_EQ(bridge.call("add_to_history", entry)["value"]["message"],
                  "Failed to add query to history: CHECK constraint failed: status IN ('success', 'error')");

        EXPECT_EQ(bridge.ok("save_snippet", Json{{"id", "snip-1"}, {"title", "One"}, {"query", "SELECT 1"},
                                                 {"tags", Json::array()}}),
                  nullptr);
        EXPECT_EQ(bridge.ok("use_snippet", Json{{"id", "snip-1"}}), nullptr);
        EXPECT_EQ(bridge.call("get_history")["value"],
                  "invalid args `favoritesOnly` for command `get_history`: command get_history missing required key "
                  "favoritesOnly");
    }

    ServeProcess again(ZENTROVA_BINARY, environment);
    // Leaves out the version number so that a repeat of any of the five migrations would be
    // caught.
    EXPECT_FALSE(has_line(again, "Applying migration"));
    Bridge bridge(again);
    Json folders = bridge.ok("get_folders");
    // ASSERT rather than EXPECT, because the lines below index element 0.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]["id"], folder_id);
    EXPECT_EQ(folders[0]["isCollapsed"], true);
    EXPECT_EQ(folders[0]["sortOrder"], 0);
    // Asking for favorites alone also proves that the toggle was stored, since an entry that lost
    // its mark would not be returned.
    Json history = bridge.ok("get_history", Json{{"favoritesOnly", true}});
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["query"], "SELECT 1");
    EXPECT_EQ(history[0]["tags"], Json{"ops"});
    EXPECT_EQ(bridge.ok("get_history_tags"), Json{"ops"});
    Json snippets = bridge.ok("get_snippets");
    ASSERT_EQ(snippets.size(), 1u);
    EXPECT_EQ(snippets[0]["usage_count"], 1);
    // The answer is 0 although one entry is stored; that entry is a favorite.
    EXPECT_EQ(bridge.ok("clear_history"), 0);
}

// A file that cannot be opened gives an empty string, not an error, so a caller that checks for
// the absence of a text must also check for something that has to be there.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(StoreCommandsEndToEnd, LegacyListIsImportedOnceWithItsPasswordsInTheKeyring) {
    ZT_REQUIRE_SESSION_KEYRING();
    const std::string prod = "2f0c5a8e-93a1-4d2e-8b4f-1a2b3c4d5e6f";
    const std::string cache = "7b1d2c3e-4f5a-4b6c-9d7e-8f9a0b1c2d3e";
    // The keyring belongs to the session and not to the temporary directory, so items left by an
    // earlier run would make the lookups below succeed without an import.
    keyring::clear_items("com.morvanta.connections", prod);
    keyring::clear_items("com.morvanta.connections", cache);

    TempDir dir;
    auto environment = isolated_environment(dir.path());
    auto data = std::filesystem::path(environment["XDG_DATA_HOME"]) / "com.zentrova.desktop";
    std::filesystem::create_directories(data);
    // Has to be in place before the server starts, because the import happens during start-up.
    std::filesystem::copy_file(std::filesystem::path(ZENTROVA_SOURCE_DIR) / "tests/fixtures/store/connections.json",
                               data / "connections.json");
    {
        ServeProcess server(ZENTROVA_BINARY, environment);
        EXPECT_TRUE(has_line(server, "✅ Migrated 3 connections from JSON to SQLite"));
        for (const auto& line : server.output()) EXPECT_EQ(line.find("pr0d-s3cret"), std::string::npos) << line;
        Bridge bridge(server);
        EXPECT_EQ(bridge.ok("get_connections").size(), 3u);
    }
    // Asks the keyring through a separate tool after the server has ended, so the answer cannot
    // come from the program's memory.
    auto lookup = [](const std::string& id) {
        return keyring::run_command("secret-tool lookup service com.morvanta.connections account " + id);
    };
    EXPECT_EQ(lookup(prod), "pr0d-s3cret");
    EXPECT_EQ(lookup(cache), "c4che");
    EXPECT_FALSE(std::filesystem::exists(data / "connections.json"));
    std::string backup = read_text(data / "connections.json.backup");
    // Also gives the two checks below their meaning: a missing or empty backup would pass them,
    // but it fails here.
    EXPECT_NE(backup.find("Production"), std::string::npos);
    EXPECT_EQ(backup.find("pr0d-s3cret"), std::string::npos);
    EXPECT_EQ(backup.find("c4che"), std::string::npos);

    // A later start with the list put back finds a store with connections and leaves it.
    std::filesystem::copy_file(data / "connections.json.backup", data / "connections.json");
    {
        ServeProcess server(ZENTROVA_BINARY, environment);
        EXPECT_FALSE(has_line(server, "Migrating connections from JSON"));
    }
    // The import takes the list away, as the first start showed, so a file still in place confirms
    // that this start did not import it.
    EXPECT_TRUE(std::filesystem::exists(data / "connections.json"));
    keyring::clear_items("com.morvanta.connections", prod);
    keyring::clear_items("com.morvanta.connections", cache);
}

TEST(StoreCommandsEndToEnd, AStoreThatCannotBeOpenedEndsStartUpWithStatus101) {
    TempDir dir;
    auto data = dir.path() / "data" / "com.zentrova.desktop";
    std::filesystem::create_directories(data / "morvanta.db");  // a directory where the file belongs
    // env -i clears the inherited environment, so just the two variables named here reach the
    // program, and 2>&1 brings its error output into the captured text.
    std::string command = "env -i HOME=" + dir.path().string() + " XDG_DATA_HOME=" + (dir.path() / "data").string() +
                          " " + ZENTROVA_BINARY + " --serve --port 0 2>&1";
    // The shell expands $? after the program has ended, which puts its exit status into the same
    // output as its messages.
    std::string output = keyring::run_command(command + "; echo \"exit status $?\"");
    // The closing newline makes sure that the message ends there, with no further detail after it.
    EXPECT_NE(output.find("] ❌ Failed to initialize SQLite repository: Failed to open SQLite database\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Cannot start without connection repository: Failed to open SQLite database"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("exit status 101"), std::string::npos) << output;
}

}  // namespace
}  // namespace zentrova::tests
