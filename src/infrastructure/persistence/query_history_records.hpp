// The records of the query history and the snippet library. Built from rows and from command
// arguments, written to JSON only (as replies), with snake_case keys in declared order.
#pragma once

#include "domain/entities/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::persistence {

using domain::entities::Json;

struct QueryHistoryItem {
    std::string id;  // made by the page
    std::string query;
    std::string connection_id;
    std::string connection_name;
    std::string database_name;
    std::int64_t executed_at = 0;  // Unix milliseconds
    std::int64_t execution_time_ms = 0;
    std::int64_t row_count = 0;
    std::string status;  // "success" or "error"
    std::optional<std::string> error_message;
    bool is_favorite = false;
    std::optional<std::string> title;
    std::vector<std::string> tags;

    friend bool operator==(const QueryHistoryItem&, const QueryHistoryItem&) = default;
};

struct QuerySnippet {
    std::string id;  // made by the page
    std::string title;
    std::optional<std::string> description;
    std::string query;
    std::vector<std::string> tags;
    std::int64_t created_at = 0;  // Unix milliseconds
    std::int64_t updated_at = 0;
    std::int64_t usage_count = 0;

    friend bool operator==(const QuerySnippet&, const QuerySnippet&) = default;
};

void to_json(Json& j, const QueryHistoryItem& item);
void to_json(Json& j, const QuerySnippet& snippet);

// Tag lists as stored: a compact JSON array of strings ("[]" when empty).
std::string tags_to_text(const std::vector<std::string>& tags);
// None when the text is not a JSON array of strings.
std::optional<std::vector<std::string>> tags_from_text(const std::string& text);

}  // namespace zentrova::infrastructure::persistence
