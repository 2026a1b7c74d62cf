// Grading a text by the rules of the engine that will run it: the connected driver splits it
// and may overrule a "read" (statement_reader.hpp); a Redis text is commands, graded by the
// Redis rules as the driver's tokenizer reads it; a MongoDB text is one shell statement or
// command document, graded by the MongoDB rules. A connection that is not connected is not
// graded at all: without its driver nothing says which rules its text is written for, so
// it fails with "Not connected to database", as the run itself would.
#pragma once

#include "application/commands/mod.hpp"
#include "domain/services/query_validator.hpp"
#include "infrastructure/database/connection_pool.hpp"

#include <string_view>

namespace zentrova::application::commands::query_execution {

// Throws CommandError "Not connected to database" (logged as get_repo does) when the pool has
// no live driver for the connection.
domain::services::QueryAnalysis analyze_for_engine(infrastructure::database::ConnectionPool& pool,
                                                   std::string_view connection_id, std::string_view sql);
domain::services::QueryAnalysis analyze_for_engine(const domain::repositories::DatabaseRepository& driver,
                                                   std::string_view text);

// The gate's refusal of a text: the message the run fails with, carrying the analysis that
// made the gate refuse, so whoever asked can show its reason.
CommandError gate_refusal(std::string message, const domain::services::QueryAnalysis& analysis);

}  // namespace zentrova::application::commands::query_execution
