// The risk grade of Redis command text, by the same rules the page's statement checks use
// for Redis (the SQL rules mean nothing for it: a value may well contain "DROP DATABASE").
// Lines are read with the driver's own tokenizer, so a quoted command name is graded as
// what the server will see.
#pragma once

#include "domain/services/query_validator.hpp"

#include <cstdint>
#include <string_view>

namespace zentrova::infrastructure::database::redis {

// One command line, with the clock of this machine for the rules about expiry times.
domain::services::QueryAnalysis analyze_redis_command(std::string_view line);
// The same at `now_ms` (Unix time in milliseconds).
domain::services::QueryAnalysis analyze_redis_command(std::string_view line, std::int64_t now_ms);

// Every line of a text: a blocked line ends the scan; otherwise the first line of the
// strictly highest level. A text without commands is safe.
domain::services::QueryAnalysis analyze_redis_script(std::string_view text);

}  // namespace zentrova::infrastructure::database::redis
