// The default statement reader: the page's shared splitting rules, no engine check.
#include "domain/services/statement_reader.hpp"

#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/sqlite_sql_lexer.hpp"
#include "domain/services/sql_statement_splitter.hpp"

namespace zentrova::domain::services {

std::vector<std::string> StatementReader::split_statements(std::string_view text) const {
    return split_sql_statements(text);
}

// Returns three token lists of the same statement, since without an engine it is not known whose
// lexical rules apply: two from lex_sql, which differ in its flag, and one by SQLite's rules.
std::vector<std::vector<SqlToken>> StatementReader::grading_readings(std::string_view statement) const {
    // Moved in, not listed: an initializer list would copy every token of every reading.
    std::vector<std::vector<SqlToken>> readings;
    readings.reserve(3);
    readings.push_back(lex_sql(statement));
    readings.push_back(lex_sql(statement, false));
    readings.push_back(lex_sqlite_sql(statement));
    return readings;
}

// False means that nothing was reported, not that the statement is known to write nothing.
bool StatementReader::engine_reports_write(std::string_view) const { return false; }

// No value means that no engine gave a grade, which differs from a grade of safe.
std::optional<QueryAnalysis> StatementReader::engine_grade(std::string_view) const { return std::nullopt; }

EngineParse StatementReader::parse_statements(std::string_view) const { return {}; }

std::optional<bool> StatementReader::engine_says_reads(std::string_view) const { return std::nullopt; }
// Builds on parse_statements and leaves the other two parts empty.
ScriptParse StatementReader::parse_script(std::string_view text) const { return {parse_statements(text), {}, {}}; }

bool StatementReader::script_parse_splits(std::string_view) const { return false; }

// Built on the first call and shared by all callers for the rest of the program.
const StatementReader& shared_statement_rules() {
    static const StatementReader rules;
    return rules;
}

}  // namespace zentrova::domain::services
