// Statements graded from PostgreSQL's parse tree alone, without the token rules' reading of
// their words, grade exactly as the rules and the tree together did: the same level and every
// text. Where the words may read a statement otherwise than the tree (a keyword standing as a
// name, a quoted option value), the words are still read.
#include "domain/services/query_validator.hpp"
#include "infrastructure/database/pg_parser.hpp"
#include "infrastructure/database/pg_statement_grading.hpp"

#include "support/fixture_cases.hpp"
#include "support/postgres_lexical_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zentrova;
using domain::services::analyze_query;
using domain::services::QueryAnalysis;

// The reading before the tree spoke alone: each statement's words are graded by the rules as
// well, and the graver of the two grades stands (the words' texts on equal levels).
class VotingReading : public test_support::PostgresParserReading {
public:
    // Both readings take the same parse from the base class. This one changes nothing but the
    // `read_whole` flag, so any difference between the two analyses comes from that flag, not from
    // how the text was split or parsed.
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        auto parse = PostgresParserReading::parse_statements(text);
        // The flag sits on each statement, not on the parse, so a script has to have it cleared on
        // every one. If it stayed set on the second statement of "TRUNCATE a; DROP TABLE b", that
        // statement would reach the comparison with the same flag in both readings. A parse
        // without statements passes through unchanged.
        for (auto& statement : parse.statements) statement.read_whole = false;
        return parse;
    }
};

// The two readings differ in type only. Both are const and shared by the tests below, so neither
// carries anything over from one text to the next.
const test_support::PostgresParserReading kTreeAlone;
const VotingReading kVoting;

// Analyses one text under both readings and compares the results field by field. Only the fields
// named here are compared, so one added to QueryAnalysis goes unchecked until it gets a line of
// its own. Agreement alone proves little: where the base reading leaves `read_whole` false
// already, clearing it changes nothing and both calls see the same parse. That is why the tests
// also ask `read_whole()` below.
void expect_same(const std::string& text) {
    const QueryAnalysis alone = analyze_query(text, kTreeAlone);
    const QueryAnalysis voted = analyze_query(text, kVoting);
    // EXPECT rather than ASSERT, so a text that differs in its level still shows whether its
    // message, details and suggestions differ too. The text is printed each time because every
    // table row fails at these same source lines.
    EXPECT_EQ(alone.risk_level, voted.risk_level) << text;
    EXPECT_EQ(alone.operation_type, voted.operation_type) << text;
    EXPECT_EQ(alone.message, voted.message) << text;
    EXPECT_EQ(alone.details, voted.details) << text;
    EXPECT_EQ(alone.estimated_affected_rows, voted.estimated_affected_rows) << text;
    EXPECT_EQ(alone.suggestions, voted.suggestions) << text;
    EXPECT_EQ(alone.requires_confirmation, voted.requires_confirmation) << text;
}

// True when the text parsed, holds at least one statement and has the flag on all of them. One
// statement without it decides for the whole script: "PREPARE p AS SELECT 1; DISCARD ALL; EXECUTE
// p" is expected to give false.
bool read_whole(const std::string& text) {
    // Asks the parser directly instead of going through `kTreeAlone` or `kVoting`, so the answer
    // is the parser's own flag and never the one VotingReading has cleared.
    const auto parse = infrastructure::database::parse_postgres_statements(text, true, std::nullopt);
    // A text that does not parse counts as not whole, which is what the "EXPLAIN ANALYZE TRUNCATE
    // t" row relies on. The check for no statements is needed because the loop below would run
    // zero times and the function would return true.
    if (!parse.parsed || parse.statements.empty()) return false;
    for (const auto& statement : parse.statements)
        if (!statement.read_whole) return false;
    return true;
}

// One row of the table: a text, which may be a script of several statements, and the answer
// expected from `read_whole()` for all of it.
struct Form {
    const char* text;
    // False does not mean that the grades may differ: such rows go through `expect_same()` like
    // the others. It says that at least one statement still has its words read, or that the text
    // does not parse.
    bool whole;  // graded from the tree alone
};

// Near-identical rows mark where the tree stops being enough. "EXPLAIN (ANALYZE off, VERBOSE)
// DELETE FROM t" is whole, while the same statement with "FORMAT analyze" is not, since the
// option's value repeats a keyword. The PREPARE rows turn on PostgreSQL folding unquoted names to
// lower case: after PREPARE p, both EXECUTE P and EXECUTE "p" reach it, but after PREPARE "P",
// EXECUTE p names another statement.
TEST(PgTreeAloneGrade, EachKindGradesAsTheWordsAndTheTreeDid) {
    // The array takes its size from its rows, so a new case needs only a row here. Choose its flag
    // with care, as the loop below checks it in both directions.
    const Form forms[] = {
        // DROP, by the rules' own rows and by the words of the kind.
        {"DROP TABLE t", true},
        {"DROP TABLE IF EXISTS a, b CASCADE", true},
        {"drop table s.t restrict", true},
        {"DROP TABLE \"a\"\"b\"", true},
        {"DROP TABLESPACE ts", true},
        {"DROP TABLESPACE IF EXISTS ts", true},
        {"DROP SCHEMA s", true},
        {"DROP SCHEMA IF EXISTS s, u CASCADE", true},
        {"DROP DATABASE d", true},
        {"DROP DATABASE IF EXISTS d WITH (FORCE)", true},
        {"DROP INDEX CONCURRENTLY i", true},
        {"DROP INDEX i CASCADE", true},
        {"DROP VIEW IF EXISTS v CASCADE", true},
        {"DROP FUNCTION f(int)", true},
        {"DROP PROCEDURE p CASCADE", true},
        {"DROP TRIGGER tr ON t", true},
        {"DROP SEQUENCE s CASCADE", true},
        {"DROP TYPE IF EXISTS ty", true},
        {"DROP OWNED BY r CASCADE", true},
        {"DROP MATERIALIZED VIEW mv", true},
        {"DROP MATERIALIZED VIEW IF EXISTS s.\"Mv\" CASCADE", true},
        {"DROP FOREIGN TABLE ft", true},
        {"DROP FOREIGN DATA WRAPPER w", true},
        {"DROP SERVER IF EXISTS s", true},
        {"DROP EVENT TRIGGER e", true},
        {"DROP ACCESS METHOD am", true},
        {"DROP TEXT SEARCH CONFIGURATION c", true},
        {"DROP TEXT SEARCH DICTIONARY s.d", true},
        {"DROP EXTENSION e, f", true},
        {"DROP EXTENSION \"Ext\" CASCADE", true},
        {"DROP COLLATION c", true},
        {"DROP CONVERSION c", true},
        {"DROP DOMAIN d", true},
        {"DROP DOMAIN s.d CASCADE", true},
        {"DROP PUBLICATION p", true},
        {"DROP STATISTICS s", true},
        {"DROP AGGREGATE a(int)", true},
        {"DROP ROUTINE r", true},
        {"DROP POLICY p ON t", true},
        {"DROP POLICY IF EXISTS p ON s.t", true},
        {"DROP RULE r ON t", true},
        {"DROP CAST (int AS text)", true},
        {"DROP SUBSCRIPTION sub", true},
        // The words read CASCADE and IF EXISTS in a name; the kind's words are not all kept.
        {"DROP SCHEMA cascade", false},
        {"DROP TABLE exists", false},
        {"DROP ROLE r", false},
        {"DROP USER u", false},
        {"DROP OPERATOR +(int, int)", false},
        {"DROP PROCEDURAL LANGUAGE l", false},
        {"DROP TABLE U&\"t\"", true},  // whose texts name no table
        {"DROP EXTENSION U&\"e!0041\" UESCAPE '!'", false},
        {"DROP /* if exists */ VIEW v", false},
        // TRUNCATE.
        {"TRUNCATE t", true},
        {"TRUNCATE TABLE ONLY a, b RESTART IDENTITY CASCADE", true},
        // ALTER TABLE.
        {"ALTER TABLE t ADD COLUMN c int", true},
        {"ALTER TABLE t DROP COLUMN c", true},
        {"ALTER TABLE IF EXISTS ONLY t DROP c CASCADE", true},
        {"ALTER TABLE t DROP CONSTRAINT k", true},
        {"ALTER TABLE t ADD CONSTRAINT k CHECK (a > 0), DROP CONSTRAINT IF EXISTS j", true},
        {"ALTER TABLE t ALTER COLUMN c DROP DEFAULT, ALTER c DROP NOT NULL", true},
        {"ALTER TABLE t ALTER c DROP IDENTITY IF EXISTS", true},
        {"ALTER TABLE t ALTER c DROP EXPRESSION", true},
        {"ALTER TABLE t ALTER COLUMN c TYPE int USING 7", true},
        {"ALTER TABLE t RENAME TO u", false},
        {"ALTER TABLESPACE ts SET (seq_page_cost = 1)", false},
        // MERGE.
        {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", true},
        {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET x = s.x "
         "WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.x)",
         true},
        {"MERGE INTO t USING s ON t.id = s.id WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.x)", true},
        {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DO NOTHING", true},
        {"MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE", true},
        {"MERGE INTO t USING s ON t.id = s.id AND CASE WHEN s.a THEN update END "
         "WHEN NOT MATCHED THEN INSERT VALUES (1)",
         false},
        // COPY.
        {"COPY t FROM STDIN", true},
        {"COPY t (a, b) FROM '/tmp/f' WITH (FORMAT csv)", true},
        {"COPY t TO STDOUT", true},
        {"copy s.t (a) to stdout with (format csv, header)", true},
        {"COPY t TO '/tmp/f'", true},
        {"COPY t TO PROGRAM 'gzip > /tmp/f'", true},
        {"COPY t FROM PROGRAM 'cat /tmp/f'", true},
        {"COPY (SELECT * FROM t) TO STDOUT", true},
        {"COPY (SELECT a FROM t WHERE a > 0) TO '/tmp/f'", true},
        {"COPY (DELETE FROM t RETURNING *) TO STDOUT", false},
        // EXPLAIN.
        {"EXPLAIN SELECT 1", true},
        {"EXPLAIN DELETE FROM t", true},
        {"EXPLAIN ANALYZE DELETE FROM t", true},
        {"EXPLAIN ANALYSE VERBOSE UPDATE t SET a = 1 WHERE id = 1", true},
        {"EXPLAIN (ANALYZE) INSERT INTO t VALUES (1)", true},
        {"EXPLAIN (ANALYZE false) DELETE FROM t", true},
        {"EXPLAIN (ANALYZE off, VERBOSE) DELETE FROM t", true},
        {"EXPLAIN (ANALYZE 1, FORMAT json) DELETE FROM t WHERE id = 1", true},
        {"EXPLAIN ANALYZE MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", true},
        {"EXPLAIN ANALYZE TRUNCATE t", false},  // no EXPLAIN of a TRUNCATE; a parse error
        {"EXPLAIN (ANALYZE 'off') DELETE FROM t", false},
        {"EXPLAIN (ANALYZE \"off\") DELETE FROM t", false},
        {"EXPLAIN (ANALYZE 0) DELETE FROM t", false},
        {"EXPLAIN (ANALYZE off, FORMAT analyze) DELETE FROM t", false},
        {"EXPLAIN ANALYZE EXECUTE q", true},
        {"EXPLAIN ANALYZE CREATE TABLE x AS SELECT 1", true},
        // CALL, DO, NOTIFY.
        {"CALL p(1)", true},
        {"CALL s.p()", true},
        {"DO $$BEGIN DELETE FROM t; END$$", true},
        {"DO LANGUAGE plpgsql 'BEGIN PERFORM 1; END'", true},
        {"NOTIFY ch, 'x'", true},
        // CREATE: the kinds with a row of their own, OR REPLACE, and those that change nothing.
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION f()", true},
        {"CREATE CONSTRAINT TRIGGER tr AFTER UPDATE ON t FOR EACH ROW EXECUTE FUNCTION f()", true},
        {"CREATE OR REPLACE TRIGGER tr BEFORE DELETE ON t FOR EACH ROW EXECUTE PROCEDURE f()", true},
        {"CREATE EVENT TRIGGER e ON ddl_command_start EXECUTE FUNCTION f()", true},
        {"CREATE TRIGGER begin AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION f()", false},
        {"CREATE RULE r AS ON DELETE TO t DO INSTEAD NOTHING", true},
        {"CREATE RULE r AS ON INSERT TO t DO ALSO NOTIFY ch", true},
        {"CREATE RULE r AS ON INSERT TO t DO ALSO (DELETE FROM u; UPDATE v SET a = 1 WHERE id = 1)", true},
        {"CREATE RULE r AS ON UPDATE TO t DO INSTEAD UPDATE u SET a = 1 WHERE new.a = 1", true},
        {"CREATE OR REPLACE RULE r AS ON INSERT TO t DO INSTEAD DELETE FROM u WHERE id = 1", true},
        {"CREATE OR REPLACE RULE r AS ON INSERT TO t DO INSTEAD INSERT INTO u VALUES (new.a)", true},
        {"CREATE POLICY p ON t AS RESTRICTIVE USING (false)", true},
        {"CREATE PUBLICATION p FOR ALL TABLES", true},
        {"CREATE PUBLICATION p FOR TABLE t, u", true},
        {"CREATE PUBLICATION p WITH (publish = 'insert')", true},
        {"CREATE SUBSCRIPTION s CONNECTION 'dbname=x' PUBLICATION p WITH (connect = false)", true},
        {"CREATE VIEW v AS SELECT 1", true},
        {"CREATE OR REPLACE VIEW v AS SELECT 1", true},
        {"CREATE OR REPLACE TEMP VIEW v AS SELECT 1", true},
        {"CREATE MATERIALIZED VIEW mv AS SELECT 1", true},
        {"CREATE TABLE x AS SELECT 1", true},
        {"CREATE SCHEMA s CREATE TABLE t (a int) GRANT ALL ON t TO PUBLIC", true},
        {"CREATE SCHEMA AUTHORIZATION r", true},
        {"CREATE ROLE r SUPERUSER", true},
        {"CREATE USER u IN ROLE admins", true},
        {"CREATE SEQUENCE s", true},
        {"CREATE TYPE mood AS ENUM ('a', 'b')", true},
        {"CREATE TYPE pair AS (a int, b int)", true},
        {"CREATE DOMAIN d AS int DEFAULT nextval('s')", true},
        {"CREATE EXTENSION IF NOT EXISTS e", true},
        {"CREATE OR REPLACE AGGREGATE a(int) (SFUNC = f, STYPE = int)", true},
        {"CREATE DATABASE d", true},
        {"CREATE OR REPLACE TRUSTED LANGUAGE l HANDLER h", true},
        // PREPARE, EXECUTE and DEALLOCATE, by the name the server gives each prepared statement.
        {"PREPARE p AS DELETE FROM t", true},
        {"PREPARE p (int, text) AS UPDATE t SET x = $1 WHERE id = 1", true},
        {"PREPARE \"P\" AS INSERT INTO t VALUES (1) ON CONFLICT (id) DO UPDATE SET x = 2", true},
        {"PREPARE p AS MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", true},
        {"PREPARE p AS VALUES (1)", true},
        {"PREPARE p AS WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
        {"PREPARE U&\"!0070\" UESCAPE '!' AS SELECT 1; EXECUTE p", false},  // the words read on at UESCAPE
        {"PREPARE p AS SELECT 1; EXECUTE U&\"!0070\" UESCAPE '!'", true},
        {"EXECUTE q", true},
        {"EXECUTE q (1, 'a')", true},
        {"EXECUTE \"x; DROP DATABASE d\"", true},
        {"DEALLOCATE q", true},
        {"DEALLOCATE PREPARE ALL", true},
        {"PREPARE p AS SELECT 1; EXECUTE P", true},
        {"PREPARE p AS SELECT 1; EXECUTE \"p\"", true},
        {"PREPARE \"P\" AS SELECT 1; EXECUTE p", true},
        {"PREPARE p AS DELETE FROM t; EXECUTE P", true},
        {"PREPARE \"P\" AS DELETE FROM t; EXECUTE p", true},
        {"PREPARE p (int) AS DELETE FROM t WHERE id = $1; EXECUTE \"p\"(pg_terminate_backend(1))", true},
        {"PREPARE p (bigint) AS SELECT $1; EXECUTE p (setval('s', 1))", true},
        {"PREPARE p AS SELECT 1; DEALLOCATE p; EXECUTE p", true},
        {"PREPARE p AS SELECT 1; DEALLOCATE ALL; PREPARE \"P\" AS SELECT 2; EXECUTE \"P\"; EXECUTE p", true},
        {"PREPARE p AS SELECT 1; DISCARD ALL; EXECUTE p", false},
        {"PREPARE p AS SELECT 1; EXPLAIN ANALYZE EXECUTE \"p\"", true},
        {"PREPARE p AS DELETE FROM t; EXPLAIN ANALYZE EXECUTE p", true},
        {"PREPARE p AS DELETE FROM t; EXPLAIN EXECUTE p", true},
        {"PREPARE \"P\" AS SELECT 1; CREATE TABLE x AS EXECUTE p", true},
        {"SELECT 1; PREPARE p AS DELETE FROM t WHERE id = 1; SELECT 2; EXECUTE p; DEALLOCATE p", true},
        // A script of them.
        {"TRUNCATE a; DROP TABLE b; SELECT 1; COPY t TO STDOUT", true},
    };
    for (const auto& form : forms) {
        expect_same(form.text);
        // Fails both ways: when a kind that was read whole quietly falls back to its words, and
        // when the parser claims a text it should leave to them. "DROP SCHEMA s" must be whole and
        // "DROP SCHEMA cascade" must not, even if both readings grade each of them alike.
        EXPECT_EQ(read_whole(form.text), form.whole) << form.text;
    }
}

// Every text of the shared case table the parser reads, as a second reading of the same.
TEST(PgTreeAloneGrade, TheSharedCaseTableGradesAsTheWordsAndTheTreeDid) {
    // Counts the texts for which the comparison had two different readings to compare. The shared
    // table has no column for that, unlike the rows above.
    std::size_t whole = 0;
    for (const auto& item : test_support::fixture_cases("safety/sql_risk_cases.json")) {
        // Only the SQLite cases are left out by engine. Whatever else the table holds is tried,
        // and the parser's error below drops what is not PostgreSQL's grammar.
        if (item["engine"] == "sqlite") continue;
        const std::string text = item["text"];
        const auto parse = infrastructure::database::parse_postgres(text, true);
        // Without a tree there is nothing to grade from alone, so such a text is neither compared
        // nor counted.
        if (parse.error) continue;
        // A DO block that only computes is read whole for what PL/pgSQL's parser shows of it.
        bool block = false;
        // DoStmt is the parser's node name for a DO statement. One of them anywhere in a script
        // sets `block` for good and drops the whole text, its other statements included. DO
        // statements are still compared by the fixed rows of the test above.
        for (const auto& statement : parse.statements) block = block || statement.tree().mentions({"DoStmt"});
        if (block) continue;
        expect_same(text);
        // A script adds one however many statements it has, and nothing if any of them lacks the
        // flag.
        whole += read_whole(text) ? 1 : 0;
    }
    // Keeps the loop from passing on nothing. If the fixture came back empty, or the parser
    // stopped setting the flag, every comparison made would still agree, but the count would be 0.
    // The bound is strict: 150 fails and 151 passes, so removing cases from the shared table can
    // break this test with no change in grading.
    EXPECT_GT(whole, 150u);
}

}  // namespace
