// The shared table of graded SQL texts (tests/fixtures/safety, read by the page's tests too):
// every text gets the listed grade from the engine it names, and a text for "any" engine
// from PostgreSQL's reading, SQLite's and the shared rules alike. Disguised forms (comments
// between keywords, odd white space, quoted names, literals hiding separators) stand next to
// their plain forms with the same grade.
#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/query_validator.hpp"
#include "domain/services/statement_reader.hpp"
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"
#include "infrastructure/database/sqlite_repository.hpp"

#include "support/fixture_cases.hpp"
#include "support/postgres_lexical_reading.hpp"

#include <gtest/gtest.h>


using namespace zentrova;
using domain::entities::Json;

namespace {

Json risk_cases() { return test_support::fixture_cases("safety/sql_risk_cases.json"); }


}  // namespace

TEST(SqlRiskCases, EveryEngineGradesTheSharedTable) {
    // The table the texts name, so that the library can prepare them.
    auto sqlite = infrastructure::database::SqliteRepository::create("sqlite://:memory:");
    sqlite->execute_query("CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER)");
    sqlite->execute_query("CREATE TABLE u (id INTEGER PRIMARY KEY, x INTEGER)");
    sqlite->execute_query("CREATE TABLE tt (name TEXT)");
    test_support::PostgresLexicalReading postgres;
    test_support::PostgresParserReading parser;
    Json cases = risk_cases();
    ASSERT_GT(cases.size(), 100u);
    for (const auto& item : cases) {
        const std::string text = item["text"];
        const std::string engine = item["engine"];
        std::vector<std::pair<std::string, const domain::services::StatementReader*>> readers;
        // "postgres": a reading only the server's parser makes.
        if (engine == "any" || engine == "postgresql") readers.emplace_back("postgresql", &postgres);
        if (engine != "sqlite") readers.emplace_back("postgresql parser", &parser);
        if (engine == "any" || engine == "sqlite") readers.emplace_back("sqlite", sqlite.get());
        if (engine == "any") readers.emplace_back("shared", &domain::services::shared_statement_rules());
        for (const auto& [name, reader] : readers) {
            auto analysis = domain::services::analyze_query(text, *reader);
            EXPECT_EQ(domain::services::risk_level_name(analysis.risk_level), item["level"].get<std::string>())
                << name << ": " << text;
            if (item.contains("operationType")) {
                EXPECT_EQ(analysis.operation_type, item["operationType"].get<std::string>()) << name << ": " << text;
            }
            EXPECT_EQ(analysis.requires_confirmation,
                      analysis.risk_level == domain::services::QueryRiskLevel::warning ||
                          analysis.risk_level == domain::services::QueryRiskLevel::dangerous)
                << text;
        }
    }
}
