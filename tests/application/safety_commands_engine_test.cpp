// The safety commands asked about a connection or an engine, and the run paths' one grader:
// a script is graded as the engine that runs it reads it, the reply names the statements it
// will run and which of them the grade is about, a refusal carries the analysis that made
// it, and words inside strings and comments never stop a read (real SQLite and PostgreSQL).
#include "application/query_test_harness.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;

namespace {

// `SELECT $q$ $Q$; DROP TABLE t; $q$`: one dollar-quoted string to PostgreSQL, three
// statements (the middle one a DROP) to SQLite, which reads $q$ as a parameter name.
constexpr const char* kDollarText = "SELECT $q$ $Q$; DROP TABLE t; $q$";

Json grade(QueryHarness& h, Json args) {
    auto reply = h.call("analyze_queries_safety", args);
    EXPECT_TRUE(reply.ok) << error_of(reply);
    return reply.value;
}

struct SqliteShop {
    tests::TempDir dir;
    QueryHarness h{[](std::chrono::milliseconds) {}};
    SqliteShop() {
        auto file = dir.file("shop.db");
        tests::build_sqlite_file(file, "CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER);"
                                       "INSERT INTO t VALUES (1, 1), (2, 2);"
                                       "CREATE TABLE u (id INTEGER PRIMARY KEY, x INTEGER);"
                                       "CREATE TABLE tt (name TEXT);"
                                       "INSERT INTO tt VALUES ('a b');");
        h.attach("lite", infrastructure::database::SqliteRepository::create("sqlite://" + file.string()));
    }
};

}  // namespace

TEST(SafetyCommandsByEngine, AScriptIsGradedWholeWithItsStatementsAndTheGravestOne) {
    SqliteShop shop;
    Json script = grade(shop.h, {{"connectionId", "lite"}, {"queries", {"SELECT 1; DELETE FROM t; UPDATE u SET x = 1"}}});
    EXPECT_EQ(script["riskLevel"], "dangerous");
    EXPECT_EQ(script["operationType"], "DELETE");
    EXPECT_EQ(script["statementCount"], 3);
    EXPECT_EQ(script["dangerousStatementCount"], 2);
    EXPECT_EQ(script["statementIndex"], 2);
    EXPECT_EQ(script["statements"], Json::array({"SELECT 1", "DELETE FROM t", "UPDATE u SET x = 1"}));

    Json plain = grade(shop.h, {{"connectionId", "lite"}, {"queries", {"SELECT 1; SELECT 2"}}});
    EXPECT_EQ(plain["riskLevel"], "safe");
    EXPECT_EQ(plain["dangerousStatementCount"], 0);
    Json nothing = grade(shop.h, {{"connectionId", "lite"}, {"queries", {"  -- only a comment"}}});
    EXPECT_EQ(nothing["riskLevel"], "safe");
}

TEST(SafetyCommandsByEngine, TheConnectionsEngineReadsTheTextNotAnotherEngine) {
    SqliteShop shop;
    // SQLite's own reading: three statements, the DROP among them.
    Json sqlite = grade(shop.h, {{"connectionId", "lite"}, {"queries", {kDollarText}}});
    EXPECT_EQ(sqlite["riskLevel"], "dangerous");
    EXPECT_EQ(sqlite["statementCount"], 3);
    EXPECT_EQ(sqlite["statementIndex"], 2);

    struct Case {
        Json args;
        std::string level;
        std::size_t statements;
    };
    const Case cases[] = {
        {{{"engine", "postgresql"}, {"queries", {kDollarText}}}, "safe", 1},
        {{{"engine", "sqlite"}, {"queries", {kDollarText}}}, "dangerous", 3},
        {{{"engine", "redis"}, {"queries", {"GET a\nFLUSHALL"}}}, "dangerous", 1},
        {{{"engine", "mongodb"}, {"queries", {"db.users.find({})"}}}, "safe", 1},
        // With no engine named the graver reading wins.
        {{{"queries", {kDollarText}}}, "dangerous", 3},
    };
    for (const auto& c : cases) {
        Json reply = grade(shop.h, c.args);
        EXPECT_EQ(reply["riskLevel"], c.level) << c.args.dump();
        EXPECT_EQ(reply["statements"].size(), c.statements) << c.args.dump();
    }

    // The graver reading says that the other engine reads it otherwise.
    Json unknown = grade(shop.h, {{"queries", {kDollarText}}});
    const std::string details = unknown["details"].is_string() ? unknown["details"].get<std::string>() : "";
    EXPECT_NE(details.find("SQLite reads this text as dangerous (DROP TABLE), PostgreSQL as safe"), std::string::npos)
        << details;
    auto single = shop.h.call("analyze_query_safety", {{"query", kDollarText}, {"engine", "postgresql"}});
    EXPECT_EQ(single.value["riskLevel"], "safe");
    auto confirm = shop.h.call("query_requires_confirmation", {{"query", kDollarText}, {"connectionId", "lite"}});
    EXPECT_EQ(confirm.value, Json(true));

    EXPECT_EQ(error_of(shop.h.call("analyze_query_safety", {{"query", "SELECT 1"}, {"engine", "oracle"}})),
              "Unknown engine: oracle");
}

TEST(SafetyCommandsByEngine, ReplaceAsAFunctionIsARead) {
    SqliteShop shop;
    // Also where the table does not exist yet, so the library cannot prepare the statement.
    for (const char* text : {"SELECT replace(name,' ','') FROM tt", "SELECT replace (name, ' ', '') FROM missing"}) {
        EXPECT_EQ(grade(shop.h, {{"connectionId", "lite"}, {"queries", {text}}})["riskLevel"], "safe") << text;
        EXPECT_EQ(grade(shop.h, {{"queries", {text}}})["riskLevel"], "safe") << text;
    }
    auto run = shop.h.call("execute_query", {{"connectionId", "lite"}, {"query", "SELECT replace(name,' ','') AS n FROM tt"}});
    ASSERT_TRUE(run.ok) << error_of(run);
    EXPECT_EQ(run.value["rows"][0]["n"], "ab");
    // A REPLACE statement still writes.
    EXPECT_EQ(grade(shop.h, {{"connectionId", "lite"}, {"queries", {"WITH c AS (SELECT 1) REPLACE INTO missing SELECT * FROM c"}}})
                  ["requiresConfirmation"],
              true);
}

TEST(SafetyCommandsByEngine, ARefusalCarriesTheAnalysisThatMadeIt) {
    SqliteShop shop;
    const Json paths[] = {
        {{"cmd", "execute_query"}, {"args", {{"connectionId", "lite"}, {"query", "DELETE FROM t"}}}},
        {{"cmd", "execute_query_stream"}, {"args", {{"connectionId", "lite"}, {"query", "DELETE FROM t"}, {"streamId", "qs-1"}}}},
        {{"cmd", "execute_queries"}, {"args", {{"connectionId", "lite"}, {"queries", "SELECT 1; DELETE FROM t"}}}},
        {{"cmd", "execute_transaction"}, {"args", {{"connectionId", "lite"}, {"queries", {"DELETE FROM t"}}}}},
        {{"cmd", "execute_query"}, {"args", {{"connectionId", "lite"}, {"query", "DROP DATABASE d"}}}},
    };
    for (const auto& path : paths) {
        auto reply = shop.h.call(path["cmd"], path["args"]);
        ASSERT_FALSE(reply.ok) << path.dump();
        const Json& analysis = reply.value["analysis"];
        ASSERT_TRUE(analysis.is_object()) << reply.value.dump();
        EXPECT_TRUE(analysis["message"].is_string()) << reply.value.dump();
        EXPECT_NE(analysis["riskLevel"], "safe") << reply.value.dump();
    }
    auto rows = shop.h.call("execute_query", {{"connectionId", "lite"}, {"query", "SELECT count(*) AS n FROM t"}});
    EXPECT_EQ(rows.value["rows"][0]["n"], 2);
    // A driver's own failure carries none.
    auto failed = shop.h.call("execute_query", {{"connectionId", "lite"}, {"query", "SELECT * FROM nowhere"}});
    EXPECT_FALSE(failed.value.contains("analysis")) << failed.value.dump();
}

TEST(SafetyCommandsByEngine, PostgresReadsWithWordsInStringsAndCommentsRunUnconfirmedOnEveryPath) {
    ZT_REQUIRE_PG(db);
    db.exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id int PRIMARY KEY, x int); INSERT INTO t VALUES (1, 1);");
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    const char* reads[] = {
        "WITH s AS (SELECT '(update pending)' AS label) SELECT * FROM s",
        "WITH s AS (SELECT 1 AS v) SELECT * FROM s -- (delete later)",
        "WITH s AS (SELECT x FROM t /* (truncate t) */) SELECT * FROM s",
    };
    for (const char* text : reads) {
        EXPECT_EQ(grade(h, {{"connectionId", "pg"}, {"queries", {text}}})["riskLevel"], "safe") << text;
        const Json calls[] = {
            {{"cmd", "execute_query"}, {"args", {{"connectionId", "pg"}, {"query", text}}}},
            {{"cmd", "execute_query_stream"}, {"args", {{"connectionId", "pg"}, {"query", text}, {"streamId", "qs-2"}}}},
            {{"cmd", "execute_queries"}, {"args", {{"connectionId", "pg"}, {"queries", text}}}},
            {{"cmd", "execute_transaction"}, {"args", {{"connectionId", "pg"}, {"queries", {text}}}}},
        };
        for (const auto& call : calls) {
            auto reply = h.call(call["cmd"], call["args"]);
            EXPECT_TRUE(reply.ok) << call.dump() << " -> " << error_of(reply);
        }
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
}

TEST(SafetyCommandsByEngine, PostgresGradesAPreparedStatementWithTheScriptThatPreparesIt) {
    ZT_REQUIRE_PG(db);
    db.exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id int PRIMARY KEY, x int);");
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    Json prepared = grade(h, {{"connectionId", "pg"}, {"queries", {"PREPARE q1 (int) AS SELECT $1 + 1; EXECUTE q1(1)"}}});
    EXPECT_EQ(prepared["riskLevel"], "safe");
    EXPECT_EQ(prepared["statements"], Json::array({"PREPARE q1 (int) AS SELECT $1 + 1", "EXECUTE q1(1)"}));
    Json deleting = grade(h, {{"connectionId", "pg"}, {"queries", {"SELECT 1; PREPARE d AS DELETE FROM t; EXECUTE d"}}});
    EXPECT_EQ(deleting["riskLevel"], "dangerous");
    EXPECT_EQ(deleting["statementIndex"], 2);
    // The PostgreSQL reading of the dollar-quoted text: one string, as the server runs it.
    Json dollar = grade(h, {{"connectionId", "pg"}, {"queries", {kDollarText}}});
    EXPECT_EQ(dollar["riskLevel"], "safe");
    EXPECT_EQ(dollar["statementCount"], 1);
}

// The server knows a prepared statement by its name as a bare name folds to lower case, or as
// written where quoted, and the grade finds it by the same name: a script graded safe runs its
// EXECUTE, and one whose EXECUTE finds no statement prepared in it (another name, or one
// deallocated) asks, where the server then finds none either.
TEST(SafetyCommandsByEngine, PostgresFindsAPreparedStatementByTheNameTheServerGivesIt) {
    ZT_REQUIRE_PG(db);
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    const struct {
        const char* script;
        bool found;
    } cases[] = {
        {"PREPARE lower_q AS SELECT 1; EXECUTE \"lower_q\"", true},
        {"PREPARE Upper_Q (int) AS SELECT $1; EXECUTE upper_q (1)", true},
        {"PREPARE \"Quoted_Q\" AS SELECT 1; EXECUTE quoted_q", false},
        {"PREPARE gone_q AS SELECT 1; DEALLOCATE gone_q; EXECUTE gone_q", false},
    };
    for (const auto& c : cases) {
        Json graded = grade(h, {{"connectionId", "pg"}, {"queries", {c.script}}});
        EXPECT_EQ(graded["riskLevel"], c.found ? "safe" : "warning") << c.script;
        if (!c.found) {
            EXPECT_EQ(graded["operationType"], "EXECUTE") << c.script;
        }
        auto run = h.call("execute_queries", Json{{"connectionId", "pg"}, {"queries", c.script}, {"confirmed", true}});
        EXPECT_EQ(run.ok, c.found) << c.script << " -> " << error_of(run);
        if (!c.found) {
            EXPECT_NE(error_of(run).find("does not exist"), std::string::npos) << error_of(run);
        }
    }
}

