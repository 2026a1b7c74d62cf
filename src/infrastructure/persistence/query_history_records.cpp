/*
 * Converts history items and snippets to JSON objects for replies, and tag lists to and from the
 * text kept in a database column. Writing tags accepts any list, whereas reading checks the stored
 * text and returns none instead of throwing, leaving the caller to choose a fallback.
 */
#include "infrastructure/persistence/query_history_records.hpp"

#include "domain/entities/record_json.hpp"

namespace zentrova::infrastructure::persistence {

using domain::entities::optional_json;

void to_json(Json& j, const QueryHistoryItem& item) {
    j = Json::object();
    j["id"] = item.id;
    j["query"] = item.query;
    j["connection_id"] = item.connection_id;
    j["connection_name"] = item.connection_name;
    j["database_name"] = item.database_name;
    j["executed_at"] = item.executed_at;
    j["execution_time_ms"] = item.execution_time_ms;
    j["row_count"] = item.row_count;
    j["status"] = item.status;
    j["error_message"] = optional_json(item.error_message);
    j["is_favorite"] = item.is_favorite;
    j["title"] = optional_json(item.title);
    j["tags"] = item.tags;
}

void to_json(Json& j, const QuerySnippet& snippet) {
    j = Json::object();
    j["id"] = snippet.id;
    j["title"] = snippet.title;
    j["description"] = optional_json(snippet.description);
    j["query"] = snippet.query;
    j["tags"] = snippet.tags;
    j["created_at"] = snippet.created_at;
    j["updated_at"] = snippet.updated_at;
    j["usage_count"] = snippet.usage_count;
}

std::string tags_to_text(const std::vector<std::string>& tags) {
    return domain::entities::dump_json(Json(tags));
}

std::optional<std::vector<std::string>> tags_from_text(const std::string& text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so ends in the check below.
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> tags;
    tags.reserve(parsed.size());
    for (const auto& tag : parsed) {
        // One element of another type rejects the whole list: `["a", 1]` gives none, not `["a"]`,
        // while `[]` gives an empty list.
        if (!tag.is_string()) return std::nullopt;
        tags.push_back(tag.get<std::string>());
    }
    return tags;
}

}  // namespace zentrova::infrastructure::persistence
