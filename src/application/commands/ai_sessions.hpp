// The process-wide count of running assistant sessions (at most five), for diagnostics and
// tests.
#pragma once

#include <cstdint>

namespace zentrova::application::commands {

std::uint64_t active_ai_streams();

}  // namespace zentrova::application::commands
