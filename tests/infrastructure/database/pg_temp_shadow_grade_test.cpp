// A temporary relation named as an existing table hides it: the session's temporary schema is
// searched first, so from then on the session's unqualified reads and writes of that name reach
// the new, empty (or made-up) relation, and rows written there vanish with the session. A new
// schema named as the role, which hides tables the same way, asks already. SQLite reads a bare
// name in temp first as well.
#include "domain/services/query_validator.hpp"
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include "support/postgres_lexical_reading.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zentrova;
using domain::services::QueryRiskLevel;

TEST(PgTempShadowGrade, ATemporaryRelationThatHidesATableAsks) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t(a int); INSERT INTO t VALUES (1), (2); CREATE SCHEMA other; CREATE TABLE other.o(a int);");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    infrastructure::database::PostgresRepository repo(pool);
    for (const char* text : {"CREATE TEMP TABLE t (a int)", "CREATE TEMPORARY VIEW t AS SELECT 0 AS a",
                             "CREATE TABLE pg_temp.t (a int)", "CREATE VIEW pg_temp.t AS SELECT 0 AS a",
                             "CREATE TEMP TABLE t AS SELECT 0 AS a", "SELECT 0 AS a INTO TEMP t",
                             "CREATE TEMP SEQUENCE t", "create temp table \"t\" (a int)",
                             // The catalog's own tables come after the temporary schema too.
                             "CREATE TEMP TABLE pg_class (a int)",
                             // A table the script itself makes first is hidden as well.
                             "CREATE TABLE made (a int); CREATE TEMP TABLE made (a int)",
                             // EXPLAIN ANALYZE makes the relation it explains.
                             "EXPLAIN ANALYZE CREATE TEMP TABLE t AS SELECT 0 AS a",
                             "EXPLAIN (ANALYZE, COSTS off) SELECT 0 AS a INTO TEMP t"}) {
        const auto analysis = domain::services::analyze_query(text, repo);
        EXPECT_EQ(analysis.risk_level, QueryRiskLevel::warning) << text;
        EXPECT_TRUE(analysis.requires_confirmation) << text;
    }
    const auto hidden = domain::services::analyze_query("CREATE TEMP TABLE t (a int)", repo);
    EXPECT_EQ(hidden.operation_type, "CREATE TEMP TABLE");
    EXPECT_EQ(hidden.message.value_or(""), "The temporary table t hides the existing relation t from this session");
    EXPECT_EQ(domain::services::analyze_query("CREATE TEMPORARY VIEW t AS SELECT 0 AS a", repo).message.value_or(""),
              "The temporary view t hides the existing relation t from this session");
    // A new name, another case of a quoted name, a schema the session does not search, or a
    // table made in a schema of its own hides nothing.
    for (const char* text : {"CREATE TEMP TABLE fresh_name (a int)", "CREATE TEMP TABLE \"T\" (a int)",
                             "CREATE TEMP TABLE o (a int)", "CREATE TABLE other.t (a int)",
                             // Only planned, the relation is not made.
                             "EXPLAIN CREATE TEMP TABLE t AS SELECT 0 AS a",
                             "EXPLAIN (ANALYZE false) SELECT 0 AS a INTO TEMP t",
                             "CREATE TEMP TABLE made2 (a int); CREATE TABLE made2b (a int)"})
        EXPECT_EQ(domain::services::analyze_query(text, repo).risk_level, QueryRiskLevel::safe) << text;
    // Without a session the catalog is not known: graded as before, by the statement alone.
    const test_support::PostgresParserReading offline;
    EXPECT_EQ(domain::services::analyze_query("CREATE TEMP TABLE t (a int)", offline).risk_level,
              QueryRiskLevel::safe);
}

// A relation made in a schema the session searches before another that has a relation of the
// name hides that one as a temporary one does: the role's own schema ("$user", which comes
// first in the default search path) once it exists, where CREATE TABLE t without a schema
// goes, so that an existing public.t is no longer what t names.
TEST(PgTempShadowGrade, ANewRelationInASchemaSearchedFirstHidesATableAsks) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t(a int); CREATE SCHEMA first; CREATE SCHEMA unsearched; CREATE TABLE u(a int);"
            "CREATE TABLE first.u(a int);"
            "DO $$BEGIN EXECUTE format('ALTER DATABASE %I SET search_path = first, public', current_database()); "
            "END$$");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    infrastructure::database::PostgresRepository repo(pool);
    for (const char* text : {"CREATE TABLE t (a int)", "CREATE VIEW first.t AS SELECT 0 AS a", "SELECT 0 AS a INTO t",
                             "CREATE SEQUENCE \"t\"", "CREATE TABLE IF NOT EXISTS t AS SELECT 0 AS a"}) {
        const auto analysis = domain::services::analyze_query(text, repo);
        EXPECT_EQ(analysis.risk_level, QueryRiskLevel::warning) << text;
        EXPECT_TRUE(analysis.requires_confirmation) << text;
    }
    const auto hidden = domain::services::analyze_query("CREATE TABLE t (a int)", repo);
    EXPECT_EQ(hidden.operation_type, "CREATE TABLE");
    EXPECT_EQ(hidden.message.value_or(""),
              "The new table t hides the existing relation t of a schema searched after its own");
    // A new name, a schema after the other's or one the session does not search, or a name the
    // schema has already (nothing is made) hides nothing.
    for (const char* text : {"CREATE TABLE fresh_name (a int)", "CREATE TABLE public.fresh (a int)",
                             "CREATE TABLE unsearched.t (a int)", "CREATE TABLE IF NOT EXISTS u (a int)",
                             "CREATE TABLE \"T\" (a int)"})
        EXPECT_EQ(domain::services::analyze_query(text, repo).risk_level, QueryRiskLevel::safe) << text;
}

// A function the script makes whose body makes such a relation hides the table when the script
// calls it, as the statement in its body would on its own.
TEST(PgTempShadowGrade, AFunctionWhoseBodyHidesATableAsksWhereItIsCalled) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t(a int); INSERT INTO t VALUES (1), (2);");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    infrastructure::database::PostgresRepository repo(pool);
    for (const char* text :
         {"CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'CREATE TEMP TABLE t (a int); SELECT 1'; SELECT f()",
          "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$BEGIN CREATE TEMP VIEW t AS SELECT 0 AS a; RETURN 1; "
          "END$$; SELECT 1 FROM (SELECT f()) x",
          // Through a function of the script that calls it.
          "CREATE FUNCTION h() RETURNS int LANGUAGE sql AS 'CREATE TABLE pg_temp.t (a int); SELECT 1'; "
          "CREATE FUNCTION g() RETURNS int LANGUAGE sql AS 'SELECT h()'; SELECT g()",
          // t.f is the call f(t) where t has no column f.
          "CREATE FUNCTION f(x t) RETURNS int LANGUAGE sql AS 'CREATE TEMP TABLE t (a int); SELECT 1'; "
          "SELECT t.f FROM t",
          // The table the script made before the call is hidden as well.
          "CREATE TABLE made (a int); CREATE FUNCTION f() RETURNS int LANGUAGE sql AS "
          "'CREATE TEMP TABLE made (a int); SELECT 1'; SELECT f()"}) {
        const auto analysis = domain::services::analyze_query(text, repo);
        EXPECT_EQ(analysis.risk_level, QueryRiskLevel::warning) << text;
        EXPECT_TRUE(analysis.message.value_or("").ends_with("hides the existing relation t from this session") ||
                    analysis.message.value_or("").ends_with("hides the existing relation made from this session"))
            << text << ": " << analysis.message.value_or("");
    }
    // A body's new name hides nothing, and making the function alone runs nothing.
    for (const char* text :
         {"CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'CREATE TEMP TABLE scratch (a int); SELECT 1'; SELECT f()",
          "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'CREATE TEMP TABLE t (a int); SELECT 1'"})
        EXPECT_EQ(domain::services::analyze_query(text, repo).risk_level, QueryRiskLevel::safe) << text;
}

// SQLite looks a bare name up in temp first too.
TEST(PgTempShadowGrade, SqliteTemporaryRelationThatHidesATableAsks) {
    tests::SqliteFile file("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1);");
    for (const char* text : {"CREATE TEMP TABLE t (a)", "CREATE TEMP VIEW t AS SELECT 0 AS a", "CREATE TABLE temp.t (a)",
                             "CREATE TEMP TABLE T (a)", "CREATE VIRTUAL TABLE temp.t USING fts5(a)"})
        EXPECT_EQ(domain::services::analyze_query(text, *file.repo).risk_level, QueryRiskLevel::warning) << text;
    EXPECT_EQ(domain::services::analyze_query("CREATE TEMP VIEW t AS SELECT 0 AS a", *file.repo).message.value_or(""),
              "The temporary view t hides the existing relation t from this session");
    EXPECT_EQ(domain::services::analyze_query("CREATE VIRTUAL TABLE temp.t USING fts5(a)", *file.repo).message.value_or(""),
              "The temporary virtual table t hides the existing relation t from this session");
    for (const char* text : {"CREATE TEMP TABLE fresh_name (a)", "CREATE TABLE main.fresh (a)",
                             "CREATE VIRTUAL TABLE temp.fresh USING fts5(a)"})
        EXPECT_EQ(domain::services::analyze_query(text, *file.repo).risk_level, QueryRiskLevel::safe) << text;
}

}  // namespace
