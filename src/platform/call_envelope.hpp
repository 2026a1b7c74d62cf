// Reading one call envelope {"id", "cmd", "args"} as a transport receives it.
#pragma once

#include "base/json.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace zentrova::platform {

struct CallEnvelope {
    base::Json id;
    std::string cmd;
    base::Json args;  // always an object
};

struct MalformedEnvelope {
    base::Json id;  // null when the envelope has none (then nobody can be answered)
    std::string reason;
};

// The id may be any JSON value but null: a call without one is refused and, having nobody
// to answer, must not run. Missing or null args read as {}; args of any other non-object kind
// are refused, since commands read their arguments by key.
std::variant<CallEnvelope, MalformedEnvelope> parse_call_envelope(std::string_view text);

}  // namespace zentrova::platform
