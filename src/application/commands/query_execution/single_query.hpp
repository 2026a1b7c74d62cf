// One editor statement run to its end, and Stop.
#pragma once

#include "application/commands/query_execution/query_state.hpp"
#include "domain/entities/query_result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zentrova::application::commands::query_execution {

struct QueryRequest {
    std::string connection_id;
    std::string query;
    bool confirmed = false;
    std::optional<std::string> database;
    // A run the assistant started: it goes through the driver's read-only path, so nothing it
    // calls can change data whatever its text says.
    bool read_only = false;
    // When the call came (CommandContext::arrival); 0 when unknown. A Stop that came after it
    // stops the run even if it starts only later, having waited for a worker.
    std::uint64_t sent = 0;
    // False for a run of a view beside the editor (a table's row count, a key browser): it
    // neither ends the editor's run on the connection nor takes its place for Stop. Like a
    // script or a table page, it then runs to its own end: Stop and newer runs pass it by.
    bool preempts = true;
};

// The most rows a read-only run returns; a larger result fails.
inline constexpr std::uint64_t kReadOnlyRunMaxRows = 100'000;

// Pre-empts the connection, grades the whole text, runs it on a task of its own and
// registers its process id for Stop while it runs (a run that does not pre-empt only grades
// and runs it). The entry is this run's: it is removed when the run ends, however it ends,
// unless a later run or Stop took it first.
domain::entities::QueryResult execute_query(const QueryState& state, const QueryRequest& request);

// Stops what runs on the connection: cancels its streamed query's token and asks the
// driver to cancel its process id. False when nothing was registered, when the driver did
// not deliver the request, or when the request outlived the cancel limit. `arrival` is the
// Stop call's (CommandContext::arrival): runs sent before it that have not started yet are
// stopped as they start.
bool cancel_query(const QueryState& state, const std::string& connection_id, std::uint64_t arrival = 0);

}  // namespace zentrova::application::commands::query_execution
