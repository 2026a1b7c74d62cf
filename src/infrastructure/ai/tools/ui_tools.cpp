/*
 * Builds the tools through which the model drives the user interface. make_ui_tool picks by name:
 * two tools return a fixed text, page navigation has its own body, and the other ten come from the
 * table in action_rows. For those ten a plain function turns the arguments into an Action, and one
 * shared lambda sends its payload as a block and returns its reply. The action functions send
 * nothing themselves; that is left to send_action.
 */
#include "infrastructure/ai/tools/ui_tools.hpp"

#include "infrastructure/ai/tools/agent_block.hpp"
#include "infrastructure/ai/tools/tool_support.hpp"

#include <fmt/format.h>

#include <map>

namespace zentrova::infrastructure::ai::tools {

namespace {

// A member's text when it is a string, else the fallback; a non-object has no members.
std::string text_of(const Json& args, const char* key, const std::string& fallback) {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return fallback;
}

// Unlike text_of, this keeps a value of any kind, an explicit null included. An empty result means
// that the key is absent or the arguments are no object.
std::optional<Json> value_of(const Json& args, const char* key) {
    if (args.is_object() && args.contains(key)) return args[key];
    return std::nullopt;
}

// The two halves go to different readers: the payload leaves in the block for the page, the reply
// returns to the model as the tool's result.
struct Action {
    Json payload;
    std::string reply;
};

using ActionFn = Action (*)(const Json&);

// A member of the wrong kind is treated like a missing one, so a numeric `mode` becomes "replace".
// The title falls back to "AI Query" in every mode, not just for a new tab.
Action write_to_editor(const Json& a) {
    Json p = Json::object();
    p["sql"] = text_of(a, "sql", "");
    p["mode"] = text_of(a, "mode", "replace");
    p["tab_title"] = text_of(a, "tab_title", "AI Query");
    std::string mode = p["mode"];
    return {p, fmt::format("SQL written to editor (mode: {}).", mode)};
}
Action execute_editor_query(const Json&) { return {Json::object(), "Query execution triggered in the editor."}; }
Action open_table_tab(const Json& a) {
    Json p = Json::object();
    p["table"] = text_of(a, "table", "");
    p["schema"] = text_of(a, "schema", "public");
    // Reads the payload back so that the defaults show: {"table":"users"} gives "Table viewer
    // opened for public.users."
    return {p, fmt::format("Table viewer opened for {}.{}.", p["schema"].get<std::string>(), p["table"].get<std::string>())};
}
Action filter_table(const Json& a) {
    Json filters = value_of(a, "filters").value_or(Json::array());
    std::optional<Json> sort = value_of(a, "sort");
    auto clear = value_of(a, "clear_existing");
    // Only a JSON true sets the flag; an absent member, null or the string "true" leaves it false.
    const bool clear_existing = clear && clear->is_boolean() && clear->get<bool>();
    // The count serves the reply alone. The array test is needed because size() gives 1 for a
    // string or a number, which would report a filter that is not there.
    const std::size_t count = filters.is_array() ? filters.size() : 0;
    Json p = Json::object();
    p["filters"] = filters;
    // The payload key is in camel case although the model's argument is `clear_existing`; the two
    // names belong to different readers and change separately.
    p["clearExisting"] = clear_existing;
    if (sort) p["sort"] = *sort;
    return {p, fmt::format("{} filter(s) applied{} to table viewer.", count, sort ? " with sort" : "")};
}
// Both keys are in the payload every time, with null for one that was not given: {"tab_index":2}
// becomes {"tab_id":null,"tab_index":2}. Which one wins when both are set is not decided here.
Action navigate_to_tab(const Json& a) {
    Json p = Json::object();
    p["tab_id"] = value_of(a, "tab_id").value_or(Json());
    p["tab_index"] = value_of(a, "tab_index").value_or(Json());
    return {p, "Navigated to tab."};
}
Action replace_editor_selection(const Json& a) {
    // The doubled braces matter: the JSON library reads a list of pairs that each start with a
    // string as an object, here one with the single member `text`.
    return {Json{{"text", text_of(a, "text", "")}}, "Selected text replaced."};
}
Action close_tab(const Json& a) { return {Json{{"tab_id", text_of(a, "tab_id", "")}}, "Tab closed."}; }
Action show_diagram(const Json& a) {
    const std::string schema = text_of(a, "schema", "public");
    return {Json{{"schema", schema}}, fmt::format("ER diagram opened for schema '{}'.", schema)};
}
// Forwards the arguments whole, so title, query, tags and anything else the model added reach the
// payload as they came. Only the title is read here, for the reply.
Action save_snippet(const Json& a) { return {a, fmt::format("Snippet '{}' saved.", text_of(a, "title", ""))}; }
Action copy_to_clipboard(const Json& a) { return {Json{{"text", text_of(a, "text", "")}}, "Text copied to clipboard."}; }

// Holds just pointers to literals and to a function, so a copy is cheap and stays valid after the
// lookup.
struct Row {
    const char* description;
    const char* parameters;
    ActionFn action;
};

// Built on the first call and read-only from then on. The key serves as lookup name, tool name and
// the action name in the block, so renaming a row also changes what the page receives. A new row
// needs no change in make_ui_tool, but it is offered only once build_tool_set names it.
const std::map<std::string, Row>& action_rows() {
    static const std::map<std::string, Row> rows{
        {"write_to_editor",
         {"Write SQL into the query editor. Use this for ANY SELECT query when the active mode is Query Editor \u2014 "
          "this includes simple single-table filters (SELECT * FROM t WHERE ...) as well as complex queries (JOINs, "
          "CTEs, aggregations, window functions). After writing, call execute_editor_query to run it immediately. "
          "Results appear in the query editor tab \u2014 NOT in the chat. Modes: 'replace' (overwrite the active tab), "
          "'append' (add below existing SQL), 'new_tab' (open a fresh tab \u2014 use when no query tab is open).",
          R"J({"type":"object","properties":{"sql":{"type":"string","description":"SQL code to write"},"mode":{"type":"string","description":"Write mode: replace (default), append, or new_tab","enum":["replace","append","new_tab"]},"tab_title":{"type":"string","description":"Tab title when mode is new_tab"}},"required":["sql"]})J",
          write_to_editor}},
        {"execute_editor_query",
         {"Trigger execution of the SQL currently in the active editor tab.",
          R"J({"type":"object","properties":{},"additionalProperties":false})J", execute_editor_query}},
        {"open_table_tab",
         {"Open the interactive table viewer for a table. Use this when the active mode is Table Viewer, or when the "
          "user explicitly asks to browse/open a table tab. Data appears in the dedicated table tab \u2014 NOT in the "
          "chat. After calling this, do NOT show table data in your text response; just confirm the action. Combine "
          "with filter_table to apply conditions. In Query Editor mode, prefer write_to_editor instead.",
          R"J({"type":"object","properties":{"table":{"type":"string","description":"Table name"},"schema":{"type":"string","description":"Schema name (defaults to public)"}},"required":["table"]})J",
          open_table_tab}},
        {"filter_table",
         {"Apply filters and/or sorting to the open table viewer. Filtered data appears in the table tab \u2014 NOT in "
          "the chat. Use this for ALL requests like 'show only X', 'filter by Y', 'find rows where Z', 'sort by W'. If "
          "a table tab is not already open, call open_table_tab first, then filter_table. After calling this, do NOT "
          "echo the filtered rows in your text response \u2014 just confirm with a short message. Each filter: column "
          "(string), operator (=|<>|>|<|>=|<=|LIKE|IN|IS NULL|IS NOT NULL), value (string, omit for IS NULL/IS NOT "
          "NULL). Sort: column + direction (asc|desc). clear_existing: true to replace existing filters (default "
          "false).",
          R"J({"type":"object","properties":{"filters":{"type":"array","description":"List of filter conditions to apply","items":{"type":"object","properties":{"column":{"type":"string","description":"Column name to filter on"},"operator":{"type":"string","enum":["=","<>",">","<",">=","<=","LIKE","IN","IS NULL","IS NOT NULL"],"description":"Comparison operator"},"value":{"type":"string","description":"Filter value (omit for IS NULL / IS NOT NULL)"}},"required":["column","operator"]}},"sort":{"type":"object","description":"Optional sort: a column and a direction","properties":{"column":{"type":"string"},"direction":{"type":"string","enum":["asc","desc"]}},"required":["column","direction"]},"clear_existing":{"type":"boolean","description":"If true, replace all existing filters. If false (default), add to existing filters."}}})J",
          filter_table}},
        {"navigate_to_tab",
         {"Switch the active tab by tab ID or index.",
          R"J({"type":"object","properties":{"tab_id":{"type":"string"},"tab_index":{"type":"number"}}})J",
          navigate_to_tab}},
        {"replace_editor_selection",
         {"Replace the currently selected text in the active SQL editor.",
          R"J({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})J", replace_editor_selection}},
        {"close_tab",
         {"Close a tab by its ID.", R"J({"type":"object","properties":{"tab_id":{"type":"string"}},"required":["tab_id"]})J",
          close_tab}},
        {"show_diagram",
         {"Open an interactive ER diagram for a schema.",
          R"J({"type":"object","properties":{"schema":{"type":"string","description":"Schema name (defaults to public)"}}})J",
          show_diagram}},
        {"save_snippet",
         {"Save a SQL query as a reusable snippet.",
          R"J({"type":"object","properties":{"title":{"type":"string"},"query":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}}},"required":["title","query"]})J",
          save_snippet}},
        {"copy_to_clipboard",
         {"Copy text to the user's system clipboard.",
          R"J({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})J", copy_to_clipboard}},
    };
    return rows;
}

// The type is given twice, as a member of the object and as the argument of send_block, so both
// have to change together.
void send_action(const AgentToolContext& context, const std::string& name, Json payload) {
    Json block = Json::object();
    block["type"] = "frontend_action";
    block["action"] = name;
    block["payload"] = std::move(payload);
    send_block(context, "frontend_action", std::move(block));
}

// A number is written as JSON text, so 3 gives "3", and a string is used as it stands. Null,
// booleans, arrays and objects are refused with a text that tells the model what to send.
std::string direction_label(const Json& direction) {
    if (direction.is_string()) return direction.get<std::string>();
    if (direction.is_number()) return compact_json(direction);
    throw ToolError("direction must be 'next', 'prev', 'first', 'last', or a page number");
}

}  // namespace

std::shared_ptr<AgentTool> make_ui_tool(const std::string& name, AgentToolContext context) {
    // Captures no context and sends no block; the reply only points back to the prompt. The
    // headings it quotes have to match those the system prompt uses, or the model cannot find the
    // place.
    if (name == "get_editor_content")
        return std::make_shared<BodyTool>(
            name, "Read the SQL content currently in the active query editor.",
            R"J({"type":"object","properties":{},"additionalProperties":false})J", std::vector<ArgumentField>{}, false,
            [](const Json&) -> std::string {
                return "The current editor content is available in the 'Current User Context' section of the system "
                       "prompt under 'Current SQL in editor'. Refer to that context.";
            });
    if (name == "search_query_history")
        return std::make_shared<BodyTool>(
            name, "Search the user's query history.",
            R"J({"type":"object","properties":{"search":{"type":"string","description":"Search term to filter history"},"limit":{"type":"number","description":"Max results to return (default 10)"}}})J",
            std::vector<ArgumentField>{{"search", ArgumentField::Kind::OptionalText, ""},
                                       {"limit", ArgumentField::Kind::OptionalInteger, ""}},
            false, [](const Json&) -> std::string { return "Query history is available in the context above."; });
    if (name == "navigate_table_page")
        return std::make_shared<BodyTool>(
            name,
            "Navigate pages in the active table viewer. Use when the user wants to see the next/previous page, go to a "
            "specific page, or when you need to find data that might be on a different page. direction can be 'next', "
            "'prev', 'first', 'last', or a page number (integer).",
            R"J({"type":"object","properties":{"direction":{"description":"Page navigation: 'next', 'prev', 'first', 'last', or a specific page number","oneOf":[{"type":"string","enum":["next","prev","first","last"]},{"type":"integer","minimum":1}]}},"required":["direction"]})J",
            std::vector<ArgumentField>{{"direction", ArgumentField::Kind::AnyValue, ""}}, false,
            [context, name](const Json& args) {
                // The AnyValue field guarantees that `direction` is present, which operator[] on a
                // const object requires. The label is made first because it throws on an unusable
                // value, before any block has gone out.
                const std::string label = direction_label(args["direction"]);
                // The block carries the value in its own kind, so a page number stays a number;
                // the label is for the reply only.
                send_action(context, name, Json{{"direction", args["direction"]}});
                return fmt::format("Navigating table viewer to page '{}'.", label);
            });
    const auto& rows = action_rows();
    auto it = rows.find(name);
    // The names handled above have no row, so only a name that is unknown altogether ends here.
    if (it == rows.end()) return nullptr;
    const Row row = it->second;
    // Reading a free value skips the field checks, so a missing or mistyped member does not fail
    // the call; the action functions put their defaults in its place. For show_diagram even the
    // argument text `[]` opens the schema "public".
    return std::make_shared<BodyTool>(name, row.description, row.parameters, std::vector<ArgumentField>{}, true,
                                      [context, name, row](const Json& args) {
                                          Action action = row.action(args);
                                          send_action(context, name, std::move(action.payload));
                                          return action.reply;
                                      });
}

}  // namespace zentrova::infrastructure::ai::tools
