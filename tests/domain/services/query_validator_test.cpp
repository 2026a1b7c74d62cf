// Statement grading: every rule with its modifiers, comment skipping, the Unicode meaning
// of the patterns, the multi-statement gate and the combined grade of several texts.
#include "domain/services/query_validator.hpp"

#include "domain/entities/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrova::domain::services {
namespace {

using Level = QueryRiskLevel;
using Texts = std::vector<std::string>;
// Marks an absent message, details or estimate in the positional rows below. It converts to an
// empty optional, which does not compare equal to an optional holding an empty string, so a rule
// that sets "" instead of nothing fails its row.
constexpr std::nullopt_t none = std::nullopt;

// One statement with the complete analysis it must produce. Rows are filled by position, and
// message, details and estimate share a type, so swapping two of them still compiles and shows up
// only as a failing test. Confirmation has no field because expect_analysis derives it from the
// level.
struct Expected {
    std::string sql;
    Level level;
    std::string operation;
    std::optional<std::string> message;
    std::optional<std::string> details;
    std::optional<std::string> estimate;
    Texts suggestions;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Expected. It makes a failing row show its SQL instead of a dump of the object's bytes.
void PrintTo(const Expected& e, std::ostream* os) { *os << '"' << e.sql << '"'; }

// Compares field by field with EXPECT rather than ASSERT, so one wrong text does not hide other
// differences in the same row. Suggestions are compared as a whole vector, which makes their
// number and order part of the expectation.
void expect_analysis(const QueryAnalysis& a, const Expected& e) {
    EXPECT_EQ(a.risk_level, e.level);
    EXPECT_EQ(a.operation_type, e.operation);
    EXPECT_EQ(a.message, e.message);
    EXPECT_EQ(a.details, e.details);
    EXPECT_EQ(a.estimated_affected_rows, e.estimate);
    EXPECT_EQ(a.suggestions, e.suggestions);
    // Warning and dangerous must ask for confirmation; safe and blocked must not. A blocked
    // statement is refused outright, so the DROP DATABASE row expects false here although its
    // level is the gravest.
    EXPECT_EQ(a.requires_confirmation, e.level == Level::warning || e.level == Level::dangerous);
}

// Holds no state of its own; it only gives the parameterised test its row type.
class RuleTest : public testing::TestWithParam<Expected> {};

// Runs once for each row of the suite below, and the same row supplies both the SQL to grade and
// the analysis to compare with.
TEST_P(RuleTest, GradesTheStatement) { expect_analysis(analyze_query(GetParam().sql), GetParam()); }

// These texts are compared character for character, so rewording a message in the validator means
// changing it here as well. This one is shared by all the DROP TABLE rows, whatever their
// modifiers.
const char* kDropTable = "This will permanently delete the table and ALL its data";
// Expected as the details of a DROP TABLE only when CASCADE is present; without it the rows expect
// no details at all.
const char* kCascadeDetails = "CASCADE will also drop all dependent objects (foreign keys, views, etc.)";
// Expected only when the statement lacks IF EXISTS: "DROP TABLE t" carries this advice, while
// "DROP TABLE IF EXISTS t" expects an empty list.
const char* kIfExistsAdvice = "Consider using IF EXISTS to avoid errors";
// Belongs to the DELETE without a WHERE. Adding "WHERE id = 1" changes the message, details and
// suggestion together, drops the "ALL rows" estimate and lowers the level from dangerous to
// warning.
const char* kDeleteAll = "DELETE without WHERE clause will remove ALL rows from the table";
const char* kDeleteAllDetails = "This is equivalent to TRUNCATE but slower and can be rolled back.";
const char* kDeleteAllAdvice = "Add a WHERE clause to limit the deletion: DELETE FROM table WHERE condition";
// The UPDATE counterpart: without a WHERE the row is dangerous with an "ALL rows" estimate, with
// one it is a warning that has neither estimate nor suggestion.
const char* kUpdateAll = "UPDATE without WHERE clause will modify ALL rows in the table";
const char* kUpdateAllDetails = "Every single row in the table will be updated with the new values.";
const char* kUpdateAllAdvice =
    "Add a WHERE clause to limit the update: UPDATE table SET column = value WHERE condition";
// Expected for an ALTER TABLE that drops neither a column nor a constraint. Those two forms have
// their own texts and are dangerous, so they must be recognised ahead of this general warning.
const char* kAlterWarning = "This will modify the table structure";
const char* kAlterDetails = "Schema modifications may affect existing data and application behavior.";

// Variants of one statement sit side by side so that each modifier's effect can be read off. On a
// table, CASCADE adds details and IF EXISTS removes the advice, independently of each other; on a
// schema, CASCADE raises the level from dangerous to blocked. CREATE TABLE reports "SELECT"
// because that is the operation name a default safe analysis carries.
INSTANTIATE_TEST_SUITE_P(
    EveryRule, RuleTest,
    testing::Values(
        Expected{"DROP DATABASE d", Level::blocked, "DROP DATABASE",
                 "Dropping a database is not allowed through this interface",
                 "This operation would permanently delete the entire database and all its data.", none,
                 {"Use a dedicated database administration tool for this operation"}},
        Expected{"DROP SCHEMA s CASCADE", Level::blocked, "DROP SCHEMA CASCADE",
                 "Dropping a schema with CASCADE is not allowed",
                 "This would delete the schema and all objects within it.", none,
                 {"Remove CASCADE or use a dedicated administration tool"}},
        Expected{"DROP TABLE t", Level::dangerous, "DROP TABLE", kDropTable, none, "ALL rows will be deleted",
                 {kIfExistsAdvice}},
        Expected{"DROP TABLE IF EXISTS t", Level::dangerous, "DROP TABLE", kDropTable, none,
                 "ALL rows will be deleted", {}},
        Expected{"drop table t cascade", Level::dangerous, "DROP TABLE", kDropTable, kCascadeDetails,
                 "ALL rows will be deleted", {kIfExistsAdvice}},
        Expected{"DROP TABLE IF  EXISTS t CASCADE", Level::dangerous, "DROP TABLE", kDropTable, kCascadeDetails,
                 "ALL rows will be deleted", {}},
        Expected{"DROP SCHEMA IF EXISTS s", Level::dangerous, "DROP SCHEMA", "This will delete the entire schema",
                 "The schema and any remaining objects will be removed.", none,
                 {"Ensure the schema is empty or use CASCADE with caution"}},
        Expected{"TRUNCATE t", Level::dangerous, "TRUNCATE", "TRUNCATE will instantly delete ALL rows from the table",
                 "Unlike DELETE, TRUNCATE cannot be rolled back and bypasses triggers.", "ALL rows",
                 {"Use DELETE with WHERE clause for selective deletion"}},
        Expected{"ALTER TABLE t DROP COLUMN c", Level::dangerous, "ALTER TABLE DROP COLUMN",
                 "This will permanently remove the column and all its data",
                 "All data in this column will be lost. This operation cannot be undone.", none,
                 {"Create a backup before dropping columns"}},
        Expected{"ALTER TABLE t DROP CONSTRAINT t_fk", Level::dangerous, "DROP CONSTRAINT",
                 "This will remove a constraint (foreign key, unique, check, etc.)",
                 "Removing constraints may allow invalid data to be inserted.", none,
                 {"Ensure no application logic depends on this constraint"}},
        Expected{"DELETE FROM t", Level::dangerous, "DELETE", kDeleteAll, kDeleteAllDetails, "ALL rows",
                 {kDeleteAllAdvice}},
        Expected{"DELETE FROM t WHERE id = 1", Level::warning, "DELETE", "DELETE operation detected",
                 "This will permanently remove matching rows from the table.", none,
                 {"Consider adding LIMIT clause to prevent accidental mass deletion"}},
        Expected{"DELETE FROM t WHERE id IN (SELECT id FROM u LIMIT 10)", Level::warning, "DELETE",
                 "DELETE operation with LIMIT", "Rows matching the WHERE condition will be deleted (limited).", none,
                 {}},
        Expected{"UPDATE t SET a = 1", Level::dangerous, "UPDATE", kUpdateAll, kUpdateAllDetails, "ALL rows",
                 {kUpdateAllAdvice}},
        Expected{"UPDATE t SET a = 1 WHERE id = 2", Level::warning, "UPDATE", "UPDATE operation detected",
                 "Rows matching the WHERE condition will be modified.", none, {}},
        Expected{"DROP INDEX i", Level::warning, "DROP INDEX", "This will remove the index from the table",
                 "Dropping indexes may impact query performance.", none,
                 {"Ensure the index is not needed for query optimization"}},
        Expected{"DROP VIEW v", Level::warning, "DROP VIEW", "This will permanently delete the view",
                 "Any queries or applications that depend on this view will break.", none, {}},
        Expected{"DROP FUNCTION f", Level::warning, "DROP FUNCTION", "This will delete the function",
                 "Any queries or triggers that call this function will fail.", none, {}},
        Expected{"DROP PROCEDURE p", Level::warning, "DROP PROCEDURE", "This will delete the stored procedure",
                 "Any application code that calls this procedure will fail.", none, {}},
        Expected{"DROP TRIGGER tr ON t", Level::warning, "DROP TRIGGER", "This will delete the trigger",
                 "Side effects that depend on this trigger will no longer fire.", none, {}},
        Expected{"DROP SEQUENCE s", Level::warning, "DROP SEQUENCE",
                 "This will delete the sequence (may break auto-generated columns)",
                 "Columns using this sequence for default values will fail on INSERT.", none, {}},
        Expected{"DROP TYPE mood", Level::warning, "DROP TYPE", "This will delete the custom type",
                 "Columns or functions using this type will become invalid.", none, {}},
        Expected{"ALTER TABLE t ADD c int", Level::warning, "ALTER TABLE", kAlterWarning, kAlterDetails, none, {}},
        Expected{"GRANT SELECT ON t TO u", Level::warning, "GRANT", "GRANT will modify database permissions",
                 "Permission changes may affect database security and access control.", none, {}},
        Expected{"REVOKE SELECT ON t FROM u", Level::warning, "REVOKE", "REVOKE will modify database permissions",
                 "Permission changes may affect database security and access control.", none, {}},
        Expected{"CREATE OR REPLACE VIEW v AS SELECT 1", Level::warning, "CREATE OR REPLACE",
                 "This may overwrite an existing database object",
                 "If the object already exists, it will be replaced with the new definition.", none, {}},
        Expected{"INSERT INTO t VALUES (1)", Level::safe, "INSERT", none, none, none, {}},
        Expected{"CREATE TABLE t (a int)", Level::safe, "SELECT", none, none, none, {}},
        Expected{"SELECT * FROM t", Level::safe, "SELECT", none, none, none, {}}));

// Where only the level and operation matter: how the text is read before and by the rules.
struct Grade {
    // The whole text handed to analyze_query, which may be empty, start with comments or hold
    // several statements.
    std::string sql;
    Level level;
    // For a text of several statements this names the one that decided the grade. "SELECT" is also
    // the default, so it is the expected value when nothing is left to grade.
    std::string operation;
};

// A separate overload is needed because Grade is unrelated to Expected; it keeps failure output
// readable in the same way.
void PrintTo(const Grade& g, std::ostream* os) { *os << '"' << g.sql << '"'; }

// Shared by three suites below, each of which adds its own rows to the same test body.
class ReadingTest : public testing::TestWithParam<Grade> {};

// Messages, details and suggestions are left unchecked here, so a row passes whenever the right
// rule was chosen, whatever its wording.
TEST_P(ReadingTest, GradesAsExpected) {
    QueryAnalysis a = analyze_query(GetParam().sql);
    EXPECT_EQ(a.risk_level, GetParam().level);
    EXPECT_EQ(a.operation_type, GetParam().operation);
}

INSTANTIATE_TEST_SUITE_P(
    CommentsAndWhiteSpace, ReadingTest,
    testing::Values(Grade{"", Level::safe, "SELECT"}, Grade{" \t\r\n ", Level::safe, "SELECT"},
                    Grade{"\u3000\u00a0\u2028", Level::safe, "SELECT"},
                    Grade{"-- only a comment", Level::safe, "SELECT"},
                    Grade{"/* never closed DROP DATABASE d", Level::safe, "SELECT"},
                    Grade{"-- note\nDROP DATABASE d", Level::blocked, "DROP DATABASE"},
                    Grade{"/* x */ drop database d", Level::blocked, "DROP DATABASE"},
                    Grade{"-- a\n  /* b */\n-- c\n\tTRUNCATE t", Level::dangerous, "TRUNCATE"},
                    // "/*/" opens a comment without closing it, as the server reads it.
                    Grade{"/*/ SELECT 1 */ DROP DATABASE x", Level::blocked, "DROP DATABASE"},
                    Grade{"/*/ DROP TABLE t", Level::safe, "SELECT"},
                    // Unicode white space before and between comments is skipped too.
                    Grade{"\u2003\u0085-- note\n\u3000DROP DATABASE d", Level::blocked, "DROP DATABASE"}));

INSTANTIATE_TEST_SUITE_P(
    PatternSemantics, ReadingTest,
    testing::Values(
        // Statement patterns end without a word boundary (except UPDATE, GRANT and REVOKE).
        Grade{"DROP TABLESPACE ts", Level::dangerous, "DROP TABLE"},
        Grade{"TRUNCATEx", Level::dangerous, "TRUNCATE"},
        // A word no rule knows is no read: it asks first, as an unrecognised statement.
        Grade{"UPDATEx SET a = 1", Level::warning, "Unrecognised statement"},
        Grade{"GRANTED", Level::warning, "Unrecognised statement"},
        // Tokens, not spacing: WHERE( is a WHERE.
        Grade{"DELETE FROM t WHERE(id = 1)", Level::warning, "DELETE"},
        Grade{"UPDATE t SET a = 1 WHERE", Level::dangerous, "UPDATE"},
        // Case is ignored; \s is Unicode white space; \b and \d are Unicode-aware.
        Grade{"dRoP\u00a0DaTaBaSe d", Level::blocked, "DROP DATABASE"},
        Grade{"DROP SCHEMA s CASCADE\u00e9", Level::dangerous, "DROP SCHEMA"},
        Grade{"DROP SCHEMA s \u00e9CASCADE", Level::dangerous, "DROP SCHEMA"},
        Grade{"DROP SCHEMA s CASCADE;", Level::blocked, "DROP SCHEMA CASCADE"},
        // Line breaks are white space like any other: the DROP COLUMN on a later line counts.
        Grade{"ALTER TABLE t\nADD x int,\nDROP COLUMN y", Level::dangerous, "ALTER TABLE DROP COLUMN"},
        Grade{"ALTER TABLE t\rADD x int,\rDROP COLUMN y", Level::dangerous, "ALTER TABLE DROP COLUMN"},
        // `^` is the start of the text, not of a line.
        Grade{"SELECT 1\nDROP DATABASE x", Level::safe, "SELECT"}));

// A DELETE with a WHERE is a warning with or without a LIMIT, so the level cannot tell these cases
// apart. The message is compared instead, since it changes when the limit is recognised.
TEST(QueryValidatorTest, OnlyANumberTheEngineReadsCountsForLimit) {
    // A non-ASCII digit is a word character to both engines, so it is no row count.
    EXPECT_EQ(analyze_query("DELETE FROM t WHERE a = 1 LIMIT \u0663").message, "DELETE operation detected");
    // An ASCII digit after LIMIT is the one form of the three that switches to the limited
    // message.
    EXPECT_EQ(analyze_query("DELETE FROM t WHERE a = 1 LIMIT 3").message, "DELETE operation with LIMIT");
    // The keyword alone is not enough: a name in place of the count leaves the DELETE treated as
    // unlimited.
    EXPECT_EQ(analyze_query("DELETE FROM t WHERE a = 1 LIMIT x").message, "DELETE operation detected");
}

// The gate grades every statement of a text, split as the page splits it.
INSTANTIATE_TEST_SUITE_P(
    EveryStatementOfAText, ReadingTest,
    testing::Values(
        Grade{"SELECT 1; DROP DATABASE x", Level::blocked, "DROP DATABASE"},
        Grade{"SELECT 1;\n-- cleanup\nTRUNCATE t;", Level::dangerous, "TRUNCATE"},
        // A WHERE in a later statement does not soften a DELETE without one.
        Grade{"DELETE FROM t; SELECT * FROM u WHERE a = 1", Level::dangerous, "DELETE"},
        // The earliest statement wins on equal levels; blocked ends the scan.
        Grade{"DROP TABLE a; TRUNCATE b", Level::dangerous, "DROP TABLE"},
        Grade{"DELETE FROM t; DROP SCHEMA s CASCADE; DROP DATABASE d", Level::blocked, "DROP SCHEMA CASCADE"},
        // A single harmless statement keeps its own analysis.
        Grade{"INSERT INTO t VALUES (1);", Level::safe, "INSERT"},
        Grade{"INSERT INTO t VALUES (1); SELECT 1", Level::safe, "INSERT"},
        // Separators inside quotes, dollar quotes and comments do not split.
        Grade{"SELECT 'x; DROP DATABASE d'", Level::safe, "SELECT"},
        Grade{"SELECT \"a;DROP DATABASE d\"", Level::safe, "SELECT"},
        // With no engine known, SQLite's reading (no dollar quotes) counts too: the graver wins.
        Grade{"SELECT $$; DROP DATABASE d$$", Level::blocked, "DROP DATABASE"},
        Grade{"SELECT 1 -- ; DROP DATABASE d", Level::safe, "SELECT"},
        Grade{"SELECT /* ; */ 1; DROP TABLE t", Level::dangerous, "DROP TABLE"},
        Grade{"SELECT $$a;b$$; UPDATE t SET a = 1", Level::dangerous, "UPDATE"}));

// The message is built from the kind in lower case, including kinds of several words, followed by
// the name. IF EXISTS, a trailing CASCADE and the table after ON stay out of it: "DROP POLICY p ON
// t" names p, not t. A name must be taken from its position after the kind, because searching for
// "s" in "DROP SERVER s CASCADE" could stop inside SERVER.
TEST(QueryValidatorTest, ADropNamesTheObjectItDrops) {
    // An object's name that is also a letter of the kind's word is the object's name all the same.
    const std::pair<std::string, std::string> cases[] = {
        {"DROP SERVER s CASCADE", "This will permanently delete the server s"},
        {"DROP ROLE r", "This will permanently delete the role r"},
        {"DROP EXTENSION IF EXISTS e", "This will permanently delete the extension e"},
        {"DROP COLLATION c", "This will permanently delete the collation c"},
        {"DROP DOMAIN dom CASCADE", "This will permanently delete the domain dom"},
        {"DROP MATERIALIZED VIEW view", "This will permanently delete the materialized view view"},
        {"DROP FOREIGN DATA WRAPPER data", "This will permanently delete the foreign data wrapper data"},
        {"DROP POLICY p ON t", "This will permanently delete the policy p"},
    };
    // All cases run in one test, so the streamed text tells which one failed. With value_or a
    // missing message is reported as an ordinary mismatch against an empty string, and the loop
    // goes on.
    for (const auto& [text, message] : cases) EXPECT_EQ(analyze_query(text).message.value_or(""), message) << text;
}

// Patterns that allow repeated white space can make a backtracking engine retry from many
// positions, until it is slow or gives up. Gaps of 20,000 blanks must yield the same grade as
// single spaces.
TEST(QueryValidatorTest, LongRunsOfWhiteSpaceChangeNothing) {
    const std::string gap(20'000, ' ');
    // The gap lies between the keywords and a one-letter name, so the rule has to match across the
    // whole run.
    EXPECT_EQ(analyze_query("ALTER TABLE" + gap + "n").operation_type, "ALTER TABLE");
    // The last gap separates DROP from COLUMN, which must still be read as a pair. If that pair
    // were missed, the general ALTER TABLE rule would apply and the level would fall from
    // dangerous to warning.
    QueryAnalysis a = analyze_query("ALTER TABLE t" + gap + "ADD x int," + gap + "DROP" + gap + "COLUMN y");
    EXPECT_EQ(a.risk_level, Level::dangerous);
    EXPECT_EQ(a.operation_type, "ALTER TABLE DROP COLUMN");
}

// The bytes 0xff and 0xfe never occur in valid UTF-8. They are not skipped like white space, so
// the DROP TABLE behind them is not at the start of the statement and its rule does not apply. The
// blank after \xfe is needed in the literal, because a D directly behind it would be taken as
// another hex digit of the escape.
TEST(QueryValidatorTest, InvalidUtf8IsGradedNotRejected) {
    // Bytes that open no known statement make an unknown kind, which needs confirmation.
    EXPECT_EQ(analyze_query("\xff\xfe DROP TABLE t").risk_level, Level::warning);
    // A bad byte after the keywords does no harm, since the rule is already satisfied by the start
    // of the statement.
    EXPECT_EQ(analyze_query("DROP TABLE \xff").operation_type, "DROP TABLE");
    // Here 0xc3 announces a two-byte character whose second byte is missing. The statement must
    // still be read as a DELETE with a WHERE and no LIMIT.
    EXPECT_EQ(analyze_query("DELETE FROM t WHERE a = '\xc3'").message, "DELETE operation detected");
}

// The named builders fix the level and the confirmation flag together, so callers do not set the
// flag separately. The with_ methods then add the optional texts and can be chained.
TEST(QueryAnalysisTest, BuildersSetLevelConfirmationAndTexts) {
    QueryAnalysis safe = QueryAnalysis::safe();
    // A default-constructed analysis is the safe one, so code that starts from an empty result
    // starts at the lowest grade.
    EXPECT_EQ(safe, QueryAnalysis{});
    EXPECT_EQ(safe.operation_type, "SELECT");
    EXPECT_FALSE(safe.message.has_value());

    EXPECT_TRUE(QueryAnalysis::warning("A", "m").requires_confirmation);
    EXPECT_TRUE(QueryAnalysis::dangerous("A", "m").requires_confirmation);
    QueryAnalysis blocked = QueryAnalysis::blocked("A", "m");
    EXPECT_EQ(blocked.risk_level, Level::blocked);
    // The builder follows the same rule as expect_analysis: blocked leaves nothing to confirm.
    EXPECT_FALSE(blocked.requires_confirmation);
    EXPECT_EQ(blocked.operation_type, "A");
    EXPECT_EQ(blocked.message, "m");

    // Calls each with_ method twice to show the difference between them: details and estimated
    // rows are replaced by the later call, suggestions are appended.
    QueryAnalysis built = QueryAnalysis::warning("A", "m")
                              .with_details("d1")
                              .with_details("d2")
                              .with_estimated_rows("e1")
                              .with_estimated_rows("e2")
                              .with_suggestion("s1")
                              .with_suggestion("s2");
    EXPECT_EQ(built.details, "d2");
    EXPECT_EQ(built.estimated_affected_rows, "e2");
    // The extra parentheses are required because the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the comma between "s1" and "s2".
    EXPECT_EQ(built.suggestions, (Texts{"s1", "s2"}));
}

// Comparing the dumped string pins key names, key order and the absence of spaces, none of which a
// comparison of parsed values would catch.
TEST(QueryAnalysisTest, SerialisesCompactlyInFieldOrder) {
    EXPECT_EQ(entities::dump_json(Json(analyze_query("TRUNCATE t"))),
              R"({"riskLevel":"dangerous","operationType":"TRUNCATE","message":"TRUNCATE will instantly delete ALL rows from the table","details":"Unlike DELETE, TRUNCATE cannot be rolled back and bypasses triggers.","requiresConfirmation":true,"estimatedAffectedRows":"ALL rows","suggestions":["Use DELETE with WHERE clause for selective deletion"]})");
    // Absent texts are written as null and an empty list as [], so every key is present even for
    // the plainest result and a reader need not test for missing ones.
    EXPECT_EQ(entities::dump_json(Json(QueryAnalysis::safe())),
              R"({"riskLevel":"safe","operationType":"SELECT","message":null,"details":null,"requiresConfirmation":false,"estimatedAffectedRows":null,"suggestions":[]})");
    // A level converts to a lower-case word rather than a number, so reordering the enumerators
    // does not change the output.
    EXPECT_EQ(Json(Level::blocked), Json("blocked"));
    EXPECT_EQ(Json(Level::warning), Json("warning"));
}

// A list of texts and the single grade expected for all of them. Each entry may itself contain
// several statements.
struct Combined {
    Texts queries;
    Level level;
    // The operation of the entry that set the level, or the default "SELECT" if no entry rose
    // above safe.
    std::string operation;
};

// Separate from ReadingTest because its parameter is a list and it calls analyze_queries instead
// of analyze_query.
class AnalyzeQueriesTest : public testing::TestWithParam<Combined> {};

// Checks the level and the operation together, which shows not just how grave the list is but
// which entry won.
TEST_P(AnalyzeQueriesTest, CombinesTheGrades) {
    QueryAnalysis a = analyze_queries(GetParam().queries);
    EXPECT_EQ(a.risk_level, GetParam().level);
    EXPECT_EQ(a.operation_type, GetParam().operation);
}

// An entry replaces the result so far only if it is strictly graver. The UPDATE sets warning and
// the DELETE after it raises that to dangerous, so DELETE is reported; DROP TABLE followed by
// TRUNCATE is a tie, so the first stays. An empty list gives the safe default. In the last row the
// grave statement sits behind a semicolon inside one text, so each entry needs the full statement
// split.
INSTANTIATE_TEST_SUITE_P(
    Lists, AnalyzeQueriesTest,
    testing::Values(Combined{{}, Level::safe, "SELECT"},
                    Combined{{"UPDATE t SET a = 1 WHERE b = 2", "DELETE FROM t"}, Level::dangerous, "DELETE"},
                    Combined{{"DROP TABLE a", "TRUNCATE b"}, Level::dangerous, "DROP TABLE"},
                    Combined{{"SELECT 1", "DROP DATABASE d", "DROP SCHEMA s CASCADE"}, Level::blocked,
                             "DROP DATABASE"},
                    // The combination starts from safe(): an INSERT is not graver than it.
                    Combined{{"INSERT INTO t VALUES (1)"}, Level::safe, "SELECT"},
                    Combined{{"SELECT 1; DROP DATABASE x"}, Level::blocked, "DROP DATABASE"}));

}  // namespace
}  // namespace zentrova::domain::services
