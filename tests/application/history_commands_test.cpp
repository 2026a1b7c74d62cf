// The query history and snippet commands over a real store: argument handling, replies,
// their one log line each and their wrapped failures.
#include "application/commands/command_registry.hpp"
#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>

namespace zentrova::application::commands {
namespace {

using domain::entities::Json;
using infrastructure::persistence::SecureCredentialStore;
using infrastructure::persistence::SqliteConnectionRepository;
using tests::store::CapturedLog;
using tests::store::RawDb;
using tests::store::ScratchDir;

// Runs the history and snippet commands by name against a SQLite store in a scratch directory and
// compares their JSON replies, failure texts and log lines. The fixture opens a repository and
// registers it in the state that the app handle carries, which is how run_command gets at the
// store. Tests go through ok or failure, which share call and differ in the outcome they expect.
// Rows stay in the store for the length of a test, so the order of calls within a test matters.
constexpr const char* kTarget = "zentrova_lib::application::commands::history_commands";

// Arguments go in with camelCase keys, while rows come back in snake_case, so executedAt returns
// as executed_at. errorMessage is left out on purpose of the success case and reads back as null;
// tests overwrite single keys to make a failing call.
Json history_args(const std::string& id, const std::string& query, std::int64_t at) {
    return Json{{"id", id},
                {"query", query},
                {"connectionId", "conn-1"},
                {"connectionName", "Prod"},
                {"databaseName", "main"},
                {"executedAt", at},
                {"executionTimeMs", 7},
                {"rowCount", 2},
                {"status", "success"}};
}

class HistoryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The repository takes the directory, not a file name. The database it keeps there is
        // morvanta.db, which the store failure test opens a second time.
        repo = SqliteConnectionRepository::open(scratch.path(),
                                                SecureCredentialStore(std::make_shared<tests::fakes::FakeKeyring>()));
        // app was built earlier but shares this same state pointer, so a repository registered now
        // is still reachable through app.
        state->manage(repo);
    }
    platform::Reply call(const std::string& name, Json args = Json::object()) {
        const CommandSpec* spec = command_table().find(name);
        EXPECT_NE(spec, nullptr) << name;
        return run_command(*spec, app, args);
    }
    // A failed reply is recorded but does not stop the test, and the failure's own value is
    // returned, so later checks in the same test may fail as a consequence.
    Json ok(const std::string& name, Json args = Json::object()) {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    std::string failure(const std::string& name, Json args = Json::object()) {
        auto reply = call(name, std::move(args));
        EXPECT_FALSE(reply.ok) << name;
        // A command failure is an object whose message is returned, or an empty text if it has
        // none. A rejection is a bare JSON string; dump keeps its quotes and escapes, which is why
        // the expected texts contain them.
        return reply.value.is_object() ? reply.value.value("message", "") : "rejected: " + reply.value.dump();
    }

    // Members are destroyed in reverse order, so the directory declared first outlives the
    // repository that has its database open.
    ScratchDir scratch;
    std::shared_ptr<platform::StateRegistry> state = std::make_shared<platform::StateRegistry>();
    // Initialised from state, so it has to be declared after it.
    platform::AppHandle app{state, nullptr};
    std::shared_ptr<SqliteConnectionRepository> repo;
};

TEST_F(HistoryCommands, AddAndReadBackWithTheDefaultLimit) {
    // 105 rows are five more than the default limit, and executedAt climbs from 1000 to 1104, so
    // both the cut at 100 and the newest-first order can be seen.
    for (int i = 0; i < 105; ++i)
        ok("add_to_history", history_args("qh-" + std::to_string(i), "SELECT " + std::to_string(i), 1000 + i));
    Json newest = ok("get_history", Json{{"favoritesOnly", false}});
    ASSERT_EQ(newest.size(), 100u);
    // The whole object is compared, so an added or missing field fails too. Fields never supplied
    // come back as null, false or an empty array.
    EXPECT_EQ(newest[0], Json::parse(R"({"id":"qh-104","query":"SELECT 104","connection_id":"conn-1",)"
                                     R"("connection_name":"Prod","database_name":"main","executed_at":1104,)"
                                     R"("execution_time_ms":7,"row_count":2,"status":"success","error_message":null,)"
                                     R"("is_favorite":false,"title":null,"tags":[]})"));
    EXPECT_EQ(ok("get_history", Json{{"favoritesOnly", false}, {"limit", 5}}).size(), 5u);
    // An explicit null limit counts as none given and yields the default again.
    EXPECT_EQ(ok("get_history", Json{{"favoritesOnly", false}, {"limit", nullptr}}).size(), 100u);
    // An empty connectionId is still a filter: each row belongs to conn-1, so nothing matches.
    EXPECT_EQ(ok("get_history", Json{{"favoritesOnly", false}, {"connectionId", ""}}), Json::array());
    // The text matches SELECT 10 and SELECT 100 to SELECT 104, six rows, and a limit of -1 cuts
    // none of them.
    EXPECT_EQ(ok("get_history", Json{{"favoritesOnly", false}, {"search", "SELECT 10"}, {"limit", -1}}).size(), 6u);

    // 5000 is later than 1104, so this row is the newest and a limit of 1 picks it.
    Json with_error = history_args("qh-err", "SELEC 1", 5000);
    with_error["status"] = "error";
    with_error["errorMessage"] = "syntax error";
    EXPECT_EQ(ok("add_to_history", with_error), nullptr);
    EXPECT_EQ(ok("get_history", Json{{"favoritesOnly", false}, {"limit", 1}})[0]["error_message"], "syntax error");
}

TEST_F(HistoryCommands, ArgumentsAreCheckedBeforeTheStore) {
    EXPECT_EQ(failure("get_history"),
              "rejected: \"invalid args `favoritesOnly` for command `get_history`: command get_history missing "
              "required key favoritesOnly\"");
    Json args = history_args("qh-1", "SELECT 1", 1);
    args["executedAt"] = "yesterday";
    EXPECT_EQ(failure("add_to_history", args),
              "rejected: \"invalid args `executedAt` for command `add_to_history`: invalid type: string "
              "\\\"yesterday\\\", expected i64\"");
}

TEST_F(HistoryCommands, StoreFailuresAreWrappedInTheCommandsOwnText) {
    Json running = history_args("qh-1", "SELECT 1", 1);
    // The value is a string, so argument reading accepts it; it is the table's CHECK constraint
    // that refuses the row.
    running["status"] = "running";
    EXPECT_EQ(failure("add_to_history", running),
              "Failed to add query to history: CHECK constraint failed: status IN ('success', 'error')");
    // Toggling needs an existing row, unlike a title update, which answers null for an unknown id.
    EXPECT_EQ(failure("toggle_history_favorite", Json{{"id", "unknown"}}),
              "Failed to toggle favorite: Query returned no rows");
    RawDb db(scratch.path() / "morvanta.db");
    // Dropping the table through a second connection makes the commands below fail inside SQLite.
    // The two checks above need the table, so they must come first.
    db.exec("DROP TABLE query_history");
    EXPECT_EQ(failure("get_history", Json{{"favoritesOnly", true}}),
              "Failed to get query history: no such table: query_history");
    EXPECT_EQ(failure("clear_history"), "Failed to clear history: no such table: query_history");
    EXPECT_EQ(failure("delete_history_item", Json{{"id", "x"}}),
              "Failed to delete history item: no such table: query_history");
    EXPECT_EQ(failure("update_history_title", Json{{"id", "x"}, {"title", "t"}}),
              "Failed to update history title: no such table: query_history");
    EXPECT_EQ(failure("update_history_tags", Json{{"id", "x"}, {"tags", {"a"}}}),
              "Failed to update history tags: no such table: query_history");
    EXPECT_EQ(failure("get_history_tags"), "Failed to get history tags: no such table: query_history");
    // Snippets live in a table of their own, which has to be dropped separately.
    db.exec("DROP TABLE query_snippets");
    EXPECT_EQ(failure("get_snippets"), "Failed to get snippets: no such table: query_snippets");
    EXPECT_EQ(failure("delete_snippet", Json{{"id", "x"}}), "Failed to delete snippet: no such table: query_snippets");
    EXPECT_EQ(failure("use_snippet", Json{{"id", "x"}}),
              "Failed to update snippet usage: no such table: query_snippets");
}

TEST_F(HistoryCommands, FavouritesTitlesTagsAndClearing) {
    ok("add_to_history", history_args("qh-1", "SELECT 1", 1));
    ok("add_to_history", history_args("qh-2", "SELECT 2", 2));
    EXPECT_EQ(ok("get_history_tags"), Json::array());
    // The reply is the new state: a row starts as no favourite, so the first toggle gives true.
    EXPECT_EQ(ok("toggle_history_favorite", Json{{"id", "qh-1"}}), true);
    EXPECT_EQ(ok("update_history_title", Json{{"id", "qh-1"}, {"title", "First"}}), nullptr);
    EXPECT_EQ(ok("update_history_tags", Json{{"id", "qh-1"}, {"tags", {"z", "a"}}}), nullptr);
    EXPECT_EQ(ok("update_history_tags", Json{{"id", "qh-2"}, {"tags", {"B"}}}), nullptr);
    // Tags of both rows are merged and sorted with capitals first, so B comes before a and z.
    EXPECT_EQ(ok("get_history_tags"), (Json{"B", "a", "z"}));
    Json favourites = ok("get_history", Json{{"favoritesOnly", true}});
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_EQ(favourites[0]["title"], "First");
    // A null title clears the stored one.
    EXPECT_EQ(ok("update_history_title", Json{{"id", "qh-1"}, {"title", nullptr}}), nullptr);
    EXPECT_EQ(ok("get_history", Json{{"favoritesOnly", true}})[0]["title"], nullptr);
    EXPECT_EQ(ok("update_history_title", Json{{"id", "unknown"}}), nullptr);

    CapturedLog log;
    // Clearing spares favourites and replies with the number of rows removed: qh-2 goes, qh-1
    // stays until it is deleted by id.
    EXPECT_EQ(ok("clear_history"), 1);
    EXPECT_EQ(ok("clear_history"), 0);  // only the favourite is left
    EXPECT_EQ(ok("delete_history_item", Json{{"id", "qh-1"}}), nullptr);
    EXPECT_EQ(ok("get_history", Json{{"favoritesOnly", false}}), Json::array());
    EXPECT_TRUE(log.contains("INFO  zentrova_lib::application::commands::history_commands] Clearing query history"));
}

TEST_F(HistoryCommands, EachCommandLogsItsOneLine) {
    // Capture has to begin before the first command, or its line would be missing from the list
    // compared below.
    CapturedLog log;
    ok("add_to_history", history_args("qh-1", "SELECT 1", 1));
    ok("get_history", Json{{"favoritesOnly", false}});
    ok("toggle_history_favorite", Json{{"id", "qh-1"}});
    ok("update_history_title", Json{{"id", "qh-1"}, {"title", "t"}});
    ok("update_history_tags", Json{{"id", "qh-1"}, {"tags", Json::array()}});
    ok("get_history_tags");
    ok("delete_history_item", Json{{"id", "qh-1"}});
    ok("clear_history");
    ok("save_snippet", Json{{"id", "snip-1"}, {"title", "Top"}, {"query", "SELECT 1"}, {"tags", Json::array()}});
    ok("get_snippets");
    ok("use_snippet", Json{{"id", "snip-1"}});
    ok("delete_snippet", Json{{"id", "snip-1"}});
    // The full list for this target is compared, so an extra, missing or reordered line fails.
    // Saving a snippet logs its title, while using and deleting log the id.
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{"Adding query to history: qh-1", "Getting query history",
                                        "Toggling history favorite: qh-1", "Updating history title: qh-1",
                                        "Updating history tags: qh-1", "Getting all history tags",
                                        "Deleting history item: qh-1", "Clearing query history", "Saving snippet: Top",
                                        "Getting snippets", "Using snippet: snip-1", "Deleting snippet: snip-1"}));
}

TEST_F(HistoryCommands, SnippetsAreSavedOnceAndRankedByUse) {
    EXPECT_EQ(ok("save_snippet", Json{{"id", "snip-a"}, {"title", "A"}, {"description", nullptr},
                                      {"query", "SELECT a"}, {"tags", {"x"}}}),
              nullptr);
    ok("save_snippet", Json{{"id", "snip-b"}, {"title", "B"}, {"description", "about b"}, {"query", "SELECT b"},
                            {"tags", Json::array()}});
    Json listed = ok("get_snippets");
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& s : listed) {
        EXPECT_EQ(s["usage_count"], 0);
        EXPECT_EQ(s["created_at"], s["updated_at"]);
    }
    // Both snippets have a usage count of 0 here, so the row is found by id rather than by relying
    // on how a tie is ordered.
    Json a = listed[0]["id"] == "snip-a" ? listed[0] : listed[1];
    EXPECT_EQ(a["description"], nullptr);
    EXPECT_EQ(a["tags"], Json{"x"});

    // One use lifts snip-a to 1 against 0 for snip-b, which settles the order.
    EXPECT_EQ(ok("use_snippet", Json{{"id", "snip-a"}}), nullptr);
    listed = ok("get_snippets");
    EXPECT_EQ(listed[0]["id"], "snip-a");
    EXPECT_EQ(listed[0]["usage_count"], 1);

    // Saving inserts and never overwrites: a second save under the same id fails, and the title
    // read back next is still A.
    EXPECT_EQ(failure("save_snippet", Json{{"id", "snip-a"}, {"title", "Again"}, {"query", "SELECT 1"},
                                           {"tags", Json::array()}}),
              "Failed to save snippet: UNIQUE constraint failed: query_snippets.id");
    EXPECT_EQ(ok("get_snippets")[0]["title"], "A");
    // Using or deleting an unknown id changes nothing and still succeeds with null.
    EXPECT_EQ(ok("use_snippet", Json{{"id", "unknown"}}), nullptr);
    EXPECT_EQ(ok("delete_snippet", Json{{"id", "unknown"}}), nullptr);
    EXPECT_EQ(ok("delete_snippet", Json{{"id", "snip-a"}}), nullptr);
    EXPECT_EQ(ok("get_snippets").size(), 1u);
}

}  // namespace
}  // namespace zentrova::application::commands
