#include "infrastructure/ai/tools/engine_reading.hpp"

#include "domain/repositories/database_repository.hpp"
#include "domain/services/read_only_policy.hpp"

#include <algorithm>

namespace zentrova::infrastructure::ai::tools {

namespace {

bool speaks_sql(const AgentToolContext& context) {
    return context.repository && context.repository->capabilities().has_sql;
}

}  // namespace

// The parser reads every text by one set of rules; the connection's engine may end statements
// elsewhere (SQLite has no E'...' strings, so a backslash there escapes nothing), and it is the
// engine that runs the text.
bool engine_reads_several(const AgentToolContext& context, const std::string& query) {
    if (!speaks_sql(context)) return false;
    const auto& engine = *context.repository;
    std::size_t statements = 0;
    for (const auto& statement : engine.split_statements(query)) {
        auto readings = engine.grading_readings(statement);
        if (readings.empty() || std::any_of(readings.front().begin(), readings.front().end(), [](const auto& token) {
                return token.kind != domain::services::SqlToken::Kind::Comment;
            }))
            ++statements;
    }
    return statements > 1;
}

bool gate_lets_read(const AgentToolContext& context, const std::string& statement) {
    if (!speaks_sql(context)) return true;
    return domain::services::only_reads(statement, *context.repository);
}

}  // namespace zentrova::infrastructure::ai::tools
