// The gate on a real PostgreSQL connection reads texts as the server does: a script whose
// statements all read or add rows runs whole without a question, a query whose literal
// merely looks like a write runs, a statement hidden by a session that reads backslashes as
// escapes is still found, and a confirmed SELECT ... INTO reports the rows it wrote.
// Everything is read back outside the bridge.
#include "application/query_test_harness.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;

namespace {

constexpr const char* kRows = "CREATE TABLE t (id int PRIMARY KEY, x int);"
                              "INSERT INTO t SELECT g, g FROM generate_series(1, 26) g;";

Json run(QueryHarness& h, const std::string& command, const std::string& text, bool confirmed = false) {
    auto reply = h.call(command, Json{{"connectionId", "pg"},
                                      {command == "execute_queries" ? "queries" : "query", text},
                                      {"confirmed", confirmed}});
    EXPECT_TRUE(reply.ok) << command << ": " << text << " -> " << error_of(reply);
    return reply.value;
}

}  // namespace

TEST(PgParsedGate, ReadsAndPlainInsertsRunWithoutAQuestion) {
    ZT_REQUIRE_PG(db);
    db.exec(kRows);
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    run(h, "execute_queries",
        "INSERT INTO t (id, x) VALUES (500, 1); WITH n AS (SELECT 1 AS v) INSERT INTO t (id, x) SELECT 501, v FROM n");
    EXPECT_EQ(db.scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM t WHERE id >= 500"), "500,501");
    auto labels = run(h, "execute_query", "WITH s AS (SELECT '(update pending)' AS label) SELECT * FROM s");
    EXPECT_EQ(labels["rows"].size(), 1u);
    run(h, "execute_query", "SELECT count(*) FROM t -- (delete later)");
    run(h, "execute_query", "PREPARE q1 AS SELECT $1::int");
}

TEST(PgParsedGate, ASelectIntoReportsTheRowsItWrote) {
    ZT_REQUIRE_PG(db);
    db.exec(kRows);
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    auto result = run(h, "execute_query", "SELECT * INTO t7 FROM t", true);
    EXPECT_EQ(result["affectedRows"], 26);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t7"), "26");
    // The streamed run, which the editor uses for one statement, reads the same tag.
    auto streamed = h.call("execute_query_stream", Json{{"connectionId", "pg"},
                                                        {"query", "SELECT * INTO t8 FROM t WHERE id <= 20"},
                                                        {"streamId", "qs-into"},
                                                        {"confirmed", true}});
    ASSERT_TRUE(streamed.ok) << error_of(streamed);
    EXPECT_EQ(streamed.value["affectedRows"], 20);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t8"), "20");
}

TEST(PgParsedGate, ASessionReadingBackslashesAsEscapesHidesNoStatement) {
    ZT_REQUIRE_PG(db);
    db.exec(kRows);
    db.exec("ALTER DATABASE \"" + db.name() + "\" SET standard_conforming_strings = off");
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    // With standard strings the DELETE would sit in a dollar quote; this session runs it.
    for (const std::string command : {"execute_query", "execute_queries"}) {
        auto reply = h.call(command, Json{{"connectionId", "pg"},
                                          {command == "execute_queries" ? "queries" : "query",
                                           "SELECT 'a\\', $$'; DELETE FROM t; --$$"}});
        EXPECT_NE(error_of(reply).find("requires confirmation"), std::string::npos) << command << ": " << error_of(reply);
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "26");
}

TEST(PgParsedGate, WhatAScriptsOwnCodeRunsIsGradedAsTheStatementsThemselves) {
    ZT_REQUIRE_PG(db);
    db.exec(kRows);
    db.exec("CREATE SCHEMA kept; CREATE TABLE kept.k (a int)");
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    auto refusal = [&](const std::string& text, bool confirmed) {
        auto reply = h.call("execute_queries", Json{{"connectionId", "pg"}, {"queries", text}, {"confirmed", confirmed}});
        EXPECT_FALSE(reply.ok) << text;
        return error_of(reply);
    };
    // Refused however confirmed: the DROP SCHEMA ... CASCADE runs in a DO block, a called
    // function or a trigger's function.
    for (const std::string text : {
             "DO 'BEGIN DROP SCHEMA kept CASCADE; END'",
             "CREATE FUNCTION zap() RETURNS void LANGUAGE sql AS 'DROP SCHEMA kept CASCADE'; SELECT zap()",
             "CREATE PROCEDURE zap() LANGUAGE plpgsql AS $$BEGIN DROP SCHEMA kept CASCADE; END$$; CALL zap()",
         })
        refusal(text, true);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = 'kept'"), "1");
    // An overload of the same name does not stand in for the function a call may run.
    EXPECT_NE(refusal("CREATE FUNCTION wipe(int) RETURNS void LANGUAGE sql AS 'DELETE FROM t';"
                      "CREATE FUNCTION wipe(text) RETURNS int LANGUAGE sql AS 'SELECT abs(1)'; SELECT wipe(1)",
                      false)
                  .find("requires confirmation"),
              std::string::npos);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "26");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_proc WHERE proname IN ('zap', 'wipe')"), "0");
}
