/*
 * Makes statement text loggable by chaining three maskers, each fed the previous one's output.
 */
#include "application/commands/query_execution/statement_log_text.hpp"

#include "infrastructure/ai/tools/log_text.hpp"
#include "infrastructure/database/mongodb/mongo_log_text.hpp"
#include "infrastructure/database/redis/redis_log_text.hpp"

namespace zentrova::application::commands::query_execution {

// Mask before truncating, as execute_query's checks do: a cut text could split a literal.
std::string statement_for_log(std::string_view text) {
    namespace database = infrastructure::database;
    // The innermost call runs first: SQL literals, then Redis, then MongoDB.
    return database::mongodb::with_passwords_masked(
        database::redis::with_passwords_masked(infrastructure::ai::tools::with_literals_masked(text)));
}

}  // namespace zentrova::application::commands::query_execution
