/*
 * Assembles the system prompt as one string: base text, write-tool rule, active mode, database,
 * tables and, when given, the user's context. build_system_prompt appends these in order and
 * leaves tabs, errors and history to append_context and append_active_tab. Outside text takes one
 * of two ways in: names pass through name_text or cell_text, which keep them on one line, while
 * SQL and error messages pass through sanitize_user_content and stand between user_content tags.
 * The functions share no changing state; they return text or append to the string passed in.
 */
#include "infrastructure/ai/prompts.hpp"

#include "infrastructure/ai/complexity.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace zentrova::infrastructure::ai {

using domain::entities::AgentContext;
using domain::entities::TableColumnContext;

namespace {

// Entries must be lower case, because they are compared with a lower-cased message. The array size
// must equal the number of phrases: a spare slot would hold an empty text, which is found in every
// message.
constexpr std::array<std::string_view, 17> kQueryEditorPhrases{
    "query editor", "en el editor", "en el query editor", "write a query", "write sql", "as a query",
    "como query", "en sql", "usando sql", "sql query", "write me a query", "sql editor", "escribe una query",
    "escribe el sql", "en la consulta", "create a query", "generate a query"};

constexpr std::array<std::string_view, 13> kTableViewerPhrases{
    "table viewer", "en la tabla", "open the table", "abre la tabla", "table tab", "pestaña de tabla",
    "in the table", "show in table", "muestra en tabla", "filtrar la tabla", "filter the table",
    "browse the table", "open table tab"};

// Matches parts of the text, not whole words: "open the tables" also contains "open the table".
template <std::size_t N>
bool lower_contains_any(std::string_view message, const std::array<std::string_view, N>& phrases) {
    // Lowering has to go beyond ASCII, as "pestaña de tabla" holds a letter that ASCII rules would
    // leave in upper case.
    const std::string lower = unicode_lower(message);
    for (auto phrase : phrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

// UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9) the second byte is one and the
// first is not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A name as one line of the prompt. Names come from whoever named the tables, tabs and filters
// and stand outside every fence: a line break in one would start a line of its own that reads
// as the prompt's own heading or rule. Line breaks and the other control characters (C0, DEL,
// C1, the line and paragraph separators) are written as escapes; in a table cell "|" as "\|",
// so a name cannot add cells to its row either.
std::string name_text(std::string_view name, bool in_cell = false) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Set to the code point when the bytes at i form a control character; `width` is then the
        // number of bytes it takes. A sequence cut off by the end of the name fails the length
        // tests and is copied as it is.
        std::optional<std::uint32_t> control;
        std::size_t width = 1;
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // For C2 80 to C2 9F the second byte equals the code point: C2 85 is U+0085.
            control = static_cast<unsigned char>(name[i + 1]);
            width = 2;
        } else if (c == 0xE2 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(name[i + 2]) == 0xA8 || static_cast<unsigned char>(name[i + 2]) == 0xA9)) {
            // E2 80 A8 gives 0x2000 + 0xA8 - 0x80 = 0x2028, the line separator; A9 gives 0x2029.
            control = 0x2000u + static_cast<unsigned char>(name[i + 2]) - 0x80u;
            width = 3;
        }
        if (!control) {
            // Ordinary bytes are copied one by one, so longer UTF-8 characters come through whole.
            // In a cell "a|b" becomes "a\|b".
            if (in_cell && c == '|') out += '\\';
            out += name[i];
            continue;
        }
        if (*control == '\n') out += "\\n";
        else if (*control == '\r') out += "\\r";
        else if (*control == '\t') out += "\\t";
        else out += fmt::format("\\u{:04x}", *control);
        // The loop itself adds one, so only the remaining bytes are skipped here.
        i += width - 1;
    }
    return out;
}

std::string cell_text(std::string_view name) { return name_text(name, true); }

// The five cells must match the five-column headers written in append_active_tab and
// build_system_prompt. A column without an enum list shows "-", one with an empty list shows an
// empty cell.
std::string column_row(const TableColumnContext& c, std::string_view indent) {
    std::string enums = "-";
    if (c.enum_values) {
        enums.clear();
        for (std::size_t i = 0; i < c.enum_values->size(); ++i) {
            if (i) enums += ", ";
            enums += "`" + cell_text((*c.enum_values)[i]) + "`";
        }
    }
    return fmt::format("{}| {} | {} | {} | {} | {} |\n", indent, cell_text(c.name), cell_text(c.data_type), c.is_nullable ? "YES" : "NO",
                       c.is_primary_key ? "PK" : "", enums);
}

// A tab type other than the three tested here adds nothing.
void append_active_tab(std::string& out, const domain::entities::TabContext& tab) {
    if (tab.tab_type == "diagram") {
        out += "- **Active tab**: ER Diagram\n";
    } else if (tab.tab_type == "query") {
        out += "- **Active tab**: Query editor\n";
        if (tab.query && !tab.query->empty()) {
            out += "- **Current SQL in editor**:\n<user_content>\n```sql\n";
            // The limit is 2000 bytes, not characters. The closing tag is removed from the SQL, so
            // the text cannot end its own fence early.
            out += sanitize_user_content(*tab.query, 2000);
            out += "\n```\n</user_content>\n";
        }
        if (tab.query_result) {
            out += fmt::format("- **Last query result**: {} rows, {} columns, {}ms execution time\n",
                               tab.query_result->row_count, tab.query_result->columns.size(),
                               tab.query_result->execution_time_ms);
        }
    } else if (tab.tab_type == "table") {
        // Schema and table are joined before escaping, so the label stays on one line wherever it
        // is used below. Without a schema it is the table name alone, and "unknown" without
        // either.
        std::string label = name_text((tab.schema ? *tab.schema + "." : std::string()) + tab.table_name.value_or("unknown"));
        out += fmt::format("- **Active tab**: Table viewer for `{}`\n", label);
        if (tab.current_page && tab.page_size) {
            // Without a usable page size or total the number of pages is unknown: the short line.
            if (tab.total_rows && *tab.page_size > 0 && *tab.total_rows >= 0) {
                auto total = static_cast<std::uint64_t>(*tab.total_rows);
                // Rounds up: 101 rows at 50 per page give (101 + 49) / 50 = 3 pages.
                std::uint64_t pages = (total + *tab.page_size - 1) / *tab.page_size;
                out += fmt::format("- **Pagination**: page {}/{} (page size: {}, total rows: {})\n", *tab.current_page,
                                   pages, *tab.page_size, *tab.total_rows);
            } else {
                out += fmt::format("- **Pagination**: page {} (page size: {})\n", *tab.current_page, *tab.page_size);
            }
        }
        if (!tab.active_filters.empty()) {
            out += "- **Active filters** (currently applied):\n";
            for (const auto& f : tab.active_filters) {
                if (f.value) out += fmt::format("  - `{}` {} `{}`\n", name_text(f.column), name_text(f.op), name_text(*f.value));
                else out += fmt::format("  - `{}` {}\n", name_text(f.column), name_text(f.op));
            }
        } else {
            out += "- **Active filters**: none\n";
        }
        if (!tab.table_columns.empty()) {
            out += "- **Table columns** (from viewer):\n";
            out += "  | Column | Type | Nullable | PK | Enum Values |\n";
            out += "  |---|---|---|---|---|\n";
            // Keeps a wide table from filling the prompt: of 95 columns 80 are listed, and the
            // closing row says 15 more.
            const std::size_t shown = std::min<std::size_t>(tab.table_columns.size(), 80);
            for (std::size_t i = 0; i < shown; ++i) out += column_row(tab.table_columns[i], "  ");
            if (tab.table_columns.size() > 80)
                out += fmt::format("  | ... ({} more — call `get_table_info` to see all) | | | | |\n",
                                   tab.table_columns.size() - 80);
            out += "\n";
            out += fmt::format("  Schema for `{}` is available above. No need to call `get_table_info`.\n", label);
        }
    }
}

void append_context(std::string& out, const AgentContext& ctx) {
    out += "\n## Current User Context\n";
    if (ctx.active_tab) append_active_tab(out, *ctx.active_tab);
    if (!ctx.open_tabs.empty()) {
        out += "\n### Open Tabs\n";
        // Tabs are numbered from 0, their index in open_tabs.
        for (std::size_t i = 0; i < ctx.open_tabs.size(); ++i) {
            const auto& t = ctx.open_tabs[i];
            const char* marker = t.is_active ? " ← **active**" : "";
            // The qualified name needs both parts; with either one missing the tab's title is
            // shown instead.
            if (t.table_name && t.schema)
                out += fmt::format("{}. [{}] `{}.{}`{} (tabId: `{}`)\n", i, name_text(t.type), name_text(*t.schema),
                                   name_text(*t.table_name), marker, name_text(t.id));
            else
                out += fmt::format("{}. [{}] `{}`{} (tabId: `{}`)\n", i, name_text(t.type), name_text(t.title), marker,
                                   name_text(t.id));
        }
    }
    if (ctx.selected_object)
        out += fmt::format("- **Selected in sidebar**: {} `{}`\n", name_text(ctx.selected_object->object_type),
                           name_text(ctx.selected_object->name));
    if (!ctx.recent_errors.empty()) {
        out += "\n### Recent Errors\n";
        for (const auto& e : ctx.recent_errors) {
            // Messages are cut to 300 bytes and their queries to 200, so a long error cannot crowd
            // out the rest.
            out += fmt::format("- Error: <user_content>`{}`</user_content>\n", sanitize_user_content(e.message, 300));
            if (e.query && !e.query->empty())
                out += fmt::format("  Query: <user_content>`{}`</user_content>\n", sanitize_user_content(*e.query, 200));
        }
    }
    if (!ctx.recent_history.empty()) {
        out += "\n### Recent Queries\n";
        // Takes the first three in the list's own order, so whoever fills the list decides which
        // ones are shown.
        const std::size_t shown = std::min<std::size_t>(ctx.recent_history.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& h = ctx.recent_history[i];
            out += fmt::format("- <user_content>`{}`</user_content> — {}ms", sanitize_user_content(h.query, 100),
                               h.execution_time_ms);
            if (h.row_count) out += fmt::format(", {} rows", *h.row_count);
            if (h.error) out += fmt::format(" [ERROR: <user_content>{}</user_content>]", sanitize_user_content(*h.error, 80));
            out += "\n";
        }
    }
}

}  // namespace

// Cuts first, then replaces closing tags. The result stays within max_bytes, because "[filtered]"
// (10 bytes) is shorter than the tag it replaces (15 bytes).
std::string sanitize_user_content(std::string_view text, std::size_t max_bytes) {
    std::string_view cut = text;
    if (cut.size() > max_bytes) {
        // Steps back to the start of a character so that none is split: "abcé" is 5 bytes, and
        // with a limit of 4 the byte at index 4 is a continuation, so the cut moves to 3 and
        // leaves "abc".
        std::size_t end = max_bytes;
        while (end > 0 && is_continuation(text[end])) --end;
        cut = text.substr(0, end);
    }
    constexpr std::string_view kClose = "</user_content>";
    std::string out;
    out.reserve(cut.size());
    std::size_t pos = 0;
    // Searches the input and not the output, so inserted text is not scanned again; what follows
    // the last tag is appended after the loop.
    while (true) {
        std::size_t hit = cut.find(kClose, pos);
        if (hit == std::string_view::npos) break;
        out.append(cut.substr(pos, hit - pos));
        out += "[filtered]";
        pos = hit + kClose.size();
    }
    out.append(cut.substr(pos));
    return out;
}

bool mentions_query_editor(std::string_view message) { return lower_contains_any(message, kQueryEditorPhrases); }
bool mentions_table_viewer(std::string_view message) { return lower_contains_any(message, kTableViewerPhrases); }

// `message` only helps to choose the mode; its text is not put into the prompt.
std::string build_system_prompt(std::string_view database, std::string_view server_version,
                                const std::vector<TableContext>& tables, const std::optional<AgentContext>& context,
                                bool write_tools_enabled, const std::optional<std::string>& message) {
    std::string out;
    out.reserve(8192);
    out += system_prompt_base_text();

    out += "\n";
    out += write_tools_enabled
               ? "**Data mutations**: use `execute_write_query` and `execute_ddl` (always requires user confirmation).\n"
               : "**IMPORTANT**: Write tools are DISABLED. Do NOT attempt mutations. Write SQL to editor with "
                 "`write_to_editor` and tell the user to run it manually.\n";

    // The message's wording outranks the stored preference, which outranks the table viewer
    // default. When a message names both, the editor wins because it is tested first: "write a
    // query to filter the table" gives query_editor.
    std::string mode = context && context->preferred_mode ? *context->preferred_mode : "table_viewer";
    if (message) {
        if (mentions_query_editor(*message)) mode = "query_editor";
        else if (mentions_table_viewer(*message)) mode = "table_viewer";
    }
    // Any mode text other than "query_editor" is treated as the table viewer.
    const bool qe = mode == "query_editor";
    // Asks again whether the message itself names the chosen mode, so that the line below gives
    // the right origin. It is true even if the preference was the same.
    const bool detected = message && (qe ? mentions_query_editor(*message) : mentions_table_viewer(*message));
    out += fmt::format("\n**⚡ ACTIVE MODE: {}** ({}) — Use Rule 1-{} for browsing/filtering.\n",
                       qe ? "QUERY EDITOR" : "TABLE VIEWER", detected ? "detected from your message" : "set by user preference",
                       qe ? "QE" : "TV");

    out += fmt::format("\n## Current Database\n- Database: {}\n- Server: {}\n", name_text(database), name_text(server_version));

    out += "\n## Available Tables\n";
    // With no tables given, the model is pointed to the listing tools, so it is not left with an
    // empty section.
    if (tables.empty()) {
        out += "No table context provided. Use `list_schemas` and `list_tables` tools to explore the database, or ask "
               "the user to mention tables with @.\n";
    }
    for (const auto& t : tables) {
        out += fmt::format("### {}.{}\n", name_text(t.schema), name_text(t.table));
        out += "| Column | Type | Nullable | PK | Enum Values |\n|---|---|---|---|---|\n";
        // The limit here is 60 columns a table: one with 75 shows 60 rows and a last row saying 15
        // more.
        const std::size_t shown = std::min<std::size_t>(t.columns.size(), 60);
        for (std::size_t i = 0; i < shown; ++i) out += column_row(t.columns[i], "");
        if (t.columns.size() > 60)
            out += fmt::format("| ... ({} more — use `get_table_info` to see all) | | | | |\n", t.columns.size() - 60);
        out += "\n";
    }

    if (context) append_context(out, *context);
    return out;
}

}  // namespace zentrova::infrastructure::ai
