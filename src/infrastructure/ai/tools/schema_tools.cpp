/*
 * Describes the database's structure, and what the user interface currently shows, as Markdown for
 * the model to read. The database tools fetch their data with one repository call and then render
 * it, cutting long lists of tables, schemas and columns at fixed counts and saying how many
 * entries were left out. Repository failures, a missing connection among them, come back as
 * ordinary result text, whereas an empty table name is thrown as ToolError. The view-state tool
 * never touches the repository: it reads the snapshot held in the context. Nothing is cached
 * between calls.
 */
#include "infrastructure/ai/tools/schema_tools.hpp"

#include "domain/repositories/database_repository.hpp"
#include "infrastructure/ai/tools/tool_support.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::ai::tools {

namespace {

using K = ArgumentField::Kind;
// The bodies read args["schema"] without testing for it, so they depend on this field's default of
// "public" being filled in when the model leaves the argument out.
const ArgumentField kSchema{"schema", K::DefaultedText, "public"};
// Has no useful default; the bodies that take a table reject an empty name themselves.
const ArgumentField kTable{"table", K::Text, ""};
// Shared by the tools that take no arguments, whose field lists are empty as well.
constexpr const char* kNoParameters = R"J({"type":"object","properties":{},"additionalProperties":false})J";

// Joins names with ", ", so {"a", "b"} gives "a, b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// Must be called inside the caller's try block: the exception for a missing connection is then
// turned into result text like any other failure. The reference is borrowed from the context and
// is not to be kept beyond the call.
domain::repositories::DatabaseRepository& repo(const AgentToolContext& context) {
    if (!context.repository) throw std::runtime_error("No database connection available.");
    return *context.repository;
}

// Renders columns, foreign keys and the row count of one table. Sections without data are left out
// rather than printed empty.
std::string get_table_info(const AgentToolContext& context, const Json& args) {
    const std::string table = args["table"], schema = args["schema"];
    if (table.empty()) throw ToolError("'table' argument is required");
    base::log::info(kToolsTarget, "Tool: get_table_info({}.{})", schema, table);
    // Declared outside the try so that the handler covers the fetch alone and the rendering can
    // follow it without nesting.
    domain::entities::TableInfo info;
    try {
        info = repo(context).get_table_info(table, schema);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // The repository's exceptions are told apart by their wording. Either phrase leads to
        // advice to call list_tables, which lets the model correct a wrong name or schema; other
        // errors are passed on with their own text.
        if (text.find("does not exist") != std::string::npos || text.find("not found") != std::string::npos)
            return fmt::format(
                "Error: Table '{}.{}' does not exist. Use `list_tables` with the correct schema to see available tables.",
                schema, table);
        return fmt::format("Error getting table info: {}", text);
    }
    std::string out = fmt::format("## Table: {}.{}\n\n", schema, table);
    out += "| Column | Type | Nullable | PK | Default | Enum Values |\n|--------|------|----------|----|---------|-------------|\n";
    // Shows at most 150 columns. A table with 180 gets 150 lines and then one that says 30 more
    // were omitted.
    for (std::size_t i = 0; i < info.columns.size() && i < 150; ++i) {
        const auto& c = info.columns[i];
        // The dash stands for a column without enum values and is cleared once there are some.
        // Values a and b come out as `a`, `b`, each in its own backticks so that the model can see
        // where a value begins and ends.
        std::string enums = "-";
        if (c.enum_values && !c.enum_values->empty()) {
            enums.clear();
            for (std::size_t j = 0; j < c.enum_values->size(); ++j)
                enums += (j ? ", `" : "`") + (*c.enum_values)[j] + "`";
        }
        out += fmt::format("| {} | {} | {} | {} | {} | {} |\n", c.name, c.data_type, c.is_nullable ? "YES" : "NO",
                           c.is_primary_key ? "PK" : "", c.default_value.value_or("-"), enums);
    }
    // The comparison also protects the subtraction: the sizes are unsigned, and a smaller table
    // would wrap round to a huge number.
    if (info.columns.size() > 150)
        out += fmt::format("| ... ({} more columns omitted) | | | | | |\n", info.columns.size() - 150);
    if (!info.foreign_keys.empty()) {
        out += "\n### Foreign Keys\n";
        for (const auto& fk : info.foreign_keys)
            out += fmt::format("- {} ({}) -> {} ({})\n", fk.name, joined(fk.columns), fk.referenced_table,
                               joined(fk.referenced_columns));
    }
    // An absent count prints nothing, so it cannot be mistaken for a table with zero rows.
    if (info.row_count) out += fmt::format("\nApproximate row count: {}\n", *info.row_count);
    return out;
}

// A schema-per-tenant database holds tens of thousands of schemas or tables: listed whole (some
// 2 MB for 50,000 tables) the list would go back to the model with every later turn, beyond what
// a provider takes, and the chat would fail. The first ones are named, with the count.
constexpr std::size_t kListedEntries = 500;

// Returns an empty string up to and including 500 entries, so callers append it unconditionally.
// For 50,000 tables it reports 49,500 omitted. The early return also keeps the unsigned
// subtraction from wrapping.
std::string omitted_line(std::size_t total, const char* what) {
    if (total <= kListedEntries) return "";
    return fmt::format("\n*... {} more {} omitted. Find one by name with `execute_read_query` on the catalog.*\n",
                       total - kListedEntries, what);
}

// Lists the objects of one schema in the order the repository returns them; when the list is cut,
// it is the tail that is lost.
std::string list_tables(const AgentToolContext& context, const Json& args) {
    const std::string schema = args["schema"];
    base::log::info(kToolsTarget, "Tool: list_tables({})", schema);
    std::vector<domain::entities::DatabaseObject> objects;
    try {
        objects = repo(context).get_objects(schema);
    } catch (const std::exception& error) {
        return fmt::format("Error listing tables: {}", error.what());
    }
    std::string out = fmt::format("## Objects in schema '{}'\n\n| Name | Type | Comment |\n|------|------|---------|\n", schema);
    for (std::size_t i = 0; i < objects.size() && i < kListedEntries; ++i) {
        const auto& o = objects[i];
        out += fmt::format("| {} | {} | {} |\n", o.name, domain::entities::to_string(o.object_type), o.comment.value_or("-"));
    }
    out += omitted_line(objects.size(), "objects");
    // Gives the full count, not the number of lines shown, so the size of the schema is known even
    // when the list was cut.
    out += fmt::format("\nTotal: {} objects\n", objects.size());
    return out;
}

// The table and view figures are the sizes of the lists inside each SchemaInfo, so they are as
// complete as what get_schemas filled in.
std::string list_schemas(const AgentToolContext& context, const Json&) {
    base::log::info(kToolsTarget, "Tool: list_schemas");
    std::vector<domain::entities::SchemaInfo> schemas;
    try {
        schemas = repo(context).get_schemas();
    } catch (const std::exception& error) {
        return fmt::format("Error listing schemas: {}", error.what());
    }
    std::string out = "## Schemas\n\n| Schema | Tables | Views |\n|--------|--------|-------|\n";
    for (std::size_t i = 0; i < schemas.size() && i < kListedEntries; ++i)
        out += fmt::format("| {} | {} | {} |\n", schemas[i].name, schemas[i].tables.size(), schemas[i].views.size());
    out += omitted_line(schemas.size(), "schemas");
    out += fmt::format("\nTotal: {} schemas\n", schemas.size());
    return out;
}

// Returns the DDL in an sql code fence, without a length limit.
std::string get_ddl(const AgentToolContext& context, const Json& args) {
    const std::string table = args["table"], schema = args["schema"];
    if (table.empty()) throw ToolError("'table' argument is required");
    base::log::info(kToolsTarget, "Tool: get_ddl({}.{})", schema, table);
    try {
        // The fetch and the fence are built in one expression: if the repository throws, no
        // half-open code block is returned.
        return "```sql\n" + repo(context).get_table_ddl(table, schema) + "\n```\n";
    } catch (const std::exception& error) {
        return fmt::format("Error getting DDL: {}", error.what());
    }
}

// Renders the diagram data under three caps: 30 tables, 20 columns for each of them and 60
// relationships. That bounds the column lines at 600 however large the schema is.
std::string get_er_data(const AgentToolContext& context, const Json& args) {
    const std::string schema = args["schema"];
    base::log::info(kToolsTarget, "Tool: get_er_data({})", schema);
    domain::entities::ERDiagramData data;
    try {
        data = repo(context).get_er_diagram(schema);
    } catch (const std::exception& error) {
        return fmt::format("Error getting ER data: {}", error.what());
    }
    // The heading carries the full counts, taken before any cap applies.
    std::string out = fmt::format("## ER Data for '{}'\n\n**Tables: {}** | **Relationships: {}**\n\n", schema,
                                  data.tables.size(), data.relationships.size());
    for (std::size_t i = 0; i < data.tables.size() && i < 30; ++i) {
        const auto& t = data.tables[i];
        // A table that comes without a schema is shown under "public", even if another schema was
        // asked for.
        out += fmt::format("### {}.{}\n| Column | Type | PK | FK | Nullable |\n|--------|------|----|----|----------|\n",
                           t.schema.value_or("public"), t.name);
        for (std::size_t j = 0; j < t.columns.size() && j < 20; ++j) {
            const auto& c = t.columns[j];
            out += fmt::format("| {} | {} | {} | {} | {} |\n", c.name, c.data_type, c.is_primary_key ? "PK" : "",
                               c.is_foreign_key ? "FK" : "", c.is_nullable ? "YES" : "NO");
        }
        // With 26 columns this adds a line for the 6 not shown.
        if (t.columns.size() > 20) out += fmt::format("| ... ({} more columns) | | | | |\n", t.columns.size() - 20);
        out += "\n";
    }
    if (data.tables.size() > 30)
        out += fmt::format("*... {} more tables omitted. Use `get_table_info` for details on specific tables.*\n\n",
                           data.tables.size() - 30);
    if (!data.relationships.empty()) {
        out += "### Relationships\n\n";
        // Relationships are not filtered by the tables printed above, so one may name a table that
        // fell beyond the first 30.
        for (std::size_t i = 0; i < data.relationships.size() && i < 60; ++i) {
            const auto& r = data.relationships[i];
            // A missing delete rule is printed as NO ACTION, which is the SQL default for a
            // foreign key.
            out += fmt::format("- {} ({}) -> {} ({}) [{}]\n", r.from_table, joined(r.from_columns), r.to_table,
                               joined(r.to_columns), r.on_delete.value_or("NO ACTION"));
        }
        if (data.relationships.size() > 60)
            out += fmt::format("*... {} more relationships omitted.*\n", data.relationships.size() - 60);
    }
    return out;
}

// Describes the snapshot held in the context: first the active tab in detail, then a line for each
// open tab. It needs no database connection.
std::string get_view_state(const AgentToolContext& context, const Json&) {
    // A missing snapshot is a normal answer, not an error, so the model can carry on without it.
    if (!context.context) return "No UI context available (no active connection or context was not provided).";
    const auto& snapshot = *context.context;
    std::string out = "## Current UI State\n\n";
    if (!snapshot.active_tab) {
        out += "**Active tab**: none\n";
    } else {
        const auto& tab = *snapshot.active_tab;
        // Diagram, table and query tabs each have their own branch. A tab of another type adds no
        // detail here, but is still listed under the open tabs if the snapshot has it there.
        if (tab.tab_type == "diagram") {
            out += "**Active tab**: ER Diagram\n";
        } else if (tab.tab_type == "table") {
            out += fmt::format("**Active tab**: Table viewer \u2014 `{}.{}`\n", tab.schema.value_or("public"),
                               tab.table_name.value_or("unknown"));
            if (!tab.active_filters.empty()) {
                out += "\n**Active filters**:\n";
                // A filter without a value prints just its column and operator, which suits
                // operators that take no operand.
                for (const auto& f : tab.active_filters)
                    out += f.value ? fmt::format("- `{}` {} `{}`\n", f.column, f.op, *f.value)
                                   : fmt::format("- `{}` {}\n", f.column, f.op);
            } else {
                out += "**Active filters**: none\n";
            }
            // These figures are optional and are left out when unknown, rather than shown as zero.
            // The page line needs both the page number and the page size.
            if (tab.total_rows) out += fmt::format("**Total rows** (with current filters): {}\n", *tab.total_rows);
            if (tab.current_page && tab.page_size)
                out += fmt::format("**Page**: {} (page size: {})\n", *tab.current_page, *tab.page_size);
            if (tab.table_row_count) out += fmt::format("**Rows loaded in current page**: {}\n", *tab.table_row_count);
        } else if (tab.tab_type == "query") {
            out += "**Active tab**: Query editor\n";
            if (tab.query && !tab.query->empty()) {
                // Long editor text is cut with utf8_prefix so that a multi-byte character is not
                // split, and "..." marks the cut. Text of exactly 200 bytes is shown whole.
                std::string sql = tab.query->size() > 200 ? utf8_prefix(*tab.query, 200) + "..." : *tab.query;
                out += fmt::format("**Current SQL**: `{}`\n", sql);
            }
            // Reports the dimensions of the last result alone; its cell values are not put into
            // the text.
            if (tab.query_result)
                out += fmt::format("**Last result**: {} rows, {} columns\n", tab.query_result->row_count,
                                   tab.query_result->columns.size());
        }
    }
    if (!snapshot.open_tabs.empty()) {
        out += "\n**Open tabs**:\n";
        // Prints schema and table when both are known and falls back to the tab's title otherwise.
        // The id is included because titles need not be unique.
        for (const auto& t : snapshot.open_tabs) {
            const char* marker = t.is_active ? " \u2190 active" : "";
            if (t.table_name && t.schema)
                out += fmt::format("- [{}] `{}.{}`{} (id: {})\n", t.type, *t.schema, *t.table_name, marker, t.id);
            else
                out += fmt::format("- [{}] `{}`{} (id: {})\n", t.type, t.title, marker, t.id);
        }
    }
    return out;
}

using Fn = std::string (*)(const AgentToolContext&, const Json&);

// Wraps a body and its context into a tool. The context moves into the lambda, which keeps it for
// later calls. Being in an unnamed namespace, this function can share its name with helpers in
// other translation units.
std::shared_ptr<AgentTool> make(AgentToolContext context, const char* name, const char* description,
                                const char* parameters, std::vector<ArgumentField> fields, Fn fn) {
    return std::make_shared<BodyTool>(name, description, parameters, std::move(fields), false,
                                      [context = std::move(context), fn](const Json& args) { return fn(context, args); });
}

}  // namespace

// The field list has to cover both table and schema, since the body reads them by name without
// checking that they are present.
std::shared_ptr<AgentTool> make_get_table_info_tool(AgentToolContext context) {
    return make(std::move(context), "get_table_info",
                "Get detailed table metadata: columns (name, type, nullable, PK), foreign keys, indexes, and row count. "
                "Always use fully-qualified names (schema.table). Use this FIRST when you need column names or types "
                "before writing a query.",
                R"J({"type":"object","properties":{"table":{"type":"string","description":"Table name"},"schema":{"type":"string","description":"Schema name (defaults to public)"}},"required":["table"]})J",
                {kTable, kSchema}, get_table_info);
}

std::shared_ptr<AgentTool> make_list_tables_tool(AgentToolContext context) {
    return make(std::move(context), "list_tables", "List all tables, views, and their comments in a schema.",
                R"J({"type":"object","properties":{"schema":{"type":"string","description":"Schema name (defaults to public)"}}})J",
                {kSchema}, list_tables);
}

std::shared_ptr<AgentTool> make_list_schemas_tool(AgentToolContext context) {
    // The empty field list matches a body that ignores its arguments.
    return make(std::move(context), "list_schemas",
                "List all schemas with table/view counts. Use as the first step when exploring an unfamiliar database.",
                kNoParameters, {}, list_schemas);
}

std::shared_ptr<AgentTool> make_get_ddl_tool(AgentToolContext context) {
    // Uses the same two fields as get_table_info, so an omitted schema means "public" here too.
    return make(std::move(context), "get_ddl", "Get the CREATE TABLE/VIEW DDL statement for an object.",
                R"J({"type":"object","properties":{"table":{"type":"string","description":"Table or view name"},"schema":{"type":"string","description":"Schema name (defaults to public)"}},"required":["table"]})J",
                {kTable, kSchema}, get_ddl);
}

std::shared_ptr<AgentTool> make_get_er_data_tool(AgentToolContext context) {
    return make(std::move(context), "get_er_data",
                "Get entity-relationship diagram data: tables, columns, and foreign key relationships.",
                R"J({"type":"object","properties":{"schema":{"type":"string","description":"Schema name (defaults to public)"}}})J",
                {kSchema}, get_er_data);
}

std::shared_ptr<AgentTool> make_get_view_state_tool(AgentToolContext context) {
    // Uses the common wrapper although the body needs no arguments; the context it captures is
    // where the snapshot comes from.
    return make(std::move(context), "get_view_state",
                "Get the current UI state: active tab type, which table/query is open, active filters and sorts on the "
                "table viewer, current page and total rows. Call this when you need to verify the current state before "
                "taking an action, or when the user asks questions about what is currently being shown.",
                kNoParameters, {}, get_view_state);
}

}  // namespace zentrova::infrastructure::ai::tools
