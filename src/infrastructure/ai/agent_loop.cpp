/*
 * Holds a conversation with a model: it sends the messages, streams the reply, runs the tools the
 * reply asks for and sends again with their results, until a reply asks for none. Messages gather
 * in the request, so the caller's history is left as it was. Errors and consumer stops leave by
 * one private exception, caught at the end of the loop. A failing tool does not end the run: its
 * failure becomes text that the model reads.
 */
#include "infrastructure/ai/agent_loop.hpp"

#include <fmt/format.h>

#include <optional>

namespace zentrova::infrastructure::ai {

using providers::ChatTurnMessage;
using providers::CompletionError;
using providers::ToolCallRequest;

namespace {

// Ends the run with the loop's error, unless the consumer already stopped.
struct RunEnded {};

// What a call gave: the model's text and, when the tool did not do its work, the reason
// the user's step shows.
struct CallOutcome {
    std::string output;
    std::optional<std::string> failure;
};

// Offered tools are searched first, then the withheld ones. ToolFailed brings separate texts for
// the model and the user; any other std::exception gives its message to both, with a prefix for
// the model.
CallOutcome call_tool(const AgentSetup& agent, const ToolCallRequest& call) {
    for (const auto& tool : agent.tools) {
        if (tool->name() != call.name) continue;
        try {
            // An empty argument string is passed on as an empty JSON object, so a tool is not
            // handed empty text to parse.
            return {tool->call(call.arguments.empty() ? "{}" : call.arguments), std::nullopt};
        } catch (const tools::ToolFailed& failed) {
            return {failed.text(), std::string(failed.what())};
        } catch (const std::exception& error) {
            return {fmt::format("ToolCallError: {}", error.what()), std::string(error.what())};
        }
    }
    for (const auto& withheld : agent.withheld)
        if (withheld.name == call.name) return {withheld.text_for_model, withheld.reason};
    return {fmt::format("ToolNotFoundError: {}", call.name), std::string("No tool of that name")};
}

// A tool answers with its text as a JSON string literal; the model is to read the text
// itself, not a quoted encoding of it. Failures ("ToolCallError: …") are plain text already.
std::string text_for_model(const std::string& output) {
    // Only text that opens with a quote can be a JSON string literal; objects and numbers go on as
    // they stand. Text that opens with a quote but does not parse is also returned unchanged.
    if (output.empty() || output.front() != '"') return output;
    try {
        auto value = domain::entities::Json::parse(output);
        if (value.is_string()) return value.get<std::string>();
    } catch (const std::exception&) {
    }
    return output;
}

}  // namespace

void run_agent_loop(const AgentSetup& agent, const PromptRun& run, AgentStreamHook& hook, const ItemConsumer& consumer) {
    auto emit = [&](AgentItem::Kind kind, std::string text) {
        if (!consumer(AgentItem{kind, std::move(text)})) throw RunEnded{};
    };
    // The consumer's answer is ignored, as the run ends either way. This always throws, so nothing
    // after a call of it runs.
    auto fail = [&](std::string text) {
        consumer(AgentItem{AgentItem::Kind::Error, std::move(text)});
        throw RunEnded{};
    };

    providers::TurnRequest request;
    request.model = agent.model;
    request.system_prompt = agent.preamble;
    request.temperature = agent.temperature;
    for (const auto& tool : agent.tools) request.tools.push_back(tool->definition());
    request.messages = run.history;
    request.messages.push_back(ChatTurnMessage{ChatTurnMessage::Kind::User, run.prompt, {}, {}, {}});

    std::uint64_t turns = 0;
    std::uint64_t next_call = 0;
    try {
        while (true) {
            // Tested before the count goes up: with a limit of 4, the values 0 to 5 pass, which
            // allows six model calls, and a seventh is refused. The cast keeps the + 1 from
            // wrapping at the largest 32-bit limit.
            if (turns > static_cast<std::uint64_t>(run.turn_limit) + 1)
                fail(fmt::format("PromptError: MaxTurnError: (reached max turn limit: {})", run.turn_limit));
            ++turns;

            std::string so_far;
            std::optional<std::string> cancelled;
            providers::TurnResult result;
            try {
                result = agent.client->stream_turn(request, [&](const std::string& piece) {
                    so_far += piece;
                    HookAnswer answer = hook.on_text_delta(piece, so_far);
                    if (answer.verdict == HookVerdict::Terminate) {
                        // Only noted here; the error item is sent once stream_turn has returned.
                        cancelled = answer.reason;
                        return false;
                    }
                    if (!consumer(AgentItem{AgentItem::Kind::Text, piece})) throw RunEnded{};
                    return true;
                });
            } catch (const CompletionError& error) {
                fail(fmt::format("CompletionError: {}", error.what()));
            }
            if (cancelled) fail(fmt::format("PromptError: PromptCancelled: {}", *cancelled));
            // Tested after `cancelled`, so that a cancel by the hook still gives its error item,
            // while a stop seen here ends without one.
            if (result.stopped) throw RunEnded{};

            if (result.tool_calls.empty()) {
                consumer(AgentItem{AgentItem::Kind::Final, result.text});
                return;
            }

            ChatTurnMessage assistant{ChatTurnMessage::Kind::Assistant, result.text, {}, {}, result.provider_data};
            std::vector<ChatTurnMessage> results;
            for (auto& call : result.tool_calls) {
                // Numbered through the whole run, not per turn: after a turn with two calls the
                // next begins at call_3. Set before the call is copied, so the assistant message
                // and the result carry the same id.
                call.id = fmt::format("call_{}", ++next_call);
                assistant.tool_calls.push_back(call);
                emit(AgentItem::Kind::ToolCall, call.name);
                HookAnswer answer = hook.on_tool_call(call.name, call.call_id, call.id, call.arguments);
                std::string output;
                if (answer.verdict == HookVerdict::Terminate) fail(fmt::format("PromptError: PromptCancelled: {}", answer.reason));
                if (answer.verdict == HookVerdict::Skip) {
                    // The tool does not run and on_tool_result is not asked; the reason stands in
                    // as the result, so the model still gets an answer to its call.
                    output = answer.reason;
                } else {
                    CallOutcome outcome = call_tool(agent, call);
                    output = std::move(outcome.output);
                    HookAnswer after =
                        hook.on_tool_result(call.name, call.call_id, call.id, call.arguments, output, outcome.failure);
                    if (after.verdict == HookVerdict::Terminate)
                        fail(fmt::format("PromptError: PromptCancelled: {}", after.reason));
                }
                // The model gets the unquoted text, the consumer the output as the tool gave it.
                results.push_back(ChatTurnMessage{ChatTurnMessage::Kind::ToolResult, text_for_model(output), {}, call, {}});
                emit(AgentItem::Kind::ToolResult, output);
            }
            // The message that made the calls must come before their results, which providers
            // match to it.
            request.messages.push_back(std::move(assistant));
            for (auto& r : results) request.messages.push_back(std::move(r));
        }
    } catch (const RunEnded&) {
    }
}

}  // namespace zentrova::infrastructure::ai
