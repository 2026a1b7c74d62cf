// A script's statements graded each as a text of its own from the one parse of the script:
// each must grade exactly as the statement's text parsed on its own does, whatever the
// statements before it made (functions, prepared statements, defaults, schemas).
#include "domain/services/query_validator.hpp"
#include "infrastructure/database/pg_statement_grading.hpp"

#include "support/fixture_cases.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace zentrova;
using infrastructure::database::parse_postgres_script;
using infrastructure::database::parse_postgres_statements;

namespace {

void expect_alone_as_parsed_alone(const std::string& script) {
    const auto parse = parse_postgres_script(script, true, std::nullopt, "postgres");
    if (!parse.whole.parsed) return;
    if (script.find('\\') != std::string::npos || script.find('\0') != std::string::npos) {
        // Read the other way too, a statement alone is read by the setting it is given.
        EXPECT_TRUE(parse.alone.empty()) << script;
        return;
    }
    // One for each distinct text of the script, keyed by it.
    std::map<std::string, const domain::services::EngineParse*> alone;
    for (const auto& each : parse.alone) {
        ASSERT_EQ(each.statements.size(), 1u) << script;
        EXPECT_TRUE(alone.emplace(each.statements[0].text, &each).second) << each.statements[0].text;
    }
    std::set<std::string> texts;
    for (const auto& statement : parse.whole.statements) texts.insert(statement.text);
    ASSERT_EQ(alone.size(), texts.size()) << script;
    for (const std::string& text : texts) {
        ASSERT_TRUE(alone.contains(text)) << text;
        const domain::services::EngineParse& mine_alone = *alone.at(text);
        const auto own = parse_postgres_statements(text, true, std::nullopt, "postgres");
        ASSERT_EQ(mine_alone.parsed, own.parsed) << text;
        ASSERT_EQ(mine_alone.statements.size(), own.statements.size()) << text;
        for (std::size_t j = 0; j < own.statements.size(); ++j) {
            const auto& mine = mine_alone.statements[j];
            EXPECT_EQ(mine.text, own.statements[j].text);
            EXPECT_EQ(mine.read_whole, own.statements[j].read_whole) << text;
            EXPECT_EQ(domain::entities::Json(mine.grade), domain::entities::Json(own.statements[j].grade))
                << text << "\n  in\n" << script;
        }
    }
}

TEST(PgScriptParse, EachStatementAloneGradesAsItsTextParsedAlone) {
    const std::vector<std::string> scripts = {
        "CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DELETE FROM t'; SELECT f()",
        "PREPARE p AS DELETE FROM t; EXECUTE p; EXECUTE q",
        "CREATE FUNCTION g() RETURNS int LANGUAGE sql AS 'SELECT pg_terminate_backend(1)';\n"
        "CREATE TABLE t (id int DEFAULT g()); INSERT INTO t VALUES (DEFAULT)",
        "CREATE SCHEMA postgres; CREATE TABLE postgres.t (id int); SELECT 1",
        "DO $$BEGIN CREATE FUNCTION h() RETURNS void LANGUAGE sql AS 'DROP TABLE x'; END$$; SELECT h()",
        "CREATE OR REPLACE FUNCTION k(a varchar(10)) RETURNS int LANGUAGE plpgsql AS $$BEGIN DELETE FROM t;"
        " RETURN 1; END$$; CREATE OR REPLACE FUNCTION k(a varchar(10)) RETURNS int LANGUAGE sql AS 'SELECT 1';"
        " SELECT k('x')",
    };
    for (const auto& script : scripts) expect_alone_as_parsed_alone(script);
    // The case tables' statements, three at a time, so each follows what others made.
    std::vector<std::string> texts;
    for (const auto& item : test_support::fixture_cases("safety/sql_risk_cases.json"))
        if (item["engine"] != "sqlite") texts.push_back(item["text"]);
    ASSERT_GT(texts.size(), 100u);
    for (std::size_t i = 0; i + 2 < texts.size(); ++i)
        expect_alone_as_parsed_alone(texts[i] + ";\n" + texts[i + 1] + ";\n" + texts[i + 2]);
}

// A script that repeats its statements, as a generated one or a dump does, holds each text's
// own grade once, however often it comes, in a long text read in pieces on several threads too.
TEST(PgScriptParse, ARepeatedStatementIsGradedAloneOnce) {
    const std::string block =
        "SELECT 1; DELETE FROM t WHERE id = 1; CREATE TEMPORARY TABLE tt (id int); SELECT 1;\n";
    const auto short_script = parse_postgres_script(block + block, true, std::nullopt, "postgres");
    EXPECT_EQ(short_script.whole.statements.size(), 8u);
    EXPECT_EQ(short_script.alone.size(), 3u);
    expect_alone_as_parsed_alone(block + block);
    std::string script;
    for (int i = 0; script.size() < 200 * 1024; ++i)
        script += block + "CREATE TABLE made_" + std::to_string(i) + " (id int);\n";
    const auto long_script = parse_postgres_script(script, true, std::nullopt, "postgres");
    ASSERT_TRUE(long_script.whole.parsed);
    EXPECT_EQ(long_script.alone.size(), 3 + long_script.whole.statements.size() / 5);
    expect_alone_as_parsed_alone(script);
}

TEST(PgScriptParse, ATextWithABackslashOrThatCannotBeReadIsNotCutFromOneParse) {
    EXPECT_TRUE(parse_postgres_script("SELECT 'a\\'; DELETE FROM t", true, std::nullopt).alone.empty());
    EXPECT_TRUE(parse_postgres_script("SELEC 1; DELETE FROM t", true, std::nullopt).alone.empty());
    EXPECT_EQ(parse_postgres_script("SELECT 1; DELETE FROM t", true, std::nullopt).alone.size(), 2u);
}

}  // namespace
