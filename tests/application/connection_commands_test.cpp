// The connection commands over a real store (temporary directory), a scripted keyring and,
// for connecting, the test PostgreSQL server.
#include "application/commands/command_registry.hpp"
#include "application/state/shared_state.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "platform/keyring.hpp"
#include "fakes/fake_database_repository.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace zentrova::application::commands {
namespace {

using domain::entities::Connection;
using domain::entities::ConnectionConfig;
using domain::entities::Json;
using infrastructure::database::ConnectionPool;
using infrastructure::persistence::SecureCredentialStore;
using infrastructure::persistence::SqliteConnectionRepository;
namespace keyring = platform::keyring;

// A keyring in memory that counts its reads and can be told to fail them.
class ScriptedKeyring : public keyring::Backend {
public:
    enum class Mode { Normal, Deny, Corrupt, RefuseWrites };

    void set_password(const keyring::Entry& entry, std::string_view password) override {
        std::lock_guard lock(mutex_);
        if (mode == Mode::RefuseWrites) throw keyring::KeyringError::platform_failure("User canceled the operation");
        items_[key(entry)] = std::string(password);
    }
    std::string get_password(const keyring::Entry& entry) override {
        std::lock_guard lock(mutex_);
        ++reads;
        if (mode == Mode::Deny) throw keyring::KeyringError::platform_failure("User canceled the operation");
        if (mode == Mode::Corrupt) throw keyring::KeyringError::bad_encoding();
        auto it = items_.find(key(entry));
        if (it == items_.end()) throw keyring::KeyringError::no_entry();
        return it->second;
    }
    void delete_credential(const keyring::Entry& entry) override {
        std::lock_guard lock(mutex_);
        if (!items_.erase(key(entry))) throw keyring::KeyringError::no_entry();
    }

    std::atomic<int> reads{0};
    std::atomic<Mode> mode{Mode::Normal};

    // Every item's data, for a look at what the keyring holds.
    std::string all_items() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& [k, v] : items_) out += k + "=" + v + "\n";
        return out;
    }

private:
    static std::string key(const keyring::Entry& entry) { return entry.service() + "/" + entry.account(); }

    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

class ConnectionCommands : public testing::Test {
protected:
    void SetUp() override {
        keyring_ = std::make_shared<ScriptedKeyring>();
        keyring::set_default_backend(keyring_);
        repo_ = SqliteConnectionRepository::open(dir_.path() / "data", SecureCredentialStore(keyring_));
        state_->manage(repo_);
        state_->manage(pool_);
        state_->manage(cache_);
        state_->manage(active_queries_);
        state_->manage(std::make_shared<application::state::CancelTokens>());
    }
    void TearDown() override { keyring::set_default_backend(nullptr); }

    platform::Reply call(const std::string& name, Json args) {
        const CommandSpec* spec = command_table().find(name);
        EXPECT_NE(spec, nullptr) << name;
        return run_command(*spec, app_, args);
    }
    Json ok(const std::string& name, Json args) {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    std::string failure(const std::string& name, Json args) {
        auto reply = call(name, std::move(args));
        EXPECT_FALSE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value.is_object() ? reply.value.value("message", "") : reply.value.dump();
    }

    // A saved connection to the test database, its password in the keyring.
    std::string saved(const tests::support::PgTestDatabase& db, std::optional<std::string> password) {
        Connection connection = db.connection();
        connection.password = std::move(password);
        repo_->save(connection);
        return connection.id;
    }

    tests::support::TempDir dir_;
    std::shared_ptr<ScriptedKeyring> keyring_;
    std::shared_ptr<SqliteConnectionRepository> repo_;
    std::shared_ptr<ConnectionPool> pool_ = std::make_shared<ConnectionPool>();
    std::shared_ptr<state::PasswordCache> cache_ = std::make_shared<state::PasswordCache>();
    std::shared_ptr<state::ActiveQueries> active_queries_ = std::make_shared<state::ActiveQueries>();
    std::shared_ptr<platform::StateRegistry> state_ = std::make_shared<platform::StateRegistry>();
    platform::AppHandle app_{state_, nullptr};
};

Json config(const std::string& name, std::optional<std::string> password) {
    Json c = {{"name", name}, {"host", "localhost"}, {"port", 5432}, {"database", "app"}};
    if (password) c["password"] = *password;
    return c;
}

TEST_F(ConnectionCommands, CreateUpdateAndDeleteKeepTheCacheInStep) {
    Json created = ok("create_connection", {{"config", config("one", "secret")}});
    std::string id = created["id"];
    EXPECT_EQ(created["isConnected"], false);
    EXPECT_EQ(cache_->get(id), "secret");
    ok("create_connection", {{"config", config("two", "")}});
    Json all = ok("get_connections", Json::object());
    ASSERT_EQ(all.size(), 2u);

    EXPECT_EQ(failure("update_connection", {{"id", "missing"}, {"config", config("x", std::nullopt)}}),
              "Connection not found");
    Json updated = ok("update_connection", {{"id", id}, {"config", config("renamed", std::nullopt)}});
    EXPECT_EQ(updated["name"], "renamed");
    EXPECT_FALSE(cache_->get(id));

    EXPECT_TRUE(ok("delete_connection", {{"id", id}}).is_null());
    EXPECT_TRUE(ok("delete_connection", {{"id", id}}).is_null());
    EXPECT_EQ(ok("get_connections", Json::object()).size(), 1u);
}

TEST_F(ConnectionCommands, ParseConnectionUrlRepliesTheParsersOwnMessage) {
    EXPECT_EQ(failure("parse_connection_url", {{"url", "   "}}), "Connection URL is empty");
    Json parsed = ok("parse_connection_url", {{"url", "postgres://u:p%40ss@db.example:6543/shop"}});
    EXPECT_EQ(parsed["password"], "p@ss");
    EXPECT_EQ(parsed["name"], "shop@db.example");
}

TEST_F(ConnectionCommands, AKeyringPasswordIsCachedSoTheSecondConnectDoesNotAsk) {
    ZT_REQUIRE_PG(db);
    std::string id = saved(db, "from-keyring");
    Json info = ok("connect_to_database", {{"id", id}});
    EXPECT_EQ(info["isConnected"], true);
    EXPECT_EQ(keyring_->reads.load(), 1);
    EXPECT_EQ(cache_->get(id), "from-keyring");
    ok("connect_to_database", {{"id", id}, {"password", ""}});
    EXPECT_EQ(keyring_->reads.load(), 1);
    EXPECT_EQ(ok("is_connected", {{"id", id}}), true);
    EXPECT_EQ(ok("get_connections", Json::object())[0]["isConnected"], true);

    EXPECT_EQ(ok("disconnect_from_database", {{"id", id}}), true);
    EXPECT_FALSE(cache_->get(id));
    EXPECT_EQ(ok("disconnect_from_database", {{"id", id}}), false);
    EXPECT_EQ(ok("is_connected", {{"id", id}}), false);
}

// The page puts the reply of an edit in place of the listed connection: a connection that
// stays open through the edit must not be shown closed.
TEST_F(ConnectionCommands, EditingAnOpenConnectionRepliesItStillOpen) {
    ZT_REQUIRE_PG(db);
    std::string id = saved(db, std::nullopt);
    Connection target = db.connection();
    Json form = {{"name", "before connecting"}, {"host", target.host}, {"port", target.port},
                 {"username", target.username}, {"database", target.database}, {"sslMode", "require"}};
    Json closed = ok("update_connection", {{"id", id}, {"config", form}});
    EXPECT_EQ(closed["isConnected"], false);

    ok("connect_to_database", {{"id", id}});
    form["name"] = "renamed";
    form["color"] = "#22c55e";
    Json edited = ok("update_connection", {{"id", id}, {"config", form}});
    EXPECT_EQ(edited["name"], "renamed");
    EXPECT_EQ(edited["isConnected"], true);
    EXPECT_TRUE(pool_->is_connected(id));
    EXPECT_EQ(ok("get_connections", Json::object())[0]["isConnected"], true);
}

// Deleting a connection closes its session: a statement still running on it ends with it.
TEST_F(ConnectionCommands, DeletingAConnectionEndsTheStatementStillRunningOnIt) {
    ZT_REQUIRE_PG(db);
    std::string id = saved(db, db.connection().password);
    ok("connect_to_database", {{"id", id}});
    auto sleeping = std::async(std::launch::async, [&] {
        return call("execute_query", {{"connectionId", id}, {"query", "SELECT pg_sleep(30)"}});
    });
    for (int i = 0; i < 500 && !active_queries_->get(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(active_queries_->get(id).has_value());
    // pg_sleep must be running, not merely registered, for the cancel to land on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ok("delete_connection", {{"id", id}}).is_null());
    ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto reply = sleeping.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.value("message", ""), "canceling statement due to user request");
    EXPECT_EQ(ok("get_connections", Json::object()).size(), 0u);
}

TEST_F(ConnectionCommands, KeyringFailuresStopTheConnectWithTheirCodes) {
    ZT_REQUIRE_PG(db);
    std::string id = saved(db, "pw");
    keyring_->mode = ScriptedKeyring::Mode::Deny;
    std::string denied = failure("connect_to_database", {{"id", id}});
    EXPECT_EQ(denied.rfind("KEYCHAIN_DENIED: ", 0), 0u) << denied;
    keyring_->mode = ScriptedKeyring::Mode::Corrupt;
    EXPECT_EQ(failure("connect_to_database", {{"id", id}}),
              "KEYCHAIN_CORRUPTED: The stored credential is corrupted (invalid encoding). Please re-enter your "
              "password in connection settings.");
    EXPECT_FALSE(pool_->is_connected(id));
    EXPECT_FALSE(cache_->get(id));
    // A password given with the call needs no keyring.
    ok("connect_to_database", {{"id", id}, {"password", "typed"}});
    EXPECT_FALSE(cache_->get(id));
}

TEST_F(ConnectionCommands, AFailedConnectRepliesTheDriversTextUnwrapped) {
    ZT_REQUIRE_PG(db);
    Connection connection = db.connection();
    connection.database = "no_such_database";
    repo_->save(connection);
    std::string message = failure("connect_to_database", {{"id", connection.id}});
    EXPECT_EQ(message.rfind("connection to server at", 0), 0u) << message;
    EXPECT_NE(message.find("database \"no_such_database\" does not exist"), std::string::npos) << message;
    EXPECT_EQ(failure("connect_to_database", {{"id", "unknown"}}), "Connection not found");
}

TEST_F(ConnectionCommands, ParallelConnectsOfOneIdShareOneDriver) {
    ZT_REQUIRE_PG(db);
    std::string id = saved(db, std::nullopt);
    auto a = std::async(std::launch::async, [&] { return call("connect_to_database", {{"id", id}}); });
    auto b = std::async(std::launch::async, [&] { return call("connect_to_database", {{"id", id}}); });
    EXPECT_TRUE(a.get().ok);
    EXPECT_TRUE(b.get().ok);
    EXPECT_EQ(pool_->active_connections().size(), 1u);
}

// A pool whose connects wait, the server not yet answering, until the test lets them finish.
class ConnectionCommandsWithSlowConnect : public ConnectionCommands {
protected:
    ConnectionCommandsWithSlowConnect() {
        pool_ = std::make_shared<ConnectionPool>([this](const Connection&) -> ConnectionPool::Driver {
            connecting_.set_value();
            answered_.wait();
            auto driver = std::make_shared<tests::fakes::FakeDatabaseRepository>();
            built_ = driver;
            return driver;
        });
    }

    std::promise<void> connecting_;
    std::promise<void> answer_;
    std::shared_future<void> answered_ = answer_.get_future().share();
    std::weak_ptr<tests::fakes::FakeDatabaseRepository> built_;
};

// The delete finds no session to close while the connect is on its way: the session that
// connect opens afterwards belongs to no connection, and nothing else would ever close it.
TEST_F(ConnectionCommandsWithSlowConnect, AConnectFinishingAfterTheDeleteKeepsNoSession) {
    ConnectionConfig c;
    c.name = "app";
    c.database = "app";
    Connection connection = Connection::create(c);
    repo_->save(connection);
    auto connect = std::async(std::launch::async, [&] { return call("connect_to_database", {{"id", connection.id}}); });
    ASSERT_EQ(connecting_.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(ok("delete_connection", {{"id", connection.id}}).is_null());
    answer_.set_value();
    auto reply = connect.get();
    EXPECT_FALSE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value.value("message", ""), "Connection not found");
    EXPECT_FALSE(pool_->is_connected(connection.id));
    EXPECT_TRUE(built_.expired());
    EXPECT_TRUE(ok("get_connections", Json::object()).empty());
}

TEST_F(ConnectionCommands, ConnectionUriExportTakesThePasswordFromTheKeyringOnce) {
    ConnectionConfig c;
    c.name = "app";
    c.database = "app";
    c.password = "p@ss";
    Connection connection = Connection::create(c);
    repo_->save(connection);
    Json with = ok("get_connection_uri", {{"id", connection.id}, {"includePassword", true}});
    EXPECT_EQ(with, Json::parse(R"({"uri": "postgres://postgres:p%40ss@localhost:5432/app?sslmode=prefer",
                                    "includedPassword": true})"));
    EXPECT_EQ(keyring_->reads.load(), 1);
    ok("get_connection_uri", {{"id", connection.id}, {"includePassword", true}});
    EXPECT_EQ(keyring_->reads.load(), 1);
    Json without = ok("get_connection_uri", {{"id", connection.id}, {"includePassword", false}});
    EXPECT_EQ(without["uri"], "postgres://postgres@localhost:5432/app?sslmode=prefer");
    EXPECT_EQ(without["includedPassword"], false);

    cache_->remove(connection.id);
    keyring_->mode = ScriptedKeyring::Mode::Deny;
    std::string denied = failure("get_connection_uri", {{"id", connection.id}, {"includePassword", true}});
    EXPECT_EQ(denied.rfind("KEYCHAIN_DENIED: ", 0), 0u) << denied;
}

// A MongoDB URL may carry a second secret among its options, the password of the TLS client
// key file. The copy without the password leaves it out as it leaves out the password (in any
// spelling the driver reads); the copy with the password keeps it, as the driver does.
TEST_F(ConnectionCommands, AUriCopiedWithoutPasswordLeavesOutTheKeyFilePassword) {
    for (const std::string key : {"tlsCertificateKeyFilePassword", "TLSCERTIFICATEKEYFILEPASSWORD",
                                  "sslClientCertificateKeyPassword"}) {
        SCOPED_TRACE(key);
        Json parsed = ok("parse_connection_url",
                         {{"url", "mongodb://app:pw@db.example:27017/shop?tls=true&tlsCertificateKeyFile=%2Fk%2Fc.pem&" +
                                      key + "=k3y%26s3cret&w=majority"}});
        std::string id = ok("create_connection", {{"config", parsed}})["id"];

        Json without = ok("get_connection_uri", {{"id", id}, {"includePassword", false}});
        EXPECT_EQ(without["uri"], "mongodb://app@db.example:27017/shop?tlsCertificateKeyFile=%2Fk%2Fc.pem&w=majority&tls=true");
        EXPECT_EQ(without["includedPassword"], false);

        Json with = ok("get_connection_uri", {{"id", id}, {"includePassword", true}});
        EXPECT_EQ(with["uri"], "mongodb://app:pw@db.example:27017/shop?tlsCertificateKeyFile=%2Fk%2Fc.pem&" + key +
                                   "=k3y%26s3cret&w=majority&authSource=admin&tls=true");
    }
}

// What the store file holds for a connection's options, read past the program.
std::string stored_options(const std::filesystem::path& file, const std::string& id) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT options FROM connections WHERE id = ?1", -1, &select, nullptr);
    sqlite3_bind_text(select, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_text(select, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return out;
}

// A MongoDB URL's options may carry credentials of their own: an AWS session token among the
// mechanism's properties, the TLS key file's password. They are kept as the password is, in
// the keyring, and the page gets them masked; the driver and the copy with the password get
// them whole, also for connections saved before they were kept so.
TEST_F(ConnectionCommands, SecretMongoOptionsStayInTheKeyringAndReachThePageMasked) {
    const std::string url =
        "mongodb://app:pw@db.example:27017/shop?authMechanism=MONGODB-AWS&"
        "authMechanismProperties=AWS_SESSION_TOKEN%3Atok3n%2Bx&tlsCertificateKeyFilePassword=k3y&w=majority";
    const std::string whole_uri =
        "mongodb://app:pw@db.example:27017/shop?authMechanism=MONGODB-AWS&"
        "authMechanismProperties=AWS_SESSION_TOKEN%3Atok3n%2Bx&tlsCertificateKeyFilePassword=k3y&w=majority&"
        "authSource=admin";
    const auto store = dir_.path() / "data" / "morvanta.db";
    auto secret_free = [](const std::string& text) {
        return text.find("tok3n") == std::string::npos && text.find("k3y") == std::string::npos;
    };
    Json created = ok("create_connection", {{"config", ok("parse_connection_url", {{"url", url}})}});
    std::string id = created["id"];
    EXPECT_TRUE(secret_free(created.dump())) << created.dump();
    Json listed = ok("get_connections", Json::object());
    EXPECT_TRUE(secret_free(listed.dump())) << listed.dump();
    EXPECT_NE(listed[0]["options"].get<std::string>().find("authMechanismProperties="), std::string::npos);
    EXPECT_TRUE(secret_free(stored_options(store, id))) << stored_options(store, id);
    EXPECT_FALSE(secret_free(keyring_->all_items()));
    EXPECT_EQ(ok("get_connection_uri", {{"id", id}, {"includePassword", true}})["uri"], whole_uri);
    EXPECT_EQ(ok("get_connection_uri", {{"id", id}, {"includePassword", false}})["uri"],
              "mongodb://app@db.example:27017/shop?authMechanism=MONGODB-AWS&w=majority");

    // The page sends back what it got: the secrets stay as they were.
    Json edited = listed[0];
    edited["name"] = "renamed";
    edited.erase("password");
    Json updated = ok("update_connection", {{"id", id}, {"config", edited}});
    EXPECT_TRUE(secret_free(updated.dump())) << updated.dump();
    cache_->put(id, "pw");
    EXPECT_EQ(ok("get_connection_uri", {{"id", id}, {"includePassword", true}})["uri"], whole_uri);

    // A new value replaces the kept one; an option left out is gone.
    edited["options"] = "authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN%3Anew&w=majority";
    ok("update_connection", {{"id", id}, {"config", edited}});
    EXPECT_EQ(ok("get_connection_uri", {{"id", id}, {"includePassword", true}})["uri"],
              "mongodb://app:pw@db.example:27017/shop?authMechanism=MONGODB-AWS&"
              "authMechanismProperties=AWS_SESSION_TOKEN%3Anew&w=majority&authSource=admin");
    EXPECT_TRUE(secret_free(stored_options(store, id)));
    edited["options"] = "w=majority";
    ok("update_connection", {{"id", id}, {"config", edited}});
    EXPECT_EQ(ok("get_connection_uri", {{"id", id}, {"includePassword", true}})["uri"],
              "mongodb://app:pw@db.example:27017/shop?w=majority&authSource=admin");

    // Deleting the connection deletes its kept options too.
    ok("update_connection", {{"id", id}, {"config", listed[0]}});
    ok("delete_connection", {{"id", id}});
    EXPECT_TRUE(secret_free(keyring_->all_items())) << keyring_->all_items();
}

TEST_F(ConnectionCommands, SecretMongoOptionsSavedInTheStoreBeforeStillServeAndAreMasked) {
    ConnectionConfig c;
    c.name = "old";
    c.driver = domain::entities::DatabaseDriver::MongoDB;
    c.host = "db.example";
    c.port = 27017;
    c.username = "app";
    c.database = "shop";
    Connection connection = Connection::create(c);
    repo_->save(connection);
    // As an earlier version wrote it: the options whole in the row.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "data" / "morvanta.db").c_str(), &db), SQLITE_OK);
    std::string sql = "UPDATE connections SET options = 'authMechanismProperties=AWS_SESSION_TOKEN%3Aold%2Btok3n&w=1' "
                      "WHERE id = '" + connection.id + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Json listed = ok("get_connections", Json::object());
    EXPECT_EQ(listed[0]["options"].get<std::string>().find("tok3n"), std::string::npos) << listed.dump();
    EXPECT_EQ(ok("get_connection_uri", {{"id", connection.id}, {"includePassword", true}})["uri"],
              "mongodb://app@db.example:27017/shop?authMechanismProperties=AWS_SESSION_TOKEN%3Aold%2Btok3n&w=1");
    // Saved again from the page, the secret moves to the keyring and still serves.
    Json edited = listed[0];
    ok("update_connection", {{"id", connection.id}, {"config", edited}});
    EXPECT_EQ(stored_options(dir_.path() / "data" / "morvanta.db", connection.id).find("tok3n"), std::string::npos);
    EXPECT_EQ(ok("get_connection_uri", {{"id", connection.id}, {"includePassword", true}})["uri"],
              "mongodb://app@db.example:27017/shop?authMechanismProperties=AWS_SESSION_TOKEN%3Aold%2Btok3n&w=1");
}

// A store that holds such secrets in the clear, as an earlier version wrote them, moves them to
// the keyring when it is opened; where the keyring refuses, they stay and still serve.
TEST_F(ConnectionCommands, OpeningTheStoreMovesSecretOptionsWrittenInTheClearToTheKeyring) {
    const auto data = dir_.path() / "data";
    const auto file = data / "morvanta.db";
    auto clear_row = [&](const std::string& name) {
        ConnectionConfig c;
        c.name = name;
        c.driver = domain::entities::DatabaseDriver::MongoDB;
        c.database = "shop";
        Connection connection = Connection::create(c);
        repo_->save(connection);
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        std::string sql = "UPDATE connections SET options = 'w=1&tlsCertificateKeyFilePassword=k3y%26' WHERE id = '" +
                          connection.id + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        return connection.id;
    };
    std::string id = clear_row("old");
    auto reopened = SqliteConnectionRepository::open(data, SecureCredentialStore(keyring_));
    EXPECT_EQ(stored_options(file, id), "w=1&tlsCertificateKeyFilePassword=********");
    EXPECT_NE(keyring_->all_items().find("tlsCertificateKeyFilePassword=k3y%26"), std::string::npos);
    EXPECT_EQ(ok("get_connection_uri", {{"id", id}, {"includePassword", true}})["uri"],
              "mongodb://postgres@localhost:5432/shop?w=1&tlsCertificateKeyFilePassword=k3y%26");

    std::string kept = clear_row("kept");
    keyring_->mode = ScriptedKeyring::Mode::RefuseWrites;
    SqliteConnectionRepository::open(data, SecureCredentialStore(keyring_));
    EXPECT_EQ(stored_options(file, kept), "w=1&tlsCertificateKeyFilePassword=k3y%26");
}

TEST_F(ConnectionCommands, TestConnectionUsesAPrivatePoolAndReportsFailures) {
    ZT_REQUIRE_PG(db);
    Connection target = db.connection();
    Json good = {{"name", "t"}, {"host", target.host}, {"port", target.port}, {"username", target.username},
                 {"database", target.database}, {"sslMode", "require"}};
    EXPECT_EQ(ok("test_connection", {{"config", good}}), true);
    Json bad = good;
    bad["database"] = "no_such_database";
    std::string message = failure("test_connection", {{"config", bad}});
    EXPECT_NE(message.find("database \"no_such_database\" does not exist"), std::string::npos) << message;
    EXPECT_TRUE(pool_->active_connections().empty());
    EXPECT_EQ(keyring_->reads.load(), 0);
}

TEST_F(ConnectionCommands, TestOfAnEditedConnectionUsesItsStoredPasswordWhenTheFieldIsEmpty) {
    ZT_REQUIRE_PG(db);
    const char* user = std::getenv("ZENTROVA_TEST_PG_SECRET_USER");
    const char* secret = std::getenv("ZENTROVA_TEST_PG_SECRET_PASSWORD");
    if (!user || !secret) GTEST_SKIP() << "needs the password role that scripts/test creates";
    Connection target = db.connection();
    target.username = user;
    target.database = "postgres";
    target.ssl_mode = domain::entities::SslMode::Disable;
    target.password = secret;
    repo_->save(target);
    Json form = {{"name", "edited"}, {"host", target.host}, {"port", target.port}, {"username", user},
                 {"database", "postgres"}, {"sslMode", "disable"}};

    // Without the id nothing stands in for the empty field: the server refuses.
    std::string refused = failure("test_connection", {{"config", form}});
    EXPECT_NE(refused.find("password"), std::string::npos) << refused;
    EXPECT_EQ(keyring_->reads.load(), 0);

    EXPECT_EQ(ok("test_connection", {{"config", form}, {"id", target.id}}), true);
    Json emptied = form;
    emptied["password"] = "";
    EXPECT_EQ(ok("test_connection", {{"config", emptied}, {"id", target.id}}), true);
    EXPECT_EQ(keyring_->reads.load(), 1);  // then from the cache
    EXPECT_TRUE(pool_->active_connections().empty());

    // A typed password is tested as typed.
    Json typed = form;
    typed["password"] = "not-the-password";
    std::string wrong = failure("test_connection", {{"config", typed}, {"id", target.id}});
    EXPECT_NE(wrong.find("password authentication failed"), std::string::npos) << wrong;

    EXPECT_EQ(failure("test_connection", {{"config", form}, {"id", "unknown"}}), "Connection not found");
    cache_->remove(target.id);
    keyring_->mode = ScriptedKeyring::Mode::Deny;
    std::string denied = failure("test_connection", {{"config", form}, {"id", target.id}});
    EXPECT_EQ(denied.rfind("KEYCHAIN_DENIED: ", 0), 0u) << denied;
}

}  // namespace
}  // namespace zentrova::application::commands
