// The six tools that show the model the database's structure and what the user has open, as
// Markdown. A failing repository call is a result text the model can correct itself from.
#pragma once

#include "infrastructure/ai/tools/agent_tool.hpp"

namespace zentrova::infrastructure::ai::tools {

std::shared_ptr<AgentTool> make_get_table_info_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_list_tables_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_list_schemas_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_get_ddl_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_get_er_data_tool(AgentToolContext context);
std::shared_ptr<AgentTool> make_get_view_state_tool(AgentToolContext context);

}  // namespace zentrova::infrastructure::ai::tools
