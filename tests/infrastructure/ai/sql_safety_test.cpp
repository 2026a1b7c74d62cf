// The parser-based classifier: the grade of every statement kind, what counts as a
// mutation, what does not parse, and the textual WITH check.
#include "infrastructure/ai/sql_safety.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentrova::infrastructure::ai {
namespace {

using Level = QueryRiskLevel;

// One statement text and the grade it must get. The suites below differ only in their lists of
// these pairs and share one test body.
struct Graded {
    std::string sql;
    Level level;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Graded. Without it a failing case would be shown as the raw bytes of the struct instead of its
// SQL.
void PrintTo(const Graded& g, std::ostream* os) { *os << '"' << g.sql << '"'; }

// The fixture holds no state, it only carries the parameter. Each instantiation puts its own
// prefix before the suite name, as in Reads/ClassifyRiskTest, so a failure tells which group the
// text belongs to.
class ClassifyRiskTest : public testing::TestWithParam<Graded> {};

TEST_P(ClassifyRiskTest, GradesTheOneStatement) {
    RiskClassificationResult result = classify_risk(GetParam().sql);
    const auto* classification = std::get_if<RiskClassification>(&result);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer. The streamed text
    // is evaluated only when the check fails, which is when the variant holds the SqlParseError;
    // on success std::get would throw.
    ASSERT_NE(classification, nullptr) << std::get<SqlParseError>(result).message;
    // Comparing with Single also fails a text that was taken for several statements, whatever its
    // grade.
    EXPECT_EQ(*classification, RiskClassification::Single(GetParam().level));
}

// Blanks, comments and bare semicolons hold no statement. That is neither a parse error nor
// Multiple: it is graded as a single safe text, so empty parts between semicolons do not count as
// statements.
INSTANTIATE_TEST_SUITE_P(
    NoStatement, ClassifyRiskTest,
    testing::Values(Graded{"", Level::safe}, Graded{" \n\t", Level::safe}, Graded{"-- only a comment", Level::safe},
                    Graded{"/* only */ -- comments\n", Level::safe}, Graded{" ; ;; ", Level::safe}));

// A WITH is safe when its parts and its main statement all read. To reach the main statement the
// parser has to get past column lists, MATERIALIZED hints, and the SEARCH and CYCLE clauses that
// may follow a part's closing bracket. A part may hold a WITH of its own, and the main query may
// itself stand in brackets.
INSTANTIATE_TEST_SUITE_P(
    Reads, ClassifyRiskTest,
    testing::Values(Graded{"SELECT 1", Level::safe}, Graded{"select * from t where a = 1;", Level::safe},
                    Graded{"VALUES (1), (2)", Level::safe}, Graded{"TABLE t", Level::safe},
                    Graded{"SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3", Level::safe},
                    Graded{"(SELECT 1) UNION (SELECT 2) ORDER BY 1", Level::safe},
                    Graded{"((VALUES (1)))", Level::safe},
                    Graded{"WITH x AS (SELECT 1) SELECT * FROM x", Level::safe},
                    Graded{"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5) "
                           "SELECT * FROM r",
                           Level::safe},
                    Graded{"WITH a AS MATERIALIZED (SELECT 1), \"b\" AS NOT MATERIALIZED (VALUES (2)) "
                           "SELECT * FROM a, b",
                           Level::safe},
                    Graded{"WITH w AS (WITH v AS (SELECT 1) SELECT * FROM v) (SELECT * FROM w)", Level::safe},
                    Graded{"WITH x AS (SELECT 1) TABLE x", Level::safe},
                    Graded{"WITH RECURSIVE t(id, name) AS (SELECT 1, 'a') SEARCH DEPTH FIRST BY id, name SET ord "
                           "CYCLE id SET is_cycle TO true DEFAULT false USING path SELECT * FROM t",
                           Level::safe}));

// Whether ANALYZE is on decides the grade, and it can be written as a bare word, in the spelling
// "analyse", or as a bracketed option with or without a value; "off" and "0" switch it off. So
// "explain analyse verbose delete from t where id = 1" gets the warning of a DELETE with a WHERE,
// while "EXPLAIN (ANALYZE off) UPDATE t SET a = 1" stays safe although the UPDATE has none. Naming
// a table instead of a statement gives a warning, and SHOW is safe for some kinds of object and a
// warning for others.
INSTANTIATE_TEST_SUITE_P(
    ExplainAndShow, ClassifyRiskTest,
    testing::Values(Graded{"EXPLAIN SELECT 1", Level::safe}, Graded{"DESCRIBE SELECT 1", Level::safe},
                    Graded{"EXPLAIN QUERY PLAN SELECT 1", Level::safe},
                    Graded{"EXPLAIN VERBOSE (SELECT 1)", Level::safe},
                    // A plain EXPLAIN only plans the statement.
                    Graded{"EXPLAIN DELETE FROM t", Level::safe},
                    Graded{"EXPLAIN (FORMAT JSON, COSTS off) UPDATE t SET a = 1", Level::safe},
                    // EXPLAIN ANALYZE runs it and is graded as what it runs.
                    Graded{"EXPLAIN ANALYZE SELECT 1", Level::safe},
                    Graded{"EXPLAIN ANALYZE DELETE FROM t", Level::dangerous},
                    Graded{"explain analyse verbose delete from t where id = 1", Level::warning},
                    Graded{"EXPLAIN (ANALYZE, BUFFERS) UPDATE t SET a = 1", Level::dangerous},
                    Graded{"EXPLAIN (ANALYZE true) TRUNCATE t", Level::dangerous},
                    Graded{"EXPLAIN (ANALYZE off) UPDATE t SET a = 1", Level::safe},
                    Graded{"EXPLAIN (ANALYZE 0, VERBOSE) UPDATE t SET a = 1", Level::safe},
                    Graded{"EXPLAIN ANALYZE WITH x AS (DELETE FROM t RETURNING 1) SELECT 1", Level::dangerous},
                    Graded{"EXPLAIN t", Level::warning}, Graded{"DESCRIBE t", Level::warning},
                    Graded{"DESC public.t", Level::warning}, Graded{"DESCRIBE TABLE t", Level::warning},
                    Graded{"SHOW search_path", Level::safe}, Graded{"SHOW TIME ZONE", Level::safe},
                    Graded{"SHOW ALL", Level::safe}, Graded{"SHOW CREATE TABLE t", Level::safe},
                    Graded{"SHOW COLUMNS FROM t", Level::safe}, Graded{"SHOW EXTENDED FULL FIELDS IN t", Level::safe},
                    Graded{"SHOW TABLES", Level::safe},
                    Graded{"SHOW TERSE EXTENDED FULL EXTERNAL TABLES IN db", Level::safe},
                    Graded{"SHOW DATABASES", Level::warning}, Graded{"SHOW SCHEMAS", Level::warning},
                    Graded{"SHOW VIEWS", Level::warning}, Graded{"SHOW FUNCTIONS", Level::warning},
                    Graded{"SHOW STATUS", Level::warning}, Graded{"SHOW GLOBAL VARIABLES", Level::warning},
                    Graded{"SHOW COLLATION", Level::warning}));

// In this list only dropping a schema or a database is blocked. TRUNCATE, an UPDATE or DELETE
// without WHERE, and most other drops are dangerous; what remains is mostly a warning. The
// presence of a WHERE counts, not what it filters, so "WHERE 1 = 1" is enough for a warning. One
// dropping action makes a whole ALTER TABLE dangerous, even behind an ADD COLUMN and without the
// word COLUMN, but DROP DEFAULT and DROP NOT NULL inside ALTER COLUMN do not. Quoted words are
// names or strings: the table "where" is no WHERE clause, and 'INTO' creates nothing.
INSTANTIATE_TEST_SUITE_P(
    Writes, ClassifyRiskTest,
    testing::Values(
        Graded{"TRUNCATE t", Level::dangerous}, Graded{"truncate table a, b", Level::dangerous},
        Graded{"UPDATE t SET a = 1", Level::dangerous}, Graded{"UPDATE t SET a = 1 WHERE id = 2", Level::warning},
        // Only a WHERE of the statement itself counts, not one inside a subquery.
        Graded{"UPDATE t SET a = (SELECT b FROM u WHERE u.id = t.id)", Level::dangerous},
        Graded{"UPDATE \"where\" SET a = 1", Level::dangerous},
        Graded{"DELETE FROM t", Level::dangerous}, Graded{"DELETE FROM t WHERE 1 = 1", Level::warning},
        Graded{"DELETE FROM t USING u WHERE t.id = u.id", Level::warning},
        Graded{"DELETE FROM t WHERE \"where\" = 'WHERE'", Level::warning},
        Graded{"ALTER TABLE t ADD COLUMN c INT, DROP COLUMN d", Level::dangerous},
        Graded{"ALTER TABLE t RENAME TO u", Level::warning},
        Graded{"ALTER TABLE t DROP CONSTRAINT t_fk", Level::dangerous},
        Graded{"ALTER TABLE t DROP PRIMARY KEY", Level::dangerous}, Graded{"ALTER TABLE t DROP d", Level::dangerous},
        Graded{"ALTER TABLE IF EXISTS ONLY public.t * DROP COLUMN IF EXISTS x", Level::dangerous},
        Graded{"ALTER TABLE t ALTER COLUMN c DROP DEFAULT, ALTER COLUMN d DROP NOT NULL", Level::warning},
        Graded{"ALTER TABLE t ADD CONSTRAINT c CHECK (a > 0), ADD COLUMN e int", Level::warning},
        Graded{"ALTER VIEW v RENAME TO w", Level::warning}, Graded{"ALTER ROLE r WITH PASSWORD NULL", Level::warning},
        Graded{"DROP SCHEMA s", Level::blocked}, Graded{"drop database d", Level::blocked},
        Graded{"DROP SCHEMA IF EXISTS s CASCADE", Level::blocked}, Graded{"DROP TABLE t", Level::dangerous},
        Graded{"DROP TEMPORARY TABLE t", Level::dangerous}, Graded{"DROP VIEW v", Level::dangerous},
        Graded{"DROP MATERIALIZED VIEW v", Level::dangerous}, Graded{"DROP INDEX i", Level::dangerous},
        Graded{"DROP ROLE r", Level::dangerous}, Graded{"DROP SEQUENCE s", Level::dangerous},
        Graded{"DROP STAGE s", Level::dangerous}, Graded{"DROP TYPE ty", Level::dangerous},
        Graded{"DROP TABLESPACE ts", Level::dangerous}, Graded{"DROP OWNED BY r", Level::dangerous},
        Graded{"DROP FUNCTION f", Level::warning}, Graded{"DROP PROCEDURE p", Level::warning},
        Graded{"DROP TRIGGER tr ON t", Level::warning}, Graded{"DROP POLICY p ON t", Level::warning},
        Graded{"DROP SECRET s", Level::warning}, Graded{"INSERT INTO t VALUES (1)", Level::warning},
        Graded{"MERGE INTO t USING u ON t.id = u.id WHEN MATCHED THEN DELETE", Level::warning},
        Graded{"COPY t FROM STDIN", Level::warning}, Graded{"CREATE TABLE t (a int)", Level::warning},
        Graded{"GRANT SELECT ON t TO r", Level::warning}, Graded{"REVOKE ALL ON t FROM r", Level::warning},
        Graded{"SET search_path = s", Level::warning}, Graded{"BEGIN", Level::warning},
        Graded{"VACUUM", Level::warning}, Graded{"PRAGMA foreign_keys = ON", Level::warning},
        Graded{"DO $$ BEGIN PERFORM 1; END $$", Level::warning},
        // SELECT … INTO creates a table.
        Graded{"SELECT * INTO archive FROM t", Level::warning},
        Graded{"WITH x AS (SELECT 1) SELECT * INTO archive FROM x", Level::warning},
        Graded{"SELECT (SELECT 1), 'INTO' FROM t", Level::safe}));

// The worst grade among the parts and the main statement wins. In "WITH a AS (SELECT 1), b AS
// (DELETE FROM t RETURNING 1) SELECT 1" the second part alone makes the text dangerous, so looking
// at the first part or at the final SELECT would not do. Each data change is judged by its own
// WHERE, as it would be outside a WITH.
INSTANTIATE_TEST_SUITE_P(
    DataChangingWith, ClassifyRiskTest,
    testing::Values(Graded{"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", Level::dangerous},
                    Graded{"WITH x AS (UPDATE t SET a = 1 WHERE id = 2 RETURNING *) SELECT 1", Level::warning},
                    Graded{"WITH x AS (INSERT INTO t VALUES (1) RETURNING id) SELECT id FROM x", Level::warning},
                    Graded{"WITH a AS (SELECT 1), b AS (DELETE FROM t RETURNING 1) SELECT 1", Level::dangerous},
                    Graded{"WITH x AS (SELECT 1) DELETE FROM t", Level::dangerous},
                    Graded{"WITH x AS (SELECT 1) DELETE FROM t WHERE id IN (SELECT * FROM x)", Level::warning},
                    Graded{"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", Level::warning},
                    Graded{"WITH x AS (SELECT 1) UPDATE t SET a = 1 WHERE id = 1", Level::warning}));

// Registered with TEST, so it runs under the plain suite name and does not clash with the
// parameterized tests, whose names carry a prefix. Multiple holds no level: two plain reads give
// the same result as a read followed by DROP DATABASE.
TEST(ClassifyRiskTest, TwoOrMoreStatementsAreMultiple) {
    // The last two texts hide the split. In an ordinary string the backslash is a plain character,
    // so 'a\' ends at that quote and the DROP stands outside it. In x$a$ the dollar signs follow a
    // letter and belong to the name, so no dollar-quoted string opens and three statements remain.
    for (const char* sql : {"SELECT 1; SELECT 2", "SELECT 1;SELECT 2;", "SELECT 1; DROP DATABASE x",
                            "SELECT 'a\\'; DROP TABLE t", "SELECT x$a$; DROP TABLE t; SELECT y$a$"}) {
        EXPECT_EQ(classify_risk(sql), RiskClassificationResult(RiskClassification::Multiple())) << sql;
    }
}

// The opposite of the test above: here each semicolon is part of a string, a quoted name or a
// comment, so one safe read must remain.
TEST(ClassifyRiskTest, SeparatorsInsideQuotesAndCommentsDoNotSplit) {
    // With the E prefix a backslash does escape the quote, so E'\'; DROP TABLE t; --' is one
    // string up to its last quote. A dollar-quoted string closes only at its own tag, which is why
    // $$ inside $q$ does not end it. $1 is a parameter and opens no string, so the comment behind
    // it is still seen as a comment.
    for (const char* sql : {"SELECT 'a;b'", "SELECT 'it''s; fine'", "SELECT E'\\'; DROP TABLE t; --'",
                            "SELECT \"a;b\"", "SELECT `a;b`", "SELECT $$a; DROP TABLE t$$",
                            "SELECT $q$ $$ ; $q$", "SELECT $1 -- ; DROP TABLE t", "SELECT /* ; */ 1"}) {
        EXPECT_EQ(classify_risk(sql), RiskClassificationResult(RiskClassification::Single(Level::safe))) << sql;
    }
}

// The message is compared whole, position included, so rewording an error in the parser means
// changing these texts too.
struct Unparsable {
    std::string sql;
    std::string message;
};

void PrintTo(const Unparsable& u, std::ostream* os) { *os << '"' << u.sql << '"'; }

// A suite of its own, since these texts must yield the other alternative of the variant, an
// SqlParseError in place of a grade.
class UnparsableTest : public testing::TestWithParam<Unparsable> {};

// Ties the two functions together: wherever classify_risk gives an error, is_mutation must answer
// true. It returns a plain bool and has no way to report the error, so true is the cautious
// answer.
TEST_P(UnparsableTest, IsAnErrorAndCountsAsAMutation) {
    RiskClassificationResult result = classify_risk(GetParam().sql);
    const auto* error = std::get_if<SqlParseError>(&result);
    // Ends the test here when the text parsed after all, because the next line reads through the
    // pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, GetParam().message);
    EXPECT_TRUE(is_mutation(GetParam().sql));
}

// Lines and columns count from 1 and point at the token that did not fit. "SELECT (1" has nine
// characters, so its missing bracket is reported at column 10. Something left open is reported
// where it began: in "SELECT 'abc" that is the quote at column 8. A semicolon inside brackets is
// an error, not a split. In "WITH x (SELECT 1) SELECT 1" the brackets are taken for a column list,
// so AS is missed only at the second SELECT. An error in a later statement fails the whole text,
// and its column still counts from the start of the line.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnparsableTest,
    testing::Values(
        Unparsable{"SELEC 1", "sql parser error: Expected: an SQL statement, found: SELEC at Line: 1, Column: 1"},
        Unparsable{"SELECT 1;\n  frobnicate 2",
                   "sql parser error: Expected: an SQL statement, found: frobnicate at Line: 2, Column: 3"},
        Unparsable{"SELECT (1", "sql parser error: Expected: ')', found: EOF at Line: 1, Column: 10"},
        Unparsable{"SELECT (1; 2)", "sql parser error: Expected: ')', found: ; at Line: 1, Column: 10"},
        Unparsable{"SELECT 1)",
                   "sql parser error: Expected: an opening bracket before this one, found: ) at Line: 1, Column: 9"},
        Unparsable{"SELECT a[1)", "sql parser error: Expected: ']', found: ) at Line: 1, Column: 11"},
        Unparsable{"SELECT 'abc", "sql parser error: Unterminated string literal at Line: 1, Column: 8"},
        Unparsable{"SELECT E'abc\\'", "sql parser error: Unterminated string literal at Line: 1, Column: 8"},
        Unparsable{"SELECT \"abc", "sql parser error: Unterminated quoted identifier at Line: 1, Column: 8"},
        Unparsable{"SELECT $t$abc$", "sql parser error: Unterminated dollar-quoted string at Line: 1, Column: 8"},
        Unparsable{"SELECT 1 /* x", "sql parser error: Unterminated block comment at Line: 1, Column: 10"},
        // Servers disagree on nesting, so such a comment could hide a statement from one reading.
        Unparsable{"/* a /* b */ DROP TABLE t; */ SELECT 1",
                   "sql parser error: Nested block comment at Line: 1, Column: 6"},
        Unparsable{"SELECT 1 \\ 2", "sql parser error: Unexpected character '\\' at Line: 1, Column: 10"},
        Unparsable{"SELECT \x01", "sql parser error: Unexpected character U+0001 at Line: 1, Column: 8"},
        Unparsable{"SELECT $", "sql parser error: Unexpected character '$' at Line: 1, Column: 8"},
        Unparsable{"WITH x AS (SELECT 1)",
                   "sql parser error: Expected: SELECT, INSERT, UPDATE, DELETE or MERGE after the WITH clause, "
                   "found: EOF at Line: 1, Column: 21"},
        Unparsable{"WITH x (SELECT 1) SELECT 1", "sql parser error: Expected: AS, found: SELECT at Line: 1, Column: 19"},
        Unparsable{"WITH x AS (DROP TABLE t) SELECT 1",
                   "sql parser error: Expected: SELECT, VALUES, INSERT, UPDATE, DELETE or MERGE, found: DROP at "
                   "Line: 1, Column: 12"},
        Unparsable{"WITH x AS (SELECT 1) DROP TABLE t",
                   "sql parser error: Expected: SELECT, INSERT, UPDATE, DELETE or MERGE after the WITH clause, "
                   "found: DROP at Line: 1, Column: 22"},
        Unparsable{"WITH x AS (SELECT 1) junk SELECT 1",
                   "sql parser error: Expected: an SQL statement, found: junk at Line: 1, Column: 22"},
        Unparsable{"WITH t AS (SELECT 1) SEARCH DEPTH FIRST BY id SELECT 1",
                   "sql parser error: Expected: SET, found: SELECT at Line: 1, Column: 47"},
        Unparsable{"(DELETE FROM t)",
                   "sql parser error: Expected: a query inside parentheses, found: DELETE at Line: 1, Column: 2"},
        Unparsable{"EXPLAIN ANALYZE",
                   "sql parser error: Expected: a statement or a table name, found: EOF at Line: 1, Column: 16"},
        Unparsable{"SHOW", "sql parser error: Expected: what to show, found: EOF at Line: 1, Column: 5"},
        Unparsable{"SHOW FULL PROCESSLIST",
                   "sql parser error: Expected: a setting name or the kind of object to show, found: PROCESSLIST at "
                   "Line: 1, Column: 11"},
        Unparsable{"DROP", "sql parser error: Expected: the kind of object to drop, found: EOF at Line: 1, Column: 5"},
        Unparsable{"ALTER TABLE", "sql parser error: Expected: a table name, found: EOF at Line: 1, Column: 12"},
        Unparsable{"SELECT 1; SELECT 'x", "sql parser error: Unterminated string literal at Line: 1, Column: 18"}));

// A parser that descends one call per bracket would run out of stack on this input and end the
// whole process. It must stop at a depth limit and return an ordinary parse error.
TEST(UnparsableTest, HostileNestingFailsInsteadOfOverflowing) {
    // 100'000 opening brackets with as many closing ones: the text is balanced, so depth is the
    // only thing wrong with it.
    std::string sql = std::string(100'000, '(') + "SELECT 1" + std::string(100'000, ')');
    RiskClassificationResult result = classify_risk(sql);
    ASSERT_TRUE(std::holds_alternative<SqlParseError>(result));
    // Only the start of the message is compared, which leaves the exact depth limit and the
    // position it reports free to change.
    EXPECT_TRUE(std::get<SqlParseError>(result).message.starts_with(
        "sql parser error: Expected: less deeply nested statements"));
    EXPECT_TRUE(is_mutation(sql));
    // The limit must not hit ordinary brackets: four levels around a SELECT still parse and stay
    // safe.
    EXPECT_EQ(classify_risk("((((SELECT 1))))"), RiskClassificationResult(RiskClassification::Single(Level::safe)));
}

// A text and whether it must count as a change. For several statements the answer covers all of
// them together.
struct Mutation {
    std::string sql;
    bool mutation;
};

void PrintTo(const Mutation& m, std::ostream* os) { *os << '"' << m.sql << '"'; }

class IsMutationTest : public testing::TestWithParam<Mutation> {};

// Unlike classify_risk, is_mutation gives a plain yes or no and looks into texts of several
// statements as well.
TEST_P(IsMutationTest, TellsReadsFromEverythingElse) { EXPECT_EQ(is_mutation(GetParam().sql), GetParam().mutation); }

// One changing statement is enough: "SELECT 1; INSERT INTO t VALUES (1)" is a mutation, while
// "SELECT 1; EXPLAIN SELECT 2" is not. The answer does not follow from the grade: SHOW TABLES is
// graded safe above and still counts as a mutation here, and EXPLAIN ANALYZE SELECT 1 does not.
// EXPLAIN ANALYZE EXECUTE counts as one, since the text does not tell what the prepared statement
// does.
INSTANTIATE_TEST_SUITE_P(
    Texts, IsMutationTest,
    testing::Values(Mutation{"", false}, Mutation{"-- nothing", false}, Mutation{"SELECT 1", false},
                    Mutation{"VALUES (1)", false}, Mutation{"(SELECT 1) UNION SELECT 2", false},
                    Mutation{"WITH x AS (SELECT 1) SELECT * FROM x", false},
                    Mutation{"SELECT 1; EXPLAIN SELECT 2", false},
                    Mutation{"SELECT 1; INSERT INTO t VALUES (1)", true},
                    Mutation{"SHOW TABLES", true}, Mutation{"SHOW search_path", true},
                    Mutation{"DESCRIBE t", true},
                    // EXPLAIN of any statement only plans it…
                    Mutation{"EXPLAIN DELETE FROM t", false}, Mutation{"EXPLAIN (ANALYZE off) DELETE FROM t", false},
                    // …but EXPLAIN ANALYZE runs it.
                    Mutation{"EXPLAIN ANALYZE SELECT 1", false}, Mutation{"EXPLAIN ANALYZE DELETE FROM t", true},
                    Mutation{"EXPLAIN (ANALYZE) INSERT INTO t VALUES (1)", true},
                    Mutation{"EXPLAIN ANALYZE EXECUTE prepared_statement", true},
                    Mutation{"EXPLAIN ANALYZE WITH x AS (DELETE FROM t RETURNING 1) SELECT 1", true},
                    Mutation{"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", true},
                    Mutation{"WITH x AS (SELECT 1) UPDATE t SET a = 1", true},
                    Mutation{"SELECT x$a$; DROP TABLE t; SELECT y$a$", true},
                    Mutation{"SELECT * INTO archive FROM t", true},
                    Mutation{"EXPLAIN ANALYZE SELECT * INTO archive FROM t", true},
                    // What does not parse is not taken for a read.
                    Mutation{"SELEC 1", true}, Mutation{"SELECT 'unterminated", true}));

// A text and whether a data change must be found inside its WITH.
struct TextCheck {
    std::string sql;
    bool found;
};

void PrintTo(const TextCheck& c, std::ostream* os) { *os << '"' << c.sql << '"'; }

class ContainsDmlInCteTest : public testing::TestWithParam<TextCheck> {};

// This check looks at the text and does not need it to parse: "WITH x AS (TRUNCATE t) SELECT 1" is
// found, although the parser accepts no TRUNCATE in that place.
TEST_P(ContainsDmlInCteTest, FindsDataChangesInsideWith) {
    EXPECT_EQ(contains_dml_in_cte(GetParam().sql), GetParam().found);
}

// The keyword has to follow an opening bracket, with nothing but white space between, and a
// no-break space counts as such. It must also be a whole word: DELETED, delete_log and DELETE
// followed by an accented letter are names, so the character after the keyword has to be tested
// beyond ASCII. Without a WITH the same bracketed DELETE is not reported, and neither a lone WITH
// nor an empty text may match.
INSTANTIATE_TEST_SUITE_P(
    Texts, ContainsDmlInCteTest,
    testing::Values(TextCheck{"with x as (delete from t returning *) select * from x", true},
                    TextCheck{" \n WITH x AS ( INSERT INTO t VALUES (1) RETURNING *) SELECT 1", true},
                    TextCheck{"WITH x AS (\n\tUpdate t SET a = 1 RETURNING *) SELECT 1", true},
                    TextCheck{"WITH x AS (\u00a0TRUNCATE t) SELECT 1", true},
                    TextCheck{"WITH x AS ((DELETE FROM t)) SELECT 1", true},
                    // Full upper-casing: a dotless i upper-cases to I.
                    TextCheck{"w\u0131th x as (\u0131nsert into t values (1)) select 1", true},
                    TextCheck{"SELECT * FROM t WHERE id IN (DELETE FROM u)", false},
                    TextCheck{"WITH x AS (SELECT 1) SELECT * FROM x", false},
                    TextCheck{"WITH x AS (SELECT deleted FROM t) SELECT 1", false},
                    TextCheck{"WITH x AS (DELETED) SELECT 1", false},
                    TextCheck{"WITH x AS (delete_log) SELECT 1", false},
                    TextCheck{"WITH x AS (DELETE\u00e9) SELECT 1", false}, TextCheck{"WITH", false},
                    TextCheck{"", false}));

}  // namespace
}  // namespace zentrova::infrastructure::ai
