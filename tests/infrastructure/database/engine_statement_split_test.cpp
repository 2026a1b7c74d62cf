// The shared table of statement texts (tests/fixtures/statements, read by the page's tests
// too): each engine's splitter finds exactly the listed statements, and the gate graded
// through that engine gives the listed level.
#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/query_validator.hpp"
#include "domain/services/sql_statement_splitter.hpp"
#include "domain/services/statement_reader.hpp"
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "infrastructure/database/sqlite_statement_splitter.hpp"

#include "infrastructure/database/pg_parser.hpp"
#include "support/fixture_cases.hpp"
#include "support/postgres_lexical_reading.hpp"

#include <gtest/gtest.h>


using namespace zentrova;
using domain::entities::Json;
using domain::services::QueryRiskLevel;

namespace {

Json shared_cases() { return test_support::fixture_cases("statements/engine_split_cases.json"); }


}  // namespace

TEST(EngineStatementSplit, EveryEngineFindsTheStatementsOfTheSharedTable) {
    auto sqlite = infrastructure::database::SqliteRepository::create("sqlite://:memory:");
    test_support::PostgresLexicalReading postgres;
    Json cases = shared_cases();
    ASSERT_GT(cases.size(), 10u);
    for (const auto& item : cases) {
        const std::string name = item["name"];
        const std::string text = item["text"];
        const bool is_sqlite = item["engine"] == "sqlite";
        const domain::services::StatementReader& engine =
            is_sqlite ? static_cast<const domain::services::StatementReader&>(*sqlite) : postgres;
        auto statements = is_sqlite ? infrastructure::database::split_sqlite_statements(text)
                                    : infrastructure::database::split_postgres_statements(text);
        EXPECT_EQ(Json(statements), item["statements"]) << name;
        EXPECT_EQ(engine.split_statements(text), statements) << name;
        if (!is_sqlite) {
            // The server's own parser, where it reads the text, ends the statements there too.
            auto parse = infrastructure::database::parse_postgres(text, true);
            std::vector<std::string> parsed;
            for (const auto& statement : parse.statements) parsed.push_back(statement.text);
            // A piece that is only a comment is no statement to the parser.
            std::vector<std::string> expected;
            for (const auto& statement : item["statements"]) {
                const std::string piece = statement;
                for (const auto& token : domain::services::lex_sql(piece))
                    if (token.kind != domain::services::SqlToken::Kind::Comment) {
                        expected.push_back(piece);
                        break;
                    }
            }
            if (!parse.error) {
                EXPECT_EQ(parsed, expected) << name;
            }
        }
        auto analysis = domain::services::analyze_query(text, engine);
        EXPECT_EQ(domain::services::risk_level_name(analysis.risk_level), item["risk"].get<std::string>()) << name;
    }
}

TEST(EngineStatementSplit, SqliteCutsNothingTheLibraryKeepsTogether) {
    using infrastructure::database::split_sqlite_statements;
    // An unfinished statement is kept whole, as the library prepares it.
    EXPECT_EQ(split_sqlite_statements("SELECT 'a;"), std::vector<std::string>{"SELECT 'a;"});
    EXPECT_EQ(split_sqlite_statements("CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1;"),
              std::vector<std::string>{"CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1;"});
    EXPECT_TRUE(split_sqlite_statements(" ;; \n").empty());
    // The same text by the shared rules hides the DROP inside a "dollar quote".
    EXPECT_EQ(domain::services::split_sql_statements("SELECT $a$; DROP TABLE t; SELECT $a$").size(), 1u);
    // Without a connection the shared rules still hold SQLite's reading among theirs, so a
    // parameter's suffix hides no second statement from them either.
    EXPECT_EQ(domain::services::analyze_query("SELECT $x(');DELETE FROM t;--'").risk_level, QueryRiskLevel::dangerous);
    EXPECT_EQ(domain::services::analyze_query("SELECT @x(');DROP TABLE t;--'").operation_type, "DROP TABLE");
}

TEST(EngineStatementSplit, TheEnginesOwnCheckOverrulesARead) {
    auto sqlite = infrastructure::database::SqliteRepository::create("sqlite://:memory:");
    sqlite->execute_query("CREATE TABLE t (a INTEGER)");
    test_support::PostgresLexicalReading postgres;
    struct Case {
        const domain::services::StatementReader* engine;
        std::string text;
        QueryRiskLevel level;
        std::string operation = "WRITE";
    };
    const std::vector<Case> cases = {
        // An INSERT behind a WITH clause is read to its end: it adds rows, as the plain INSERT does.
        {sqlite.get(), "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", QueryRiskLevel::safe},
        {sqlite.get(), "WITH x AS (SELECT 1) SELECT * FROM x", QueryRiskLevel::safe},
        {sqlite.get(), "SELECT * FROM missing_table", QueryRiskLevel::safe},  // no answer, no writing word
        // The table comes from the first statement, so the second cannot be prepared ahead.
        {sqlite.get(), "CREATE TABLE u (a); WITH c(v) AS (SELECT 1) INSERT INTO u SELECT v FROM c",
         QueryRiskLevel::safe},
        {sqlite.get(), "SELECT 'insert', [update], \"delete\" FROM missing_table -- replace", QueryRiskLevel::safe},
        // replace( is the string function; a parameter's suffix hides no keyword.
        {sqlite.get(), "SELECT replace(name, ' ', '') FROM missing_table", QueryRiskLevel::safe},
        {sqlite.get(), "SELECT $v(a';'delete) FROM missing_table", QueryRiskLevel::safe},
        // The rules themselves grade a writing common table expression as its statement.
        {&postgres, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", QueryRiskLevel::dangerous, "DELETE"},
        {&postgres, "SELECT * INTO copy FROM t", QueryRiskLevel::warning},
        {&postgres, "EXPLAIN ANALYZE WITH d AS (UPDATE t SET a = 1 RETURNING 1) SELECT 1", QueryRiskLevel::dangerous,
         "UPDATE"},
        {&postgres, "SELECT * FROM t FOR UPDATE", QueryRiskLevel::safe},
        {&postgres, "SELECT 'INSERT INTO t', \"delete\" FROM t", QueryRiskLevel::safe},
        {&postgres, "EXPLAIN DELETE FROM t", QueryRiskLevel::safe},
        {&postgres, "SHOW search_path", QueryRiskLevel::safe},
    };
    for (const auto& c : cases) {
        auto analysis = domain::services::analyze_query(c.text, *c.engine);
        EXPECT_EQ(analysis.risk_level, c.level) << c.text;
        if (c.level != QueryRiskLevel::safe) {
            EXPECT_EQ(analysis.operation_type, c.operation) << c.text;
            EXPECT_TRUE(analysis.requires_confirmation) << c.text;
        }
    }
}
