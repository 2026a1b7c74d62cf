/*
 * Turns the text of one page message into either a call ready to run or a refusal carrying the
 * best id available. The checks go from the whole text inward (depth, JSON, object, id, command,
 * arguments), and the first that fails decides the reason.
 */
#include "platform/call_envelope.hpp"

#include "base/nesting_depth.hpp"
#include "platform/call_json.hpp"

namespace zentrova::platform {

using base::Json;

std::variant<CallEnvelope, MalformedEnvelope> parse_call_envelope(std::string_view text) {
    // Nothing is parsed yet here, so the id comes from a scan of the raw text.
    if (call_nested_too_deeply(text)) return MalformedEnvelope{find_call_id(text), std::string(base::kNestedTooDeeply)};
    Json envelope = parse_call_json(text);
    if (envelope.is_discarded()) return MalformedEnvelope{find_call_id(text), "the message is not JSON"};
    if (!envelope.is_object()) return MalformedEnvelope{nullptr, "the message is not a JSON object"};
    Json id = envelope.contains("id") ? envelope["id"] : Json();
    // Without an id no answer could be matched to the call, so it must not run either.
    if (id.is_null()) return MalformedEnvelope{nullptr, "call has no id"};
    auto cmd = envelope.find("cmd");
    if (cmd == envelope.end() || !cmd->is_string()) return MalformedEnvelope{id, "call has no command name"};
    Json args = Json::object();
    // Moving the arguments out leaves the "cmd" member untouched, so the iterator to it is still
    // good below.
    if (auto found = envelope.find("args"); found != envelope.end() && !found->is_null()) {
        if (!found->is_object()) return MalformedEnvelope{id, "call arguments must be a JSON object"};
        args = std::move(*found);
    }
    return CallEnvelope{std::move(id), cmd->get<std::string>(), std::move(args)};
}

}  // namespace zentrova::platform
