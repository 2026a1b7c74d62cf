// The process-wide count of running assistant sessions (at most five), for diagnostics and
// tests, and the stop of the sessions working on a connection that is being closed.
#pragma once

#include <cstdint>
#include <string>

namespace zentrova::application::commands {

std::uint64_t active_ai_streams();

// Stops every assistant session started for the connection, as its Stop would: a closed
// connection's session is kept open by a run that holds it, and a write approved afterwards
// would still run there.
void stop_ai_sessions_of(const std::string& connection_id);

}  // namespace zentrova::application::commands
