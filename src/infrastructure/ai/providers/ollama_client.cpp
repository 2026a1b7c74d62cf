// The local model server's chat (/api/chat): one JSON object per line; tool arguments are
// objects and call ids are optional; an {"error": …} line ends the call.
#include "infrastructure/ai/providers/provider_clients.hpp"
#include "infrastructure/ai/providers/streaming_call.hpp"

#include "base/environment.hpp"

#include <stdexcept>

namespace zentrova::infrastructure::ai::providers {

namespace {

// Talks to the server at the given base address and sends no key, so its requests list no secrets
// to cut from error texts.
class OllamaClient : public ProviderClient {
public:
    OllamaClient(std::string base, ClientSettings settings) : base_(std::move(base)), settings_(settings) {}

    TurnResult stream_turn(const TurnRequest& turn, const PieceHandler& on_piece) override {
        Json messages = Json::array();
        // The system prompt has no field of its own here; it goes in as the first message, ahead
        // of the conversation.
        if (!turn.system_prompt.empty()) messages.push_back({{"role", "system"}, {"content", turn.system_prompt}});
        for (const auto& m : turn.messages) {
            switch (m.kind) {
                case ChatTurnMessage::Kind::User: messages.push_back({{"role", "user"}, {"content", m.text}}); break;
                case ChatTurnMessage::Kind::Assistant: {
                    // The content is sent even when empty, as it is for a turn that consists only
                    // of tool calls.
                    Json message = {{"role", "assistant"}, {"content", m.text}};
                    if (!m.tool_calls.empty()) {
                        Json calls = Json::array();
                        for (const auto& c : m.tool_calls) {
                            // The stored argument text is turned back into an object; text that is
                            // empty or does not parse to an object is sent as {}.
                            Json call = {{"function", {{"name", c.name}, {"arguments", arguments_object(c.arguments)}}}};
                            if (c.call_id) call["id"] = *c.call_id;
                            calls.push_back(std::move(call));
                        }
                        message["tool_calls"] = std::move(calls);
                    }
                    messages.push_back(std::move(message));
                    break;
                }
                case ChatTurnMessage::Kind::ToolResult:
                    // The result is tied to its call by the tool's name and its place in the list;
                    // no id is sent with it.
                    messages.push_back({{"role", "tool"}, {"content", m.text}, {"tool_name", m.call.name}});
                    break;
            }
        }
        Json body = Json::object();
        body["model"] = turn.model;
        body["messages"] = std::move(messages);
        if (!turn.tools.empty()) {
            Json tools = Json::array();
            // The parameter schema is passed on whole, without the reduction that gemini_schema
            // makes.
            for (const auto& t : turn.tools)
                tools.push_back({{"type", "function"},
                                 {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
            body["tools"] = std::move(tools);
        }
        body["stream"] = true;
        body["options"] = {{"temperature", turn.temperature}};

        http::ProviderRequest request;
        request.url = base_ + "/api/chat";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);

        TurnResult result;
        bool finished = false;
        std::string done_reason;
        // The handler runs once per line. Returning false ends the call and sets result.stopped,
        // while an exception thrown in it comes out of run_streaming_call.
        result.stopped = run_streaming_call(request, settings_.limits, BodyFormat::JsonLines,
                                            [&](const std::string&, const std::string& line) {
            Json e = parse_event_json(line);
            if (e.contains("error")) {
                std::string message = error_message_of(e);
                throw CompletionError(message.empty() ? "the local model server reported an error" : message);
            }
            // Kept in a variable because it is needed twice: to hold back the closing line's
            // content and, at the end, to mark the stream as complete.
            const bool done = e.value("done", false);
            if (e.contains("message") && e["message"].is_object()) {
                const Json& message = e["message"];
                bool has_calls = message.contains("tool_calls") && message["tool_calls"].is_array() && !message["tool_calls"].empty();
                if (has_calls) {
                    // Each entry is a whole call, so it is appended at once and nothing has to be
                    // joined across lines. Calls are taken from the closing line too, since done
                    // is not tested here.
                    for (const auto& c : message["tool_calls"]) {
                        // When "function" is absent an empty object stands in, so the lookups
                        // below fall back to an empty name and {} as arguments.
                        const Json& f = c.contains("function") ? c["function"] : Json::object();
                        ToolCallRequest call;
                        call.name = f.value("name", "");
                        Json args = f.contains("arguments") ? f["arguments"] : Json::object();
                        // Arguments given as a string are taken as JSON text already; dumping them
                        // would add quotes and escapes around them. An object such as {"a": 1} is
                        // dumped to {"a":1}.
                        call.arguments = args.is_string() ? args.get<std::string>() : args.dump();
                        if (c.contains("id") && c["id"].is_string()) call.call_id = c["id"].get<std::string>();
                        result.tool_calls.push_back(std::move(call));
                    }
                }
                // The closing line carries an empty content that is no piece of the answer, and
                // a line of reasoning ("thinking") none either.
                const bool thinking = message.contains("thinking") && message["thinking"].is_string() &&
                                      !message["thinking"].get<std::string>().empty();
                // Missing content and an empty string both count as empty.
                const bool empty = !message.contains("content") || (message["content"].is_string() && message["content"].get<std::string>().empty());
                // An empty content is dropped only beside reasoning: {"thinking": "hm", "content":
                // ""} gives no piece, {"thinking": "hm", "content": "Hi"} gives "Hi", and
                // {"content": ""} on an ordinary line is still handed over as an empty piece.
                if (!done && !has_calls && !(thinking && empty) && message.contains("content") && message["content"].is_string()) {
                    std::string piece = message["content"].get<std::string>();
                    result.text += piece;
                    if (!on_piece(piece)) return false;
                }
            }
            // Only a line with done set to true proves that the reply is complete; a connection
            // that merely closes leaves finished false and fails below.
            if (done) {
                finished = true;
                if (e.contains("done_reason") && e["done_reason"].is_string()) done_reason = e["done_reason"].get<std::string>();
            }
            return true;
        });
        if (!result.stopped && !finished) fail_redacted(request, "the provider's stream ended before the response was complete");
        // "length" is the one reason treated as a cut-off answer. Any other reason, or none at
        // all, counts as a normal end.
        if (!result.stopped && done_reason == "length") fail_cut_short(request, done_reason);
        return result;
    }

private:
    std::string base_;
    ClientSettings settings_;
};

// An unset variable and an empty one are treated alike, so a missing key fails when the client is
// made and not at the first request. The message names the variable, not its value.
std::string required_key(const char* variable) {
    auto key = base::get_env(variable);
    if (!key || key->empty()) throw std::runtime_error(std::string(variable) + " is not set");
    return *key;
}

}  // namespace

std::unique_ptr<ProviderClient> make_ollama_client(std::string base_url, const ClientSettings& settings) {
    return std::make_unique<OllamaClient>(std::move(base_url), settings);
}

// The key is looked up only for the chosen provider, so the others need not be configured. The
// last line takes every id not matched above it; the test for a new provider has to come before
// that line.
std::unique_ptr<ProviderClient> make_provider_client(const std::string& provider, const ClientSettings& settings) {
    if (provider == "ollama") return make_ollama_client(ollama_base_url(), settings);
    if (provider == "openai") return make_openai_client(required_key("OPENAI_API_KEY"), settings);
    if (provider == "anthropic") return make_anthropic_client(required_key("ANTHROPIC_API_KEY"), settings);
    if (provider == "deepseek") return make_deepseek_client(required_key("DEEPSEEK_API_KEY"), settings);
    return make_gemini_client(required_key("GEMINI_API_KEY"), settings);
}

}  // namespace zentrova::infrastructure::ai::providers
