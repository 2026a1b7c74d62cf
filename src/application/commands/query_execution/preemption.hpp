// Pre-empting a connection: whatever the previous editor query of a connection still runs
// is stopped before the next one starts there.
#pragma once

#include "application/commands/query_execution/query_state.hpp"

#include <string>

namespace zentrova::application::commands::query_execution {

// Cancels and removes the connection's token; takes its process id and, when there was
// one, asks the driver to cancel it (at most the cancel limit; the answer is ignored) and
// pauses. A connection with nothing registered returns at once.
void preempt_connection(const QueryState& state, const std::string& connection_id);

}  // namespace zentrova::application::commands::query_execution
