// One assistant answer from start to end: grade the request, pick the provider, build the
// agent with the system prompt and the tools, run the loop with the stream hook, and close
// the answer with the final chunk.
#pragma once

#include "domain/entities/ai.hpp"
#include "infrastructure/ai/providers/provider_client.hpp"
#include "infrastructure/ai/tools/tool_registry.hpp"
#include "base/runtime.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}

namespace zentrova::infrastructure::ai {

inline constexpr std::string_view kOrchestratorTarget = "zentrova_lib::infrastructure::ai::orchestrator";
inline constexpr const char* kNoConnectionMessage = "No database connection available. Please connect first.";
inline constexpr const char* kPlanningInstruction =
    "[PLANNING MODE] This is a complex request. Before using any tools, output a numbered plan (3-7 steps). Start each "
    "step with a verb. After the plan, say \"Executing plan...\" and proceed.";

// What a run takes from its surroundings; tests replace the parts that would wait or reach
// out (the stall limit, the tools).
struct AgentRunSettings {
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(180)};
    tools::ToolSetFactory tool_factory = tools::build_tool_set;
};

// Returns an error text when the run could not start (its provider's client cannot be made);
// the caller reports it.
std::optional<std::string> run_agent(const domain::entities::AiChatRequest& request, const std::string& system_prompt,
                                     std::shared_ptr<domain::repositories::DatabaseRepository> repository,
                                     base::Sender<domain::entities::AiStreamChunk> chunks,
                                     base::CancellationToken token,
                                     std::shared_ptr<tools::PendingApprovalMap> pending_approvals,
                                     const AgentRunSettings& settings = {});

// The message the model receives: for a Complex request the planning instruction follows.
std::string agent_prompt(const std::string& message, bool complex);
// max(configured, floor); the floor without a configured temperature.
double effective_temperature(std::optional<double> configured, double floor);

}  // namespace zentrova::infrastructure::ai
