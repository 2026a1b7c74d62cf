// DeepSeek's chat completions (/chat/completions): tool calls stream as fragments keyed by
// index; reasoning_content is the model's reasoning, never a piece of the answer, and is not
// sent back.
#include "infrastructure/ai/providers/provider_clients.hpp"
#include "infrastructure/ai/providers/streaming_call.hpp"

#include <map>

namespace zentrova::infrastructure::ai::providers {

namespace {

// Keeps the key and the settings between turns; the message list, the call map and the finish
// state are built afresh in stream_turn.
class DeepSeekClient : public ProviderClient {
public:
    DeepSeekClient(std::string key, ClientSettings settings) : key_(std::move(key)), settings_(settings) {}

    // Builds the whole conversation into one request, then assembles the reply from chunks:
    // content goes to on_piece at once, tool call fragments are merged by index, and the end
    // markers decide whether the result counts as complete.
    TurnResult stream_turn(const TurnRequest& turn, const PieceHandler& on_piece) override {
        Json messages = Json::array();
        // The system prompt travels as the first message of the list, so it must be pushed before
        // the loop.
        if (!turn.system_prompt.empty()) messages.push_back({{"role", "system"}, {"content", turn.system_prompt}});
        for (const auto& m : turn.messages) {
            switch (m.kind) {
                case ChatTurnMessage::Kind::User: messages.push_back({{"role", "user"}, {"content", m.text}}); break;
                case ChatTurnMessage::Kind::Assistant: {
                    Json message = {{"role", "assistant"}, {"content", m.text}};
                    if (!m.tool_calls.empty()) {
                        Json calls = Json::array();
                        // Arguments go back as a JSON text inside a string, not as an object. A
                        // call made without arguments has an empty string, which is not valid
                        // JSON, so "{}" is sent in its place.
                        for (const auto& c : m.tool_calls)
                            calls.push_back({{"id", c.call_id.value_or(c.id)}, {"type", "function"},
                                             {"function", {{"name", c.name}, {"arguments", c.arguments.empty() ? "{}" : c.arguments}}}});
                        message["tool_calls"] = std::move(calls);
                    }
                    messages.push_back(std::move(message));
                    break;
                }
                case ChatTurnMessage::Kind::ToolResult:
                    // Each result is a message of its own, tied to its call by tool_call_id; the
                    // fallback to id mirrors the one used for the assistant's calls, so the two
                    // match.
                    messages.push_back({{"role", "tool"}, {"tool_call_id", m.call.call_id.value_or(m.call.id)}, {"content", m.text}});
                    break;
            }
        }
        Json body = Json::object();
        body["model"] = turn.model;
        body["messages"] = std::move(messages);
        if (!turn.tools.empty()) {
            Json tools = Json::array();
            for (const auto& t : turn.tools)
                tools.push_back({{"type", "function"},
                                 {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
            body["tools"] = std::move(tools);
        }
        body["temperature"] = turn.temperature;
        body["stream"] = true;

        http::ProviderRequest request;
        request.url = provider_base_url("deepseek") + "/chat/completions";
        request.headers = {{"Authorization", "Bearer " + key_}, {"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
        // Invalid UTF-8 in a message is replaced instead of making dump throw.
        request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        request.secrets = {key_};

        TurnResult result;
        // Maps a fragment's index to its position in result.tool_calls, so fragments of several
        // calls may arrive interleaved. If index 1 shows up first it takes position 0, and later
        // fragments with index 1 still find it there.
        std::map<std::int64_t, std::size_t> call_by_index;
        // Set by either end marker, the [DONE] line or a finish_reason, so a stream that delivers
        // just one of them still counts as complete.
        bool finished = false;
        std::string finish_reason;
        result.stopped = run_streaming_call(request, settings_.limits, BodyFormat::ServerSentEvents,
                                            [&](const std::string&, const std::string& data) {
            // This marker is plain text, not JSON, so it has to be recognised before the parse
            // below.
            if (data == "[DONE]") {
                finished = true;
                return true;
            }
            Json e = parse_event_json(data);
            if (e.contains("error")) {
                std::string message = error_message_of(e);
                throw CompletionError(message.empty() ? "the provider reported an error" : message);
            }
            // A chunk without choices, such as one that reports usage, carries no part of the
            // answer and is skipped; this also guards the [0] access below.
            if (!e.contains("choices") || !e["choices"].is_array() || e["choices"].empty()) return true;
            const Json& choice = e["choices"][0];
            // The field is null until the last chunk, hence the string test. It is read before the
            // delta because the returns below would otherwise skip it when a chunk has no delta or
            // also brings content.
            if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
                finished = true;
                finish_reason = choice["finish_reason"].get<std::string>();
            }
            if (!choice.contains("delta")) return true;
            const Json& delta = choice["delta"];
            if (delta.contains("tool_calls") && delta["tool_calls"].is_array()) {
                for (const auto& fragment : delta["tool_calls"]) {
                    auto index = fragment.value("index", std::int64_t{0});
                    auto [it, fresh] = call_by_index.try_emplace(index, result.tool_calls.size());
                    if (fresh) result.tool_calls.emplace_back();
                    auto& call = result.tool_calls[it->second];
                    // The id typically comes with the first fragment alone, so it is assigned when
                    // present and left untouched by the fragments that follow.
                    if (fragment.contains("id") && fragment["id"].is_string()) call.call_id = fragment["id"].get<std::string>();
                    if (fragment.contains("function")) {
                        const Json& f = fragment["function"];
                        // The name comes whole; a fragment that repeats it names the same call.
                        if (f.contains("name") && f["name"].is_string()) call.name = f["name"].get<std::string>();
                        // Arguments are appended, unlike the id and the name, which are
                        // overwritten: {"table": and then "users"} join into one JSON text.
                        if (f.contains("arguments") && f["arguments"].is_string()) call.arguments += f["arguments"].get<std::string>();
                    }
                }
            }
            // Content may be null, for instance while the model is still reasoning or calling
            // tools. This step comes after the tool calls because it returns, and a chunk holding
            // both would otherwise lose its fragments.
            if (delta.contains("content") && delta["content"].is_string()) {
                std::string piece = delta["content"].get<std::string>();
                result.text += piece;
                return on_piece(piece);
            }
            return true;
        });
        // Skipped when the turn was stopped early, since no end marker can be expected then.
        if (!result.stopped && !finished) fail_redacted(request, "the provider's stream ended before the response was complete");
        // The stream ended in order, but the answer is partial or was withheld, so it is not
        // returned as a normal result. "stop" and "tool_calls" pass, and so does an empty reason
        // when [DONE] was the sole marker.
        if (!result.stopped && (finish_reason == "length" || finish_reason == "content_filter" ||
                                finish_reason == "insufficient_system_resource"))
            fail_cut_short(request, finish_reason);
        return result;
    }

private:
    std::string key_;
    ClientSettings settings_;
};

}  // namespace

std::unique_ptr<ProviderClient> make_deepseek_client(std::string key, const ClientSettings& settings) {
    return std::make_unique<DeepSeekClient>(std::move(key), settings);
}

}  // namespace zentrova::infrastructure::ai::providers
