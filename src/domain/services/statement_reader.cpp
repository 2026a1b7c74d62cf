// The default statement reader: the page's shared splitting rules, no engine check.
#include "domain/services/statement_reader.hpp"

#include "domain/services/query_validator.hpp"
#include "domain/services/sql_statement_splitter.hpp"

namespace zentrova::domain::services {

std::vector<std::string> StatementReader::split_statements(std::string_view text) const {
    return split_sql_statements(text);
}

std::optional<std::string_view> StatementReader::after_leading_comments(std::string_view statement) const {
    return skip_leading_sql_comments(statement);
}

bool StatementReader::engine_reports_write(std::string_view) const { return false; }

const StatementReader& shared_statement_rules() {
    static const StatementReader rules;
    return rules;
}

}  // namespace zentrova::domain::services
