// Envelope texts shared by every transport.
//
// The envelopes are spliced from the dumped parts instead of being built as one JSON tree:
// a reply can carry tens of megabytes of rows, and putting them into a new tree would copy
// every cell once more before the text is even written. The output is exactly what dumping
// the tree {"id", "ok", "value"} would give. dump_json keeps one invalid byte in a cell from
// failing the whole reply.
#include "platform/bridge.hpp"

namespace zentrova::platform {

using base::dump_json;

namespace {

std::string envelope_head(const Json& id, bool ok) {
    std::string head = "{\"id\":";
    head += dump_json(id);
    head += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
    return head;
}

}  // namespace

std::string reply_envelope(const Json& id, const Reply& reply) {
    const std::string value_text = reply.text.empty() ? dump_json(reply.value) : std::string();
    const std::string& value = reply.text.empty() ? value_text : reply.text;
    std::string text = envelope_head(id, reply.ok);
    text.reserve(text.size() + value.size() + 1);
    text += value;
    text += '}';
    return text;
}

std::string reply_envelope(const Json& id, Reply&& reply) {
    if (reply.text.empty()) return reply_envelope(id, static_cast<const Reply&>(reply));
    std::string text = std::move(reply.text);
    // In place when the writer left room for the head; else one copy, as the other form.
    text.insert(0, envelope_head(id, reply.ok));
    text += '}';
    return text;
}

void event_envelope_head(std::string& out, std::string_view event) {
    out += "{\"event\":";
    out += dump_json(Json(std::string(event)));
    out += ",\"payload\":";
}

std::string event_envelope(std::string_view event, const Json& payload) {
    std::string body = dump_json(payload);
    std::string text;
    text.reserve(body.size() + event.size() + 32);
    event_envelope_head(text, event);
    text += body;
    text += kEventEnvelopeTail;
    return text;
}

void EventSink::emit_envelope(std::string_view envelope) {
    Json parsed = Json::parse(envelope.begin(), envelope.end());
    emit(parsed.at("event").get_ref<const std::string&>(), parsed.at("payload"));
}

}  // namespace zentrova::platform
