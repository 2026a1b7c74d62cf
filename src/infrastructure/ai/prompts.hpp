// The assistant's system prompt: a fixed base text that teaches the model where results
// belong and which tool serves what, followed by the facts of the moment (write tools, active
// mode, database, the mentioned tables, the user's workspace). Every text the user or the
// page supplied verbatim is fenced in <user_content> tags and passed through
// sanitize_user_content, and the base text tells the model to read such content as data.
#pragma once

#include "domain/entities/ai.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::ai {

struct TableContext {
    std::string table;
    std::string schema;
    std::vector<domain::entities::TableColumnContext> columns;
};

// The base text, ending with a line feed.
std::string_view system_prompt_base_text();

// At most `max_bytes` bytes, cut back to a character boundary, with every "</user_content>"
// replaced by "[filtered]".
std::string sanitize_user_content(std::string_view text, std::size_t max_bytes);

bool mentions_query_editor(std::string_view message);
bool mentions_table_viewer(std::string_view message);

std::string build_system_prompt(std::string_view database, std::string_view server_version,
                                const std::vector<TableContext>& tables,
                                const std::optional<domain::entities::AgentContext>& context, bool write_tools_enabled,
                                const std::optional<std::string>& message);

}  // namespace zentrova::infrastructure::ai
