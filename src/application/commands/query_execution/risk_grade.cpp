// Picks the rule set that grades a text by the driver of the connection it will run on.
#include "application/commands/query_execution/risk_grade.hpp"

#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/database/redis/redis_risk_rules.hpp"

namespace zentrova::application::commands::query_execution {

bool is_redis_connection(infrastructure::database::ConnectionPool& pool, std::string_view connection_id) {
    auto driver = pool.get(connection_id);
    return driver && driver->capabilities().editor_language == "redis";
}

domain::services::QueryAnalysis grade_query(infrastructure::database::ConnectionPool& pool,
                                            std::string_view connection_id, std::string_view text) {
    if (is_redis_connection(pool, connection_id)) return infrastructure::database::redis::analyze_redis_script(text);
    return domain::services::analyze_query(text);
}

}  // namespace zentrova::application::commands::query_execution
