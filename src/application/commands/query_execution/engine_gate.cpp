// The gate's grading through the connection's own driver.
#include "application/commands/query_execution/engine_gate.hpp"

#include "domain/repositories/database_repository.hpp"
#include "domain/services/statement_reader.hpp"

namespace zentrova::application::commands::query_execution {

domain::services::QueryAnalysis analyze_for_engine(const infrastructure::database::ConnectionPool& pool,
                                                   std::string_view connection_id, std::string_view sql) {
    // Looked up quietly: the lookup that runs the text logs and reports a missing connection.
    auto driver = pool.get(connection_id);
    if (!driver) return domain::services::analyze_query(sql);
    return domain::services::analyze_query(sql, *driver);
}

}  // namespace zentrova::application::commands::query_execution
