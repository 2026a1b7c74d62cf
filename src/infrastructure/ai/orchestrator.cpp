/*
 * Runs one chat request through the agent and reports to the reader over the chunk channel.
 * run_agent derives the turn limit, temperature floor, planning text and tool selection from the
 * request's complexity, makes the provider client, then hands everything to run_agent_loop with a
 * callback that decides whether to go on. Tools, hook and callback share the channel and the
 * cancellation token. A failed client is returned as text without a chunk; other endings are told
 * by chunks.
 */
#include "infrastructure/ai/orchestrator.hpp"

#include "infrastructure/ai/agent_loop.hpp"
#include "infrastructure/ai/complexity.hpp"
#include "infrastructure/ai/provider_map.hpp"
#include "infrastructure/ai/stream_hook.hpp"
#include "infrastructure/ai/tools/agent_block.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::ai {

namespace log = base::log;
using domain::entities::AiChunkType;
using domain::entities::AiConfig;
using domain::entities::AiRole;
using domain::entities::AiStreamChunk;
using providers::ChatTurnMessage;

std::string agent_prompt(const std::string& message, bool complex) {
    if (!complex) return message;
    return message + "\n\n" + kPlanningInstruction;
}

// With a floor of 0.3, a configured 0.2 gives 0.3 and 0.7 stays 0.7. A NaN also gives the floor,
// since its comparison is false.
double effective_temperature(std::optional<double> configured, double floor) {
    if (configured && *configured > floor) return *configured;
    return floor;
}

std::optional<std::string> run_agent(const domain::entities::AiChatRequest& request, const std::string& system_prompt,
                                     std::shared_ptr<domain::repositories::DatabaseRepository> repository,
                                     base::Sender<AiStreamChunk> chunks, base::CancellationToken token,
                                     std::shared_ptr<tools::PendingApprovalMap> pending_approvals,
                                     const AgentRunSettings& settings) {
    const AiConfig config = request.config.value_or(AiConfig::defaults());
    const TaskComplexity complexity = classify_complexity(request.message, request.context);
    const std::uint32_t limit = turn_limit(complexity);
    base::log::info(kOrchestratorTarget, "Task complexity: {} (max {} turns, model: {})", to_string(complexity), limit, config.model);

    // This chunk is marked final, so no Done follows, and none is returned because the reader has
    // already been told.
    if (!repository) {
        (void)chunks.send(AiStreamChunk{kNoConnectionMessage, AiChunkType::Error, true});
        return std::nullopt;
    }

    // The tools and the stream hook must get the same nonce, so it is settled once here.
    const std::string nonce = tools::effective_block_nonce(request.block_nonce);
    tools::AgentToolContext tool_context{request.context, repository, chunks, std::move(pending_approvals), nonce};
    tool_context.cancellation = token;
    AgentStreamHook hook(chunks, token, nonce);

    PromptRun run;
    // Roles other than user and assistant are left out; the system prompt travels as the preamble
    // and the current message as run.prompt.
    for (const auto& m : request.history) {
        if (m.role == AiRole::User) run.history.push_back(ChatTurnMessage{ChatTurnMessage::Kind::User, m.content, {}, {}, {}});
        else if (m.role == AiRole::Assistant)
            run.history.push_back(ChatTurnMessage{ChatTurnMessage::Kind::Assistant, m.content, {}, {}, {}});
    }
    run.prompt = agent_prompt(request.message, complexity == TaskComplexity::Complex);
    run.turn_limit = limit;

    AgentSetup agent;
    agent.model = config.model;
    agent.preamble = system_prompt;
    agent.temperature = effective_temperature(config.temperature, temperature_floor(complexity));
    const ProviderRoute route = provider_for_model(config.model);
    providers::ClientSettings client_settings;
    client_settings.limits.stall = settings.stall_timeout;
    // Stop must end a model that sends no text (silent, or only reasoning) at once too.
    client_settings.limits.stop_requested = [token] { return token.is_cancelled(); };
    try {
        agent.client = providers::make_provider_client(route.provider, client_settings);
    } catch (const std::exception& error) {
        if (route.provider == "ollama") return fmt::format("Failed to create Ollama client: {}", error.what());
        return fmt::format("Failed to create {} client: {}", route.provider, error.what());
    }
    // One selection drives both calls below, so the tools offered and the tools reported as
    // withheld agree.
    const tools::ToolSelection selection{offers_extended_tools(complexity), config.write_tools_enabled};
    agent.tools = settings.tool_factory(tool_context, selection);
    agent.withheld = tools::withheld_tools(selection);
    // Tools hold their own senders; the context's copy is not needed past this point.
    tool_context.chunks.reset();

    // Returning false ends the loop. Cancellation is tested first, so an error that arrives after
    // Stop is not shown.
    run_agent_loop(agent, run, hook, [&](const AgentItem& item) {
        if (token.is_cancelled()) return false;
        if (item.kind == AgentItem::Kind::Error) {
            base::log::warn(kOrchestratorTarget, "Agent stream error: {}", item.text);
            (void)chunks.send(AiStreamChunk{fmt::format("Stream error: {}", item.text), AiChunkType::Error, false});
            return false;
        }
        return item.kind != AgentItem::Kind::Final;
    });
    // Lets go of the tools, and the senders they hold, before closing. Done follows after a normal
    // end, an error and a Stop alike.
    agent.tools.clear();
    (void)chunks.send(AiStreamChunk{"", AiChunkType::Done, true});
    return std::nullopt;
}

}  // namespace zentrova::infrastructure::ai
