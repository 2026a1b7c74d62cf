// What the query commands share: the pool, the two per-connection maps and the timings.
#pragma once

#include "application/commands/query_execution/query_timing.hpp"
#include "application/state/shared_state.hpp"
#include "infrastructure/database/connection_pool.hpp"

#include <memory>
#include <string_view>

namespace zentrova::application::commands::query_execution {

inline constexpr std::string_view kQueryCommandsTarget = "zentrova_lib::application::commands::query_commands";
// What a run stopped before it started fails with: the text PostgreSQL gives a cancelled
// statement, which the page reads as cancelled.
inline constexpr const char* kStoppedBeforeStartText = "canceling statement due to user request";

struct QueryState {
    std::shared_ptr<infrastructure::database::ConnectionPool> pool;
    std::shared_ptr<state::ActiveQueries> active_queries;
    std::shared_ptr<state::CancelTokens> cancel_tokens;
    QueryTiming timing;
};

}  // namespace zentrova::application::commands::query_execution
