// The two tools that change data or schema, and only after the user approved the statement
// on its confirmation card: the statement waits in the shared approval map for an answer
// from the page, for 90 s at most.
#pragma once

#include "infrastructure/ai/tools/agent_tool.hpp"

namespace zentrova::infrastructure::ai::tools {

std::string execute_with_approval(const AgentToolContext& context, const std::string& query,
                                  const std::string& description);

std::shared_ptr<AgentTool> make_execute_write_query_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_execute_ddl_tool(AgentToolContext context);

}  // namespace zentrova::infrastructure::ai::tools
