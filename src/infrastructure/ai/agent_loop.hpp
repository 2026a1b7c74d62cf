// The streaming, tool-calling loop over one provider client. A turn is one streamed model
// call; the tool calls it made run one at a time, in the order the model made them, and
// join the history with their results before the next turn. Every piece and every call
// passes through the hook first and then goes out as an item to the single consumer, which
// may stop the run at any item (then no further model or tool call is made).
#pragma once

#include "infrastructure/ai/providers/provider_client.hpp"
#include "infrastructure/ai/stream_hook.hpp"
#include "infrastructure/ai/tools/agent_tool.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::infrastructure::ai {

struct AgentItem {
    enum class Kind { Text, ToolCall, ToolResult, Final, Error } kind = Kind::Text;
    std::string text;  // the piece, the tool name, the result, the final answer or the error
};

// False: the consumer is done; the loop ends at once.
using ItemConsumer = std::function<bool(const AgentItem&)>;

struct AgentSetup {
    std::shared_ptr<providers::ProviderClient> client;
    std::string model;
    std::string preamble;
    double temperature = 0.0;
    tools::ToolSet tools;
    tools::WithheldTools withheld;  // not offered; a call of one is refused with its reason
};

struct PromptRun {
    std::string prompt;
    std::vector<providers::ChatTurnMessage> history;
    std::uint32_t turn_limit = 4;
};

// Runs to the end: a Final item, an Error item ("PromptError: …" or "CompletionError: …"),
// or the consumer's stop.
void run_agent_loop(const AgentSetup& agent, const PromptRun& run, AgentStreamHook& hook, const ItemConsumer& consumer);

}  // namespace zentrova::infrastructure::ai
