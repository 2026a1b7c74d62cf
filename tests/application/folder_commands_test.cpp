// The folder commands over a real store in a temporary directory: replies, log lines and
// unwrapped store failures.
#include "application/commands/command_registry.hpp"
#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zentrova::application::commands {
namespace {

using domain::entities::Json;
using infrastructure::persistence::SecureCredentialStore;
using infrastructure::persistence::SqliteConnectionRepository;
using tests::store::CapturedLog;
using tests::store::RawDb;
using tests::store::ScratchDir;

// The log target of the folder commands. CapturedLog selects messages by it, so lines logged under
// other targets stay out of the exact lists compared below.
constexpr const char* kTarget = "zentrova_lib::application::commands::folder_commands";

// Runs the commands synchronously against a real SQLite store, with a fake keyring so that no
// session keyring is needed. The store goes into the state registry, where the commands look it
// up, and the same pointer stays in `repo` so that tests can prepare and inspect data without
// going through a command.
class FolderCommands : public ::testing::Test {
protected:
    void SetUp() override {
        repo = SqliteConnectionRepository::open(scratch.path(),
                                                SecureCredentialStore(std::make_shared<tests::fakes::FakeKeyring>()));
        state->manage(repo);
    }
    platform::Reply call(const std::string& name, Json args = Json::object()) {
        const CommandSpec* spec = command_table().find(name);
        EXPECT_NE(spec, nullptr) << name;
        return run_command(*spec, app, args);
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    void add_connection(const std::string& id) { repo->save(tests::store::sample_connection(id, id)); }

    // Declared first so that it is destroyed last, after the registry and `repo` have let go of
    // the database inside it.
    ScratchDir scratch;
    std::shared_ptr<platform::StateRegistry> state = std::make_shared<platform::StateRegistry>();
    platform::AppHandle app{state, nullptr};
    std::shared_ptr<SqliteConnectionRepository> repo;
};

TEST_F(FolderCommands, CreateListUpdateAndDeleteWithTheirLogLines) {
    // Capturing starts before the first command, because the list at the end must hold all the
    // lines in order, from the first listing to the last.
    CapturedLog log;
    EXPECT_EQ(ok("get_folders"), Json::array());
    Json created = ok("create_folder", Json{{"config", Json{{"name", "Work"}, {"color", "#f00"}}}});
    std::string id = created["id"];
    EXPECT_EQ(created["name"], "Work");
    EXPECT_EQ(created["color"], "#f00");
    // The first folder gets sort order 1, not 0, while an explicit reordering numbers from 0, as
    // the test of moves and reorders shows.
    EXPECT_EQ(created["sortOrder"], 1);
    EXPECT_EQ(created["isCollapsed"], false);
    EXPECT_EQ(created["createdAt"], created["updatedAt"]);
    EXPECT_EQ(created["createdAt"].get<std::string>().back(), 'Z');
    // Collects the keys in the order the reply holds them, so the field order is checked as well
    // as the set of fields.
    std::vector<std::string> keys;
    for (auto it = created.begin(); it != created.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "color", "sortOrder", "isCollapsed", "createdAt",
                                              "updatedAt"}));

    add_connection("c1");
    // Done on the store directly, so these two steps add no command lines to the log compared
    // below.
    repo->move_connection("c1", id, std::nullopt);
    // The listed form differs from the created one: it has no timestamps, and it carries the
    // number of connections in the folder, here 1 for "c1".
    EXPECT_EQ(ok("get_folders"), Json::parse(R"([{"id":")" + id +
                                             R"(","name":"Work","color":"#f00","sortOrder":1,"isCollapsed":false,)"
                                             R"("connectionCount":1}])"));

    // An explicit null colour clears the earlier "#f00"; the listing below must show null, not the
    // old value.
    EXPECT_EQ(ok("update_folder", Json{{"id", id}, {"config", Json{{"name", "Play"}, {"color", nullptr}}}}), nullptr);
    Json listed = ok("get_folders");
    EXPECT_EQ(listed[0]["name"], "Play");
    EXPECT_EQ(listed[0]["color"], nullptr);
    EXPECT_EQ(ok("delete_folder", Json{{"id", id}}), nullptr);
    EXPECT_EQ(ok("get_folders"), Json::array());

    // Each of the seven commands writes one line before its work and one after it. The counts in
    // the listing lines follow the steps: 0 folders, 1 after the creation, 1 after the update and
    // 0 after the deletion.
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{"📁 Getting all folders...", "✅ Returning 0 folders",
                                        "➕ Creating new folder: Work", "✅ Folder created: Work (" + id + ")",
                                        "📁 Getting all folders...", "✅ Returning 1 folders",
                                        "✏️ Updating folder: " + id, "✅ Folder updated: " + id,
                                        "📁 Getting all folders...", "✅ Returning 1 folders",
                                        "🗑️ Deleting folder: " + id, "✅ Folder deleted: " + id,
                                        "📁 Getting all folders...", "✅ Returning 0 folders"}));
}

TEST_F(FolderCommands, ANameWithALineBreakWritesNoLineOfItsOwn) {
    CapturedLog log;
    // Imitates the start of a genuine log line. If the name were logged raw, its line break would
    // make this text look like a separate entry for a deletion that did not happen.
    const std::string forged = "[2026-01-01T00:00:00.000Z INFO  " + std::string(kTarget) + "] 🗑️ Deleting folder: all";
    const std::string name = "Work\n" + forged;
    ok("create_folder", Json{{"config", Json{{"name", name}}}});
    std::istringstream lines(log.text());
    std::string line;
    int written = 0;
    // Splits the raw log at real line breaks. No line may start with the imitated timestamp, and
    // exactly one must contain the name with its break written as a backslash and an n.
    while (std::getline(lines, line)) {
        EXPECT_NE(line.rfind("[2026-01-01", 0), 0u) << "a line of the name's own: " << line;
        if (line.find("➕ Creating new folder: Work\\n[2026-01-01") != std::string::npos) ++written;
    }
    EXPECT_EQ(written, 1);
    EXPECT_EQ(ok("get_folders")[0]["name"], name);  // the store keeps the name as given
}

TEST_F(FolderCommands, ToggleRepliesTheNewStateAndNamesIt) {
    std::string id = ok("create_folder", Json{{"config", Json{{"name", "F"}}}})["id"];
    // Capturing starts after the folder is created, so the creation's lines are not in the list
    // below.
    CapturedLog log;
    // A new folder is expanded, so the first toggle replies true for collapsed and the second
    // replies false.
    EXPECT_EQ(ok("toggle_folder", Json{{"id", id}}), true);
    EXPECT_EQ(ok("toggle_folder", Json{{"id", id}}), false);
    auto lines = log.messages(kTarget);
    EXPECT_EQ(lines, (std::vector<std::string>{"📁 Toggling folder: " + id, "✅ Folder " + id + " is now collapsed",
                                               "📁 Toggling folder: " + id, "✅ Folder " + id + " is now expanded"}));
}

// The optional folder is logged as Some("...") or None, with quotes inside the id escaped.
TEST_F(FolderCommands, MovesAndReordersLogTheOptionalFolderInItsDebugForm) {
    std::string id = ok("create_folder", Json{{"config", Json{{"name", "F"}}}})["id"];
    add_connection("c1");
    add_connection("c2");
    CapturedLog log;
    EXPECT_EQ(ok("move_connection", Json{{"request", Json{{"connectionId", "c1"}, {"folderId", id}}}}), nullptr);
    EXPECT_EQ(repo->get_by_id("c1")->folder_id, id);
    // Leaving out `folderId` is a valid request that takes the connection out of its folder, not
    // one that keeps it where it is.
    EXPECT_EQ(ok("move_connection", Json{{"request", Json{{"connectionId", "c1"}}}}), nullptr);
    EXPECT_FALSE(repo->get_by_id("c1")->folder_id);
    EXPECT_EQ(ok("reorder_connections", Json{{"request", Json{{"connectionIds", {"c2", "c1"}}}}}), nullptr);
    // Positions come from the order of the ids in the request: c2 is first in the list and gets 0.
    EXPECT_EQ(repo->get_by_id("c2")->sort_order, 0);
    // No folder has this id, yet the reorder succeeds. The quote in it is there for the log, which
    // must show it escaped as Some("a\"b").
    EXPECT_EQ(ok("reorder_connections", Json{{"request", Json{{"folderId", "a\"b"}, {"connectionIds", {"c1"}}}}}),
              nullptr);
    // An empty list is accepted, unlike an empty array for the whole request, and is logged as 0
    // folders.
    EXPECT_EQ(ok("reorder_folders", Json{{"request", Json{{"folderIds", Json::array()}}}}), nullptr);

    auto lines = log.messages(kTarget);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "📁 Moving connection c1 to folder Some(\"" + id + "\")", "✅ Connection moved",
                         "📁 Moving connection c1 to folder None", "✅ Connection moved",
                         "📁 Reordering 2 connections in folder None", "✅ Connections reordered",
                         "📁 Reordering 1 connections in folder Some(\"a\\\"b\")", "✅ Connections reordered",
                         "📁 Reordering 0 folders", "✅ Folders reordered"}));
}

TEST_F(FolderCommands, StoreFailuresAreLoggedWithThePrefixAndRepliedUnwrapped) {
    CapturedLog log;
    // The reply carries the store's own message alone. The prefix "Failed to toggle folder" goes
    // to the log, as checked at the end of the test.
    EXPECT_EQ(call("toggle_folder", Json{{"id", "unknown"}}).value, (Json{{"message", "Query returned no rows"}}));
    add_connection("c1");
    // The connection exists but the folder does not, so the database's foreign key rule refuses
    // the move.
    EXPECT_EQ(call("move_connection", Json{{"request", Json{{"connectionId", "c1"}, {"folderId", "missing"}}}}).value,
              (Json{{"message", "FOREIGN KEY constraint failed"}}));
    // Drops the table through a separate connection to the same database file, so the next command
    // fails inside the store and not on its arguments.
    RawDb(scratch.path() / "morvanta.db").exec("DROP TABLE folders");
    auto reply = call("create_folder", Json{{"config", Json{{"name", "F"}}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, (Json{{"message", "no such table: folders"}}));

    auto text = log.text();
    EXPECT_NE(text.find("ERROR zentrova_lib::application::commands::folder_commands] Failed to toggle folder: Query "
                        "returned no rows"),
              std::string::npos);
    EXPECT_NE(text.find("] Failed to move connection: FOREIGN KEY constraint failed"), std::string::npos);
    EXPECT_NE(text.find("] Failed to create folder: no such table: folders"), std::string::npos);
}

// The config lacks its required `name`. The reply is a bare string, as for other argument
// rejections, and not an object with a "message".
TEST_F(FolderCommands, UnreadableArgumentsAreRejectedBeforeTheStore) {
    auto reply = call("create_folder", Json{{"config", Json{{"color", "#fff"}}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "invalid args `config` for command `create_folder`: missing field `name`");
    // Read from the store directly, this confirms that the refused request left no folder behind.
    EXPECT_TRUE(repo->get_all_folders().empty());
}

}  // namespace
}  // namespace zentrova::application::commands
