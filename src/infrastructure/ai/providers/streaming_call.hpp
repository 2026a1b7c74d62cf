// What the five clients share: sending a streamed call, reading its body as server-sent
// events or lines of JSON, and turning a refused call into a CompletionError with the
// provider's own message, the key redacted.
#pragma once

#include "infrastructure/ai/http/event_stream_reader.hpp"
#include "infrastructure/ai/providers/provider_client.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai::providers {

enum class BodyFormat { ServerSentEvents, JsonLines };

// Called per event (SSE) or per line (the event's name empty); false stops the transfer.
using EventHandler = std::function<bool(const std::string& event, const std::string& data)>;

// Runs the call; true when the handler stopped it. A non-2xx reply throws
// CompletionError("HTTP {status}: {message}") with the message `error_message` finds in
// the body (the body itself when it finds none), redacted.
bool run_streaming_call(const http::ProviderRequest& request, const http::StreamLimits& limits, BodyFormat format,
                        const EventHandler& on_event);

// The "message" of {"error": {"message": …}} or {"error": "…"}; empty when neither.
std::string error_message_of(const Json& body);

// Parses JSON; a CompletionError naming the provider's text when it is not JSON.
Json parse_event_json(const std::string& data);

[[noreturn]] void fail_redacted(const http::ProviderRequest& request, const std::string& description);

// The provider ended the turn for a reason of its own (its length limit, a refusal, a filter,
// no capacity): what came is not the answer, and a tool call in it may have been cut off.
[[noreturn]] void fail_cut_short(const http::ProviderRequest& request, const std::string& reason);

// Tool arguments as a JSON object: the text parsed, {} for empty text or anything that is
// not an object (the APIs that take objects refuse other values).
Json arguments_object(const std::string& arguments);

}  // namespace zentrova::infrastructure::ai::providers
