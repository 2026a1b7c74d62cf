// How PostgreSQL and SQLite read a text when no connection to either is at hand: where each
// ends its statements, the tokens it grades, and whether its own rules call a statement a
// write. Used to grade a text for an engine that is named but not connected.
#pragma once

#include "domain/services/statement_reader.hpp"

namespace zentrova::infrastructure::database {

// PostgreSQL's statement ends, write rule and token readings (both settings of
// standard_conforming_strings); a reading that also parses derives from it.
class PostgresLexicalReading : public domain::services::StatementReader {
public:
    std::vector<std::string> split_statements(std::string_view text) const override;
    bool engine_reports_write(std::string_view statement) const override;
    std::vector<std::vector<domain::services::SqlToken>> grading_readings(std::string_view statement) const override;
};

const domain::services::StatementReader& postgres_lexical_reading();
const domain::services::StatementReader& sqlite_lexical_reading();

}  // namespace zentrova::infrastructure::database
