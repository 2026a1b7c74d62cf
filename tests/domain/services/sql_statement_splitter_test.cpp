/*
 * Runs split_sql_statements over a table of SQL texts and compares each result with the exact list
 * of statements expected. Each row becomes its own parameterized test, so one wrong split does not
 * hide the others. Together the rows fix three rules: a semicolon splits only outside quotes,
 * dollar-quoted bodies and comments, blank pieces vanish, and an unclosed quote or comment runs to
 * the end of the text.
 */
#include "domain/services/sql_statement_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrova::domain::services {
namespace {

using Statements = std::vector<std::string>;

struct Split {
    std::string text;
    Statements statements;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its SQL
// text.
void PrintTo(const Split& s, std::ostream* os) { *os << '"' << s.text << '"'; }

class SplitterTest : public testing::TestWithParam<Split> {};

TEST_P(SplitterTest, SplitsAtSeparatorsOutsideQuotesAndComments) {
    EXPECT_EQ(split_sql_statements(GetParam().text), GetParam().statements);
}

// Separators are dropped and pieces trimmed: "SELECT 1;;  ;SELECT 2;" falls into five pieces,
// three of them blank, which leaves two statements. A piece holding just a comment still counts.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitterTest,
    testing::Values(
        Split{"", {}}, Split{" ;\n; ", {}}, Split{"SELECT 1;;  ;SELECT 2;", {"SELECT 1", "SELECT 2"}},
        Split{"SELECT ';'; SELECT 2", {"SELECT ';'", "SELECT 2"}},
        Split{"SELECT \"a;b\" FROM t; SELECT 2", {"SELECT \"a;b\" FROM t", "SELECT 2"}},
        Split{"SELECT 'it''s; fine'", {"SELECT 'it''s; fine'"}},
        // Backslashes mean nothing: the string ends at the second quote.
        Split{"SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
        Split{"SELECT 'never closed; SELECT 2", {"SELECT 'never closed; SELECT 2"}},
        Split{"SELECT $$a;b$$; SELECT 2", {"SELECT $$a;b$$", "SELECT 2"}},
        Split{"SELECT $tag$ x; $tag$", {"SELECT $tag$ x; $tag$"}},
        Split{"SELECT $a$ $b$; $a$; SELECT 2", {"SELECT $a$ $b$; $a$", "SELECT 2"}},
        Split{"DO $body$ BEGIN PERFORM 1; END $body$;", {"DO $body$ BEGIN PERFORM 1; END $body$"}},
        // A "$" that opens no tag is an ordinary character.
        Split{"SELECT $1; SELECT a$b; SELECT 3", {"SELECT $1", "SELECT a$b", "SELECT 3"}},
        Split{"SELECT $x; SELECT 2", {"SELECT $x", "SELECT 2"}},
        Split{"SELECT 1; -- done", {"SELECT 1", "-- done"}},
        Split{"SELECT 1 -- no; split\n; SELECT 2", {"SELECT 1 -- no; split", "SELECT 2"}},
        Split{"SELECT /* a; b */ 1; SELECT 2", {"SELECT /* a; b */ 1", "SELECT 2"}},
        // The closing "*/" is searched after the opening, so "/*/" does not close.
        Split{"/*/ ; */ SELECT 1; SELECT 2", {"/*/ ; */ SELECT 1", "SELECT 2"}},
        Split{"SELECT 1 /* never closed; SELECT 2", {"SELECT 1 /* never closed; SELECT 2"}},
        Split{"\u3000SELECT 1\u00a0;\u2029SELECT 2\u3000", {"SELECT 1", "SELECT 2"}}));

}  // namespace
}  // namespace zentrova::domain::services
