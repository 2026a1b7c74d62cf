// The schema and object commands through the dispatcher, as the page calls them: a real
// SQLite driver in the pool, a recording driver where a server with schemas is needed, and
// the application store in a temporary data directory.
#include "application/commands/command_registry.hpp"
#include "fakes/fake_keyring.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "base/logging.hpp"
#include "platform/state.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

namespace zentrova::application::commands {
namespace {

using domain::entities::Connection;
using domain::entities::DatabaseCapabilities;
using domain::entities::DatabaseDriver;
using domain::entities::Json;
using domain::entities::QueryResult;
using infrastructure::database::ConnectionPool;

// A driver of a server with schemas that records the statements it is asked to run and
// fails its catalog reads with a chained error.
class RecordingDriver : public domain::repositories::DatabaseRepository {
public:
    // Commands that ask for capabilities see a server with schemas here, which is why the preview
    // test expects qualified names such as "public"."users" from this driver.
    DatabaseCapabilities capabilities() const override { return DatabaseCapabilities::for_driver(DatabaseDriver::PostgreSQL); }
    // Runs nothing. The statement is kept in the list and echoed in the result, so a test can
    // check it either through the reply's "query" field or through the recorded list.
    QueryResult execute_query(const std::string& query) override {
        std::lock_guard lock(mutex);
        queries.push_back(query);
        QueryResult r;
        r.query = query;
        return r;
    }
    domain::entities::ERDiagramData get_er_diagram(const std::optional<std::string>&) override {
        try {
            throw std::runtime_error("connection reset by peer");
        } catch (...) {
            // Has to be called inside the catch block: it attaches the exception being handled to
            // the new one. The result is a two-level chain whose outer message is the only one the
            // page should receive.
            std::throw_with_nested(std::runtime_error("error communicating with database"));
        }
    }
    domain::entities::TransactionResult execute_transaction(const std::vector<std::string>&) override { return {}; }
    QueryResult execute_table_query(const std::string&, const std::string&, const std::optional<std::string>&,
                                    const std::optional<std::string>&, std::int64_t, std::int64_t) override {
        return {};
    }
    std::vector<domain::entities::SchemaInfo> get_schemas() override { return {}; }
    // Keeps the optional itself instead of a text, so that a missing schema stays distinguishable
    // from a named one.
    std::vector<domain::entities::DatabaseObject> get_objects(const std::optional<std::string>& schema) override {
        std::lock_guard lock(mutex);
        schemas_seen.push_back(schema);
        return {};
    }
    domain::entities::TableInfo get_table_info(const std::string&, const std::optional<std::string>&) override { return {}; }
    std::vector<domain::entities::ColumnInfo> get_columns(const std::string&,
                                                          const std::optional<std::string>& schema) override {
        std::lock_guard lock(mutex);
        schemas_seen.push_back(schema);
        return {};
    }
    domain::entities::TableColumnsMap get_all_columns(const std::optional<std::string>&) override { return {}; }
    std::string get_table_ddl(const std::string&, const std::optional<std::string>&) override { return ""; }
    std::string get_function_ddl(const std::string&, const std::optional<std::string>&) override { return ""; }
    // Forwards to execute_query, so a statement sent by this route is recorded too. It must not
    // take the lock itself: the mutex is not recursive and execute_query locks it.
    QueryResult execute_query_cancellable(const std::string& q, base::OneshotSender<std::int32_t>) override {
        return execute_query(q);
    }
    bool cancel_query(std::int32_t) override { return false; }
    void stream_query_rows(const std::string&, std::uint64_t, std::uint64_t,
                           base::OneshotSender<domain::repositories::StreamFirstResult>,
                           base::Sender<domain::entities::StreamChunk>, base::CancellationToken,
                           std::optional<base::OneshotSender<std::int32_t>>) override {}
    bool test_connection() override { return true; }
    std::string current_database() override { return "shopdb"; }
    std::string server_version() override { return "PostgreSQL 15.4"; }

    // Guards both lists while commands write to them. The tests read them without the lock, after
    // call() has received the reply.
    std::mutex mutex;
    std::vector<std::string> queries;
    // One entry for each get_objects or get_columns call, in call order; nullopt means that the
    // driver was given no schema. The other methods leave no trace here.
    std::vector<std::optional<std::string>> schemas_seen;
};

// What one command produced: its reply and whatever was written to stderr while it ran.
struct Outcome {
    platform::Reply reply;
    std::string log;
};

// Google Test builds a new fixture for each test, so recorded statements, saved connections and
// the data directory never carry over. A test goes through ok() or failure() when only the reply
// matters, and through call() when it also needs the log.
class DatabaseCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Several expected lines are written at debug level, so the level has to be lowered before
        // any command runs.
        base::log::configure("debug", "never");
        // The commands get only the app handle, which carries this registry; the pool and the
        // store have to be registered before the first call.
        state->manage(pool);
        state->manage(store);
        // Only these two ids are connected. Tests use ids such as "gone" for the case of a
        // connection the pool does not know.
        for (const char* id : {"lite", "pg"}) {
            Connection connection;
            connection.id = id;
            pool->connect(connection);
        }
    }
    // The log configuration belongs to the process, not to the fixture, so it is set back to info
    // for tests that run later.
    void TearDown() override { base::log::configure("info", "never"); }

    // Sends one command through the dispatcher and waits for its answer. The callback may be run
    // from another thread: it hands the reply to a promise, and get() blocks until that happens.
    // The command must therefore reply exactly once, as a second set_value would throw and a
    // missing reply would leave the test waiting.
    Outcome call(const std::string& cmd, Json args) {
        std::promise<platform::Reply> done;
        // Capturing starts before the command is dispatched and ends after the reply has arrived,
        // so lines written before the reply are in the log. Google Test allows only one stderr
        // capture at a time, so calls cannot be nested.
        testing::internal::CaptureStderr();
        bool found = invoke_handler(command_table(), app, platform::Call{cmd, std::move(args), [&](platform::Reply r) {
                                                                             done.set_value(std::move(r));
                                                                         }});
        EXPECT_TRUE(found) << cmd;
        platform::Reply reply = done.get_future().get();
        // A value written as text reaches the page as that text; the tests read what it reads.
        if (!reply.text.empty()) reply.value = Json::parse(reply.text);
        return Outcome{std::move(reply), testing::internal::GetCapturedStderr()};
    }

    // Expects success and returns the value. The check is an EXPECT because ASSERT macros need a
    // function that returns void; after a failed check the error value is still returned, and the
    // caller's own checks run on it.
    Json ok(const std::string& cmd, Json args) {
        Outcome out = call(cmd, std::move(args));
        EXPECT_TRUE(out.reply.ok) << cmd << ": " << out.reply.value.dump();
        return out.reply.value;
    }

    std::string failure(const std::string& cmd, Json args) {
        Outcome out = call(cmd, std::move(args));
        EXPECT_FALSE(out.reply.ok) << cmd;
        // Command errors arrive as an object with a "message", which is returned bare. Anything
        // else is dumped as JSON, so a plain string would come back with its quotes and not match
        // an expected bare message.
        return out.reply.value.is_object() ? out.reply.value["message"].get<std::string>() : out.reply.value.dump();
    }

    tests::SqliteFile shop = tests::shop_file();
    std::shared_ptr<RecordingDriver> recording = std::make_shared<RecordingDriver>();
    // Connecting "lite" or "pg" registers the drivers above.
    std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>(
        [this](const Connection& c) -> ConnectionPool::Driver {
            // The factory runs when SetUp connects, by which time all members exist. "lite" gets
            // the SQLite shop file and any other id the one shared recorder, so a test can look at
            // what the command asked of it.
            if (c.id == "lite") return shop.repo;
            return recording;
        });
    // Declared before the store, which opens its files in this directory. Members are destroyed in
    // reverse order, so the fixture lets go of the store before the directory object goes.
    tests::TempDir data_dir;
    std::shared_ptr<infrastructure::persistence::SqliteConnectionRepository> store =
        infrastructure::persistence::SqliteConnectionRepository::open(
            data_dir.path(), infrastructure::persistence::SecureCredentialStore(
                                 std::make_shared<tests::fakes::FakeKeyring>()));
    std::shared_ptr<platform::StateRegistry> state = std::make_shared<platform::StateRegistry>();
    platform::AppHandle app{state, nullptr};
};

// INFO is followed by two spaces and DEBUG by one, so the text after the level starts in the same
// column for both.
constexpr const char* kInfo = "INFO  zentrova_lib::application::commands::database_commands] ";
constexpr const char* kDebug = "DEBUG zentrova_lib::application::commands::database_commands] ";

TEST_F(DatabaseCommands, EveryCommandAnswersForASqliteConnection) {
    Json schemas = ok("get_schemas", {{"connectionId", "lite"}});
    EXPECT_EQ(schemas[0]["name"], "main");

    // A null schema is accepted like a missing one. The seven objects are the six tables and one
    // view that the get_schemas log line reports.
    EXPECT_EQ(ok("get_database_objects", {{"connectionId", "lite"}, {"schema", nullptr}}).size(), 7u);
    Json info = ok("get_table_info", {{"connectionId", "lite"}, {"table", "orders"}});
    EXPECT_EQ(info["rowCount"], 3);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". user_orders is a view, hence CREATE VIEW.
    EXPECT_EQ(ok("get_table_ddl", {{"connectionId", "lite"}, {"table", "user_orders"}}).get<std::string>().rfind("CREATE VIEW", 0),
              0u);
    EXPECT_EQ(ok("get_table_columns", {{"connectionId", "lite"}, {"table", "users"}}).size(), 4u);
    EXPECT_EQ(ok("get_all_table_columns", {{"connectionId", "lite"}}).size(), 7u);
    EXPECT_EQ(ok("get_current_database", {{"connectionId", "lite"}}), "shop.db");
    EXPECT_EQ(ok("get_server_version", {{"connectionId", "lite"}}).get<std::string>().rfind("SQLite 3.", 0), 0u);
    Json er = ok("get_er_diagram", {{"connectionId", "lite"}});
    // Six and not seven: the view counts as an object and has columns, but it is not part of the
    // diagram.
    EXPECT_EQ(er["tables"].size(), 6u);
    EXPECT_EQ(er["relationships"].size(), 4u);
    Json preview = ok("preview_table_data", {{"connectionId", "lite"}, {"table", "orders"}, {"schema", "shop"}});
    // The schema "shop" was passed but does not appear in the statement, because SQLite's
    // capabilities have no schemas. With no limit given, 100 is used.
    EXPECT_EQ(preview["query"], "SELECT * FROM \"orders\" LIMIT 100");
    EXPECT_EQ(preview["rows"].size(), 3u);
    EXPECT_EQ(preview["rows"][0], Json::parse(R"({"id":10,"user_id":1,"total":9.5,"status":"paid"})"));
}

// Checks the wording and order of the log lines. A missing schema is shown in two ways: as None
// where the optional itself is printed, and as "public" where a table or function name is
// qualified, even on SQLite.
TEST_F(DatabaseCommands, LogLinesOfEachCommand) {
    struct LogCase {
        const char* cmd;
        Json args;
        std::vector<std::string> lines;
    };
    // Quotes inside a schema name are escaped in the log: sa"les is expected as Some("sa\"les").
    // That case lists only the opening line, so it says nothing about how many objects are found.
    const std::vector<LogCase> cases = {
        {"get_schemas",
         {{"connectionId", "lite"}},
         {std::string(kInfo) + "📂 Getting schemas for connection: lite", std::string(kInfo) + "✅ Found 1 schemas",
          std::string(kDebug) + "Schema: main (6 tables, 1 views)"}},
        {"get_database_objects",
         {{"connectionId", "lite"}},
         {std::string(kInfo) + "📋 Getting database objects for connection: lite, schema: None",
          std::string(kInfo) + "✅ Found 7 objects"}},
        {"get_database_objects",
         {{"connectionId", "lite"}, {"schema", "sa\"les"}},
         {std::string(kInfo) + "📋 Getting database objects for connection: lite, schema: Some(\"sa\\\"les\")"}},
        {"get_table_info",
         {{"connectionId", "lite"}, {"table", "orders"}},
         {std::string(kInfo) + "ℹ️ Getting table info: public.orders",
          std::string(kInfo) + "✅ Table info: 4 columns, 2 indexes"}},
        {"get_table_ddl", {{"connectionId", "lite"}, {"table", "orders"}, {"schema", "main"}},
         {std::string(kDebug) + "Getting DDL for: main.orders"}},
        {"get_function_ddl", {{"connectionId", "pg"}, {"functionName", "add(integer, integer)"}},
         {std::string(kDebug) + "Getting function DDL for: public.add(integer, integer)"}},
        {"get_table_columns",
         {{"connectionId", "lite"}, {"table", "users"}},
         {std::string(kInfo) + "📊 Getting columns for table: public.users", std::string(kInfo) + "✅ Found 4 columns"}},
        {"get_all_table_columns",
         {{"connectionId", "lite"}, {"schema", "main"}},
         {std::string(kInfo) + "📊 Getting all columns for schema: Some(\"main\")",
          std::string(kInfo) + "✅ Found columns for 7 tables"}},
        {"get_current_database",
         {{"connectionId", "lite"}},
         {std::string(kDebug) + "Getting current database for connection: lite",
          std::string(kDebug) + "Current database: shop.db"}},
        {"get_server_version",
         {{"connectionId", "pg"}},
         {std::string(kDebug) + "Getting server version for connection: pg",
          std::string(kDebug) + "Server version: PostgreSQL 15.4"}},
        {"preview_table_data",
         {{"connectionId", "lite"}, {"table", "orders"}, {"limit", 2}},
         {std::string(kInfo) + "👀 Previewing table: public.orders (limit: 2)",
          std::string(kDebug) + "Preview query: SELECT * FROM \"orders\" LIMIT 2",
          std::string(kInfo) + "✅ Preview loaded: 2 rows"}},
        {"get_er_diagram",
         {{"connectionId", "lite"}},
         {std::string(kInfo) + "📊 Getting ER diagram for schema: None",
          std::string(kInfo) + "✅ ER diagram: 6 tables, 4 relationships"}},
    };
    for (const auto& c : cases) {
        Outcome out = call(c.cmd, c.args);
        EXPECT_TRUE(out.reply.ok) << c.cmd << ": " << out.reply.value.dump();
        // Each search starts where the previous match ended, so the lines must appear in this
        // order while other lines may stand between them.
        std::size_t at = 0;
        for (const auto& line : c.lines) {
            auto found = out.log.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.cmd << " lacks, in order: " << line << "\n" << out.log;
            // After a missing line the position stays put, so the remaining lines are still
            // checked and reported.
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

// Each command must announce itself before it looks up the connection, so the log shows what was
// attempted even when the lookup fails. The reply leaves out the connection id; only the error
// line in the log has it.
TEST_F(DatabaseCommands, FirstLineIsWrittenBeforeNotConnected) {
    const std::vector<std::pair<const char*, Json>> calls = {
        {"get_schemas", {{"connectionId", "gone"}}},
        {"get_database_objects", {{"connectionId", "gone"}}},
        {"get_table_info", {{"connectionId", "gone"}, {"table", "t"}}},
        {"get_table_ddl", {{"connectionId", "gone"}, {"table", "t"}}},
        {"get_function_ddl", {{"connectionId", "gone"}, {"functionName", "f"}}},
        {"get_table_columns", {{"connectionId", "gone"}, {"table", "t"}}},
        {"get_all_table_columns", {{"connectionId", "gone"}}},
        {"get_current_database", {{"connectionId", "gone"}}},
        {"get_server_version", {{"connectionId", "gone"}}},
        {"preview_table_data", {{"connectionId", "gone"}, {"table", "t"}}},
        {"get_er_diagram", {{"connectionId", "gone"}}},
    };
    for (const auto& [cmd, args] : calls) {
        Outcome out = call(cmd, args);
        ASSERT_FALSE(out.reply.ok) << cmd;
        EXPECT_EQ(out.reply.value, Json::parse(R"({"message":"Not connected to database"})")) << cmd;
        // The error line carries the tag of the parent module, "commands]" without "database_", so
        // these two searches cannot hit the same line.
        auto first = out.log.find("database_commands] ");
        auto error = out.log.find("ERROR zentrova_lib::application::commands] Not connected to database: gone");
        ASSERT_NE(first, std::string::npos) << cmd << "\n" << out.log;
        // Must stop the test here: npos is the largest size_t, so the comparison below would pass
        // if the error line were missing.
        ASSERT_NE(error, std::string::npos) << cmd << "\n" << out.log;
        EXPECT_LT(first, error) << cmd;
    }
}

// A failure reads as the command's prefix followed by the driver's outermost message. "Orders" is
// not found although "orders" exists, so the DDL lookup is case-sensitive. For "pg" the inner
// "connection reset by peer" must not show.
TEST_F(DatabaseCommands, DriverFailuresCarryThePrefixAndTheOutermostMessage) {
    EXPECT_EQ(failure("get_table_ddl", {{"connectionId", "lite"}, {"table", "Orders"}}),
              "Failed to get DDL: Table 'Orders' not found");
    EXPECT_EQ(failure("get_function_ddl", {{"connectionId", "lite"}, {"functionName", "f"}}),
              "Failed to get function DDL: SQLite does not support user-defined stored functions");
    EXPECT_EQ(failure("get_table_info", {{"connectionId", "lite"}, {"table", "missing"}}),
              "Failed to get table info: no such table: main.missing");
    EXPECT_EQ(failure("preview_table_data", {{"connectionId", "lite"}, {"table", "missing"}}),
              "Failed to preview table: no such table: missing");
    EXPECT_EQ(failure("get_er_diagram", {{"connectionId", "pg"}}),
              "Failed to get ER diagram: error communicating with database");
}

TEST_F(DatabaseCommands, PreviewReferencesTheTableByTheDriversSchemas) {
    // Without a schema the preview falls back to "public". A quote inside a name is doubled, so
    // s"x becomes "s""x". A limit of 0 is kept and not replaced by the default of 100.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"connectionId", "pg"}, {"table", "orders"}, {"schema", "shop"}}, R"(SELECT * FROM "shop"."orders" LIMIT 100)"},
        {{{"connectionId", "pg"}, {"table", "users"}}, R"(SELECT * FROM "public"."users" LIMIT 100)"},
        {{{"connectionId", "pg"}, {"table", "we\"ird"}, {"schema", "s\"x"}, {"limit", 5}},
         R"(SELECT * FROM "s""x"."we""ird" LIMIT 5)"},
        {{{"connectionId", "pg"}, {"table", "orders"}, {"limit", 0}}, R"(SELECT * FROM "public"."orders" LIMIT 0)"},
    };
    for (const auto& [args, statement] : cases) EXPECT_EQ(ok("preview_table_data", args)["query"], statement);
    // Exactly one statement for each preview; it also shows that connecting ran none through this
    // driver.
    EXPECT_EQ(recording->queries.size(), cases.size());

    // A negative limit would read the whole table on SQLite; it is refused before anything runs.
    EXPECT_EQ(failure("preview_table_data", {{"connectionId", "lite"}, {"table", "orders"}, {"limit", -1}}),
              "Failed to preview table: the limit must be 0 or more, got -1");
    EXPECT_EQ(recording->queries.size(), cases.size());
}

// The "public" used in log lines and previews must not leak into the driver call: without a schema
// the driver receives nullopt and can apply its own default.
TEST_F(DatabaseCommands, SchemaIsPassedOnAsReceived) {
    ok("get_table_columns", {{"connectionId", "pg"}, {"table", "users"}});
    ok("get_database_objects", {{"connectionId", "pg"}, {"schema", "sales"}});
    // Stops the test on a wrong count, since the next lines index into the list.
    ASSERT_EQ(recording->schemas_seen.size(), 2u);
    EXPECT_EQ(recording->schemas_seen[0], std::nullopt);
    EXPECT_EQ(recording->schemas_seen[1], "sales");
}

TEST_F(DatabaseCommands, BadArgumentsAreRejectedBeforeTheCommandRuns) {
    // The cases cover a missing required argument, a wrong type, a fraction where an integer is
    // needed, 4294967296 (2^32, one more than 32 bits can hold) and a null function name. Null is
    // fine for the optional schema but not for a required argument.
    const std::vector<std::pair<const char*, Json>> calls = {
        {"get_schemas", Json::object()},
        {"get_table_info", {{"connectionId", "lite"}}},
        {"get_database_objects", {{"connectionId", "lite"}, {"schema", 5}}},
        {"preview_table_data", {{"connectionId", "lite"}, {"table", "orders"}, {"limit", 1.5}}},
        {"preview_table_data", {{"connectionId", "lite"}, {"table", "orders"}, {"limit", 4294967296LL}}},
        {"get_function_ddl", {{"connectionId", "lite"}, {"functionName", nullptr}}},
    };
    for (const auto& [cmd, args] : calls) {
        Outcome out = call(cmd, args);
        EXPECT_FALSE(out.reply.ok) << cmd;
        // A rejected argument is answered with a plain string, unlike the object with a "message"
        // that a failing command returns.
        EXPECT_TRUE(out.reply.value.is_string()) << cmd << ": " << out.reply.value.dump();
        // The commands listed here log a line before doing anything else, so the absence of that
        // tag shows that the command's body never started.
        EXPECT_EQ(out.log.find("database_commands]"), std::string::npos) << cmd << "\n" << out.log;
    }
}

// This id is saved in the store but never connected in the pool, so the answer can only come from
// the saved driver type. No database has to be opened for it.
TEST_F(DatabaseCommands, CapabilitiesComeFromTheSavedConnection) {
    domain::entities::ConnectionConfig config;
    config.name = "shop file";
    config.driver = DatabaseDriver::SQLite;
    config.host = "";
    config.database = "/nowhere/shop.db";
    Connection saved = Connection::create(config, "saved-sqlite", base::utc_now());
    store->save(saved);

    Outcome out = call("get_connection_capabilities", {{"connectionId", "saved-sqlite"}});
    ASSERT_TRUE(out.reply.ok);
    EXPECT_EQ(out.reply.value, Json::parse(R"({"hasSchemas":false,"hasTables":true,"hasSql":true,"hasTransactions":true,
        "hasErDiagram":true,"hasDdl":true,"hasKeyBrowser":false,"hasStreaming":true,"editorLanguage":"sql",
        "defaultDatabase":""})"));
    // Unlike the schema and object commands, this one writes no line under that tag.
    EXPECT_EQ(out.log.find("database_commands]"), std::string::npos);

    // The match without quotes also shows that the reply is an object with a "message", since
    // failure() would return a plain string in its quoted form.
    EXPECT_EQ(failure("get_connection_capabilities", {{"connectionId", "unknown"}}), "Connection not found");
}

}  // namespace
}  // namespace zentrova::application::commands
