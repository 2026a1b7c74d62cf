// Anthropic's Messages API (/v1/messages): tool calls are tool_use content blocks whose
// input streams as input_json_delta pieces; results go back as tool_result blocks of one
// user message. max_tokens is required on every call.
#include "infrastructure/ai/providers/provider_clients.hpp"
#include "infrastructure/ai/providers/streaming_call.hpp"

#include <algorithm>
#include <map>

namespace zentrova::infrastructure::ai::providers {

namespace {

// Holds just the key and the settings; the state of a turn lives in locals of stream_turn, so
// nothing carries over from one turn to the next.
class AnthropicClient : public ProviderClient {
public:
    AnthropicClient(std::string key, ClientSettings settings) : key_(std::move(key)), settings_(settings) {}

    // Runs one turn in three steps: it translates the neutral message list into the API's shape,
    // streams the reply through an event handler that fills result, and then checks that the reply
    // really came to its end. Text goes to on_piece as it arrives, while tool calls are gathered
    // and handed back with the result, for the caller to run.
    TurnResult stream_turn(const TurnRequest& turn, const PieceHandler& on_piece) override {
        Json messages = Json::array();
        for (const auto& m : turn.messages) {
            switch (m.kind) {
                case ChatTurnMessage::Kind::User: messages.push_back({{"role", "user"}, {"content", m.text}}); break;
                case ChatTurnMessage::Kind::Assistant: {
                    Json content = Json::array();
                    // An empty text block is left out, as happens when the model answered with
                    // tool calls alone.
                    if (!m.text.empty()) content.push_back({{"type", "text"}, {"text", m.text}});
                    for (const auto& c : m.tool_calls)
                        content.push_back({{"type", "tool_use"}, {"id", c.call_id.value_or(c.id)}, {"name", c.name},
                                           {"input", arguments_object(c.arguments)}});
                    if (content.empty()) break;  // the API refuses an empty message
                    messages.push_back({{"role", "assistant"}, {"content", std::move(content)}});
                    break;
                }
                case ChatTurnMessage::Kind::ToolResult: {
                    // The id must equal the one sent in the matching tool_use block, so both
                    // places use the same fallback from call_id to id. The array test below tells
                    // a message of result blocks from a plain user message, whose content is a
                    // string that cannot take another block. For an assistant message with two
                    // calls, the first result opens a user message and the second is appended to
                    // it.
                    Json block = {{"type", "tool_result"}, {"tool_use_id", m.call.call_id.value_or(m.call.id)}, {"content", m.text}};
                    // Results of one turn share one user message, as the API wants them.
                    if (!messages.empty() && messages.back()["role"] == "user" && messages.back()["content"].is_array())
                        messages.back()["content"].push_back(std::move(block));
                    else
                        messages.push_back({{"role", "user"}, {"content", Json::array({std::move(block)})}});
                    break;
                }
            }
        }
        Json body = Json::object();
        body["model"] = turn.model;
        body["max_tokens"] = kAnthropicMaxTokens;
        // The system prompt is a field of its own here, not a message in the list.
        if (!turn.system_prompt.empty()) body["system"] = turn.system_prompt;
        body["messages"] = std::move(messages);
        if (!turn.tools.empty()) {
            Json tools = Json::array();
            for (const auto& t : turn.tools)
                tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.parameters}});
            body["tools"] = std::move(tools);
        }
        // The API takes temperatures from 0 to 1, so a setting of 1.5 made for another provider is
        // sent as 1.0 instead of being refused.
        body["temperature"] = std::clamp(turn.temperature, 0.0, 1.0);
        body["stream"] = true;

        http::ProviderRequest request;
        request.url = provider_base_url("anthropic") + "/v1/messages";
        request.headers = {{"x-api-key", key_}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"},
                           {"Accept", "text/event-stream"}};
        // With the replace handler, bytes that are not valid UTF-8, say in a tool's output, become
        // the replacement character; the default handler would throw and lose the whole turn.
        request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        request.secrets = {key_};

        TurnResult result;
        // Maps the stream's block index to a position in result.tool_calls. The two differ because
        // text blocks are numbered as well: with text in block 0 and a tool call in block 1, the
        // map holds 1 -> 0.
        std::map<std::int64_t, std::size_t> call_by_block;
        // Set by message_stop alone. Without it, a connection that drops halfway would look like a
        // short but finished answer.
        bool completed = false;
        std::string stop_reason;
        result.stopped = run_streaming_call(request, settings_.limits, BodyFormat::ServerSentEvents,
                                            [&](const std::string&, const std::string& data) {
            Json e = parse_event_json(data);
            const std::string type = e.value("type", "");
            if (type == "content_block_start") {
                // The two branches differ in value category, so the expression yields a temporary
                // copy, and binding it to a const reference keeps it alive to the end of the
                // scope.
                const Json& block = e.contains("content_block") ? e["content_block"] : Json::object();
                if (block.value("type", "") == "tool_use") {
                    // A block started again is the same call, not a second one: it must not run twice.
                    auto [it, fresh] = call_by_block.try_emplace(e.value("index", std::int64_t{0}), result.tool_calls.size());
                    // The position stored above is the size before this append, which makes it the
                    // index of the new entry. On a repeated start the existing entry is reused and
                    // the arguments gathered so far are kept.
                    if (fresh) result.tool_calls.emplace_back();
                    auto& call = result.tool_calls[it->second];
                    call.call_id = block.value("id", "");
                    call.name = block.value("name", "");
                }
                return true;
            }
            if (type == "content_block_delta") {
                const Json& delta = e.contains("delta") ? e["delta"] : Json::object();
                const std::string kind = delta.value("type", "");
                if (kind == "text_delta") {
                    std::string piece = delta.value("text", "");
                    result.text += piece;
                    // The piece is added to result.text before the callback runs, so the result
                    // holds it even if the callback asks to stop. This is the one return whose
                    // value the caller decides; the others are true.
                    return on_piece(piece);
                }
                if (kind == "input_json_delta") {
                    auto it = call_by_block.find(e.value("index", std::int64_t{0}));
                    // Fragments are not valid JSON on their own, for example {"limit": followed by
                    // 10}, so they are joined as text and not parsed here. Deltas for a block that
                    // was not registered as a tool call are dropped.
                    if (it != call_by_block.end()) result.tool_calls[it->second].arguments += delta.value("partial_json", "");
                }
                return true;
            }
            if (type == "message_delta") {
                const Json& delta = e.contains("delta") ? e["delta"] : Json::object();
                // The type is tested because stop_reason may be null, and reading null as a string
                // would throw.
                if (delta.contains("stop_reason") && delta["stop_reason"].is_string())
                    stop_reason = delta["stop_reason"].get<std::string>();
                return true;
            }
            if (type == "message_stop") {
                completed = true;
                return true;
            }
            // An error can arrive as an event after the response has begun with a success status,
            // so it has to be caught inside the stream.
            if (type == "error") {
                std::string message = error_message_of(e);
                throw CompletionError(message.empty() ? "the provider reported an error" : message);
            }
            return true;  // message_start, content_block_stop, ping
        });
        // A turn stopped on purpose is expected to be incomplete, so it skips both checks and
        // returns what it has gathered.
        if (!result.stopped && !completed) fail_redacted(request, "the provider's stream ended before the response was complete");
        // These reasons mean that the answer broke off although the stream ended properly; a tool
        // call cut at max_tokens could carry half of its JSON. Other reasons, such as "end_turn"
        // and "tool_use", pass through as a normal result.
        if (!result.stopped && (stop_reason == "max_tokens" || stop_reason == "refusal" || stop_reason == "model_context_window_exceeded"))
            fail_cut_short(request, stop_reason);
        return result;
    }

private:
    std::string key_;
    ClientSettings settings_;
};

}  // namespace

std::unique_ptr<ProviderClient> make_anthropic_client(std::string key, const ClientSettings& settings) {
    return std::make_unique<AnthropicClient>(std::move(key), settings);
}

}  // namespace zentrova::infrastructure::ai::providers
