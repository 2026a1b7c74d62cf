// Google's Gemini API (streamGenerateContent?alt=sse): the model's parts are echoed back as
// they came, thoughtSignature included (the API refuses a follow-up without them); function
// responses are objects; tool schemas are cut to the subset the API accepts.
#include "infrastructure/ai/providers/provider_clients.hpp"
#include "infrastructure/ai/providers/streaming_call.hpp"

namespace zentrova::infrastructure::ai::providers {

// Builds a reduced copy and leaves its argument untouched. It descends into properties, items and
// the first oneOf/anyOf alternative, while other kept keywords are copied as they are. A value
// that is neither array nor object comes back unchanged, which ends the recursion.
Json gemini_schema(const Json& schema) {
    if (schema.is_array()) {
        Json out = Json::array();
        for (const auto& item : schema) out.push_back(gemini_schema(item));
        return out;
    }
    if (!schema.is_object()) return schema;
    Json out = Json::object();
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const std::string& key = it.key();
        if (key == "additionalProperties" || key == "$schema") continue;
        // The first alternative is merged into the enclosing object, and the enclosing object's
        // own keys win in either order: contains() protects those already copied, and the plain
        // assignment below overwrites for those still to come. So {"anyOf": [{"type": "string"},
        // {"type": "null"}], "description": "d"} becomes {"type": "string", "description": "d"}.
        if (key == "oneOf" || key == "anyOf") {
            if (it->is_array() && !it->empty()) {
                Json first = gemini_schema((*it)[0]);
                for (auto f = first.begin(); f != first.end(); ++f)
                    if (!out.contains(f.key())) out[f.key()] = *f;
            }
            continue;
        }
        // The keys in here are parameter names, not keywords, so they are walked separately. A
        // parameter that happens to be called "items" or "$schema" is kept, where the outer loop
        // would treat it as a keyword.
        if (key == "properties" && it->is_object()) {
            Json props = Json::object();
            for (auto p = it->begin(); p != it->end(); ++p) props[p.key()] = gemini_schema(*p);
            out[key] = std::move(props);
        } else if (key == "items") {
            out[key] = gemini_schema(*it);
        } else {
            out[key] = *it;
        }
    }
    // An object without properties reads as "no parameters".
    if (out.value("type", "") == "object" && out.contains("properties") && out["properties"].empty()) out.erase("properties");
    return out;
}

namespace {

// The model id is one path segment of a keyed request: it must not reach another endpoint.
std::string path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned because a negative char would give a negative index into kHex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            // Each other byte becomes a percent sign and two hex digits: '/' is 0x2F, so c >> 4
            // gives 2, c & 15 gives 15, and the output is %2F.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Holds only the key and the settings, both read but not changed by stream_turn; everything
// belonging to one turn lives in locals there.
class GeminiClient : public ProviderClient {
public:
    GeminiClient(std::string key, ClientSettings settings) : key_(std::move(key)), settings_(settings) {}

    TurnResult stream_turn(const TurnRequest& turn, const PieceHandler& on_piece) override {
        Json contents = Json::array();
        for (const auto& m : turn.messages) {
            switch (m.kind) {
                case ChatTurnMessage::Kind::User:
                    contents.push_back({{"role", "user"}, {"parts", Json::array({{{"text", m.text}}})}});
                    break;
                case ChatTurnMessage::Kind::Assistant: {
                    // A reply that came from this client is sent back from its stored parts.
                    // Without stored parts the turn is rebuilt from its text and calls, text
                    // first.
                    Json parts = m.provider_data.contains("parts") ? m.provider_data["parts"] : Json::array();
                    if (parts.empty()) {
                        if (!m.text.empty()) parts.push_back({{"text", m.text}});
                        for (const auto& c : m.tool_calls)
                            parts.push_back({{"functionCall", {{"name", c.name}, {"args", arguments_object(c.arguments)}}}});
                    }
                    // An assistant turn with no stored parts, text or calls adds nothing to the
                    // contents.
                    if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
                    break;
                }
                case ChatTurnMessage::Kind::ToolResult: {
                    Json part = {{"functionResponse", {{"name", m.call.name}, {"response", {{"result", m.text}}}}}};
                    // The id is echoed only when the provider gave one; the loop's own id is not
                    // sent.
                    if (m.call.call_id) part["functionResponse"]["id"] = *m.call.call_id;
                    // Consecutive tool results are gathered in one user entry, so two calls
                    // answered in a row give one entry with two functionResponse parts. Looking at
                    // the first part tells such an entry from a user's text, which must stay
                    // separate.
                    if (!contents.empty() && contents.back()["role"] == "user" && contents.back()["parts"].size() > 0 &&
                        contents.back()["parts"][0].contains("functionResponse"))
                        contents.back()["parts"].push_back(std::move(part));
                    else
                        contents.push_back({{"role", "user"}, {"parts", Json::array({std::move(part)})}});
                    break;
                }
            }
        }
        Json body = Json::object();
        if (!turn.system_prompt.empty()) body["systemInstruction"] = {{"parts", Json::array({{{"text", turn.system_prompt}}})}};
        body["contents"] = std::move(contents);
        if (!turn.tools.empty()) {
            Json declarations = Json::array();
            for (const auto& t : turn.tools)
                declarations.push_back({{"name", t.name}, {"description", t.description}, {"parameters", gemini_schema(t.parameters)}});
            body["tools"] = Json::array({{{"functionDeclarations", std::move(declarations)}}});
        }
        body["generationConfig"] = {{"temperature", turn.temperature}};

        http::ProviderRequest request;
        request.url = provider_base_url("gemini") + "/v1beta/models/" + path_segment(turn.model) + ":streamGenerateContent?alt=sse";
        request.headers = {{"x-goog-api-key", key_}, {"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
        // With the replace handler, invalid UTF-8 in a message or tool result turns into U+FFFD;
        // the default handler would throw here and lose the whole turn.
        request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The failure helpers cut these strings out of error texts, so the key has to be listed
        // here before the call starts.
        request.secrets = {key_};

        TurnResult result;
        Json echoed = Json::array();
        bool finished = false;
        std::string finish_reason;
        result.stopped = run_streaming_call(request, settings_.limits, BodyFormat::ServerSentEvents,
                                            [&](const std::string&, const std::string& data) {
            Json e = parse_event_json(data);
            // An error can arrive as an event inside a stream that has already begun, so it is
            // checked before anything else is read.
            if (e.contains("error")) {
                std::string message = error_message_of(e);
                throw CompletionError(message.empty() ? "the provider reported an error" : message);
            }
            // An event without candidates has nothing for the answer; returning true keeps the
            // stream going.
            if (!e.contains("candidates") || !e["candidates"].is_array() || e["candidates"].empty()) return true;
            const Json& candidate = e["candidates"][0];
            // Read before the parts, because an event may carry a finish reason and no content,
            // and the return below would then skip it.
            if (candidate.contains("finishReason") && candidate["finishReason"].is_string()) {
                finished = true;
                finish_reason = candidate["finishReason"].get<std::string>();
            }
            if (!candidate.contains("content") || !candidate["content"].contains("parts")) return true;
            for (const auto& part : candidate["content"]["parts"]) {
                if (!part.is_object()) continue;
                // Stored before the thought test, so that reasoning parts are also sent back on
                // the next turn although they are left out of the text.
                echoed.push_back(part);
                if (part.value("thought", false)) continue;  // reasoning, never a piece
                if (part.contains("functionCall")) {
                    const Json& fc = part["functionCall"];
                    ToolCallRequest call;
                    call.name = fc.value("name", "");
                    // Arguments are kept as JSON text in ToolCallRequest, so the object is dumped
                    // here and parsed again by arguments_object when a turn is rebuilt. A call
                    // without args gets "{}".
                    call.arguments = (fc.contains("args") ? fc["args"] : Json::object()).dump();
                    if (fc.contains("id") && fc["id"].is_string()) call.call_id = fc["id"].get<std::string>();
                    result.tool_calls.push_back(std::move(call));
                } else if (part.contains("text") && part["text"].is_string()) {
                    std::string piece = part["text"].get<std::string>();
                    // Added before the handler is asked, so the text includes the piece on which
                    // the handler stopped.
                    result.text += piece;
                    if (!on_piece(piece)) return false;
                }
            }
            return true;
        });
        // A turn stopped by the handler has usually not seen a finish reason, so both end checks
        // apply only to streams that ran out by themselves.
        if (!result.stopped && !finished) fail_redacted(request, "the provider's stream ended before the response was complete");
        // STOP is the only natural end (a function call ends with it too); every other reason
        // (MAX_TOKENS, SAFETY, MALFORMED_FUNCTION_CALL, ...) leaves the answer unfinished.
        if (!result.stopped && finish_reason != "STOP" && finish_reason != "FINISH_REASON_UNSPECIFIED")
            fail_cut_short(request, finish_reason);
        // Stored under the same "parts" key that the Assistant case above looks for. A stopped
        // turn keeps the parts received so far.
        result.provider_data = {{"parts", std::move(echoed)}};
        return result;
    }

private:
    std::string key_;
    ClientSettings settings_;
};

}  // namespace

std::unique_ptr<ProviderClient> make_gemini_client(std::string key, const ClientSettings& settings) {
    return std::make_unique<GeminiClient>(std::move(key), settings);
}

}  // namespace zentrova::infrastructure::ai::providers
