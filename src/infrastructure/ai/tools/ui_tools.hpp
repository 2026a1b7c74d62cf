// The thirteen tools that act on the user interface: eleven describe an action in a
// frontend_action block that the assistant panel performs once; two only point the model to
// context it already has. None of them waits for the page.
#pragma once

#include "infrastructure/ai/tools/agent_tool.hpp"

namespace zentrova::infrastructure::ai::tools {

// By tool name (write_to_editor, execute_editor_query, open_table_tab, filter_table,
// navigate_table_page, navigate_to_tab, replace_editor_selection, close_tab, show_diagram,
// save_snippet, copy_to_clipboard, get_editor_content, search_query_history).
std::shared_ptr<AgentTool> make_ui_tool(const std::string& name, AgentToolContext context);

}  // namespace zentrova::infrastructure::ai::tools
