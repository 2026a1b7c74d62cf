// The gate's grading through the connection's own driver.
#include "application/commands/query_execution/engine_gate.hpp"

#include "application/commands/mod.hpp"

#include "infrastructure/database/mongodb/mongo_risk_rules.hpp"
#include "infrastructure/database/redis/redis_risk_rules.hpp"

#include "domain/repositories/database_repository.hpp"
#include "domain/services/statement_reader.hpp"

namespace zentrova::application::commands::query_execution {

domain::services::QueryAnalysis analyze_for_engine(infrastructure::database::ConnectionPool& pool,
                                                   std::string_view connection_id, std::string_view sql) {
    // The handle get_repo returns is a temporary that lives until the full expression ends, so the
    // driver stays alive throughout the grading.
    return analyze_for_engine(*get_repo(pool, connection_id), sql);
}

domain::services::QueryAnalysis analyze_for_engine(const domain::repositories::DatabaseRepository& driver,
                                                   std::string_view text) {
    const auto language = driver.capabilities().editor_language;
    // Redis and MongoDB texts are picked out first, because any language not named here falls
    // through to the SQL grading below.
    if (language == "redis") return infrastructure::database::redis::analyze_redis_script(text);
    if (language == "javascript") return infrastructure::database::mongodb::analyze_mongo_text(text);
    // The driver goes in as the statement reader, so its own reading of the text shapes the grade.
    return domain::services::analyze_query(text, driver);
}

CommandError gate_refusal(std::string message, const domain::services::QueryAnalysis& analysis) {
    // The analysis travels as JSON beside the message, so the two stay separate for the caller.
    return CommandError(std::move(message), Json(analysis));
}

}  // namespace zentrova::application::commands::query_execution
