// OpenAI's Responses API (/v1/responses): function calls and their outputs are input items
// tied by call_id; text arrives as response.output_text.delta events.
#include "infrastructure/ai/providers/provider_clients.hpp"
#include "infrastructure/ai/providers/streaming_call.hpp"

#include <fmt/format.h>

#include <map>

namespace zentrova::infrastructure::ai::providers {

namespace {

// The o-series and gpt-5 refuse a temperature.
bool refuses_temperature(const std::string& model) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "gpt-5-mini"
    // matches, "my-gpt-5" does not.
    if (model.rfind("gpt-5", 0) == 0) return true;
    // The digit separates the series from other names beginning with o: "o3-mini" is true, "omni"
    // is false. The size test comes first so that model[1] exists.
    return model.size() >= 2 && model[0] == 'o' && model[1] >= '0' && model[1] <= '9';
}

// Leaves TurnResult::provider_data at its default, so earlier assistant turns are rebuilt from
// their text and tool calls alone.
class OpenAiClient : public ProviderClient {
public:
    OpenAiClient(std::string key, ClientSettings settings) : key_(std::move(key)), settings_(settings) {}

    TurnResult stream_turn(const TurnRequest& turn, const PieceHandler& on_piece) override {
        Json body = Json::object();
        body["model"] = turn.model;
        // The system prompt travels outside the input list, and is left out when empty.
        if (!turn.system_prompt.empty()) body["instructions"] = turn.system_prompt;
        Json input = Json::array();
        for (const auto& m : turn.messages) {
            switch (m.kind) {
                case ChatTurnMessage::Kind::User: input.push_back({{"role", "user"}, {"content", m.text}}); break;
                case ChatTurnMessage::Kind::Assistant:
                    // One assistant turn can become several input items: the text first, if there
                    // is any, then one item per call.
                    if (!m.text.empty()) input.push_back({{"role", "assistant"}, {"content", m.text}});
                    // Without a provider id the loop's own id is sent. The ToolResult case uses
                    // the same fallback, and the two must stay alike: a call with id "c1" and no
                    // call_id gives "c1" on both sides, which is what pairs them. Arguments stay
                    // JSON text here, with "{}" in place of an empty string.
                    for (const auto& c : m.tool_calls)
                        input.push_back({{"type", "function_call"}, {"call_id", c.call_id.value_or(c.id)},
                                         {"name", c.name}, {"arguments", c.arguments.empty() ? "{}" : c.arguments}});
                    break;
                case ChatTurnMessage::Kind::ToolResult:
                    input.push_back({{"type", "function_call_output"}, {"call_id", m.call.call_id.value_or(m.call.id)},
                                     {"output", m.text}});
                    break;
            }
        }
        body["input"] = std::move(input);
        if (!turn.tools.empty()) {
            Json tools = Json::array();
            for (const auto& t : turn.tools)
                tools.push_back({{"type", "function"}, {"name", t.name}, {"description", t.description}, {"parameters", t.parameters}});
            body["tools"] = std::move(tools);
        }
        // The field is left out altogether for the models that refuse it, so turn.temperature has
        // no effect there.
        if (!refuses_temperature(turn.model)) body["temperature"] = turn.temperature;
        body["stream"] = true;

        http::ProviderRequest request;
        request.url = provider_base_url("openai") + "/v1/responses";
        request.headers = {{"Authorization", "Bearer " + key_}, {"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
        request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        request.secrets = {key_};

        TurnResult result;
        // An index is stored and not a pointer, because tool_calls may move its elements when it
        // grows.
        std::map<std::string, std::size_t> call_by_item;  // output item id → index in tool_calls
        bool completed = false;
        result.stopped = run_streaming_call(request, settings_.limits, BodyFormat::ServerSentEvents,
                                            [&](const std::string&, const std::string& data) {
            Json e = parse_event_json(data);
            const std::string type = e.value("type", "");
            // A refusal streams as refusal deltas in place of output text: it is the answer.
            if (type == "response.output_text.delta" || type == "response.refusal.delta") {
                std::string piece = e.value("delta", "");
                result.text += piece;
                // The handler's answer is passed straight on: false ends the stream.
                return on_piece(piece);
            }
            if (type == "response.output_item.added" || type == "response.output_item.done") {
                const Json& item = e.contains("item") ? e["item"] : Json::object();
                // Other kinds of output item are skipped; answer text is taken from the delta
                // events only.
                if (item.value("type", "") != "function_call") return true;
                std::string item_id = item.value("id", item.value("call_id", ""));
                // The first event for an item claims the next index and adds an empty call; a
                // later one finds that entry and updates the same call. With two calls the indexes
                // are 0 and 1, in order of first appearance. A "done" without an earlier "added"
                // works too, as it creates the entry itself.
                auto [it, fresh] = call_by_item.try_emplace(item_id, result.tool_calls.size());
                if (fresh) result.tool_calls.emplace_back();
                auto& call = result.tool_calls[it->second];
                if (item.contains("call_id") && item["call_id"].is_string()) call.call_id = item["call_id"].get<std::string>();
                if (item.contains("name") && item["name"].is_string()) call.name = item["name"].get<std::string>();
                // The closing event carries the full arguments and replaces what the deltas built
                // up. Appending would double them: deltas giving {"a":1} would end as
                // {"a":1}{"a":1}.
                if (type == "response.output_item.done" && item.contains("arguments") && item["arguments"].is_string())
                    call.arguments = item["arguments"].get<std::string>();
                return true;
            }
            if (type == "response.function_call_arguments.delta") {
                // The delta names its item by id; one for an item not seen yet is ignored.
                auto it = call_by_item.find(e.value("item_id", ""));
                if (it != call_by_item.end()) result.tool_calls[it->second].arguments += e.value("delta", "");
                return true;
            }
            if (type == "response.completed") {
                completed = true;
                return true;
            }
            // Both events end the turn as a failure even if text has already been handed over. The
            // description is taken from the response's error, then from the reason it was
            // incomplete, then from a fixed text.
            if (type == "response.failed" || type == "response.incomplete") {
                std::string message;
                if (e.contains("response")) message = error_message_of(e["response"]);
                if (message.empty() && e.contains("response") && e["response"].contains("incomplete_details"))
                    message = "incomplete: " + e["response"]["incomplete_details"].value("reason", "unknown");
                throw CompletionError(message.empty() ? "the response failed" : message);
            }
            if (type == "error") {
                // The message is looked for at the top level of the event first, then under
                // "error".
                std::string message = e.value("message", "");
                if (message.empty()) message = error_message_of(e);
                throw CompletionError(message.empty() ? "the provider reported an error" : message);
            }
            return true;
        });
        // Only response.completed counts as a proper end, unless the handler itself stopped the
        // turn.
        if (!result.stopped && !completed) fail_redacted(request, "the provider's stream ended before the response was complete");
        return result;
    }

private:
    std::string key_;
    ClientSettings settings_;
};

}  // namespace

std::unique_ptr<ProviderClient> make_openai_client(std::string key, const ClientSettings& settings) {
    return std::make_unique<OpenAiClient>(std::move(key), settings);
}

}  // namespace zentrova::infrastructure::ai::providers
