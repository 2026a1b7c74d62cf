// Ids that tell one query run's map entries from another's on the same connection.
#pragma once

#include <cstdint>

namespace zentrova::application::commands::query_execution {

// Unique for the life of the process, never 0, increasing.
std::uint64_t next_run_id();

}  // namespace zentrova::application::commands::query_execution
