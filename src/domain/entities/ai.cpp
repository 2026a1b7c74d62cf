/*
 * Converts the records of the AI chat between C++ structs and JSON. The outermost record read is
 * the chat request: it carries the message, the earlier messages, an optional config and an
 * optional agent context, which in turn holds tabs, connection, errors and history. Each
 * from_json_value reads its fields through a RecordReader in the order in which the matching
 * to_json assigns them, so a new field belongs in both and in the reader's counts. Stream chunks
 * and provider statuses are only written here.
 */
#include "domain/entities/ai.hpp"

namespace zentrova::domain::entities {

// Readers: field counts and shortest arrays of each record's sequence form.

AiConfig AiConfig::defaults() { return AiConfig{"gemini-2.5-flash", 0.3, 4096, std::nullopt, false}; }

// The members are set from the JSON and not from defaults(): a config without a temperature has
// none, not 0.3. Only writeToolsEnabled has a fallback, and it is false, so leaving the key out
// does not turn the write tools on.
AiConfig AiConfig::from_json_value(const Json& value) {
    // Five fields, of which an array may leave off the last: writeToolsEnabled has a default, so
    // four elements are enough.
    RecordReader r(value, json_name, 5, 4);
    AiConfig c;
    c.model = r.required<std::string>("model");
    c.temperature = r.optional<double>("temperature");
    c.max_tokens = r.optional<std::uint32_t>("maxTokens");
    c.system_prompt_override = r.optional<std::string>("systemPromptOverride");
    c.write_tools_enabled = r.or_default<bool>("writeToolsEnabled", false);
    return c;
}

AiChatMessage AiChatMessage::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 2, 2);
    AiChatMessage m;
    m.role = r.required<AiRole>("role");
    m.content = r.required<std::string>("content");
    return m;
}

// Nested in TabContext as queryResult. It holds the row count, column names and run time, not the
// rows themselves.
QueryResultSummary QueryResultSummary::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 3, 3);
    QueryResultSummary s;
    s.row_count = r.required<std::uint64_t>("rowCount");
    s.columns = r.required<std::vector<std::string>>("columns");
    s.execution_time_ms = r.required<std::uint64_t>("executionTimeMs");
    return s;
}

TableColumnContext TableColumnContext::from_json_value(const Json& value) {
    // enumValues comes last and may be left off an array, hence 5 and 4. As an optional it keeps
    // "no list" apart from an empty list.
    RecordReader r(value, json_name, 5, 4);
    TableColumnContext c;
    c.name = r.required<std::string>("name");
    c.data_type = r.required<std::string>("dataType");
    c.is_nullable = r.required<bool>("isNullable");
    c.is_primary_key = r.required<bool>("isPrimaryKey");
    c.enum_values = r.optional<std::vector<std::string>>("enumValues");
    return c;
}

FilterSummary FilterSummary::from_json_value(const Json& value) {
    // The shortest array is the full three even though value is optional, so in that form its
    // place still has to be filled.
    RecordReader r(value, json_name, 3, 3);
    FilterSummary f;
    f.column = r.required<std::string>("column");
    // The member is called op because operator is a C++ keyword; the JSON key keeps the word, here
    // and in to_json.
    f.op = r.required<std::string>("operator");
    f.value = r.optional<std::string>("value");
    return f;
}

TabContext TabContext::from_json_value(const Json& value) {
    // An array needs all eleven elements although only tabType is required by name: optional and
    // defaulted fields still take up their places.
    RecordReader r(value, json_name, 11, 11);
    TabContext t;
    t.tab_type = r.required<std::string>("tabType");
    t.table_name = r.optional<std::string>("tableName");
    t.schema = r.optional<std::string>("schema");
    t.query = r.optional<std::string>("query");
    t.query_result = r.optional<QueryResultSummary>("queryResult");
    // The two lists fall back to empty instead of being optional, so code that uses them can loop
    // without testing for presence.
    t.table_columns = r.or_default<std::vector<TableColumnContext>>("tableColumns", {});
    t.table_row_count = r.optional<std::uint64_t>("tableRowCount");
    t.active_filters = r.or_default<std::vector<FilterSummary>>("activeFilters", {});
    // Signed, unlike tableRowCount, so the two are not interchangeable.
    t.total_rows = r.optional<std::int64_t>("totalRows");
    t.current_page = r.optional<std::uint32_t>("currentPage");
    t.page_size = r.optional<std::uint32_t>("pageSize");
    return t;
}

TabSummary TabSummary::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 6, 6);
    TabSummary t;
    t.id = r.required<std::string>("id");
    t.type = r.required<std::string>("type");
    t.title = r.required<std::string>("title");
    t.is_active = r.required<bool>("isActive");
    t.table_name = r.optional<std::string>("tableName");
    t.schema = r.optional<std::string>("schema");
    return t;
}

ConnectionContext ConnectionContext::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 3, 3);
    ConnectionContext c;
    c.id = r.required<std::string>("id");
    c.database = r.required<std::string>("database");
    c.driver = r.required<std::string>("driver");
    return c;
}

SelectedObjectContext SelectedObjectContext::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 3, 3);
    SelectedObjectContext s;
    s.name = r.required<std::string>("name");
    s.object_type = r.required<std::string>("objectType");
    s.schema = r.optional<std::string>("schema");
    return s;
}

ErrorContext ErrorContext::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 3, 3);
    ErrorContext e;
    e.message = r.required<std::string>("message");
    e.query = r.optional<std::string>("query");
    e.timestamp = r.required<std::uint64_t>("timestamp");
    return e;
}

HistoryEntry HistoryEntry::from_json_value(const Json& value) {
    // rowCount and error are independent optionals: nothing here demands exactly one of them, so
    // code that reads an entry has to cope with both or neither.
    RecordReader r(value, json_name, 5, 5);
    HistoryEntry h;
    h.query = r.required<std::string>("query");
    h.execution_time_ms = r.required<std::uint64_t>("executionTimeMs");
    h.row_count = r.optional<std::uint64_t>("rowCount");
    h.error = r.optional<std::string>("error");
    h.timestamp = r.required<std::uint64_t>("timestamp");
    return h;
}

AgentContext AgentContext::from_json_value(const Json& value) {
    // An array must reach the fifth field, mentionedTables, the last required one; recentErrors,
    // recentHistory and preferredMode may be left off its end. openTabs has a default too, but it
    // stands before mentionedTables, so an array cannot leave it off.
    RecordReader r(value, json_name, 8, 5);
    AgentContext c;
    c.active_tab = r.optional<TabContext>("activeTab");
    c.open_tabs = r.or_default<std::vector<TabSummary>>("openTabs", {});
    c.connection = r.optional<ConnectionContext>("connection");
    c.selected_object = r.optional<SelectedObjectContext>("selectedObject");
    c.mentioned_tables = r.required<std::vector<std::string>>("mentionedTables");
    c.recent_errors = r.or_default<std::vector<ErrorContext>>("recentErrors", {});
    c.recent_history = r.or_default<std::vector<HistoryEntry>>("recentHistory", {});
    c.preferred_mode = r.optional<std::string>("preferredMode");
    return c;
}

AiChatRequest AiChatRequest::from_json_value(const Json& value) {
    // Only blockNonce may be left off an array. config and context are optional too, but they
    // count towards the seven.
    RecordReader r(value, json_name, 8, 7);
    AiChatRequest q;
    q.connection_id = r.required<std::string>("connectionId");
    q.message = r.required<std::string>("message");
    q.context_tables = r.required<std::vector<std::string>>("contextTables");
    q.history = r.required<std::vector<AiChatMessage>>("history");
    q.stream_id = r.required<std::string>("streamId");
    q.config = r.optional<AiConfig>("config");
    q.context = r.optional<AgentContext>("context");
    q.block_nonce = r.optional<std::string>("blockNonce");
    return q;
}

// A role is written as the text of to_string, not as the enumerator's number.
void to_json(Json& j, AiRole v) { j = std::string(to_string(v)); }

void to_json(Json& j, AiChunkType v) { j = std::string(to_string(v)); }

void to_json(Json& j, const AiConfig& v) {
    // Assigning a new object drops whatever j held before, so no old key survives beside the ones
    // set below. The other record writers start the same way.
    j = Json::object();
    j["model"] = v.model;
    j["temperature"] = optional_float_json(v.temperature);
    // The key is assigned with or without a value; optional_json decides what an empty one looks
    // like. The temperature above has a helper of its own for floats.
    j["maxTokens"] = optional_json(v.max_tokens);
    j["systemPromptOverride"] = optional_json(v.system_prompt_override);
    j["writeToolsEnabled"] = v.write_tools_enabled;
}

void to_json(Json& j, const AiChatMessage& v) {
    j = Json::object();
    j["role"] = v.role;
    j["content"] = v.content;
}

void to_json(Json& j, const QueryResultSummary& v) {
    j = Json::object();
    j["rowCount"] = v.row_count;
    j["columns"] = v.columns;
    j["executionTimeMs"] = v.execution_time_ms;
}

void to_json(Json& j, const TableColumnContext& v) {
    j = Json::object();
    j["name"] = v.name;
    j["dataType"] = v.data_type;
    j["isNullable"] = v.is_nullable;
    j["isPrimaryKey"] = v.is_primary_key;
    j["enumValues"] = optional_json(v.enum_values);
}

void to_json(Json& j, const FilterSummary& v) {
    j = Json::object();
    j["column"] = v.column;
    j["operator"] = v.op;
    j["value"] = optional_json(v.value);
}

void to_json(Json& j, const TabContext& v) {
    j = Json::object();
    j["tabType"] = v.tab_type;
    j["tableName"] = optional_json(v.table_name);
    j["schema"] = optional_json(v.schema);
    j["query"] = optional_json(v.query);
    j["queryResult"] = optional_json(v.query_result);
    // The lists are written directly, so an empty one stays an empty list, unlike the optional
    // fields around them.
    j["tableColumns"] = v.table_columns;
    j["tableRowCount"] = optional_json(v.table_row_count);
    j["activeFilters"] = v.active_filters;
    j["totalRows"] = optional_json(v.total_rows);
    j["currentPage"] = optional_json(v.current_page);
    j["pageSize"] = optional_json(v.page_size);
}

void to_json(Json& j, const TabSummary& v) {
    j = Json::object();
    j["id"] = v.id;
    j["type"] = v.type;
    j["title"] = v.title;
    j["isActive"] = v.is_active;
    j["tableName"] = optional_json(v.table_name);
    j["schema"] = optional_json(v.schema);
}

void to_json(Json& j, const ConnectionContext& v) {
    j = Json::object();
    j["id"] = v.id;
    j["database"] = v.database;
    j["driver"] = v.driver;
}

void to_json(Json& j, const SelectedObjectContext& v) {
    j = Json::object();
    j["name"] = v.name;
    j["objectType"] = v.object_type;
    j["schema"] = optional_json(v.schema);
}

void to_json(Json& j, const ErrorContext& v) {
    j = Json::object();
    j["message"] = v.message;
    j["query"] = optional_json(v.query);
    j["timestamp"] = v.timestamp;
}

void to_json(Json& j, const HistoryEntry& v) {
    j = Json::object();
    j["query"] = v.query;
    j["executionTimeMs"] = v.execution_time_ms;
    j["rowCount"] = optional_json(v.row_count);
    j["error"] = optional_json(v.error);
    j["timestamp"] = v.timestamp;
}

// Writes all eight keys each time, including those the reader can do without.
void to_json(Json& j, const AgentContext& v) {
    j = Json::object();
    j["activeTab"] = optional_json(v.active_tab);
    j["openTabs"] = v.open_tabs;
    j["connection"] = optional_json(v.connection);
    j["selectedObject"] = optional_json(v.selected_object);
    j["mentionedTables"] = v.mentioned_tables;
    j["recentErrors"] = v.recent_errors;
    j["recentHistory"] = v.recent_history;
    j["preferredMode"] = optional_json(v.preferred_mode);
}

void to_json(Json& j, const AiChatRequest& v) {
    j = Json::object();
    j["connectionId"] = v.connection_id;
    j["message"] = v.message;
    j["contextTables"] = v.context_tables;
    j["history"] = v.history;
    j["streamId"] = v.stream_id;
    j["config"] = optional_json(v.config);
    j["context"] = optional_json(v.context);
    j["blockNonce"] = optional_json(v.block_nonce);
}

// done is a flag of its own beside the delta and the type, so one chunk can carry content and mark
// the end together.
void to_json(Json& j, const AiStreamChunk& v) {
    j = Json::object();
    j["delta"] = v.delta;
    j["chunkType"] = v.chunk_type;
    j["done"] = v.done;
}

void to_json(Json& j, const AiProviderStatus& v) {
    j = Json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["envKey"] = v.env_key;
    j["isConfigured"] = v.is_configured;
    // No masking is done here: the value goes out as the record holds it, so whoever fills the
    // record must put in the masked form and not the key itself.
    j["maskedKey"] = optional_json(v.masked_key);
    j["models"] = v.models;
}

}  // namespace zentrova::domain::entities
