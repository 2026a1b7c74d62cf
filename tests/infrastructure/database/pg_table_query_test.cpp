// The checks and the statement of a table page, without a server.
#include "infrastructure/database/pg_table_query.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentrova::infrastructure::database {
namespace {

// Strings shrink to '' and quoted names to "", so later pattern checks cannot trip over their
// contents. A quoted name directly before a parenthesis is the exception: it is written out bare,
// because it names a call the patterns must see. In "pg_catalog"."pg_sleep" (1) only the second
// name is called, which gives "".pg_sleep (1). String ends must be found as PostgreSQL finds them:
// in E'\'' the backslash escapes the middle quote, so the OR that follows is code and stays
// visible. The dollars in a$b and $1 open no dollar quote.
TEST(PgTableQuery, StrippingBlanksStringsAndQuotedNamesButSeesThroughQuotedCalls) {
    struct Case {
        const char* text;
        const char* stripped;
    } cases[] = {
        {"name = 'a;b'", "name = ''"},
        {"name = 'it''s -- fine'", "name = ''"},
        {"\"pg_sleep\"(1) = 1", "pg_sleep(1) = 1"},
        {"\"we\"\"ird\" = 1", "\"\" = 1"},
        {"\"select\" = 1 AND \"a;b\" IS NULL", "\"\" = 1 AND \"\" IS NULL"},
        {"\"pg_catalog\".\"pg_sleep\" (1) = 1", "\"\".pg_sleep (1) = 1"},
        {"x = E'\\'' OR pg_sleep(5)=1", "x = '' OR pg_sleep(5)=1"},
        {"x = $$'$$ OR pg_sleep(5)=1 OR x = '$$'", "x = '' OR pg_sleep(5)=1 OR x = ''"},
        {"x = $tag$ a $$ b $tag$ AND y", "x = '' AND y"},
        {"U&\"\\0070g_sleep\"(1)", "pg_sleep(1)"},
        {"U&\"!0070g_sleep\" UESCAPE '!'", "\"\" UESCAPE ''"},
        {"U&\"!0070g_sleep\" UESCAPE '!'(1)", "pg_sleep UESCAPE ''(1)"},
        {"x = 'never closed", "x = ''"},
        {"a$b = $1", "a$b = $1"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_quoted_literals(c.text), c.stripped) << c.text;
}

// Keywords match as whole words in either case, so update_time passes while Update is refused. The
// two lists differ: lo_export and GRANT are refused in a filter but not in a sort.
TEST(PgTableQuery, FilterAndSortPatterns) {
    struct Case {
        const char* text;
        bool filter_refused;
        bool sort_refused;
    } cases[] = {
        {"update_time > now()", false, false},
        {"Update = 1", true, true},
        {"note = 'delete; --'", false, false},
        {"a = 1 union select 2", true, true},
        {"a = 1; drop table t", true, true},
        {"a = 1 /* x */", true, true},
        {"pg_sleep(1) = 1", true, true},
        {"\"pg_sleep\"(1) = 1", true, true},
        {"x = E'\\'' OR pg_sleep(5)=1 OR x = ''", true, true},
        {"lo_export(1, '/tmp/x') = 1", true, false},
        {"GRANT", true, false},
        {"order by 1", false, false},
        // A quoted name is only a name, whatever its letters, unless something is called by it.
        {"\"select\" = 'x' AND \"update\" IS NULL", false, false},
        {"ORDER BY \"delete\" DESC, \"union\" ASC, \"a;b--/*\" ASC", false, false},
        {"\"pg_catalog\".\"pg_sleep\"(1) = 1", true, true},
        {"\"select\"(1) = 1", true, true},
    };
    for (const auto& c : cases) {
        // Zero means that no pattern matched. The test compares only with zero, so it does not pin
        // down which pattern caught a text.
        EXPECT_EQ(matching_filter_pattern(c.text) != 0, c.filter_refused) << c.text;
        EXPECT_EQ(matching_sort_pattern(c.text) != 0, c.sort_refused) << c.text;
    }
}

TEST(PgTableQuery, RejectionsUseTheirTextsAndTheFilterIsTriedFirst) {
    try {
        // Both clauses are bad here, so the message received shows which one was checked first.
        check_table_query_clauses(std::string("a = 1 UNION SELECT 1"), std::string("ORDER BY pg_sleep(1)"));
        // Reached only if nothing was thrown; without it a check that accepted the clauses would
        // pass the test unnoticed.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kInvalidFilterMessage);
    }
    try {
        // With no filter given, the sort clause is still checked and reports its own message.
        check_table_query_clauses(std::nullopt, std::string("ORDER BY pg_sleep(1)"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kInvalidSortMessage);
    }
    // An empty filter is accepted, as is a sort by column position.
    EXPECT_NO_THROW(check_table_query_clauses(std::string(""), std::string("ORDER BY 1")));
}

// A cast column gets its own name back as an alias, so results keep the table's column names.
// Without a sort clause the page is ordered by its first column.
TEST(PgTableQuery, StatementTextCastsNonNativeColumns) {
    std::vector<TableColumnType> columns = {
        {"id", "int4", "int4"}, {"mood", "mood", "user-defined"}, {"span", "interval", "interval"},
        {"tags", "_int4", "_int4"}};
    EXPECT_EQ(build_table_query("t", "public", std::nullopt, std::nullopt, 50, 0, columns),
              "SELECT \"id\", \"mood\"::text AS \"mood\", \"span\"::text AS \"span\", \"tags\"::text AS \"tags\" "
              "FROM \"public\".\"t\" ORDER BY 1 LIMIT 50 OFFSET 0");
    // An empty column list selects *, and a quote within a name is doubled, so we"ird becomes
    // "we""ird".
    EXPECT_EQ(build_table_query("we\"ird", "s", std::string("id > 2"), std::string("ORDER BY id DESC"), 10, -1, {}),
              "SELECT * FROM \"s\".\"we\"\"ird\" WHERE id > 2 ORDER BY id DESC LIMIT 10 OFFSET -1");
    EXPECT_EQ(build_table_query("t", "s", std::string("   "), std::nullopt, 1, 0, {}),
              "SELECT * FROM \"s\".\"t\" WHERE     ORDER BY 1 LIMIT 1 OFFSET 0");
}

// Type names compare without regard to case, so INT4 needs no cast.
TEST(PgTableQuery, TextCastRule) {
    EXPECT_FALSE(type_needs_text_cast("INT4", "int4"));
    EXPECT_FALSE(type_needs_text_cast("timestamptz", "timestamptz"));
    EXPECT_TRUE(type_needs_text_cast("interval", "interval"));
    EXPECT_TRUE(type_needs_text_cast("mood", "user-defined"));
    EXPECT_TRUE(type_needs_text_cast("hstore", "hstore"));
}

}  // namespace
}  // namespace zentrova::infrastructure::database
