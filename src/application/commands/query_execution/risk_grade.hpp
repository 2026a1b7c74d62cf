// The risk grade of a text for the connection it will run on: Redis command text by the
// Redis rules, everything else by the SQL rules.
#pragma once

#include "domain/services/query_validator.hpp"

#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {
class ConnectionPool;
}

namespace zentrova::application::commands::query_execution {

domain::services::QueryAnalysis grade_query(infrastructure::database::ConnectionPool& pool,
                                            std::string_view connection_id, std::string_view text);

// True when the connection is live and its driver speaks Redis command text.
bool is_redis_connection(infrastructure::database::ConnectionPool& pool, std::string_view connection_id);

}  // namespace zentrova::application::commands::query_execution
