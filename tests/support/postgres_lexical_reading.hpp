// The PostgreSQL driver's reading of a text without a server, so the shared case tables can be
// checked against it offline: its lexical answers alone, and with the parser's.
#pragma once

#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/statement_reader.hpp"
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_statement_grading.hpp"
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

// The driver's whole reading without a server: the lexical answers above and the parse by the
// server's own grammar, with standard_conforming_strings on as a new session has it.
class PostgresParserReading : public PostgresLexicalReading {
public:
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        return infrastructure::database::parse_postgres_statements(text, true, std::nullopt);
    }
};

}  // namespace zentrova::test_support
