// AI request and context records. The page sends one AiChatRequest per chat
// turn (read in one pass, the first violation rejecting the whole call); the back end writes
// AiStreamChunk events and AiProviderStatus entries.
//
// Reading rules: required keys must be present with their type; optional keys may be missing
// or null; lists that "default to empty" and booleans that "default to false" take the
// default only when the key is missing (null is a type error). Every read record also accepts
// the sequence form.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/record_json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::entities {

// The enumerators and the texts in kAiRoleTexts stand in the same order; a new role needs its text
// at the same place and the count 3 raised with it.
enum class AiRole { User, Assistant, System };

// One table serves both directions: to_string, parse_ai_role and JsonRead all go through it, so a
// spelling changed here changes what is given out and what is accepted together.
inline constexpr EnumTexts<AiRole, 3> kAiRoleTexts{"AiRole", {"user", "assistant", "system"}};

inline std::string_view to_string(AiRole v) { return kAiRoleTexts.text(v); }
// An empty result means the text is none of the three roles; the caller has to check before using
// the value.
inline std::optional<AiRole> parse_ai_role(std::string_view text) { return kAiRoleTexts.parse(text); }

// Must be declared before the first use that would instantiate JsonRead<AiRole>, so it stands
// beside the enum.
template <>
struct JsonRead<AiRole> {
    static std::string expected() { return kAiRoleTexts.expected(); }
    static AiRole read(const Json& v) { return kAiRoleTexts.read(v); }
};

// Paired by position with the five texts below: ToolResult is third here and "tool_result" third
// there. Reordering only one of the lists would relabel chunks without a compile error.
enum class AiChunkType { TextDelta, ToolStart, ToolResult, Error, Done };

inline constexpr EnumTexts<AiChunkType, 5> kAiChunkTypeTexts{
    "AiChunkType", {"text_delta", "tool_start", "tool_result", "error", "done"}};

inline std::string_view to_string(AiChunkType v) { return kAiChunkTypeTexts.text(v); }
inline std::optional<AiChunkType> parse_ai_chunk_type(std::string_view text) { return kAiChunkTypeTexts.parse(text); }

template <>
struct JsonRead<AiChunkType> {
    static std::string expected() { return kAiChunkTypeTexts.expected(); }
    static AiChunkType read(const Json& v) { return kAiChunkTypeTexts.read(v); }
};

// A default-constructed AiConfig is not the one defaults() is declared to give: its model is an
// empty string and its temperature and max_tokens are unset.
struct AiConfig {
    std::string model;
    // Unset and 0 are different answers, so test whether a value is held, not whether the number
    // is zero.
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::string> system_prompt_override;
    bool write_tools_enabled = false;

    // AiConfig::default: "gemini-2.5-flash", 0.3, 4096, no override, write tools off.
    static AiConfig defaults();

    // The records read from JSON carry this name together with from_json_value; AiStreamChunk and
    // AiProviderStatus, which are only written, have neither.
    static constexpr const char* json_name = "AiConfig";
    static AiConfig from_json_value(const Json& value);

    // Compares member by member, the temperature exactly as a double: two configs that both hold
    // NaN there are unequal.
    friend bool operator==(const AiConfig&, const AiConfig&) = default;
};

struct AiChatMessage {
    AiRole role = AiRole::User;
    std::string content;

    static constexpr const char* json_name = "AiChatMessage";
    static AiChatMessage from_json_value(const Json& value);

    friend bool operator==(const AiChatMessage&, const AiChatMessage&) = default;
};

struct QueryResultSummary {
    std::uint64_t row_count = 0;
    std::vector<std::string> columns;
    std::uint64_t execution_time_ms = 0;

    static constexpr const char* json_name = "QueryResultSummary";
    static QueryResultSummary from_json_value(const Json& value);

    friend bool operator==(const QueryResultSummary&, const QueryResultSummary&) = default;
};

struct TableColumnContext {
    std::string name;
    std::string data_type;
    bool is_nullable = true;  // required when read
    bool is_primary_key = false;
    // None and an empty list stay distinct and compare unequal.
    std::optional<std::vector<std::string>> enum_values;

    static constexpr const char* json_name = "TableColumnContext";
    static TableColumnContext from_json_value(const Json& value);

    friend bool operator==(const TableColumnContext&, const TableColumnContext&) = default;
};

struct FilterSummary {
    std::string column;
    // Named differently from its JSON key because operator is a reserved word in C++.
    std::string op;  // JSON key "operator"
    std::optional<std::string> value;

    static constexpr const char* json_name = "FilterSummary";
    static FilterSummary from_json_value(const Json& value);

    friend bool operator==(const FilterSummary&, const FilterSummary&) = default;
};

// The active tab.
struct TabContext {
    // Plain text, not an enum: the type admits any string, so code that branches on it needs a
    // path for a kind it does not know.
    std::string tab_type;
    std::optional<std::string> table_name;
    std::optional<std::string> schema;
    std::optional<std::string> query;
    std::optional<QueryResultSummary> query_result;
    // Not optional, so a tab sent without columns and a tab whose list is empty look the same
    // after reading; the same holds for active_filters.
    std::vector<TableColumnContext> table_columns;
    std::optional<std::uint64_t> table_row_count;
    std::vector<FilterSummary> active_filters;
    // Signed, while table_row_count is unsigned. Comparing the two values directly converts this
    // one: -1 would become 18446744073709551615 and count as the larger.
    std::optional<std::int64_t> total_rows;
    std::optional<std::uint32_t> current_page;
    // Both paging values are 32 bits wide, so an offset must be widened before multiplying: page
    // 100000 times size 50000 is 5000000000, which wraps to 705032704. A size of 0 is also
    // possible and must not become a divisor.
    std::optional<std::uint32_t> page_size;

    static constexpr const char* json_name = "TabContext";
    static TabContext from_json_value(const Json& value);

    friend bool operator==(const TabContext&, const TabContext&) = default;
};

// One open tab.
struct TabSummary {
    std::string id;
    std::string type;
    std::string title;
    // Nothing in the types ties this flag to AgentContext::active_tab or keeps it to a single tab
    // of the list.
    bool is_active = false;
    std::optional<std::string> table_name;
    std::optional<std::string> schema;

    static constexpr const char* json_name = "TabSummary";
    static TabSummary from_json_value(const Json& value);

    friend bool operator==(const TabSummary&, const TabSummary&) = default;
};

struct ConnectionContext {
    std::string id;
    std::string database;
    // Text here, where ConnectionInfo holds a DatabaseDriver; it can therefore hold a name that
    // parse_database_driver does not know.
    std::string driver;

    static constexpr const char* json_name = "ConnectionContext";
    static ConnectionContext from_json_value(const Json& value);

    friend bool operator==(const ConnectionContext&, const ConnectionContext&) = default;
};

struct SelectedObjectContext {
    std::string name;
    std::string object_type;
    std::optional<std::string> schema;

    static constexpr const char* json_name = "SelectedObjectContext";
    static SelectedObjectContext from_json_value(const Json& value);

    friend bool operator==(const SelectedObjectContext&, const SelectedObjectContext&) = default;
};

// A recent error.
struct ErrorContext {
    std::string message;
    std::optional<std::string> query;
    std::uint64_t timestamp = 0;

    static constexpr const char* json_name = "ErrorContext";
    static ErrorContext from_json_value(const Json& value);

    friend bool operator==(const ErrorContext&, const ErrorContext&) = default;
};

// A recent query.
struct HistoryEntry {
    std::string query;
    std::uint64_t execution_time_ms = 0;
    // None is not the same as 0: a query that ran and matched nothing can say 0.
    std::optional<std::uint64_t> row_count;
    // Independent of row_count as far as the type goes; setting one does not clear the other.
    std::optional<std::string> error;
    std::uint64_t timestamp = 0;

    static constexpr const char* json_name = "HistoryEntry";
    static HistoryEntry from_json_value(const Json& value);

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// A snapshot of the workspace.
struct AgentContext {
    std::optional<TabContext> active_tab;
    std::vector<TabSummary> open_tabs;
    std::optional<ConnectionContext> connection;
    std::optional<SelectedObjectContext> selected_object;
    std::vector<std::string> mentioned_tables;
    std::vector<ErrorContext> recent_errors;
    std::vector<HistoryEntry> recent_history;
    std::optional<std::string> preferred_mode;

    static constexpr const char* json_name = "AgentContext";
    static AgentContext from_json_value(const Json& value);

    // Descends into the nested records through their own operators, so a type held here must keep
    // its operator==. Lists compare in order: the same tabs in another sequence make two contexts
    // unequal.
    friend bool operator==(const AgentContext&, const AgentContext&) = default;
};

// `request` of ai_chat_stream.
struct AiChatRequest {
    std::string connection_id;
    std::string message;
    std::vector<std::string> context_tables;
    std::vector<AiChatMessage> history;
    // Supplies the {streamId} part of the event name under which the AiStreamChunk payloads go
    // out, so the page has to listen under the same id it sends here.
    std::string stream_id;
    std::optional<AiConfig> config;
    std::optional<AgentContext> context;
    // 32 lowercase hex digits the page stamps into the blocks it trusts; an absent or
    // malformed one is replaced by the back end's own.
    std::optional<std::string> block_nonce;

    static constexpr const char* json_name = "AiChatRequest";
    static AiChatRequest from_json_value(const Json& value);

    friend bool operator==(const AiChatRequest&, const AiChatRequest&) = default;
};

// The payload of the event `ai-stream-{streamId}`.
struct AiStreamChunk {
    std::string delta;
    AiChunkType chunk_type = AiChunkType::TextDelta;
    // Separate from AiChunkType::Done: a default chunk is TextDelta with done false, and setting
    // either field leaves the other as it was.
    bool done = false;

    friend bool operator==(const AiStreamChunk&, const AiStreamChunk&) = default;
};

// One entry of the reply of ai_get_providers.
struct AiProviderStatus {
    std::string id;
    std::string name;
    std::string env_key;  // the key's variable name, also its keychain account
    bool is_configured = false;
    // Optional apart from is_configured, so a reader must check it even when that flag is true.
    std::optional<std::string> masked_key;
    std::vector<std::string> models;

    friend bool operator==(const AiProviderStatus&, const AiProviderStatus&) = default;
};

// These overloads live in the namespace of the records so that argument-dependent lookup finds
// them when a record, or a list of records, is assigned to a Json value.
void to_json(Json& j, AiRole v);
void to_json(Json& j, AiChunkType v);
void to_json(Json& j, const AiConfig& v);
void to_json(Json& j, const AiChatMessage& v);
void to_json(Json& j, const QueryResultSummary& v);
void to_json(Json& j, const TableColumnContext& v);
void to_json(Json& j, const FilterSummary& v);
void to_json(Json& j, const TabContext& v);
void to_json(Json& j, const TabSummary& v);
void to_json(Json& j, const ConnectionContext& v);
void to_json(Json& j, const SelectedObjectContext& v);
void to_json(Json& j, const ErrorContext& v);
void to_json(Json& j, const HistoryEntry& v);
void to_json(Json& j, const AgentContext& v);
void to_json(Json& j, const AiChatRequest& v);
void to_json(Json& j, const AiStreamChunk& v);
void to_json(Json& j, const AiProviderStatus& v);

}  // namespace zentrova::domain::entities
