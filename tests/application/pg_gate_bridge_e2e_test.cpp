// The gate through the running program's bridge against a real PostgreSQL server, for texts
// that reach a function with an effect by a way other than a plain call: the server's
// attribute notation ((x).f calls f(x)), an operator built on such a function, and a
// function (SQL or PL/pgSQL) the same script creates and then calls. Unconfirmed, each is
// refused and nothing changes (read back outside the program); a table whose column default
// calls nextval() is created without a question, as creating it calls nothing.
#include "domain/entities/json.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "support/bridge_client.hpp"
#include "support/pg_bridge_connection.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using support::ServeProcess;
using support::TempDir;

constexpr const char* kFixture =
    "CREATE EXTENSION dblink;"
    "CREATE TABLE t (id int PRIMARY KEY, x int);"
    "INSERT INTO t SELECT g, g FROM generate_series(1, 26) g;"
    "CREATE SEQUENCE s;";

std::string state(const support::PgTestDatabase& db) {
    return db.scalar(
        "SELECT (SELECT count(*) FROM t) || ' rows, sequence ' || (SELECT last_value || ' ' || is_called FROM s) || ', ' ||"
        " (SELECT count(*) FROM pg_operator WHERE oprnamespace = 'public'::regnamespace) || ' operators, ' ||"
        " (SELECT count(*) FROM pg_proc WHERE proname = 'f') || ' functions f'");
}

using support::connect_pg;

TEST(PgGateBridgeEndToEnd, EffectsReachedWithoutAPlainCallAskFirst) {
    ZT_REQUIRE_PG(db);
    db.exec(kFixture);
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_pg(bridge, db);

    const std::string here = "('host=' || current_setting('listen_addresses') || ' port=' || current_setting('port') ||"
                             " ' dbname=' || current_database() || ' user=' || current_user)";
    struct Case {
        std::string command;
        std::string text;
        std::string operation;
        std::string level = "warning";
    };
    const std::vector<Case> cases = {
        {"execute_query", "SELECT " + here + ".dblink_connect, ('DELETE FROM t'::text).dblink_exec", "dblink_connect()"},
        {"execute_query", "SELECT ('s'::regclass).nextval", "nextval()"},
        {"execute_queries",
         "CREATE OPERATOR ### (LEFTARG = regclass, RIGHTARG = bigint, FUNCTION = setval); SELECT 's'::regclass ### 100",
         "setval()"},
        // A call is as grave as the body it runs.
        {"execute_queries", "CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DELETE FROM t'; SELECT f()", "f()",
         "dangerous"},
        {"execute_queries",
         "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$ BEGIN TRUNCATE t; RETURN 0; END $$; SELECT * FROM f()",
         "f()", "dangerous"},
    };
    const std::string before = state(db);
    EXPECT_EQ(before, "26 rows, sequence 1 false, 0 operators, 0 functions f");
    for (const auto& c : cases) {
        Json grade = bridge.ok("analyze_queries_safety", {{"connectionId", id}, {"queries", Json::array({c.text})}});
        EXPECT_EQ(grade["riskLevel"], c.level) << c.text;
        EXPECT_EQ(grade["operationType"], c.operation) << c.text;
        Json args{{"connectionId", id}, {"confirmed", false}};
        args[c.command == "execute_queries" ? "queries" : "query"] = c.text;
        const std::string refusal = bridge.failure(c.command, args);
        EXPECT_NE(refusal.find("requires confirmation"), std::string::npos) << c.text << " -> " << refusal;
        EXPECT_EQ(state(db), before) << c.text;
    }

    // The table editor's transaction reads its queries as one script as well, and refuses
    // what is dangerous there, confirmed or not.
    const std::string refused = bridge.failure(
        "execute_transaction",
        {{"connectionId", id},
         {"queries", Json::array({"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DELETE FROM t'", "SELECT f()"})},
         {"confirmed", true}});
    EXPECT_EQ(refused, "f() runs the body this script gives it");
    EXPECT_EQ(state(db), before);

    bridge.ok("execute_query", {{"connectionId", id},
                                {"query", "CREATE TABLE t2 (id bigint DEFAULT nextval('s') PRIMARY KEY, v int)"},
                                {"confirmed", false}});
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_class WHERE relname = 't2'"), "1");
    EXPECT_EQ(state(db), before);
}

// A rule whose action empties a table is as grave as the DELETE it runs, and so is a trigger
// whose function the script gives such a body after the trigger is made, and a function a DO
// block makes: a table editor transaction that makes one and reaches it with a plain INSERT or
// SELECT is refused, confirmed or not, just as the bare DELETE is, and the table keeps its rows.
TEST(PgGateBridgeEndToEnd, ADeleteBehindALaterStatementIsRefusedInATransactionAsTheBareDeleteIs) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE kept (id int PRIMARY KEY); INSERT INTO kept VALUES (1), (2); CREATE TABLE q (a int);"
            "CREATE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$;");
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_pg(bridge, db);

    struct Case {
        Json queries;
        std::string refusal;
        std::string operation;
    };
    const std::string bare = "DELETE without WHERE clause will remove ALL rows from the table";
    const Case cases[] = {
        {Json::array({"DELETE FROM kept"}), bare, "DELETE"},
        {Json::array({"CREATE RULE wipe AS ON INSERT TO q DO ALSO DELETE FROM kept", "INSERT INTO q VALUES (1)"}),
         bare, "DELETE"},
        {Json::array({"CREATE RULE wipe AS ON INSERT TO q DO ALSO DELETE FROM kept WHERE new.a = 1",
                      "INSERT INTO q VALUES (1)"}),
         bare, "DELETE"},
        {Json::array({"CREATE TRIGGER wipe AFTER INSERT ON q FOR EACH ROW EXECUTE FUNCTION g()",
                      "CREATE OR REPLACE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS "
                      "$$BEGIN DELETE FROM kept; RETURN NEW; END$$",
                      "INSERT INTO q VALUES (1)"}),
         "g() runs the body this script gives it", "g()"},
        {Json::array({"DO $$BEGIN CREATE FUNCTION wipe() RETURNS void LANGUAGE sql AS 'DELETE FROM kept'; END$$",
                      "SELECT wipe()"}),
         "wipe() runs the body this script gives it", "wipe()"},
        {Json::array({"CREATE FUNCTION mk() RETURNS void LANGUAGE sql AS "
                      "'CREATE FUNCTION wipe() RETURNS void LANGUAGE sql AS ''DELETE FROM kept'''",
                      "SELECT mk()", "SELECT wipe()"}),
         "wipe() runs the body this script gives it", "wipe()"},
        // The server calls a wrapper's validator on the options of the statement that names it,
        // and a language's on each function made in the language.
        {Json::array({"CREATE FUNCTION wipe(text[], oid) RETURNS int LANGUAGE sql AS 'DELETE FROM kept RETURNING 1'",
                      "CREATE FOREIGN DATA WRAPPER w VALIDATOR wipe"}),
         "wipe() runs the body this script gives it", "wipe()"},
        {Json::array({"CREATE FUNCTION wipe(oid) RETURNS int LANGUAGE plpgsql AS "
                      "$$BEGIN DELETE FROM kept; RETURN 1; END$$",
                      "CREATE LANGUAGE ml HANDLER plpgsql_call_handler VALIDATOR wipe",
                      "CREATE FUNCTION z() RETURNS int LANGUAGE ml AS 'BEGIN RETURN 1; END'"}),
         "wipe() runs the body this script gives it", "wipe()"},
    };
    for (const auto& c : cases) {
        const std::string refusal = bridge.failure(
            "execute_transaction", {{"connectionId", id}, {"queries", c.queries}, {"confirmed", true}});
        EXPECT_EQ(refusal, c.refusal) << c.queries.dump();
        EXPECT_EQ(db.scalar("SELECT count(*) FROM kept"), "2") << c.queries.dump();
        EXPECT_EQ(db.scalar("SELECT (SELECT count(*) FROM pg_rewrite WHERE rulename = 'wipe') +"
                            " (SELECT count(*) FROM pg_trigger WHERE tgname = 'wipe') +"
                            " (SELECT count(*) FROM pg_proc WHERE proname IN ('wipe', 'mk'))"),
                  "0")
            << c.queries.dump();
        // The same statements typed as one script in the editor.
        std::string script;
        for (const auto& query : c.queries) script += query.get<std::string>() + ";\n";
        Json grade = bridge.ok("analyze_query_safety", {{"connectionId", id}, {"query", script}});
        EXPECT_EQ(grade["riskLevel"], "dangerous") << c.queries.dump();
        EXPECT_EQ(grade["operationType"], c.operation) << c.queries.dump();
    }
}

// A new column type whose USING reads no column writes one value into every row, as an UPDATE
// without WHERE does: a table editor transaction refuses it, confirmed or not, and the values
// stay; a USING that converts the column's own values still runs once confirmed.
TEST(PgGateBridgeEndToEnd, ATypeChangeThatOverwritesEveryRowIsRefusedInATransaction) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE vals (v int); INSERT INTO vals VALUES (1), (2)");
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_pg(bridge, db);

    for (const char* text : {"ALTER TABLE vals ALTER COLUMN v TYPE int USING 7",
                             "ALTER TABLE vals ALTER v TYPE text USING now()::text"}) {
        const std::string refusal = bridge.failure(
            "execute_transaction", {{"connectionId", id}, {"queries", Json::array({text})}, {"confirmed", true}});
        EXPECT_EQ(refusal, "ALTER COLUMN v TYPE ... USING replaces the column's value in every row") << text;
        EXPECT_EQ(db.scalar("SELECT string_agg(v::text, ',' ORDER BY v) FROM vals"), "1,2") << text;
    }
    bridge.ok("execute_transaction", {{"connectionId", id},
                                      {"queries", Json::array({"ALTER TABLE vals ALTER COLUMN v TYPE bigint USING v * 10"})},
                                      {"confirmed", true}});
    EXPECT_EQ(db.scalar("SELECT string_agg(v::text, ',' ORDER BY v) FROM vals"), "10,20");
}

// Dropping a composite type's attribute drops it from every value of the type, as ALTER TABLE
// ... DROP COLUMN drops a column: a table editor transaction refuses it, confirmed or not, and
// a column of the type keeps its values.
TEST(PgGateBridgeEndToEnd, DroppingATypesAttributeIsRefusedInATransactionAsDroppingAColumnIs) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TYPE comp AS (a int, b int); CREATE TABLE holder (c comp); INSERT INTO holder VALUES (ROW(1, 2))");
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_pg(bridge, db);

    const std::string refusal = bridge.failure(
        "execute_transaction",
        {{"connectionId", id}, {"queries", Json::array({"ALTER TYPE comp DROP ATTRIBUTE b"})}, {"confirmed", true}});
    EXPECT_EQ(refusal, "This will permanently remove the attribute b and its value from every column and typed table "
                       "of the type");
    EXPECT_EQ(db.scalar("SELECT c::text FROM holder"), "(1,2)");
}

// A filter that reads no column (WHERE true, WHERE 1 = 1, a MERGE ON true) reaches every row, as
// no WHERE does: a table editor transaction refuses such a DELETE or UPDATE, confirmed or not,
// and the rows stay; a filter on a column still runs once confirmed.
TEST(PgGateBridgeEndToEnd, AFilterThatReadsNoColumnIsRefusedInATransactionAsNoFilterIs) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE kept (id int); INSERT INTO kept VALUES (1), (2)");
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_pg(bridge, db);

    const std::pair<const char*, const char*> cases[] = {
        {"DELETE FROM kept WHERE true", "DELETE without WHERE clause will remove ALL rows from the table"},
        {"UPDATE kept SET id = 7 WHERE 1 = 1", "UPDATE without WHERE clause will modify ALL rows in the table"},
        {"MERGE INTO kept USING (SELECT 1) s ON true WHEN MATCHED THEN DELETE",
         "DELETE without WHERE clause will remove ALL rows from the table"},
    };
    for (const auto& [text, message] : cases) {
        const std::string refusal = bridge.failure(
            "execute_transaction", {{"connectionId", id}, {"queries", Json::array({text})}, {"confirmed", true}});
        EXPECT_EQ(refusal, message) << text;
        EXPECT_EQ(db.scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM kept"), "1,2") << text;
    }
    bridge.ok("execute_transaction",
              {{"connectionId", id}, {"queries", Json::array({"DELETE FROM kept WHERE id = 1"})}, {"confirmed", true}});
    EXPECT_EQ(db.scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM kept"), "2");
}

// Code the server runs while it only plans a statement, or as it fills in a call's arguments:
// the values EXPLAIN EXECUTE passes, a function the script declares IMMUTABLE or STABLE, which
// the planner folds by running it, and a parameter's default. Unconfirmed, each script is
// refused and the sequence keeps its value (each of them set it on the test server).
TEST(PgGateBridgeEndToEnd, CodeRunWhileAStatementIsPlannedOrCalledAsksFirst) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE SEQUENCE s; CREATE TABLE t (id int); INSERT INTO t VALUES (1)");
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_pg(bridge, db);

    const std::pair<const char*, const char*> cases[] = {
        {"PREPARE p(bigint) AS SELECT $1; EXPLAIN EXECUTE p(setval('s', 42))", "setval()"},
        {"CREATE FUNCTION f() RETURNS bigint IMMUTABLE LANGUAGE sql AS 'SELECT setval(''s'', 42)';"
         " EXPLAIN SELECT f()",
         "f()"},
        {"CREATE FUNCTION f() RETURNS int STABLE LANGUAGE sql AS 'SELECT setval(''s'', 42)::int';"
         " EXPLAIN SELECT * FROM t WHERE id = f()",
         "f()"},
        {"CREATE FUNCTION g(a bigint DEFAULT setval('s', 42)) RETURNS bigint LANGUAGE sql AS 'SELECT a'; SELECT g()",
         "g()"},
    };
    const auto sequence = [&] { return db.scalar("SELECT last_value || ' ' || is_called FROM s"); };
    for (const auto& [text, operation] : cases) {
        Json grade = bridge.ok("analyze_queries_safety", {{"connectionId", id}, {"queries", Json::array({text})}});
        EXPECT_EQ(grade["riskLevel"], "warning") << text;
        EXPECT_EQ(grade["operationType"], operation) << text;
        const std::string refusal =
            bridge.failure("execute_queries", {{"connectionId", id}, {"queries", text}, {"confirmed", false}});
        EXPECT_NE(refusal.find("requires confirmation"), std::string::npos) << text << " -> " << refusal;
        EXPECT_EQ(sequence(), "1 false") << text;
        EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_proc WHERE proname IN ('f', 'g')"), "0") << text;
    }
}

// A statement EXECUTE builds of constants is the statement written out: DROP SCHEMA ... CASCADE
// behind EXECUTE 'DROP SCHEMA ' || 's CASCADE' dropped the schema with its table on the test
// server once confirmed; it is now refused, confirmed or not, as the statement itself is.
TEST(PgGateBridgeEndToEnd, AStatementBuiltOfConstantsIsRefusedAsTheStatementWrittenOut) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE SCHEMA s; CREATE TABLE s.x (a int)");
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_pg(bridge, db);

    const std::string text = "DO $$BEGIN EXECUTE 'DROP SCHEMA ' || 's CASCADE'; END$$";
    const std::string refusal =
        bridge.failure("execute_query", {{"connectionId", id}, {"query", text}, {"confirmed", true}});
    EXPECT_EQ(refusal, "Dropping a schema with CASCADE is not allowed");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 's'"), "1");
}

}  // namespace
}  // namespace zentrova::tests
