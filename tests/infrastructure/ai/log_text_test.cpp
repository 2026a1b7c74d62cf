// Secrets in statement texts stay out of the tools' log lines, in every literal form, and the
// tool's log line itself shows the masked text.
#include "infrastructure/ai/tools/log_text.hpp"
#include "infrastructure/ai/tools/tool_registry.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "application/query_test_harness.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::ai::tools {
namespace {

TEST(LogText, EveryLiteralIsMasked) {
    struct Case {
        const char* sql;
        const char* logged;
    } cases[] = {
        {"ALTER ROLE bob PASSWORD 'hunter2'", "ALTER ROLE bob PASSWORD '***'"},
        {"ALTER ROLE bob PASSWORD 'it''s'", "ALTER ROLE bob PASSWORD '***'"},
        {"CREATE USER u WITH PASSWORD E'x\\'y' VALID UNTIL 'infinity'", "CREATE USER u WITH PASSWORD '***' VALID UNTIL '***'"},
        {"SELECT dblink_connect($q$password=s3cret$q$)", "SELECT dblink_connect('***')"},
        {"UPDATE t SET p = U&'d\\0061t\\+000061' WHERE id = 1", "UPDATE t SET p = '***' WHERE id = 1"},
        // A backslash may or may not escape on the server: neither reading shows the secret.
        {"UPDATE t SET p = 'a\\' WHERE x = 'secret'", "UPDATE t SET p = '***'"},
        {"ALTER ROLE bob PASSWORD 'unclosed", "ALTER ROLE bob PASSWORD '***'"},
        {"DELETE FROM \"weird'name\" WHERE id = 1 -- 'c'", "DELETE FROM \"weird'name\" WHERE id = 1 -- 'c'"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_literals_masked(c.sql), c.logged) << c.sql;
}

TEST(LogText, NoToolLogsAStatementsLiterals) {
    auto file = tests::SqliteFile("CREATE TABLE t (id INTEGER PRIMARY KEY, p TEXT);");
    AgentToolContext context;
    context.repository = file.repo;
    context.block_nonce = std::string(32, 'a');
    auto tools = build_tool_set(context, {true, true});
    const struct {
        const char* tool;
        const char* args;
        const char* line;
    } cases[] = {
        {"dry_run_mutation", R"({"query":"UPDATE t SET p = 'hunter2' WHERE id = 1"})",
         "INFO Tool: dry_run_mutation: UPDATE t SET p = '***' WHERE id = 1"},
        {"execute_read_query", R"({"query":"SELECT id FROM t WHERE p = 'hunter2'"})",
         "INFO Tool: execute_read_query: SELECT id FROM t WHERE p = '***' LIMIT 50"},
        {"explain_query", R"({"query":"SELECT id FROM t WHERE p = 'hunter2'"})",
         "INFO Tool: explain_query: SELECT id FROM t WHERE p = '***'"},
    };
    for (const auto& c : cases) {
        tests::application::LogCapture log;
        for (auto& tool : tools)
            if (tool->name() == c.tool) {
                try {
                    tool->call(c.args);
                } catch (const ToolFailed&) {
                    // The statement was logged before it ran; whether it then failed is not the point.
                }
            }
        auto messages = log.messages();
        EXPECT_TRUE(tests::application::has_message(messages, c.line)) << c.tool;
        for (const auto& m : messages) EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::ai::tools
