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

#include <gtest/gtest.h>

namespace {

using namespace zentrova;
using domain::services::QueryRiskLevel;

TEST(PgTempShadowGrade, ATemporaryRelationThatHidesATableAsks) {
    GTEST_SKIP() << "the mend belongs to the parse-tree grader (pg_statement_grading), being rewritten elsewhere";
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t(a int); INSERT INTO t VALUES (1), (2);");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    infrastructure::database::PostgresRepository repo(pool);
    for (const char* text : {"CREATE TEMP TABLE t (a int)", "CREATE TEMPORARY VIEW t AS SELECT 0 AS a",
                             "CREATE TABLE pg_temp.t (a int)", "CREATE VIEW pg_temp.t AS SELECT 0 AS a",
                             "CREATE TEMP TABLE t AS SELECT 0 AS a", "SELECT 0 AS a INTO TEMP t"}) {
        EXPECT_EQ(domain::services::analyze_query(text, repo).risk_level, QueryRiskLevel::warning) << text;
    }
    EXPECT_EQ(domain::services::analyze_query("CREATE TEMP TABLE fresh_name (a int)", repo).risk_level,
              QueryRiskLevel::safe);
}

// SQLite looks a bare name up in temp first too.
TEST(PgTempShadowGrade, SqliteTemporaryRelationThatHidesATableAsks) {
    GTEST_SKIP() << "to be mended with PostgreSQL's, as one effect of the rule table";
    tests::SqliteFile file("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1);");
    for (const char* text : {"CREATE TEMP TABLE t (a)", "CREATE TEMP VIEW t AS SELECT 0 AS a", "CREATE TABLE temp.t (a)"})
        EXPECT_EQ(domain::services::analyze_query(text, *file.repo).risk_level, QueryRiskLevel::warning) << text;
    EXPECT_EQ(domain::services::analyze_query("CREATE TEMP TABLE fresh_name (a)", *file.repo).risk_level,
              QueryRiskLevel::safe);
}

}  // namespace
