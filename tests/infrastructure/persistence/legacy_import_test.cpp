// The one-time import of the legacy connections.json: once, whole or not at all, and with
// no password left on disk afterwards that the keyring holds.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "domain/error.hpp"
#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace zentrova::infrastructure::persistence {
namespace {

using domain::entities::DatabaseDriver;
using domain::entities::Json;
using domain::entities::SslMode;
using tests::fakes::FakeKeyring;
using tests::store::CapturedLog;
using tests::store::fixture;
using tests::store::RawDb;
using tests::store::read_file;
using tests::store::ScratchDir;
using tests::store::write_file;

constexpr const char* kTarget = "zentrova_lib::infrastructure::persistence::sqlite_connection_repository";
constexpr const char* kProdId = "2f0c5a8e-93a1-4d2e-8b4f-1a2b3c4d5e6f";
constexpr const char* kCacheId = "7b1d2c3e-4f5a-4b6c-9d7e-8f9a0b1c2d3e";
constexpr const char* kFileId = "c9e8d7f6-a5b4-4c3d-8e2f-1a0b9c8d7e6f";

class LegacyImport : public ::testing::Test {
protected:
    std::filesystem::path dir() const { return scratch.path(); }
    std::filesystem::path legacy() const { return dir() / "connections.json"; }
    std::filesystem::path backup() const { return dir() / "connections.json.backup"; }
    std::shared_ptr<SqliteConnectionRepository> open() {
        return SqliteConnectionRepository::open(dir(), SecureCredentialStore(keyring));
    }
    std::optional<std::string> password_of(const std::string& id) { return keyring->stored(kConnectionsService, id); }

    ScratchDir scratch;
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

TEST_F(LegacyImport, ImportsEveryElementOnceAndKeepsABackupWithoutPasswords) {
    write_file(legacy(), fixture("connections.json"));
    CapturedLog log;
    auto store = open();
    auto lines = log.messages(kTarget);

    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("📦 Migrating connections from JSON to SQLite..."));
    EXPECT_TRUE(has("Found 3 connections to migrate"));
    EXPECT_TRUE(has("✅ Migrated 3 connections from JSON to SQLite"));
    EXPECT_TRUE(has("📁 Old JSON file backed up to: \"" + backup().string() + "\""));
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("pr0d-s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("c4che"), std::string::npos) << line;
    }

    auto prod = store->get_by_id(kProdId);
    ASSERT_TRUE(prod);
    EXPECT_EQ(prod->name, "Production");
    EXPECT_EQ(prod->driver, DatabaseDriver::PostgreSQL);
    EXPECT_EQ(prod->host, "db.example.com");
    EXPECT_EQ(prod->port, 5432);
    EXPECT_EQ(prod->username, "app");
    EXPECT_EQ(prod->database, "main");
    EXPECT_EQ(prod->ssl_mode, SslMode::Require);
    EXPECT_EQ(prod->color, "#ff0000");
    EXPECT_EQ(prod->folder, "Work");
    EXPECT_FALSE(prod->folder_id);
    EXPECT_EQ(prod->sort_order, 0);
    EXPECT_FALSE(prod->password);
    EXPECT_EQ(base::format_rfc3339_plus(prod->created_at), "2023-03-01T06:30:00+00:00");
    auto file = store->get_by_id(kFileId);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->color);
    EXPECT_FALSE(file->folder);
    EXPECT_TRUE(store->get_all_folders().empty());  // legacy names make no folder rows here

    EXPECT_EQ(password_of(kProdId), "pr0d-s3cret");
    EXPECT_EQ(password_of(kCacheId), "c4che");
    EXPECT_FALSE(password_of(kFileId));
    EXPECT_EQ(keyring->set_calls(), 2);

    EXPECT_FALSE(std::filesystem::exists(legacy()));
    std::string kept = read_file(backup());
    EXPECT_EQ(kept.find("pr0d-s3cret"), std::string::npos);
    EXPECT_EQ(kept.find("c4che"), std::string::npos);
    EXPECT_EQ(kept.find("\"password\""), std::string::npos);
    Json expected = Json::parse(fixture("connections.json"));
    for (auto& element : expected) element.erase("password");
    EXPECT_EQ(Json::parse(kept), expected);  // every other field, unknown ones included
    struct stat info {};
    ASSERT_EQ(::stat(backup().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second start finds the backup only and imports nothing.
    CapturedLog again;
    open();
    EXPECT_TRUE(again.contains("No JSON file to migrate from"));
    EXPECT_EQ(keyring->set_calls(), 2);
}

TEST_F(LegacyImport, AStoreWithConnectionsLeavesTheFileAlone) {
    open()->save(tests::store::sample_connection("existing", "Existing"));
    write_file(legacy(), fixture("connections.json"));
    CapturedLog log;
    auto store = open();
    EXPECT_TRUE(log.contains("Database already has 1 connections, skipping JSON migration"));
    EXPECT_EQ(read_file(legacy()), fixture("connections.json"));
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_EQ(store->get_all().size(), 1u);
    EXPECT_EQ(keyring->set_calls(), 0);
}

TEST_F(LegacyImport, EmptyListIsMovedToTheBackupAndAnOldBackupIsReplaced) {
    write_file(legacy(), "[]");
    write_file(backup(), "old backup");
    CapturedLog log;
    open();
    EXPECT_TRUE(log.contains("Found 0 connections to migrate"));
    EXPECT_TRUE(log.contains("✅ Migrated 0 connections from JSON to SQLite"));
    EXPECT_FALSE(std::filesystem::exists(legacy()));
    EXPECT_EQ(Json::parse(read_file(backup())), Json::array());
}

TEST_F(LegacyImport, AnElementMissingARequiredFieldFailsTheWholeParse) {
    Json list = Json::parse(fixture("connections.json"));
    list[1].erase("port");
    write_file(legacy(), list.dump());
    try {
        open();
        FAIL();
    } catch (const std::exception& error) {
        auto chain = domain::error_chain(error);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], "Failed to parse connections.json");
        EXPECT_EQ(chain[1], "missing field `port`");
    }
    EXPECT_EQ(keyring->size(), 0u);
    EXPECT_TRUE(std::filesystem::exists(legacy()));
}

TEST_F(LegacyImport, UnreadableFileFailsWithItsOwnContext) {
    write_file(legacy(), "[\xff]");
    try {
        open();
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Failed to read connections.json");
    }
}

// A duplicate id used to leave the first row imported (and the next start skipping the
// import for ever, with the rest of the file lost), and the second element's password
// stored over the first's.
TEST_F(LegacyImport, AFailureHalfWayLeavesNoRowsNoKeyringItemsAndTheFileInPlace) {
    Json list = Json::parse(fixture("connections.json"));
    Json duplicate = list[0];
    duplicate["password"] = "intruder";
    list.push_back(duplicate);
    write_file(legacy(), list.dump(2));
    try {
        open();
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: connections.id");
    }
    EXPECT_EQ(keyring->size(), 0u);
    EXPECT_TRUE(std::filesystem::exists(legacy()));
    EXPECT_FALSE(std::filesystem::exists(backup()));

    list.erase(list.size() - 1);
    write_file(legacy(), list.dump(2));
    auto store = open();
    EXPECT_EQ(store->get_all().size(), 3u);
    EXPECT_EQ(password_of(kProdId), "pr0d-s3cret");
}

TEST_F(LegacyImport, AFailedBackupRollsBackRowsAndTakesThePasswordsOutOfTheKeyringAgain) {
    write_file(legacy(), fixture("connections.json"));
    std::filesystem::create_directories(backup() / "in-the-way");  // a directory cannot be renamed over
    try {
        open();
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Failed to backup old connections.json");
    }
    EXPECT_EQ(keyring->size(), 0u);
    EXPECT_EQ(read_file(legacy()), fixture("connections.json"));

    std::filesystem::remove_all(backup());
    auto store = open();
    EXPECT_EQ(store->get_all().size(), 3u);
    EXPECT_EQ(keyring->size(), 2u);
}

// The legacy file is removed after the import, so a password the keyring refused (a locked
// or missing keyring at the first start) used to be gone for good: the backup is the only
// place left that can keep it.
TEST_F(LegacyImport, APasswordTheKeyringRefusesIsLoggedAndStaysInTheBackup) {
    write_file(legacy(), fixture("connections.json"));
    keyring->fail_set(platform::keyring::KeyringError::platform_failure("locked"));
    CapturedLog log;
    auto store = open();
    EXPECT_TRUE(log.contains("Failed to store password for Production: Failed to store password: platform denied "
                             "write access"));
    EXPECT_EQ(store->get_all().size(), 3u);
    EXPECT_EQ(keyring->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(legacy()));
    EXPECT_EQ(Json::parse(read_file(backup())), Json::parse(fixture("connections.json")));
}

// Two instances started together on a folder with a legacy list: the one that found the store
// empty while the other was importing waits for that import, then finds the connections there
// and leaves them and the list to the other, instead of importing them twice and not starting.
TEST_F(LegacyImport, AnInstanceThatFindsTheListImportedMeanwhileStartsWithoutImportingAgain) {
    open();  // the store at the current version, empty
    write_file(legacy(), fixture("connections.json"));
    RawDb other(dir() / "morvanta.db");
    other.exec("BEGIN IMMEDIATE");
    for (const char* id : {kProdId, kCacheId, kFileId})
        other.exec(std::string("INSERT INTO connections (id, name, host, port, username, database_name, created_at, "
                               "updated_at) VALUES ('") +
                   id + "', 'imported', 'h', 1, 'u', 'd', '2023-03-01T00:00:00+00:00', '2023-03-01T00:00:00+00:00')");
    std::thread importer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        other.exec("COMMIT");
    });
    std::shared_ptr<SqliteConnectionRepository> store;
    EXPECT_NO_THROW(store = open());
    importer.join();
    ASSERT_TRUE(store);
    auto connections = store->get_all();
    ASSERT_EQ(connections.size(), 3u);
    for (const auto& c : connections) EXPECT_EQ(c.name, "imported");
    EXPECT_TRUE(std::filesystem::exists(legacy()));
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_FALSE(password_of(kProdId));
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
