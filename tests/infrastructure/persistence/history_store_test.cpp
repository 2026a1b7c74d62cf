// The query history and the snippet library in the store.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace zentrova::infrastructure::persistence {
namespace {

using tests::fakes::FakeKeyring;
using tests::store::RawDb;
using tests::store::ScratchDir;

// Checks the query history and the snippet library through the store's own methods, and finally
// the JSON form of both records. The helpers build records whose ids and times each test picks, so
// an expected order can be written as a plain list of ids. Tests add entries, change stars, titles
// or tags, and read back with the newest first. A raw connection to the same database file makes
// what the store's methods would not, such as a tag column that is not JSON or a write lock held
// by someone else.
QueryHistoryItem entry(const std::string& id, const std::string& query, std::int64_t at,
                       const std::string& connection = "conn-1", const std::string& database = "main") {
    QueryHistoryItem item;
    item.id = id;
    item.query = query;
    item.connection_id = connection;
    item.connection_name = "Production " + connection;
    item.database_name = database;
    item.executed_at = at;
    item.execution_time_ms = 12;
    item.row_count = 3;
    item.status = "success";
    return item;
}

// Only the update time and the use count vary, since these decide the listing order; the creation
// time is fixed at 1000. The values are positional and must follow the field order of
// QuerySnippet.
QuerySnippet snippet(const std::string& id, std::int64_t updated_at, std::int64_t usage = 0) {
    return QuerySnippet{id, "Title " + id, std::nullopt, "SELECT " + id, {"t"}, 1000, updated_at, usage};
}

class HistoryStore : public ::testing::Test {
protected:
    void SetUp() override {
        store = SqliteConnectionRepository::open(scratch.path(), SecureCredentialStore(std::make_shared<FakeKeyring>()));
    }
    // A negative limit means no limit, which lets the pruning test see all 501 entries; 0 would
    // return nothing.
    std::vector<QueryHistoryItem> all(std::int64_t limit = -1) {
        return store->get_query_history(std::nullopt, std::nullopt, std::nullopt, false, limit);
    }
    // Keeps the order of the items, so comparing with a list checks the sorting as well as the
    // contents.
    std::vector<std::string> ids(const std::vector<QueryHistoryItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.id);
        return out;
    }

    ScratchDir scratch;
    std::shared_ptr<SqliteConnectionRepository> store;
};

TEST_F(HistoryStore, AddingTrimsTheStatementAndReplacesEarlierRunsOnTheSameConnection) {
    store->add_query_to_history(entry("q1", "  SELECT 1 \n", 100));
    // An earlier run is recognised by its connection and trimmed statement; the database name
    // plays no part. So q2 replaces q1 despite "other-db", while q3, on another connection, stands
    // beside it.
    store->add_query_to_history(entry("q2", "SELECT 1", 200, "conn-1", "other-db"));
    store->add_query_to_history(entry("q3", "SELECT 1", 300, "conn-2"));
    auto items = all();
    EXPECT_EQ(ids(items), (std::vector<std::string>{"q3", "q2"}));
    EXPECT_EQ(items[1].query, "SELECT 1");
    EXPECT_EQ(items[1].executed_at, 200);
    EXPECT_EQ(items[1].database_name, "other-db");
}

// Running a starred statement again used to delete its star, title and tags.
TEST_F(HistoryStore, AddingAStatementAgainKeepsItsFavouriteTitleAndTags) {
    store->add_query_to_history(entry("q1", "SELECT * FROM orders", 100));
    store->toggle_history_favorite("q1");
    store->update_history_title("q1", "Orders");
    store->update_history_tags("q1", {"billing", "daily"});

    // The new run brings its own id and time and takes over the star, title and tags. The id q1 is
    // gone afterwards, so a caller still holding it must read the history again.
    store->add_query_to_history(entry("q2", "SELECT * FROM orders", 200));
    auto items = all();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "q2");
    EXPECT_EQ(items[0].executed_at, 200);
    EXPECT_TRUE(items[0].is_favorite);
    EXPECT_EQ(items[0].title, "Orders");
    EXPECT_EQ(items[0].tags, (std::vector<std::string>{"billing", "daily"}));
}

TEST_F(HistoryStore, ARefusedAdditionLeavesTheEarlierEntryInPlace) {
    store->add_query_to_history(entry("q1", "SELECT 1", 100));
    QueryHistoryItem bad = entry("q2", "SELECT 1", 200);
    // The table accepts only "success" and "error", so this makes the insert itself fail.
    bad.status = "pending";
    try {
        store->add_query_to_history(bad);
        FAIL();
    } catch (const SqliteError& error) {
        EXPECT_STREQ(error.what(), "CHECK constraint failed: status IN ('success', 'error')");
    }
    // The refused entry has the same statement as q1, so q1 was due to be replaced. Removing the
    // old run and inserting the new one must succeed or fail together, or q1 would be lost here.
    EXPECT_EQ(ids(all()), (std::vector<std::string>{"q1"}));
    // The statement differs this time, so nothing is being replaced and the id alone collides.
    EXPECT_THROW(store->add_query_to_history(entry("q1", "SELECT 2", 300)), SqliteError);  // duplicate id
    EXPECT_EQ(ids(all()), (std::vector<std::string>{"q1"}));
}

// A second instance on the same folder (or any other program) writing at that moment: the
// addition waits for it within the busy time-out, as every other store write does, instead of
// failing at once and losing the entry.
TEST_F(HistoryStore, AnAdditionWaitsForAnotherWriterOfTheFile) {
    store->add_query_to_history(entry("q1", "SELECT 1", 100));
    RawDb other(scratch.path() / kStoreFileName);
    // IMMEDIATE takes the write lock at once, without a write; a plain BEGIN would leave the file
    // free until the first statement.
    other.exec("BEGIN IMMEDIATE");
    // The addition blocks this thread, so the commit has to come from another one. The 300 ms must
    // stay below the store's busy time-out, or the addition would give up first.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT");
    });
    EXPECT_NO_THROW(store->add_query_to_history(entry("q2", "SELECT 1", 200)));
    // Must be reached on every path, since destroying a thread that is still joinable ends the
    // program; that is why the check above does not abort the test.
    release.join();
    EXPECT_EQ(ids(all()), (std::vector<std::string>{"q2"}));
}

TEST_F(HistoryStore, PruningKeepsTheNewest500AndEveryFavourite) {
    // Time 1 makes this the oldest entry, the first to go if the star did not protect it.
    store->add_query_to_history(entry("old-star", "SELECT 'star'", 1));
    store->toggle_history_favorite("old-star");
    // The statements all differ, so none replaces another. Times run from 10 to 510, and with room
    // for 500 only q0 falls out; the favourite does not use up one of those places.
    for (int i = 0; i < 501; ++i)
        store->add_query_to_history(entry("q" + std::to_string(i), "SELECT " + std::to_string(i), 10 + i));
    auto items = all();
    EXPECT_EQ(items.size(), 501u);  // 500 newest + the favourite
    auto list = ids(items);
    std::set<std::string> kept(list.begin(), list.end());
    EXPECT_TRUE(kept.count("old-star"));
    EXPECT_FALSE(kept.count("q0"));
    EXPECT_TRUE(kept.count("q1"));
    EXPECT_TRUE(kept.count("q500"));
}

TEST_F(HistoryStore, ReadingFiltersByConnectionDatabaseFavouritesAndSearch) {
    store->add_query_to_history(entry("a", "SELECT name FROM users", 1, "c1", "db1"));
    store->add_query_to_history(entry("b", "DELETE FROM sessions", 2, "c1", "db2"));
    store->add_query_to_history(entry("c", "update t set x = 1", 3, "c2", "db1"));
    store->add_query_to_history(entry("d", "VACUUM", 4, "c2", "db1"));
    // The statement of d does not contain "sel", so a search for it can find d only through this
    // title, and only if case is ignored.
    store->update_history_title("d", "Weekly SELection");
    store->toggle_history_favorite("a");
    store->toggle_history_favorite("d");
    store->add_query_to_history(entry("e", "select 100% of 50_0", 5, "c3", "db1"));

    auto query = [&](std::optional<std::string> conn, std::optional<std::string> db, std::optional<std::string> search,
                     bool favourites, std::int64_t limit = 100) {
        return ids(store->get_query_history(conn, db, search, favourites, limit));
    };
    EXPECT_EQ(query({}, {}, {}, false), (std::vector<std::string>{"e", "d", "c", "b", "a"}));
    EXPECT_EQ(query({}, {}, {}, false, 2), (std::vector<std::string>{"e", "d"}));
    // Zero is a real limit and gives an empty list, unlike a negative one.
    EXPECT_TRUE(query({}, {}, {}, false, 0).empty());
    EXPECT_EQ(query("c1", {}, {}, false), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(query("c2", "db1", {}, false), (std::vector<std::string>{"d", "c"}));
    // An empty connection id is still a filter, and no entry has that id; only an absent value
    // turns the filter off.
    EXPECT_EQ(query("", {}, {}, false), std::vector<std::string>{});
    // Filters are combined: "sel" also matches e, which drops out because it is not a favourite.
    EXPECT_EQ(query({}, {}, "sel", true), (std::vector<std::string>{"d", "a"}));  // by title, by query
    EXPECT_EQ(query({}, {}, "production c2", false), (std::vector<std::string>{"d", "c"}));  // by connection name
    // The search text is used as a pattern, so "%" matches everything, not just e, the one entry
    // that contains the sign.
    EXPECT_EQ(query({}, {}, "%", false).size(), 5u);
    EXPECT_EQ(query({}, {}, "0_0", false), (std::vector<std::string>{"e"}));   // "_" matches any one character
    EXPECT_EQ(query({}, {}, "select NAME", false), (std::vector<std::string>{"a"}));

    // Tags are searched one by one: a part of a tag finds it, the list's own punctuation does not.
    store->update_history_tags("b", {"reports", "monthly"});
    store->update_history_tags("c", {"draft"});
    EXPECT_EQ(query({}, {}, "report", false), (std::vector<std::string>{"b"}));
    EXPECT_EQ(query({}, {}, "MONTH", false), (std::vector<std::string>{"b"}));
    // This sequence stands between the two tags in the stored list of b, so a search over the raw
    // column would wrongly find it.
    EXPECT_EQ(query({}, {}, "\",\"", false), std::vector<std::string>{});
    EXPECT_EQ(query("c2", {}, "draft", false), (std::vector<std::string>{"c"}));
    // A tag column that cannot be parsed must not make the whole search fail; the row just has no
    // tag to match.
    RawDb(scratch.path() / "morvanta.db").exec("UPDATE query_history SET tags = 'not json' WHERE id = 'c'");
    EXPECT_EQ(query({}, {}, "draft", false), std::vector<std::string>{});
}

TEST_F(HistoryStore, FavouriteToggleAndTitleAndTagUpdates) {
    store->add_query_to_history(entry("q1", "SELECT 1", 1));
    EXPECT_TRUE(store->toggle_history_favorite("q1"));
    EXPECT_FALSE(store->toggle_history_favorite("q1"));
    try {
        // The toggle has to return the new state, so an unknown id throws, whereas title updates
        // and deletions pass over one silently.
        store->toggle_history_favorite("unknown");
        FAIL();
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "Query returned no rows");
    }
    store->update_history_title("q1", "T");
    EXPECT_EQ(all()[0].title, "T");
    // An absent title clears the stored one; it does not mean "keep".
    store->update_history_title("q1", std::nullopt);
    EXPECT_FALSE(all()[0].title);
    store->update_history_title("unknown", "T");  // no error for an unknown id
    store->update_history_tags("q1", {"x", "y"});
    RawDb db(scratch.path() / "morvanta.db");
    EXPECT_EQ(db.scalar("SELECT tags FROM query_history"), R"(["x","y"])");
}

TEST_F(HistoryStore, TagsAreGatheredDistinctAndSortedByByte) {
    EXPECT_TRUE(store->get_all_history_tags().empty());
    store->add_query_to_history(entry("q1", "SELECT 1", 1));
    store->add_query_to_history(entry("q2", "SELECT 2", 2));
    store->add_query_to_history(entry("q3", "SELECT 3", 3));
    store->update_history_tags("q1", {"b", "a"});
    store->update_history_tags("q2", {"a", "C"});
    RawDb db(scratch.path() / "morvanta.db");
    // A broken list adds no tags and must not hide those of the other entries.
    db.exec("UPDATE query_history SET tags = 'not json' WHERE id = 'q3'");
    // "a" is on two entries but comes back once. By byte value capitals sort before small letters,
    // so "C" leads.
    EXPECT_EQ(store->get_all_history_tags(), (std::vector<std::string>{"C", "a", "b"}));
    for (const auto& item : all())
        if (item.id == "q3") {
            EXPECT_TRUE(item.tags.empty());
        }

    // Text that is not JSON is read as no tags, but NULL drops the entry from the listing; the
    // other two still come back.
    db.exec("UPDATE query_history SET tags = NULL WHERE id = 'q3'");
    EXPECT_EQ(all().size(), 2u);  // a NULL tags column makes the entry unreadable
}

TEST_F(HistoryStore, ClearKeepsFavouritesAndDeleteIgnoresUnknownIds) {
    store->add_query_to_history(entry("q1", "SELECT 1", 1));
    store->add_query_to_history(entry("q2", "SELECT 2", 2));
    store->add_query_to_history(entry("q3", "SELECT 3", 3));
    store->toggle_history_favorite("q2");
    // The result is the number of entries removed, favourites left out: 2 of the 3 here, then 0.
    EXPECT_EQ(store->clear_history(), 2);
    EXPECT_EQ(store->clear_history(), 0);
    EXPECT_EQ(ids(all()), (std::vector<std::string>{"q2"}));
    store->delete_history_item("unknown");
    // The star guards against clearing and pruning, not against deletion by id.
    store->delete_history_item("q2");
    EXPECT_TRUE(all().empty());
}

TEST_F(HistoryStore, SnippetsAreOrderedByUseThenRecency) {
    store->save_snippet(snippet("s1", 100));
    store->save_snippet(snippet("s2", 300));
    store->save_snippet(snippet("s3", 200, 3));
    store->save_snippet(snippet("s4", 400, 1));
    auto order = [&] {
        std::vector<std::string> out;
        for (const auto& s : store->get_snippets()) out.push_back(s.id);
        return out;
    };
    // Use count first, then the later update: s3 has 3 uses and s4 has 1; s2 and s1 have none, so
    // their times 300 and 100 decide.
    EXPECT_EQ(order(), (std::vector<std::string>{"s3", "s4", "s2", "s1"}));

    store->increment_snippet_usage("s1");
    store->increment_snippet_usage("s1");
    store->increment_snippet_usage("unknown");
    auto snippets = store->get_snippets();
    // Two uses put s1 between s3 with 3 and s4 with 1; the call for an unknown id changes nothing.
    EXPECT_EQ(snippets[1].id, "s1");
    EXPECT_EQ(snippets[1].usage_count, 2);
    // The snippet was saved with 100 here, so counting a use also renews the update time, and with
    // it the rank among equal counts.
    EXPECT_GT(snippets[1].updated_at, 1'600'000'000'000);
    EXPECT_EQ(order(), (std::vector<std::string>{"s3", "s1", "s4", "s2"}));

    store->delete_snippet("s3");
    store->delete_snippet("unknown");
    EXPECT_EQ(order(), (std::vector<std::string>{"s1", "s4", "s2"}));
}

TEST_F(HistoryStore, SnippetRoundTripAndDuplicateIds) {
    QuerySnippet s = snippet("s1", 1000);
    s.description = "about";
    s.tags = {"x", "y"};
    store->save_snippet(s);
    EXPECT_EQ(store->get_snippets(), (std::vector<QuerySnippet>{s}));
    try {
        // Saving only inserts: an id already in the library is refused, not overwritten.
        store->save_snippet(snippet("s1", 2000));
        FAIL();
    } catch (const SqliteError& error) {
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: query_snippets.id");
    }
    EXPECT_EQ(store->get_snippets()[0].title, "Title s1");
}

TEST(HistoryRecordsJson, SnakeCaseKeysInDeclaredOrder) {
    QueryHistoryItem item = entry("qh-1", "SELECT 1", 5);
    item.tags = {"a"};
    // Compares the text and not parsed values, so the order of the keys counts too. Absent values
    // are written as null, not left out.
    EXPECT_EQ(domain::entities::dump_json(Json(item)),
              R"({"id":"qh-1","query":"SELECT 1","connection_id":"conn-1","connection_name":"Production conn-1",)"
              R"("database_name":"main","executed_at":5,"execution_time_ms":12,"row_count":3,"status":"success",)"
              R"("error_message":null,"is_favorite":false,"title":null,"tags":["a"]})");
    // The numbers 1, 2 and 3 differ so that swapped fields would show in the output.
    EXPECT_EQ(domain::entities::dump_json(Json(QuerySnippet{"snip-1", "T", std::nullopt, "Q", {}, 1, 2, 3})),
              R"({"id":"snip-1","title":"T","description":null,"query":"Q","tags":[],"created_at":1,)"
              R"("updated_at":2,"usage_count":3})");
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
