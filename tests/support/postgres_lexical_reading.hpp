// The PostgreSQL driver's reading of a text without a server: its answers are lexical, so the
// shared case tables can be checked against it offline.
#pragma once

#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/statement_reader.hpp"
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"

namespace zentrova::test_support {

class PostgresLexicalReading : public domain::services::StatementReader {
public:
    std::vector<std::string> split_statements(std::string_view text) const override {
        return infrastructure::database::split_postgres_statements(text);
    }
    bool engine_reports_write(std::string_view statement) const override {
        return infrastructure::database::statement_can_write(statement);
    }
    std::vector<std::vector<domain::services::SqlToken>> grading_readings(std::string_view statement) const override {
        return {domain::services::lex_sql(statement), domain::services::lex_sql(statement, false)};
    }
};

}  // namespace zentrova::test_support
