// AI request and context records: acceptance and refusal of the page's requests,
// AiConfig::default, and the written records.
#include "domain/entities/ai.hpp"

#include <gtest/gtest.h>

namespace zentrova::domain::entities {
namespace {

// A minimal accepted request with `extra` spliced in as further keys.
Json request_with(const char* extra) {
    // The closing brace is held back so that `extra` can follow as further keys; with
    // `"config":null` the text ends in `"streamId":"ai-stream-1","config":null}`. The five keys
    // here are enough for acceptance, as the `minimal` case shows, so a refusal comes from what
    // `extra` adds.
    std::string text = R"({"connectionId":"c","message":"hi","contextTables":[],"history":[],"streamId":"ai-stream-1")";
    // The comma goes in only when there is something after it, since `,}` is not valid JSON.
    // `extra` is dereferenced, so pass "" for nothing, not a null pointer.
    if (*extra) text += std::string(",") + extra;
    text += "}";
    // Parsing happens while the case list is being built, not inside outcome(), so a syntax slip
    // in a literal surfaces as a parse error and never as a refusal reason.
    return Json::parse(text);
}

// `context` set to a minimal AgentContext with `extra` spliced in.
Json context_with(const char* extra) {
    // This text begins with a key, not a brace, because it becomes the `extra` of request_with().
    // `mentionedTables` is present because a context without it is refused.
    std::string text = R"("context":{"mentionedTables":[])";
    if (*extra) text += std::string(",") + extra;
    text += "}";
    return request_with(text.c_str());
}

// `context.activeTab` set to a minimal TabContext with `extra` spliced in.
Json tab_with(const char* extra) {
    // Third level of the same nesting: `"totalRows":-3` ends up as
    // `"activeTab":{"tabType":"table","totalRows":-3}` inside `context` inside the request.
    // `tabType` is the key a tab cannot be read without.
    std::string text = R"("activeTab":{"tabType":"table")";
    if (*extra) text += std::string(",") + extra;
    text += "}";
    return context_with(text.c_str());
}

// Reduces a read to one comparable text: the reader's reason, or "accepted" when nothing was
// thrown. The record itself is discarded, so an accepted case proves that the read succeeds, not
// what it produced. Exceptions other than JsonReadError pass through and fail the test.
std::string outcome(const Json& request) {
    try {
        read_json<AiChatRequest>(request);
    } catch (const JsonReadError& e) {
        return e.what();
    }
    return "accepted";
}

// One row of the table below. `label` becomes the tail of the test name, so GoogleTest needs it to
// be unique and made of letters, digits and underscores.
struct Case {
    const char* label;
    Json request;
    const char* outcome;  // "accepted" or the reader's reason
};

// The plain TEST further down uses the same suite name; the two do not clash, because
// parameterised runs are registered under the prefixed name `Cases/AiChatRequestRead`.
class AiChatRequestRead : public ::testing::TestWithParam<Case> {};

// outcome() returns a std::string, so this compares characters and not pointers, and the whole
// reason has to match, including backticks and the order of listed variants.
TEST_P(AiChatRequestRead, Outcome) { EXPECT_EQ(outcome(GetParam().request), GetParam().outcome); }

// Several cases come in pairs that mark a limit. For a u32, 4294967295 is accepted and 4294967296
// refused; `totalRows` is signed and takes -3, while `tableRowCount` is unsigned and refuses -1. A
// number out of range gives "invalid value", a value of the wrong kind, such as 1.5 or null, gives
// "invalid type". Null is accepted for optional records but refused for lists and for
// `writeToolsEnabled`. The timestamp 18446744073709551615 is the largest u64, so it must not pass
// through a signed integer or a double on the way.
INSTANTIATE_TEST_SUITE_P(
    Cases, AiChatRequestRead,
    ::testing::Values(
        // The request itself.
        Case{"minimal", request_with(""), "accepted"},
        Case{"config_and_context_null", request_with(R"("config":null,"context":null)"), "accepted"},
        Case{"no_context_tables",
             Json::parse(R"({"connectionId":"c","message":"m","history":[],"streamId":"s"})"),
             "missing field `contextTables`"},
        Case{"no_history", Json::parse(R"({"connectionId":"c","message":"m","contextTables":[],"streamId":"s"})"),
             "missing field `history`"},
        Case{"history_null", Json::parse(R"({"connectionId":"c","message":"m","contextTables":[],"history":null,"streamId":"s"})"),
             "invalid type: null, expected a sequence"},
        Case{"role_tool",
             Json::parse(R"({"connectionId":"c","message":"m","contextTables":[],"history":[{"role":"tool","content":"x"}],"streamId":"s"})"),
             "unknown variant `tool`, expected one of `user`, `assistant`, `system`"},
        Case{"role_capital",
             Json::parse(R"({"connectionId":"c","message":"m","contextTables":[],"history":[{"role":"User","content":"x"}],"streamId":"s"})"),
             "unknown variant `User`, expected one of `user`, `assistant`, `system`"},
        Case{"roles_ok",
             Json::parse(R"({"connectionId":"c","message":"m","contextTables":["t"],"history":[{"role":"user","content":"a"},)"
                         R"({"role":"assistant","content":"b"},{"role":"system","content":"c"}],"streamId":"s"})"),
             "accepted"},
        // AiConfig.
        Case{"config_without_model", request_with(R"("config":{"temperature":0.5})"), "missing field `model`"},
        Case{"config_model_only", request_with(R"("config":{"model":"gpt-4o"})"), "accepted"},
        Case{"config_write_tools_null", request_with(R"("config":{"model":"m","writeToolsEnabled":null})"),
             "invalid type: null, expected a boolean"},
        Case{"config_max_tokens_negative", request_with(R"("config":{"model":"m","maxTokens":-1})"),
             "invalid value: integer `-1`, expected u32"},
        Case{"config_max_tokens_fraction", request_with(R"("config":{"model":"m","maxTokens":1.5})"),
             "invalid type: floating point `1.5`, expected u32"},
        // AgentContext.
        Case{"context_minimal", context_with(""), "accepted"},
        Case{"context_without_mentioned_tables", request_with(R"("context":{})"), "missing field `mentionedTables`"},
        Case{"open_tabs_null", context_with(R"("openTabs":null)"), "invalid type: null, expected a sequence"},
        Case{"recent_errors_null", context_with(R"("recentErrors":null)"), "invalid type: null, expected a sequence"},
        Case{"recent_history_null", context_with(R"("recentHistory":null)"), "invalid type: null, expected a sequence"},
        Case{"optionals_null",
             context_with(R"("activeTab":null,"connection":null,"selectedObject":null,"preferredMode":null)"), "accepted"},
        Case{"tab_summary_missing_is_active", context_with(R"("openTabs":[{"id":"1","type":"query","title":"Q"}])"),
             "missing field `isActive`"},
        Case{"connection_missing_driver", context_with(R"("connection":{"id":"c","database":"d"})"),
             "missing field `driver`"},
        Case{"error_timestamp_negative", context_with(R"("recentErrors":[{"message":"m","timestamp":-5}])"),
             "invalid value: integer `-5`, expected u64"},
        Case{"history_entry_ok",
             context_with(R"("recentHistory":[{"query":"q","executionTimeMs":3,"rowCount":null,"timestamp":18446744073709551615}])"),
             "accepted"},
        Case{"history_entry_row_count_fraction",
             context_with(R"("recentHistory":[{"query":"q","executionTimeMs":3,"rowCount":2.5,"timestamp":1}])"),
             "invalid type: floating point `2.5`, expected u64"},
        // TabContext.
        Case{"tab_minimal", tab_with(""), "accepted"},
        Case{"tab_without_type", context_with(R"("activeTab":{})"), "missing field `tabType`"},
        Case{"total_rows_negative", tab_with(R"("totalRows":-3)"), "accepted"},
        Case{"total_rows_fraction", tab_with(R"("totalRows":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        Case{"table_row_count_negative", tab_with(R"("tableRowCount":-1)"), "invalid value: integer `-1`, expected u64"},
        Case{"current_page_negative", tab_with(R"("currentPage":-1)"), "invalid value: integer `-1`, expected u32"},
        Case{"page_size_negative", tab_with(R"("pageSize":-1)"), "invalid value: integer `-1`, expected u32"},
        Case{"current_page_2_32", tab_with(R"("currentPage":4294967296)"),
             "invalid value: integer `4294967296`, expected u32"},
        Case{"current_page_max", tab_with(R"("currentPage":4294967295)"), "accepted"},
        Case{"table_columns_null", tab_with(R"("tableColumns":null)"), "invalid type: null, expected a sequence"},
        Case{"active_filters_null", tab_with(R"("activeFilters":null)"), "invalid type: null, expected a sequence"},
        Case{"column_without_is_nullable", tab_with(R"("tableColumns":[{"name":"a","dataType":"int","isPrimaryKey":true}])"),
             "missing field `isNullable`"},
        Case{"column_ok", tab_with(R"("tableColumns":[{"name":"a","dataType":"int","isNullable":false,"isPrimaryKey":true}])"),
             "accepted"},
        Case{"filter_without_operator", tab_with(R"("activeFilters":[{"column":"a"}])"), "missing field `operator`"},
        Case{"query_result_summary_missing_columns", tab_with(R"("queryResult":{"rowCount":1,"executionTimeMs":2})"),
             "missing field `columns`"}),
    [](const auto& info) { return std::string(info.param.label); });

// Complements the table above, which looks only at acceptance: here the values are checked after
// reading, then the whole record is written and read back.
TEST(AiChatRequestRead, FullRequestReadsEveryNestedRecord) {
    // Some optional keys are left out on purpose, among them `writeToolsEnabled`, the `schema` of
    // `selectedObject` and the `query` of the recent error, so that the checks below also see how
    // an absent key reads inside an otherwise full request.
    AiChatRequest q = read_json<AiChatRequest>(Json::parse(R"({
        "connectionId": "conn", "message": "why", "contextTables": ["public.users"],
        "history": [{"role": "assistant", "content": "hello"}], "streamId": "ai-stream-9",
        "config": {"model": "claude", "temperature": 1, "maxTokens": 100, "systemPromptOverride": "be brief"},
        "context": {
            "activeTab": {"tabType": "table", "tableName": "users", "schema": "public",
                          "queryResult": {"rowCount": 2, "columns": ["id"], "executionTimeMs": 4},
                          "tableColumns": [{"name": "state", "dataType": "mood", "isNullable": true,
                                            "isPrimaryKey": false, "enumValues": ["sad", "ok"]}],
                          "tableRowCount": 10, "activeFilters": [{"column": "id", "operator": ">", "value": "3"}],
                          "totalRows": -1, "currentPage": 2, "pageSize": 50},
            "openTabs": [{"id": "t1", "type": "table", "title": "users", "isActive": true}],
            "connection": {"id": "conn", "database": "app", "driver": "postgresql"},
            "selectedObject": {"name": "users", "objectType": "table"},
            "mentionedTables": ["users"],
            "recentErrors": [{"message": "boom", "timestamp": 5}],
            "recentHistory": [{"query": "SELECT 1", "executionTimeMs": 1, "rowCount": 1, "timestamp": 6}],
            "preferredMode": "agent"}})"));
    // ASSERT, not EXPECT, because the next lines dereference the optional; the test has to stop
    // here if it is empty. The same holds for `context` and `active_tab` below.
    ASSERT_TRUE(q.config.has_value());
    EXPECT_EQ(q.config->temperature, 1.0);  // an integer temperature reads as a float
    EXPECT_EQ(q.config->max_tokens, 100u);
    // The key is absent from the document, which reads as false, whereas an explicit null is
    // refused in the `config_write_tools_null` case.
    EXPECT_FALSE(q.config->write_tools_enabled);
    ASSERT_TRUE(q.context.has_value());
    const AgentContext& c = *q.context;
    ASSERT_TRUE(c.active_tab.has_value());
    EXPECT_EQ(c.active_tab->total_rows, -1);
    // at() throws on an empty list, so a list that was not read fails the test instead of being
    // indexed out of bounds.
    EXPECT_EQ(c.active_tab->table_columns.at(0).enum_values, (std::vector<std::string>{"sad", "ok"}));
    // The JSON key is `operator`, a reserved word in C++, hence the different member name.
    EXPECT_EQ(c.active_tab->active_filters.at(0).op, ">");
    EXPECT_EQ(c.open_tabs.at(0).title, "users");
    EXPECT_EQ(c.selected_object->schema, std::nullopt);
    EXPECT_EQ(c.recent_errors.at(0).query, std::nullopt);
    EXPECT_EQ(c.recent_history.at(0).row_count, 1u);
    EXPECT_EQ(c.preferred_mode, "agent");
    EXPECT_EQ(q.history.at(0).role, AiRole::Assistant);
    // Written back and read again it is the same request.
    EXPECT_EQ(read_json<AiChatRequest>(Json(q)), q);
}

// An absent list and a null list are not the same: these three may be left out and then read as
// empty, but null in their place is refused by the `*_null` cases above.
TEST(AgentContextRead, MissingListsReadAsEmpty) {
    AgentContext c = read_json<AgentContext>(Json::parse(R"({"mentionedTables":["a"]})"));
    EXPECT_TRUE(c.open_tabs.empty());
    EXPECT_TRUE(c.recent_errors.empty());
    EXPECT_TRUE(c.recent_history.empty());
    EXPECT_EQ(c.mentioned_tables, (std::vector<std::string>{"a"}));
}

// Records can also be read from a JSON array, where each value is matched to a field by position.
// That makes field order part of the accepted format: reordering the fields of a record changes
// what an existing array means.
TEST(SequenceForm, ShortestArraysAndTheirLimits) {
    // AiConfig: 5 fields, writeToolsEnabled may be left off.
    AiConfig c = read_json<AiConfig>(Json::parse(R"(["m",null,null,null])"));
    EXPECT_EQ(c.model, "m");
    EXPECT_FALSE(c.write_tools_enabled);
    // Three elements end before `systemPromptOverride`. That field may hold null, but in an array
    // its place must still be filled; only the trailing `writeToolsEnabled` may be dropped.
    EXPECT_THROW(read_json<AiConfig>(Json::parse(R"(["m",null,null])")), JsonReadError);
    // AgentContext: 8 fields, shortest 5.
    AgentContext a = read_json<AgentContext>(Json::parse(R"([null,[],null,null,["t"]])"));
    // The table list is the fifth value, after the active tab, open tabs, connection and selected
    // object, which is why five elements are the least that can be read.
    EXPECT_EQ(a.mentioned_tables, (std::vector<std::string>{"t"}));
    // A try block replaces EXPECT_THROW because the message matters too. FAIL() records the
    // failure and leaves the test when the read did not throw.
    try {
        read_json<AgentContext>(Json::parse(R"([null,[],null,null])"));
        FAIL();
    } catch (const JsonReadError& e) {
        // The reason gives the length found, 4, and the full field count, 8, not the shortest
        // accepted length of 5.
        EXPECT_STREQ(e.what(), "invalid length 4, expected struct AgentContext with 8 elements");
    }
    // TableColumnContext: 5 fields, enumValues may be left off.
    TableColumnContext t = read_json<TableColumnContext>(Json::parse(R"(["a","int",true,false])"));
    EXPECT_EQ(t.enum_values, std::nullopt);
    // AiChatMessage: exact.
    EXPECT_EQ(read_json<AiChatMessage>(Json::parse(R"(["system","x"])")), (AiChatMessage{AiRole::System, "x"}));
    // With two fields and none to leave off, a third element is surplus. Surplus elements get
    // their own wording, which does not name the record.
    try {
        read_json<AiChatMessage>(Json::parse(R"(["system","x",1])"));
        FAIL();
    } catch (const JsonReadError& e) {
        EXPECT_STREQ(e.what(), "invalid length 3, expected fewer elements in array");
    }
}

TEST(AiConfig, Default) {
    AiConfig d = AiConfig::defaults();
    EXPECT_EQ(d.model, "gemini-2.5-flash");
    // An exact comparison of doubles works when both sides come from the same literal; a default
    // arrived at by arithmetic could differ in the last bits, as 0.1 + 0.2 does from 0.3.
    EXPECT_EQ(d.temperature, 0.3);
    EXPECT_EQ(d.max_tokens, 4096u);
    EXPECT_EQ(d.system_prompt_override, std::nullopt);
    EXPECT_FALSE(d.write_tools_enabled);
    // Comparing text also pins the key order and shows that an unset override is written as null
    // instead of being left out.
    EXPECT_EQ(dump_json(Json(d)),
              R"({"model":"gemini-2.5-flash","temperature":0.3,"maxTokens":4096,"systemPromptOverride":null,)"
              R"("writeToolsEnabled":false})");
}

// The empty `delta` is still written, so the final chunk has the same three keys as any other.
TEST(AiStreamChunkJson, DoneChunk) {
    EXPECT_EQ(dump_json(Json(AiStreamChunk{"", AiChunkType::Done, true})), R"({"delta":"","chunkType":"done","done":true})");
}

// The comparison is between JSON values, so a chunk type written as a number would fail here as
// well as one with a changed spelling.
TEST(AiChunkTypeJson, Texts) {
    EXPECT_EQ(Json(AiChunkType::TextDelta), "text_delta");
    EXPECT_EQ(Json(AiChunkType::ToolStart), "tool_start");
    EXPECT_EQ(Json(AiChunkType::ToolResult), "tool_result");
    EXPECT_EQ(Json(AiChunkType::Error), "error");
    EXPECT_EQ(Json(AiChunkType::Done), "done");
}

TEST(AiProviderStatusJson, WithoutKey) {
    // Initialised by position, so a change in member order has to be repeated here. `envKey`
    // carries the name of the environment variable, not its content.
    AiProviderStatus s{"openai", "OpenAI", "OPENAI_API_KEY", false, std::nullopt, {"gpt-4o"}};
    EXPECT_EQ(dump_json(Json(s)),
              R"({"id":"openai","name":"OpenAI","envKey":"OPENAI_API_KEY","isConfigured":false,"maskedKey":null,)"
              R"("models":["gpt-4o"]})");
}

}  // namespace
}  // namespace zentrova::domain::entities
