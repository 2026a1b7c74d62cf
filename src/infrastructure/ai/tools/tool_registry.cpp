/*
 * Assembles the tools for one run from two independent switches. Ten are made in every case,
 * `extended` adds fourteen and `write_enabled` puts two more at the end, so a run gets 10, 12, 24
 * or 26. withheld_tools mirrors the write switch: it names the two write tools exactly when
 * build_tool_set leaves them out, so a renamed or added write tool has to be changed in both
 * functions.
 */
#include "infrastructure/ai/tools/tool_registry.hpp"

#include "infrastructure/ai/tools/query_tools.hpp"
#include "infrastructure/ai/tools/schema_tools.hpp"
#include "infrastructure/ai/tools/ui_tools.hpp"
#include "infrastructure/ai/tools/write_tools.hpp"

namespace zentrova::infrastructure::ai::tools {

ToolSet build_tool_set(const AgentToolContext& context, const ToolSelection& selection) {
    ToolSet set;
    set.push_back(make_get_table_info_tool(context));
    set.push_back(make_list_tables_tool(context));
    set.push_back(make_execute_read_query_tool(context));
    // Each name must be one that make_ui_tool knows. For any other it returns a null pointer,
    // which would go into the set unchecked.
    for (const char* name : {"write_to_editor", "execute_editor_query", "open_table_tab", "filter_table",
                             "navigate_table_page", "navigate_to_tab"})
        set.push_back(make_ui_tool(name, context));
    set.push_back(make_get_view_state_tool(context));
    if (selection.extended) {
        set.push_back(make_list_schemas_tool(context));
        set.push_back(make_get_ddl_tool(context));
        set.push_back(make_get_er_data_tool(context));
        set.push_back(make_explain_query_tool(context));
        set.push_back(make_dry_run_mutation_tool(context));
        for (const char* name : {"get_editor_content", "search_query_history", "replace_editor_selection", "close_tab",
                                 "show_diagram"})
            set.push_back(make_ui_tool(name, context));
        set.push_back(make_show_chart_tool(context));
        set.push_back(make_export_csv_tool(context));
        set.push_back(make_ui_tool("save_snippet", context));
        set.push_back(make_ui_tool("copy_to_clipboard", context));
    }
    if (selection.write_enabled) {
        set.push_back(make_execute_write_query_tool(context));
        set.push_back(make_execute_ddl_tool(context));
    }
    return set;
}

std::vector<WithheldTool> withheld_tools(const ToolSelection& selection) {
    // Only the write switch counts here; tools left out because `extended` is false are not
    // reported.
    if (selection.write_enabled) return {};
    std::vector<WithheldTool> withheld;
    for (const char* name : {"execute_write_query", "execute_ddl"})
        withheld.push_back({name, "Write operations are turned off",
                            "ToolCallError: Write operations are turned off, so nothing was executed. The user can "
                            "allow them under AI Settings (Write Operations)."});
    return withheld;
}

}  // namespace zentrova::infrastructure::ai::tools
