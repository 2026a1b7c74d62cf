// Folders in the store and the place of connections among them.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "domain/entities/uuid.hpp"
#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace zentrova::infrastructure::persistence {
namespace {

using domain::entities::Connection;
using domain::entities::FolderInfo;
using tests::fakes::FakeKeyring;
using tests::store::CapturedLog;
using tests::store::RawDb;
using tests::store::sample_connection;
using tests::store::ScratchDir;

// Checks how the store keeps folders and the place of connections in them: next free positions,
// reordering, colours, collapsing, deletion and moves. Each test works on its own scratch
// directory and a store opened on it with a fake keyring, acts through the store's methods, then
// reads the result back through the store, the captured log or a raw connection to the database
// file. The raw connection also sets up a state that reordering does not give, such as equal
// positions.
constexpr const char* kTarget = "zentrova_lib::infrastructure::persistence::sqlite_connection_repository";

class FolderStore : public ::testing::Test {
protected:
    void SetUp() override {
        store = SqliteConnectionRepository::open(scratch.path(), SecureCredentialStore(std::make_shared<FakeKeyring>()));
    }
    // The position is saved as given, with no search for the next free one, so a test can lay out
    // gaps and ties at will.
    void add_connection(const std::string& id, std::optional<std::string> folder = std::nullopt, int order = 0) {
        Connection c = sample_connection(id, id);
        c.folder_id = std::move(folder);
        c.sort_order = order;
        store->save(c);
    }
    // The result is dereferenced unchecked, so the id must already have been saved.
    Connection connection(const std::string& id) { return *store->get_by_id(id); }
    // Keyed by name: two folders of the same name would collapse into one entry, so tests using
    // this need distinct names.
    std::map<std::string, int> folder_positions() {
        std::map<std::string, int> out;
        for (const auto& f : store->get_all_folders()) out[f.name] = f.sort_order;
        return out;
    }

    // Declared before the store because members are destroyed in reverse order: the fixture lets
    // go of the store before the directory goes.
    ScratchDir scratch;
    std::shared_ptr<SqliteConnectionRepository> store;
};

TEST_F(FolderStore, CreationTakesTheNextPositionAndReorderingCountsFromZero) {
    CapturedLog log;
    auto first = store->create_folder("First", std::nullopt);
    auto second = store->create_folder("Second", "#0af");
    // An empty store counts as having highest position 0, so the first folder gets 1, although
    // reordering numbers from 0.
    EXPECT_EQ(first.sort_order, 1);
    EXPECT_EQ(second.sort_order, 2);
    EXPECT_TRUE(log.contains("📁 Folder created: First (" + first.id + ")"));
    EXPECT_TRUE(domain::entities::is_uuid_v4(first.id));
    EXPECT_EQ(first.created_at, first.updated_at);
    EXPECT_FALSE(first.is_collapsed);
    EXPECT_EQ(second.color, "#0af");

    store->reorder_folders({second.id, first.id});
    EXPECT_EQ(folder_positions(), (std::map<std::string, int>{{"First", 1}, {"Second", 0}}));
    // The new position is one past the highest, not the count plus one: after reordering the
    // highest is 1, so this is 2 and not 3.
    EXPECT_EQ(store->create_folder("Third", std::nullopt).sort_order, 2);

    RawDb db(scratch.path() / "morvanta.db");
    auto row = db.rows("SELECT color, created_at FROM folders WHERE name = 'Second'");
    EXPECT_EQ(row[0][0], "#0af");
    EXPECT_NE(row[0][1].find("+00:00"), std::string::npos);
    // One reordering stamps all its rows with the same time, so the two folders share a single
    // updated_at.
    EXPECT_EQ(db.scalar("SELECT COUNT(DISTINCT updated_at) FROM folders WHERE name IN ('First', 'Second')"), "1");
}

TEST_F(FolderStore, UpdateWithoutAColourClearsIt) {
    auto folder = store->create_folder("Old", "#123");
    CapturedLog log;
    // An absent colour is written as such and does not mean "leave unchanged"; a caller who only
    // renames must pass the current colour again.
    store->update_folder(folder.id, "New", std::nullopt);
    EXPECT_TRUE(log.contains("📁 Folder updated: " + folder.id));
    auto infos = store->get_all_folders();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].name, "New");
    EXPECT_FALSE(infos[0].color);
}

TEST_F(FolderStore, ListingCountsConnectionsAndOrdersEqualPositionsByName) {
    auto b = store->create_folder("b", std::nullopt);
    auto a = store->create_folder("a", std::nullopt);
    store->reorder_folders({b.id, a.id});
    {
        CapturedLog log;
        store->reorder_folders({});
        EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{"📁 Folders reordered: 0 folders"}));
    }
    // Reordering has just put b before a, at 0 and 1. With both forced to 5, only the name can
    // bring a to the front.
    RawDb(scratch.path() / "morvanta.db").exec("UPDATE folders SET sort_order = 5");
    add_connection("c1", b.id);
    add_connection("c2", b.id);
    auto infos = store->get_all_folders();
    ASSERT_EQ(infos.size(), 2u);
    // The last field is the number of connections. A folder with none is still listed, with 0.
    EXPECT_EQ(infos[0], (FolderInfo{a.id, "a", std::nullopt, 5, false, 0}));
    EXPECT_EQ(infos[1], (FolderInfo{b.id, "b", std::nullopt, 5, false, 2}));
}

TEST_F(FolderStore, DeletingAFolderReleasesItsConnectionsWithTheirPositions) {
    auto folder = store->create_folder("F", std::nullopt);
    add_connection("c1", folder.id, 3);
    CapturedLog log;
    store->delete_folder(folder.id);
    // An unknown id is no error and is logged like a real deletion, so the log line does not prove
    // that a row existed.
    store->delete_folder("no-such-folder");
    EXPECT_TRUE(log.contains("📁 Folder deleted: no-such-folder"));
    Connection c = connection("c1");
    EXPECT_FALSE(c.folder_id);
    EXPECT_EQ(c.sort_order, 3);
    EXPECT_TRUE(store->get_all_folders().empty());
}

TEST_F(FolderStore, ToggleFlipsAndUnknownIdsHaveNoRow) {
    auto folder = store->create_folder("F", std::nullopt);
    // The return value is the state after the flip: a new folder is expanded, so the first call
    // gives true.
    EXPECT_TRUE(store->toggle_folder_collapsed(folder.id));
    EXPECT_FALSE(store->toggle_folder_collapsed(folder.id));
    EXPECT_TRUE(store->toggle_folder_collapsed(folder.id));
    EXPECT_TRUE(store->get_all_folders()[0].is_collapsed);
    try {
        store->toggle_folder_collapsed("nope");
        FAIL();
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "Query returned no rows");
    }
}

TEST_F(FolderStore, MovingWithoutAPositionPutsTheConnectionLast) {
    auto folder = store->create_folder("F", std::nullopt);
    // With 4 and 1 outside any folder, one past the highest is 5 while the count plus one would be
    // lower, so the later check tells the two rules apart.
    add_connection("out1", std::nullopt, 4);
    add_connection("out2", std::nullopt, 1);
    add_connection("mover");

    CapturedLog log;
    store->move_connection("mover", folder.id, std::nullopt);
    EXPECT_EQ(connection("mover").folder_id, folder.id);
    EXPECT_EQ(connection("mover").sort_order, 1);  // empty folder
    store->move_connection("mover", folder.id, std::nullopt);
    EXPECT_EQ(connection("mover").sort_order, 2);  // it counts itself when already there
    store->move_connection("mover", std::nullopt, std::nullopt);
    EXPECT_FALSE(connection("mover").folder_id);
    EXPECT_EQ(connection("mover").sort_order, 5);  // after out1 (4)
    // An explicit position is stored as given, even with a gap before it.
    store->move_connection("mover", folder.id, 9);
    EXPECT_EQ(connection("mover").sort_order, 9);

    // One line per move, in call order: index 1 belongs to the repeated move into the same folder,
    // so the move out is index 2.
    auto lines = log.messages(kTarget);
    EXPECT_EQ(lines[0], "📁 Connection mover moved to folder Some(\"" + folder.id + "\")");
    EXPECT_EQ(lines[2], "📁 Connection mover moved to folder None");

    EXPECT_THROW(store->move_connection("mover", "no-such-folder", std::nullopt), SqliteError);
}

TEST_F(FolderStore, ReorderingConnectionsTouchesOnlyThoseInTheNamedFolder) {
    auto folder = store->create_folder("F", std::nullopt);
    auto other = store->create_folder("G", std::nullopt);
    add_connection("a", folder.id, 5);
    add_connection("b", folder.id, 6);
    add_connection("elsewhere", other.id, 7);
    add_connection("loose", std::nullopt, 8);

    CapturedLog log;
    // A position is the index in the list passed in, and a skipped id still uses up its index: b
    // gets 0, "elsewhere" would be 1 but lies in another folder, a gets 2.
    store->reorder_connections(folder.id, {"b", "elsewhere", "a"});
    // No folder means the connections outside all folders, so "loose" gets 0 while a, which is in
    // a folder, keeps its 2.
    store->reorder_connections(std::nullopt, {"loose", "a"});
    EXPECT_EQ(connection("b").sort_order, 0);
    EXPECT_EQ(connection("elsewhere").sort_order, 7);
    EXPECT_EQ(connection("a").sort_order, 2);
    EXPECT_EQ(connection("loose").sort_order, 0);
    auto lines = log.messages(kTarget);
    // The count in the log is the number of ids passed in, not of rows changed: 3 and 2, though
    // one id in each call was skipped.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "📁 Connections reordered in folder Some(\"" + folder.id + "\"): 3 connections",
                         "📁 Connections reordered in folder None: 2 connections"}));
}

TEST_F(FolderStore, ConcurrentCreationsNeverShareAPosition) {
    std::vector<std::thread> threads;
    // The lambda copies t because the loop goes on changing it while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) store->create_folder("f" + std::to_string(t) + "-" + std::to_string(i), {});
        });
    for (auto& t : threads) t.join();
    std::set<int> positions;
    for (const auto& f : store->get_all_folders()) positions.insert(f.sort_order);
    // The set drops duplicates, so 40 entries from 4 threads of 10 folders mean no position was
    // given twice; with 1 as lowest and 40 as highest there is no gap either. Finding the highest
    // position and inserting must therefore act as one step.
    EXPECT_EQ(positions.size(), 40u);
    EXPECT_EQ(*positions.begin(), 1);
    EXPECT_EQ(*positions.rbegin(), 40);
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
