// Saved connections in the store: what each operation writes, the order of keyring and
// row, and how tolerant reading rows back is.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"
#include "platform/keyring_test_support.hpp"
#include "platform/secret_service_keyring.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zentrova::infrastructure::persistence {
namespace {

using domain::entities::Connection;
using domain::entities::DatabaseDriver;
using domain::entities::SslMode;
using tests::fakes::FakeKeyring;
using tests::store::CapturedLog;
using tests::store::RawDb;
using tests::store::sample_connection;
using tests::store::ScratchDir;

// Log target of the repository, used to pick out its own messages where a test compares the exact
// list of lines.
constexpr const char* kTarget = "zentrova_lib::infrastructure::persistence::sqlite_connection_repository";

// Opens a repository on a scratch directory with a fake keyring. Tests reach the same state from
// three sides: through the repository, through the keyring they share with it, and through a raw
// database handle.
class ConnectionStore : public ::testing::Test {
protected:
    void SetUp() override { store = SqliteConnectionRepository::open(scratch.path(), SecureCredentialStore(keyring)); }

    std::optional<std::string> stored_password(const std::string& id) {
        return keyring->stored(kConnectionsService, id);
    }
    // Opens a separate handle on the repository's database file, to read cells as stored or to
    // write rows the repository itself would not produce.
    RawDb raw() { return RawDb(scratch.path() / "morvanta.db"); }

    // Members are destroyed in reverse order, so the fixture lets go of the repository before the
    // scratch directory its file lives in.
    ScratchDir scratch;
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
    std::shared_ptr<SqliteConnectionRepository> store;
};

TEST_F(ConnectionStore, SaveWritesEveryColumnAndThePasswordOnlyToTheKeyring) {
    Connection c = sample_connection("id-1", "Prod", "s3cret");
    c.color = "#123456";
    c.folder_id = std::nullopt;
    c.use_srv = true;
    c.options = "replicaSet=rs0";
    c.sort_order = 7;
    CapturedLog log;
    store->save(c);
    EXPECT_TRUE(log.contains("💾 Connection saved: Prod (id-1)"));

    EXPECT_EQ(stored_password("id-1"), "s3cret");
    auto rows = raw().rows("SELECT * FROM connections");
    ASSERT_EQ(rows.size(), 1u);
    // Searches every column, not just one expected place, so the password cannot slip into another
    // field such as the options.
    for (const auto& cell : rows[0]) EXPECT_EQ(cell.find("s3cret"), std::string::npos);

    auto back = store->get_by_id("id-1");
    ASSERT_TRUE(back);
    Connection expected = c;
    // Rows read back carry no password. It has to be fetched from the keyring separately, so
    // everything except this field must match what was saved.
    expected.password = std::nullopt;
    EXPECT_EQ(*back, expected);  // times round-trip through their +00:00 text exactly
    EXPECT_NE(raw().scalar("SELECT created_at FROM connections").find("+00:00"), std::string::npos);
}

TEST_F(ConnectionStore, SaveWithAnEmptyPasswordStoresNothingInTheKeyring) {
    store->save(sample_connection("id-1", "A", ""));
    store->save(sample_connection("id-2", "B"));
    // Counting calls is stricter than looking for items: neither save may even attempt a keyring
    // write.
    EXPECT_EQ(keyring->set_calls(), 0);
    EXPECT_EQ(store->get_all().size(), 2u);
}

// A duplicate id used to overwrite the keyring item of the connection that owns the id
// before the insert failed.
TEST_F(ConnectionStore, SaveOfATakenIdFailsWithoutReplacingTheOwnersPassword) {
    store->save(sample_connection("id-1", "Owner", "owner-password"));
    try {
        store->save(sample_connection("id-1", "Intruder", "other-password"));
        FAIL();
    } catch (const SqliteError& error) {
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: connections.id");
    }
    EXPECT_EQ(stored_password("id-1"), "owner-password");
    // One call in total shows that the second save never touched the keyring, as opposed to
    // overwriting the owner's password and then restoring it.
    EXPECT_EQ(keyring->set_calls(), 1);
    EXPECT_EQ(store->get_by_id("id-1")->name, "Owner");
}

TEST_F(ConnectionStore, SaveIntoAMissingFolderFailsWithTheForeignKeyErrorBeforeTheKeyring) {
    Connection c = sample_connection("id-1", "A", "pw");
    c.folder_id = "no-such-folder";
    // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and can check its type.
    EXPECT_THROW(
        {
            try {
                store->save(c);
            } catch (const SqliteError& error) {
                EXPECT_STREQ(error.what(), "FOREIGN KEY constraint failed");
                throw;
            }
        },
        SqliteError);
    // The foreign key failure has to come before the password is stored, otherwise the keyring
    // would hold an item for a connection that does not exist.
    EXPECT_EQ(keyring->size(), 0u);
    EXPECT_TRUE(store->get_all().empty());
}

TEST_F(ConnectionStore, FailedKeyringWriteWritesNoRow) {
    keyring->fail_set(platform::keyring::KeyringError::no_storage_access("no bus"));
    try {
        store->save(sample_connection("id-1", "A", "pw"));
        FAIL();
    } catch (const CredentialStoreError& error) {
        EXPECT_STREQ(error.what(), "Failed to store password: credential store unavailable");
    }
    EXPECT_TRUE(store->get_all().empty());

    // The keyring still refuses writes here. This save succeeds because it has no password to
    // store, which provides a row for the update below.
    store->save(sample_connection("id-2", "B"));
    Connection update = *store->get_by_id("id-2");
    update.name = "renamed";
    update.password = "pw";
    // The new name must not be written when the password that came with it could not be stored; an
    // edit applies as a whole or not at all.
    EXPECT_THROW(store->update(update), CredentialStoreError);
    EXPECT_EQ(store->get_by_id("id-2")->name, "B");
}

TEST_F(ConnectionStore, UpdateRewritesTheRowButNotItsCreationTimeOrLegacyFolder) {
    Connection c = sample_connection("id-1", "A", "pw");
    c.folder = "Legacy";
    // A fixed time in September 2020, far enough back that the update's own time stamp is certain
    // to be later.
    c.created_at = base::from_unix_millis(1'600'000'000'000);
    c.updated_at = c.created_at;
    store->save(c);
    // The folder has to exist before a connection can refer to it, because folder_id is a foreign
    // key.
    store->create_folder("F", std::nullopt);
    std::string folder_id = store->get_all_folders()[0].id;

    Connection changed = c;
    // An unset password means "leave it alone", which differs from an empty one, which removes the
    // stored password.
    changed.password = std::nullopt;
    changed.name = "B";
    changed.driver = DatabaseDriver::MongoDB;
    changed.host = "mongo";
    changed.port = 27017;
    changed.username = "root";
    changed.database = "test";
    changed.ssl_mode = SslMode::Disable;
    changed.color = "#fff";
    // The legacy folder text is written by save but not by update, so this value must not show up
    // when the row is read back.
    changed.folder = "ignored";
    changed.folder_id = folder_id;
    changed.sort_order = 4;
    changed.use_srv = true;
    changed.options = "w=majority";
    CapturedLog log;
    store->update(changed);
    EXPECT_TRUE(log.contains("📝 Connection updated: B (id-1)"));

    Connection back = *store->get_by_id("id-1");
    EXPECT_EQ(back.name, "B");
    EXPECT_EQ(back.driver, DatabaseDriver::MongoDB);
    EXPECT_EQ(back.port, 27017);
    EXPECT_EQ(back.ssl_mode, SslMode::Disable);
    EXPECT_EQ(back.folder_id, folder_id);
    EXPECT_EQ(back.sort_order, 4);
    EXPECT_TRUE(back.use_srv);
    EXPECT_EQ(back.options, "w=majority");
    EXPECT_EQ(back.folder, "Legacy");
    EXPECT_EQ(back.created_at, c.created_at);
    EXPECT_GT(back.updated_at, c.updated_at);
    EXPECT_EQ(stored_password("id-1"), "pw");  // no password in the update: the keyring is left alone
}

TEST_F(ConnectionStore, UpdatePasswordRules) {
    store->save(sample_connection("id-1", "A", "first"));
    Connection c = *store->get_by_id("id-1");

    // A non-empty password replaces the stored one. The empty one further down asks for its
    // removal.
    c.password = "second";
    store->update(c);
    EXPECT_EQ(stored_password("id-1"), "second");

    // Emptying the password while the keyring refuses to let go of the old one: each later
    // connect would still log in with it, so the edit fails whole.
    keyring->fail_delete(platform::keyring::KeyringError::platform_failure("locked"));
    c.password = "";
    c.name = "B";
    EXPECT_THROW(store->update(c), CredentialStoreError);
    EXPECT_EQ(stored_password("id-1"), "second");
    // The name was changed in the same edit, so finding the old one shows that the row was not
    // written either.
    EXPECT_EQ(store->get_by_id("id-1")->name, "A");
    keyring->fail_delete(std::nullopt);

    // The same edit goes through once the keyring allows the delete.
    store->update(c);
    EXPECT_FALSE(stored_password("id-1"));
}

// An edit that reaches the store after its connection was deleted (two pages at once) used
// to leave its password in the keyring with nothing to own it.
TEST_F(ConnectionStore, UpdateOfAnUnknownIdSucceedsAndChangesNothing) {
    CapturedLog log;
    // The update is logged as done even though no row matches. It must neither insert the row nor
    // store the password that came with it.
    store->update(sample_connection("ghost", "Ghost", "orphaned-password"));
    EXPECT_TRUE(log.contains("📝 Connection updated: Ghost (ghost)"));
    EXPECT_TRUE(store->get_all().empty());
    EXPECT_EQ(keyring->size(), 0u);
}

TEST_F(ConnectionStore, DeleteRemovesRowAndKeyringItemAndWarnsForUnknownIds) {
    store->save(sample_connection("id-1", "A", "pw"));
    {
        CapturedLog log;
        store->remove("id-1");
        // Compares the full list, so an additional message from the repository or a different
        // order fails as well.
        auto lines = log.messages(kTarget);
        EXPECT_EQ(lines, (std::vector<std::string>{"🗑️ Deleting connection: id-1", "✅ Connection deleted: id-1"}));
    }
    EXPECT_FALSE(stored_password("id-1"));
    EXPECT_FALSE(store->get_by_id("id-1"));

    // A second delete of the same id does not throw; it only leaves a warning in this new capture.
    CapturedLog log;
    store->remove("id-1");
    EXPECT_TRUE(log.contains("Connection id-1 not found in database"));
}

// A keyring that refuses to let go of a password (locked, access denied) keeps it, unseen once
// its connection is gone: the delete fails and the connection stays listed, so that it can be
// deleted again once the keyring is unlocked. A machine without a Secret Service at all could
// not delete anything that way, and keeps no password there: its deletes go on.
TEST_F(ConnectionStore, ADeleteTheKeyringRefusesFailsAndKeepsTheConnectionForARetry) {
    store->save(sample_connection("id-1", "A", "pw"));
    keyring->fail_delete(platform::keyring::KeyringError::platform_failure("locked"));
    try {
        store->remove("id-1");
        ADD_FAILURE() << "the refused delete was reported done";
    } catch (const CredentialStoreError& error) {
        EXPECT_STREQ(error.what(), "Failed to delete password: Platform secure storage failure: locked");
    }
    // Both halves must survive the refused delete. With the row gone, the user would have nothing
    // left to select for another try.
    EXPECT_TRUE(store->get_by_id("id-1"));
    EXPECT_EQ(stored_password("id-1"), "pw");

    keyring->fail_delete(std::nullopt);
    store->remove("id-1");
    EXPECT_FALSE(store->get_by_id("id-1"));
    EXPECT_FALSE(stored_password("id-1"));

    store->save(sample_connection("id-2", "B"));
    // This error kind means that no storage can be reached at all, unlike the platform failure
    // above, so the row is deleted regardless.
    keyring->fail_delete(platform::keyring::KeyringError::no_storage_access("no bus"));
    store->remove("id-2");
    EXPECT_FALSE(store->get_by_id("id-2"));
}

// The row is tried before the keyring, but the store can still refuse it after: a folder
// deleted meanwhile (another page), the file locked by another program. The password stored
// for it must not stay behind for a connection that was never saved.
TEST_F(ConnectionStore, APasswordStoredForARowThatFailsIsRemovedAgain) {
    // Runs a hook directly after a password is stored, which is the moment between the
    // repository's keyring write and its row write. The base class stores the password first, so
    // there is a real item to clean up.
    class FolderRemovingKeyring : public FakeKeyring {
    public:
        std::function<void()> after_set;
        void set_password(const platform::keyring::Entry& entry, std::string_view password) override {
            FakeKeyring::set_password(entry, password);
            if (after_set) after_set();
        }
    };
    auto removing = std::make_shared<FolderRemovingKeyring>();
    ScratchDir dir;
    auto own = SqliteConnectionRepository::open(dir.path(), SecureCredentialStore(removing));
    auto folder = own->create_folder("F", std::nullopt);
    // The folder still exists when the save first tries the row. Deleting it from a second handle
    // after the password is stored makes the final insert break the foreign key. The hook is set
    // only now because it needs the folder's id.
    removing->after_set = [&] { RawDb(dir.path() / "morvanta.db").exec("DELETE FROM folders WHERE id = '" + folder.id + "'"); };
    Connection c = sample_connection("id-1", "A", "pw");
    c.folder_id = folder.id;
    EXPECT_THROW(own->save(c), SqliteError);
    EXPECT_FALSE(own->get_by_id("id-1"));
    // The password did reach the keyring, so its absence here means that the failed save took it
    // out again.
    EXPECT_FALSE(removing->stored(kConnectionsService, "id-1"));
}

// Another program holding the store file's write lock makes a delete or an update fail once
// the busy time-out has passed. The keyring must then hold what it held before: the
// connection is still listed, so its password must still be there, and a new password the
// failed update carried must not have replaced it.
TEST(ConnectionStoreSessionKeyring, ARowWriteThatFailsLeavesTheKeyringAsItWas) {
    ZT_REQUIRE_SESSION_KEYRING();
    ScratchDir scratch;
    // Kept under its own name so that the test can look up passwords in the same keyring the
    // repository uses.
    SecureCredentialStore credentials(std::make_shared<platform::keyring::SecretServiceKeyring>());
    auto store = SqliteConnectionRepository::open(scratch.path(), credentials);
    const std::string id = tests::keyring::unique_account("conn");
    store->save(sample_connection(id, "Prod", "first-password"));
    // The copy read back has no password; the two update cases below each set their own.
    Connection edited = *store->get_by_id(id);
    edited.name = "Renamed";

    RawDb other(scratch.path() / "morvanta.db");
    // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write,
    // and the repository's writes would then succeed.
    other.exec("BEGIN IMMEDIATE");
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    // The cases run one after another on the same connection. Each must leave the row and the
    // password untouched, or the next one would start from a different state.
    const Case cases[] = {
        {"update with a new password", [&] { edited.password = "second-password"; store->update(edited); }},
        {"update with an empty password", [&] { edited.password = ""; store->update(edited); }},
        {"delete", [&] { store->remove(id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.run();
            ADD_FAILURE() << "the locked store accepted the write";
        } catch (const SqliteError& error) {
            EXPECT_STREQ(error.what(), "database is locked");
        }
        // Checked after every case, so a password that was replaced or deleted and not put back is
        // traced to the write that did it.
        EXPECT_EQ(credentials.get_password_detailed(id), PasswordLookup::found("first-password"));
    }
    // Releases the write lock; the final delete would otherwise time out like the cases above.
    other.exec("ROLLBACK");
    EXPECT_EQ(store->get_by_id(id)->name, "Prod");

    // Also takes the test's item out of the real keyring, which the scratch directory's cleanup
    // would not reach.
    store->remove(id);
    EXPECT_FALSE(store->get_by_id(id));
    EXPECT_EQ(credentials.get_password_detailed(id), PasswordLookup::not_found());
}

TEST_F(ConnectionStore, ListOrderIsFolderIdWithNoneFirstThenPositionThenName) {
    store->create_folder("Z folder", std::nullopt);
    store->create_folder("A folder", std::nullopt);
    auto folders = store->get_all_folders();
    // Folders sort by id and not by name. The ids are only known once the folders are created, so
    // the test works out which one comes first.
    std::string lower_id = std::min(folders[0].id, folders[1].id);
    std::string higher_id = std::max(folders[0].id, folders[1].id);

    auto add = [&](const std::string& id, const std::string& name, std::optional<std::string> folder, int order) {
        Connection c = sample_connection(id, name);
        c.folder_id = std::move(folder);
        c.sort_order = order;
        store->save(c);
    };
    add("1", "b", higher_id, 0);
    add("2", "a", higher_id, 0);
    add("3", "z", std::nullopt, 1);
    add("4", "y", std::nullopt, 2);
    add("5", "x", lower_id, 9);
    add("6", "m", std::nullopt, 1);

    std::vector<std::string> names;
    for (const auto& c : store->get_all()) names.push_back(c.name);
    // Without a folder come m and z at position 1, ordered by name, then y at position 2. Next is
    // x, whose position 9 does not matter because its folder id is lower, and last a and b, which
    // share position 0.
    EXPECT_EQ(names, (std::vector<std::string>{"m", "z", "y", "x", "a", "b"}));
}

// Driver and SSL texts as they might stand in a row, with the values they must be read as.
struct RowCase {
    const char* label;
    const char* driver;
    const char* ssl_mode;
    DatabaseDriver expected_driver;
    SslMode expected_ssl;
};

// Letter case is ignored. An unknown driver reads as PostgreSQL, and an empty or unknown SSL mode
// as Prefer, so "verify-full" becomes Prefer.
TEST_F(ConnectionStore, DriverAndSslTextsReadTolerantly) {
    const RowCase cases[] = {
        {"capitalised", "MongoDB", "REQUIRE", DatabaseDriver::MongoDB, SslMode::Require},
        {"unknown driver", "mysql", "Disable", DatabaseDriver::PostgreSQL, SslMode::Disable},
        {"empty ssl", "redis", "", DatabaseDriver::Redis, SslMode::Prefer},
        {"unknown ssl", "SQLite", "verify-full", DatabaseDriver::SQLite, SslMode::Prefer},
    };
    RawDb db = raw();
    int n = 0;
    for (const auto& rc : cases) {
        std::string id = "row-" + std::to_string(++n);
        // Written by hand because the repository saves enum values and could not produce an
        // unknown text. Each row needs its own id, from row-1 to row-4, since ids are unique.
        db.exec("INSERT INTO connections (id, name, driver, host, port, username, database_name, ssl_mode, "
                "created_at, updated_at) VALUES ('" + id + "', 'n', '" + rc.driver + "', 'h', 1, 'u', 'd', '" +
                rc.ssl_mode + "', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')");
        auto c = store->get_by_id(id);
        ASSERT_TRUE(c) << rc.label;
        EXPECT_EQ(c->driver, rc.expected_driver) << rc.label;
        EXPECT_EQ(c->ssl_mode, rc.expected_ssl) << rc.label;
    }
}

TEST_F(ConnectionStore, TimesThatDoNotParseReadAsNowAndOtherOffsetsConvert) {
    RawDb db = raw();
    db.exec("INSERT INTO connections (id, name, host, port, username, database_name, created_at, updated_at) VALUES "
            "('t', 'n', 'h', 1, 'u', 'd', 'yesterday', '2024-05-01T12:00:00.5+02:00')");
    // Taken after the insert and before the read, so created_at can only pass the check if the
    // current time is filled in while reading.
    auto before = base::utc_now();
    auto c = store->get_by_id("t");
    ASSERT_TRUE(c);
    EXPECT_GE(c->created_at, before);
    // Noon and a half second at two hours ahead of UTC is 10:00:00.5, printed with three decimals.
    EXPECT_EQ(base::format_rfc3339_z(c->updated_at), "2024-05-01T10:00:00.500Z");
}

TEST_F(ConnectionStore, UnreadableRowsAreLeftOutOfTheListButFailTheirOwnLookup) {
    store->save(sample_connection("good", "Good"));
    RawDb db = raw();
    // 70000 lies above 65535, the highest port number. The unreadable times are not what makes
    // this row fail, since those read as the current time.
    db.exec("INSERT INTO connections (id, name, host, port, username, database_name, created_at, updated_at) VALUES "
            "('far', 'n', 'h', 70000, 'u', 'd', 'x', 'x')");
    db.exec("INSERT INTO connections (id, name, host, port, username, database_name, color, created_at, updated_at) "
            "VALUES ('typed', 'n', 'h', 1, 'u', 'd', x'2a', 'x', 'x')");  // text affinity would turn a number into text

    // One bad row must not hide the others, so the list drops it, while a lookup by id reports
    // exactly which column failed.
    auto all = store->get_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, "good");
    try {
        store->get_by_id("far");
        FAIL();
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "Integer 70000 out of range at index 4");
    }
    try {
        store->get_by_id("typed");
        FAIL();
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "Invalid column type Blob at index: 8, name: color");
    }
    // An id that does not exist gives an empty result, not an error, which keeps it distinct from
    // a row that cannot be read.
    EXPECT_FALSE(store->get_by_id("missing"));
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
