// The five tools that run statements on the chat's connection without being able to change
// stored data: read query, explain, dry run, chart and CSV export. Every statement goes
// through the driver's read-only path, so a guard that lets a writing statement through (a
// function that deletes, a sequence, text the classifier cannot parse) still writes nothing.
#pragma once

#include "infrastructure/ai/tools/agent_tool.hpp"

#include <cstdint>

namespace zentrova::infrastructure::ai::tools {

inline constexpr std::uint64_t kMaxReadRows = 100000;
inline constexpr std::size_t kMaxCsvBytes = 32u * 1024u * 1024u;
inline constexpr const char* kResultTooLarge = "Result too large: more than 100000 rows or 32 MiB. Narrow the query.";

std::shared_ptr<AgentTool> make_execute_read_query_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_explain_query_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_dry_run_mutation_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_show_chart_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_export_csv_tool(AgentToolContext context);

}  // namespace zentrova::infrastructure::ai::tools
