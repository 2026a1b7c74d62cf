// Opening the application store: the data directory, the file and its pragmas, and the
// migration steps from an empty file and from files left at older versions.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "domain/error.hpp"
#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zentrova::infrastructure::persistence {
namespace {

using tests::fakes::FakeKeyring;
using tests::store::CapturedLog;
using tests::store::fixture;
using tests::store::RawDb;
using tests::store::ScratchDir;

// Opens the store on scratch folders in various states and checks the result from two sides: the
// log lines, which show the steps that ran, and a separate RawDb connection, which shows what is
// in the file. Older files are made by running a fixture script through RawDb in an inner block,
// so that connection is closed before the store opens. CapturedLog is started just before the
// opening under test, because the order and absence of lines are part of what is checked.
constexpr const char* kTarget = "zentrova_lib::infrastructure::persistence::sqlite_connection_repository";

// The fake keyring keeps these tests away from the user's real one. Callers that ignore the result
// close the store at once.
std::shared_ptr<SqliteConnectionRepository> open_store(const std::filesystem::path& dir) {
    return SqliteConnectionRepository::open(dir, SecureCredentialStore(std::make_shared<FakeKeyring>()));
}

// Takes one column out of a result set. at() throws when a row is too short, so a query with too
// few columns fails the test instead of reading past the end.
std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows, std::size_t i = 0) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(i));
    return out;
}

// In the rows of table_info, position 0 is the column's number and position 1 its name. The order
// is that of the table.
std::vector<std::string> connection_columns(RawDb& db) { return column(db.rows("PRAGMA table_info(connections)"), 1); }

// Kept in name order, since it is compared with a query that sorts by name; a new index must be
// inserted at its sorted place.
const std::vector<std::string> kNamedIndexes = {
    "idx_connections_folder", "idx_connections_folder_id", "idx_connections_name", "idx_connections_sort",
    "idx_folders_sort",       "idx_history_connection",    "idx_history_connection_db_time",
    "idx_history_executed",   "idx_history_favorite",      "idx_history_status", "idx_snippets_usage"};

TEST(StoreOpen, FirstStartCreatesTheCurrentSchemaAndLogsEachStep) {
    ScratchDir scratch;
    // Neither folder exists yet, so opening has to create the whole path.
    auto dir = scratch.path() / "deep" / "com.zentrova.desktop";
    CapturedLog log;
    open_store(dir);
    auto lines = log.messages(kTarget);

    auto file = dir / "morvanta.db";
    // The whole list is compared, so an extra, missing or reordered line fails. Each step logs a
    // line before and after its work, and the JSON import is looked at only after the last step.
    std::vector<std::string> expected = {
        "📂 Opening SQLite database: \"" + file.string() + "\"",
        "SQLite configured with security pragmas",
        "Current schema version: 0",
        "📦 Applying migration v1: Initial schema",
        "✅ Migration v1 applied successfully",
        "📦 Applying migration v2: Folders table",
        "✅ Migration v2 applied successfully",
        "📦 Applying migration v3: Query history table",
        "✅ Migration v3 applied successfully",
        "📦 Applying migration v4: MongoDB SRV + URI options",
        "✅ Migration v4 applied successfully",
        "📦 Applying migration v5: per-database history index",
        "✅ Migration v5 applied successfully",
        "No JSON file to migrate from",
        "✅ SQLite connection repository initialized",
    };
    EXPECT_EQ(lines, expected);

    RawDb db(file);
    // WAL mode is recorded in the file itself, which is why this second connection sees it.
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(column(db.rows("SELECT version FROM schema_version ORDER BY version")),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(column(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "ORDER BY name")),
              (std::vector<std::string>{"connections", "folders", "query_history", "query_snippets", "schema_version"}));
    EXPECT_EQ(column(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name")),
              kNamedIndexes);
    // ADD COLUMN appends, so the order shows the history of the table: twelve columns from step 1,
    // then folder_id and sort_order from step 2, then use_srv and options from step 4.
    EXPECT_EQ(connection_columns(db),
              (std::vector<std::string>{"id", "name", "driver", "host", "port", "username", "database_name", "ssl_mode",
                                        "color", "folder", "created_at", "updated_at", "folder_id", "sort_order",
                                        "use_srv", "options"}));
}

TEST(StoreOpen, DataDirectoryIsPrivateWhenCreatedAndLeftAloneWhenPresent) {
    ScratchDir scratch;
    auto created = scratch.path() / "a" / "b" / "com.zentrova.desktop";
    open_store(created);
    struct stat info {};
    ASSERT_EQ(::stat(created.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. 0700 leaves access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto existing = scratch.path() / "existing";
    // The mode of a new directory depends on the umask, so it is set outright to 0755, a value the
    // store would not choose itself.
    std::filesystem::create_directory(existing);
    ::chmod(existing.c_str(), 0755);
    open_store(existing);
    ASSERT_EQ(::stat(existing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(StoreOpen, SecondStartAppliesNothing) {
    ScratchDir scratch;
    open_store(scratch.path());
    CapturedLog log;
    open_store(scratch.path());
    auto lines = log.messages(kTarget);
    // Shows that the version was read from the file; without it, the loop below would also pass if
    // nothing had been logged.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Current schema version: 5"), lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("Applying migration"), std::string::npos) << line;
}

TEST(StoreOpen, VersionOneFileGetsFoldersMadeFromItsLegacyFolderNames) {
    ScratchDir scratch;
    {
        RawDb seed(scratch.path() / "morvanta.db");
        seed.exec(fixture("v1.sql"));
    }
    CapturedLog log;
    auto store = open_store(scratch.path());
    auto lines = log.messages(kTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Current schema version: 1"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "📦 Applying migration v1: Initial schema"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "✅ Migration v5 applied successfully"), lines.end());

    RawDb db(scratch.path() / "morvanta.db");
    auto folders = db.rows("SELECT id, name, color, sort_order, is_collapsed, created_at FROM folders ORDER BY name");
    // An ASSERT because both rows are indexed below. Two folders come from three connections with
    // a folder name, as c1 and c3 share "b".
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0][1], "a");
    // New folders are numbered from 1 in name order, so "a" gets 1 and "b" gets 2.
    EXPECT_EQ(folders[0][3], "1");
    EXPECT_EQ(folders[1][1], "b");
    EXPECT_EQ(folders[1][3], "2");
    for (const auto& f : folders) {
        // Ids made inside SQL are 16 random bytes in lower-case hex, which gives 32 characters.
        // They differ on every run, so only their form can be checked.
        EXPECT_EQ(f[0].size(), 32u);
        EXPECT_EQ(f[0].find_first_not_of("0123456789abcdef"), std::string::npos) << f[0];
        EXPECT_EQ(f[2], "NULL");
        EXPECT_EQ(f[4], "0");
        EXPECT_EQ(f[5].size(), std::string("2024-01-01 00:00:00").size());  // datetime('now') text
    }
    // The LEFT JOIN keeps c4, which has no folder and so no link. The old folder text is expected
    // to remain beside the new folder_id.
    auto links = db.rows(
        "SELECT c.id, c.folder, f.name FROM connections c LEFT JOIN folders f ON f.id = c.folder_id ORDER BY c.id");
    EXPECT_EQ(links, (std::vector<std::vector<std::string>>{
                         {"c1", "b", "b"}, {"c2", "a", "a"}, {"c3", "b", "b"}, {"c4", "NULL", "NULL"}}));

    // Folder listing counts them too.
    auto infos = store->get_all_folders();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].name, "a");
    EXPECT_EQ(infos[0].connection_count, 1);
    // c1 and c3 are both counted under "b".
    EXPECT_EQ(infos[1].connection_count, 2);
}

TEST(StoreOpen, VersionThreeFileGetsOnlyStepsFourAndFive) {
    ScratchDir scratch;
    {
        RawDb seed(scratch.path() / "morvanta.db");
        seed.exec(fixture("v3.sql"));
    }
    CapturedLog log;
    auto store = open_store(scratch.path());
    auto lines = log.messages(kTarget);
    std::vector<std::string> applied;
    for (const auto& line : lines)
        if (line.find("Applying migration") != std::string::npos) applied.push_back(line);
    // Steps up to the recorded version must not run again, so the list holds just the two later
    // ones, in order.
    EXPECT_EQ(applied, (std::vector<std::string>{"📦 Applying migration v4: MongoDB SRV + URI options",
                                                 "📦 Applying migration v5: per-database history index"}));

    auto connection = store->get_by_id("c1");
    ASSERT_TRUE(connection);
    // Columns added to existing rows take their defaults: use_srv is 0 and reads as false, options
    // is NULL and reads as absent.
    EXPECT_FALSE(connection->use_srv);
    EXPECT_FALSE(connection->options);
    // Values the file already held must survive the added columns.
    EXPECT_EQ(connection->folder_id, "f1");
    EXPECT_EQ(connection->sort_order, 3);
    auto history = store->get_query_history(std::nullopt, std::nullopt, std::nullopt, false, 10);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].is_favorite);
    EXPECT_EQ(history[0].tags, (std::vector<std::string>{"ops"}));

    RawDb db(scratch.path() / "morvanta.db");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM schema_version"), "5");
    // Joining text with NULL gives NULL in SQL, so COALESCE puts the word in its place and a row
    // with the defaults reads "0:NULL".
    EXPECT_EQ(db.scalar("SELECT use_srv || ':' || COALESCE(options, 'NULL') FROM connections"), "0:NULL");
}

// A step that fails part-way must leave nothing of itself behind: before, its column
// additions stayed while its version went unrecorded, and every later start failed on
// "duplicate column name".
TEST(StoreOpen, StepThatFailsHalfWayIsAppliedCleanlyOnTheNextStart) {
    ScratchDir scratch;
    auto file = scratch.path() / "morvanta.db";
    {
        RawDb seed(file);
        seed.exec(fixture("v1.sql"));
        // Step 2 adds its columns, then its index of this name cannot be created.
        seed.exec("CREATE TABLE idx_connections_sort (x)");
    }
    CapturedLog log;
    try {
        open_store(scratch.path());
        FAIL() << "opening should fail";
    } catch (const std::exception& error) {
        // The text is SQLite's own and arrives without a prefix. Tables and indexes share one set
        // of names, hence the clash.
        EXPECT_STREQ(error.what(), "there is already a table named idx_connections_sort");
    }
    auto lines = log.messages(kTarget);
    // Together these three show that step 2 was begun, not finished, and that no later step was
    // tried after it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "📦 Applying migration v2: Folders table"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "✅ Migration v2 applied successfully"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "📦 Applying migration v3: Query history table"), lines.end());
    {
        RawDb db(file);
        EXPECT_EQ(db.scalar("SELECT MAX(version) FROM schema_version"), "1");
        // Twelve is the column count of version 1, so folder_id and sort_order were rolled back
        // with the rest of the step.
        EXPECT_EQ(connection_columns(db).size(), 12u);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'folders'"), "0");
        // Clears the obstacle, so that the next start can run step 2 from its beginning.
        db.exec("DROP TABLE idx_connections_sort");
    }
    auto store = open_store(scratch.path());
    RawDb db(file);
    EXPECT_EQ(db.scalar("SELECT MAX(version) FROM schema_version"), "5");
    // Two folders, not four: the failed attempt left none behind to be added to.
    EXPECT_EQ(store->get_all_folders().size(), 2u);
}

// Earlier builds ran each step's statements one by one, outside a transaction: a step cut
// short (the disk full, the program killed) left its first statements applied and its version
// unrecorded. Such a file opens, and the step is finished without doing twice what it did.
TEST(StoreOpen, FileLeftHalfWayThroughAStepByAnEarlierBuildOpens) {
    // Stops after folder_id: the folders table is there but empty, and sort_order is still
    // missing. Finishing the step means adding only the second column and then making the folders.
    const std::string step2_begun =
        "CREATE TABLE folders (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, color TEXT, "
        "sort_order INTEGER NOT NULL DEFAULT 0, is_collapsed INTEGER NOT NULL DEFAULT 0, "
        "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "ALTER TABLE connections ADD COLUMN folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL;";
    // Goes as far as the folder rows but links no connection to them. Running the insert again
    // would give four folders instead of two, and skipping the rest of the step would leave each
    // folder_id NULL.
    const std::string step2_folders_made =
        step2_begun +
        "ALTER TABLE connections ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;"
        "INSERT INTO folders (id, name, color, sort_order, is_collapsed, created_at, updated_at) "
        "SELECT lower(hex(randomblob(16))), folder, NULL, ROW_NUMBER() OVER (ORDER BY folder), 0, "
        "datetime('now'), datetime('now') FROM (SELECT DISTINCT folder FROM connections WHERE folder IS NOT NULL);";
    struct Case {
        const char* name;
        const char* fixture;
        std::string cut_short;  // what the earlier build had done of the next step
    } cases[] = {
        {"step 2 after its first column", "v1.sql", step2_begun},
        {"step 2 after its folders", "v1.sql", step2_folders_made},
        {"step 4 after its first column", "v3.sql", "ALTER TABLE connections ADD COLUMN use_srv INTEGER NOT NULL DEFAULT 0;"},
        {"step 4 before its version",
         "v3.sql",
         "ALTER TABLE connections ADD COLUMN use_srv INTEGER NOT NULL DEFAULT 0;"
         "ALTER TABLE connections ADD COLUMN options TEXT;"},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure below, as the checks themselves do not say which file
        // they were looking at.
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        {
            RawDb seed(scratch.path() / "morvanta.db");
            seed.exec(fixture(c.fixture));
            seed.exec(c.cut_short);
        }
        std::shared_ptr<SqliteConnectionRepository> store;
        // An ASSERT because store is used below and would be null after a failed opening.
        ASSERT_NO_THROW(store = open_store(scratch.path()));
        RawDb db(scratch.path() / "morvanta.db");
        EXPECT_EQ(db.scalar("SELECT MAX(version) FROM schema_version"), "5");
        // The twelve first columns and the four added ones, each present once whichever of them
        // the file already had.
        EXPECT_EQ(connection_columns(db).size(), 16u);
        auto connections = store->get_all();
        // Made into a std::string so that the text is compared; two char pointers would compare
        // addresses.
        if (std::string(c.fixture) == "v1.sql") {
            EXPECT_EQ(connections.size(), 4u);
            auto folders = store->get_all_folders();
            ASSERT_EQ(folders.size(), 2u);
            EXPECT_EQ(folders[0].name, "a");
            // The counts come from the links, so 1 for "a" and 2 for "b" show that the connections
            // were joined to the folders as well.
            EXPECT_EQ(folders[0].connection_count, 1);
            EXPECT_EQ(folders[1].name, "b");
            EXPECT_EQ(folders[1].connection_count, 2);
        } else {
            ASSERT_EQ(connections.size(), 1u);
            // The link was in the file before step 4 and must not be lost when that step is
            // finished.
            EXPECT_EQ(connections[0].folder_id, "f1");
            EXPECT_FALSE(connections[0].use_srv);
        }
    }
}

TEST(StoreOpen, UnreadableVersionCountsAsZero) {
    ScratchDir scratch;
    {
        RawDb seed(scratch.path() / "morvanta.db");
        // A schema_version that cannot answer the version query: every step is pending, and
        // step 1 on an empty file succeeds.
        seed.exec("CREATE VIEW schema_version AS SELECT 'x' AS other");
    }
    CapturedLog log;
    EXPECT_ANY_THROW(open_store(scratch.path()));  // the first step cannot record its version in a view
    auto lines = log.messages(kTarget);
    // Checked after the failed opening, since the version is logged before the first step runs. A
    // version that cannot be read is taken as 0 and is not an error in itself.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Current schema version: 0"), lines.end());
}

TEST(StoreOpen, FailuresNameTheStepThatFailed) {
    ScratchDir scratch;
    // A plain file in the middle of the path: no directory can be created below it, whatever the
    // user's rights.
    tests::store::write_file(scratch.path() / "plain-file", "x");
    try {
        open_store(scratch.path() / "plain-file" / "data");
        FAIL();
    } catch (const std::exception& error) {
        auto chain = domain::error_chain(error);
        // The outer text names the step and the inner one gives the cause. Only the first is
        // compared, because the second is worded by the system.
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], "Failed to create app data directory");
    }

    std::filesystem::create_directories(scratch.path() / "data" / "morvanta.db");  // a directory in its place
    try {
        open_store(scratch.path() / "data");
        FAIL();
    } catch (const std::exception& error) {
        auto chain = domain::error_chain(error);
        // The folder exists this time, so the failure comes one step later, and its cause is
        // SQLite's fixed text, which can be compared in full.
        EXPECT_EQ(chain, (std::vector<std::string>{"Failed to open SQLite database", "unable to open database file"}));
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
