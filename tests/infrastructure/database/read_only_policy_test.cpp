// The gate's read-only policy on each SQL engine: what only reads, read by the connection's
// own reader (PostgreSQL's parse tree, SQLite's compiler, the shared rules' words where no
// engine is known), and what does anything more, hidden however the text likes.
#include "domain/services/read_only_policy.hpp"
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zentrova;
using domain::services::only_reads;

struct Case {
    const char* sql;
    bool reads;
};

// Both engines and the shared rules read these alike.
const Case kCommonCases[] = {
    {"", true},
    {"-- nothing but a comment", true},
    {"SELECT 1", true},
    {"sElEcT a FrOm t WhErE a = 1", true},
    {"(SELECT a FROM t) UNION (SELECT 2)", true},
    {"WITH x AS (SELECT a FROM t) SELECT * FROM x", true},
    {"VALUES (1), (2)", true},
    {"SELECT 1; SELECT 2", true},
    {"/* DELETE FROM t */ SELECT a FROM t -- INSERT INTO t", true},
    {"SELECT 'INSERT INTO t', 'InsertStmt' AS \"into\"", true},
    {"SELECT share FROM (SELECT 1 AS share) s", true},
    {"EXPLAIN SELECT a FROM t", true},
    {"EXPLAIN DELETE FROM t", true},
    {"INSERT INTO t VALUES (1)", false},
    {"insert into t select a from t", false},
    {"UPDATE t SET a = 2 WHERE a = 1", false},
    {"DELETE FROM t WHERE a = 1", false},
    {"CREATE TABLE u (a int)", false},
    {"CREATE TEMP TABLE u (a int)", false},
    {"DROP TABLE t", false},
    {"BEGIN", false},
    {"SELECT 1; DELETE FROM t", false},
    {"SELECT 1;\nINSERT INTO t VALUES (1)", false},
    {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", false},
    {"WITH x AS (SELECT 1) DELETE FROM t", false},
};

void expect_cases(const domain::services::StatementReader& engine, std::span<const Case> cases, const char* name) {
    for (const auto& c : cases) EXPECT_EQ(only_reads(c.sql, engine), c.reads) << name << ": " << c.sql;
}

TEST(ReadOnlyPolicy, TheSharedRulesCallOnlyQueriesReads) {
    expect_cases(domain::services::shared_statement_rules(), kCommonCases, "shared");
    const Case cases[] = {
        {"SHOW search_path", true},
        {"EXPLAIN ANALYZE SELECT 1", true},
        {"EXPLAIN ANALYZE DELETE FROM t", false},
        {"EXPLAIN (ANALYZE, BUFFERS) UPDATE t SET a = 1", false},
        {"EXPLAIN (ANALYZE off) UPDATE t SET a = 1", true},
        {"SELECT * INTO u FROM t", false},
        {"SELECT a FROM t FOR UPDATE", false},
        {"SELECT a FROM t FOR KEY SHARE", false},
        {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", false},
        {"SET search_path = s", false},
        {"PRAGMA table_info(t)", false},
        {"DO $$BEGIN PERFORM 1; END$$", false},
        {"EXECUTE q", false},
        {"frobnicate", false},
    };
    expect_cases(domain::services::shared_statement_rules(), cases, "shared");
}

TEST(ReadOnlyPolicy, SqliteReadsByItsCompiler) {
    tests::SqliteFile file("CREATE TABLE t(a INTEGER, \"update\" INTEGER); INSERT INTO t (a) VALUES (1);");
    expect_cases(*file.repo, kCommonCases, "sqlite");
    const Case cases[] = {
        {"EXPLAIN QUERY PLAN SELECT a FROM t", true},
        {"PRAGMA table_info(t)", false},
        {"PRAGMA user_version = 3", false},
        {"REPLACE INTO t VALUES (1)", false},
        {"ATTACH ':memory:' AS m", false},
        {"VACUUM INTO '/tmp/never-written.db'", false},
        {"WITH x AS (SELECT 1) REPLACE INTO t SELECT * FROM x", false},
        {"SELECT \"update\", [a] FROM t", true},
        {"SELECT `delete` FROM (SELECT 1 AS `delete`)", true},
        {"PRAGMA query_only = 0", false},
        {"SELECT 1 -- \n; DELETE FROM t", false},
    };
    expect_cases(*file.repo, cases, "sqlite");
    EXPECT_EQ(file.repo->execute_query("SELECT count(*) FROM t").rows.at(0).at(0).as_int(), 1);
}

TEST(ReadOnlyPolicy, PostgresReadsByItsParseTree) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t(a int); INSERT INTO t VALUES (1); CREATE SEQUENCE s;");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    infrastructure::database::PostgresRepository repo(pool);
    expect_cases(repo, kCommonCases, "postgres");
    const Case cases[] = {
        {"TABLE t", true},
        {"SHOW search_path", true},
        {"SHOW ALL", true},
        {"EXPLAIN ANALYZE SELECT a FROM t", true},
        {"EXPLAIN (ANALYZE) SELECT 1", true},
        {"EXPLAIN (ANALYZE off) DELETE FROM t", true},
        {"EXPLAIN (ANALYZE 0) DELETE FROM t", true},
        {"EXPLAIN (ANALYZE false, COSTS off) UPDATE t SET a = 2", true},
        {"EXPLAIN ANALYZE DELETE FROM t", false},
        {"EXPLAIN (ANALYZE 1) DELETE FROM t", false},
        {"EXPLAIN (ANALYZE on) SELECT * INTO u FROM t", false},
        {"EXPLAIN ANALYZE CREATE TABLE u AS SELECT 1", false},
        {"EXPLAIN ANALYZE WITH x AS (DELETE FROM t RETURNING 1) SELECT * FROM x", false},
        {"EXPLAIN ANALYZE EXECUTE q", false},
        {"SELECT * INTO u FROM t", false},
        {"WITH x AS (SELECT 1) SELECT * INTO u FROM x", false},
        {"SELECT a FROM t FOR UPDATE", false},
        {"SELECT a FROM t FOR NO KEY UPDATE SKIP LOCKED", false},
        {"SELECT a FROM (SELECT a FROM t FOR SHARE) s", false},
        {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", false},
        {"WITH x AS (SELECT 1), y AS (UPDATE t SET a = 2 RETURNING a) SELECT * FROM y", false},
        {"WITH x AS (WITH y AS (INSERT INTO t VALUES (2) RETURNING a) SELECT * FROM y) SELECT * FROM x", false},
        {"WITH m AS (MERGE INTO t USING (SELECT 1 AS a) s ON t.a = s.a WHEN MATCHED THEN DELETE) SELECT 1", false},
        {"SELECT nextval('s')", false},
        {"SELECT * FROM t WHERE a = nextval('s')", false},
        {"SELECT pg_terminate_backend(0)", false},
        {"SET search_path = public", false},
        {"SET LOCAL work_mem = '1MB'", false},
        {"DO $$BEGIN PERFORM 1; END$$", false},
        {"CALL p()", false},
        {"LISTEN c", false},
        {"PREPARE q AS SELECT 1", false},
        {"COPY t TO STDOUT", false},
        {"/* a /* nested */ DELETE FROM t */ SELECT 1", true},
        {"SELECT E'\\'; DELETE FROM t; --'", true},
        {"EXPLAIN (ANALYZE 'on') DELETE FROM t", false},
        {"SeLeCt 1 fOr UpDaTe", false},
        {"SELECT 1 INTO TEMP u", false},
        {"SELECT (SELECT 1 FROM t FOR SHARE)", false},
        {"SHOW ALL; SET x = 1", false},
        {"SELECT setval('s', 5)", false},
        {"SELECT query_to_xml('DELETE FROM t RETURNING 1', true, true, '')", false},
        {"SELECT nextval FROM (SELECT 1 AS nextval) x", true},
        // Index maintenance that no rollback undoes, allowed in a read-only transaction.
        {"SELECT brin_summarize_new_values('ti')", false},
        {"SELECT brin_desummarize_range('ti', 0)", false},
        {"SELECT gin_clean_pending_list('ti')", false},
        // Catalog rows a read-only transaction lets it write.
        {"SELECT pg_import_system_collations('public')", false},
        {"SELECT '\\'; DELETE FROM t; --'", false},
    };
    expect_cases(repo, cases, "postgres");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
    EXPECT_EQ(db.scalar("SELECT is_called::text FROM s"), "false");
}

}  // namespace
