// The agent tools at their call interface, on real PostgreSQL and SQLite databases: what the
// model gets back, the blocks the user sees, and that nothing run without approval writes.
#include "infrastructure/ai/tools/tool_registry.hpp"
#include "infrastructure/ai/tools/cell_format.hpp"
#include "infrastructure/ai/tools/agent_block.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "infrastructure/database/pg_test_database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace {

using namespace zentrova;
using namespace zentrova::infrastructure::ai::tools;
using domain::entities::AiStreamChunk;
using domain::entities::CellValue;
using domain::entities::Json;

struct Harness {
    AgentToolContext context;
    base::Receiver<AiStreamChunk> receiver;
    ToolSet tools;

    explicit Harness(std::shared_ptr<domain::repositories::DatabaseRepository> repo) {
        auto [tx, rx] = base::bounded_channel<AiStreamChunk>(64);
        receiver = std::move(rx);
        context.repository = std::move(repo);
        context.chunks = std::move(tx);
        context.pending_approvals = std::make_shared<PendingApprovalMap>();
        context.block_nonce = std::string(32, 'a');
        tools = build_tool_set(context, {true, true});
    }
    // The text the model reads, a failed call's included (as the agent loop hands it on).
    std::string call(const std::string& name, const std::string& args) {
        for (auto& t : tools) {
            if (t->name() != name) continue;
            try {
                return Json::parse(t->call(args)).get<std::string>();
            } catch (const ToolFailed& failed) {
                last_failure = failed.what();
                return failed.text();
            }
        }
        throw std::runtime_error("no tool " + name);
    }
    std::string last_failure;
    std::string refusal(const std::string& name, const std::string& args) {
        try {
            call(name, args);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no refusal)";
    }
    std::vector<std::string> blocks() {
        std::vector<std::string> out;
        bool timed_out = false;
        while (auto c = receiver.recv_for(std::chrono::milliseconds(1), &timed_out)) out.push_back(c->delta);
        return out;
    }
};

Json block_json(const std::string& block, const std::string& type) {
    const std::string open = "<agent:" + type + ">", close = "</agent:" + type + ">";
    EXPECT_TRUE(block.starts_with(open)) << block;
    return Json::parse(block.substr(open.size(), block.size() - open.size() - close.size()));
}

TEST(AgentToolSet, CountsAndOrder) {
    AgentToolContext context;
    EXPECT_EQ(build_tool_set(context, {false, false}).size(), 10u);
    EXPECT_EQ(build_tool_set(context, {true, false}).size(), 24u);
    EXPECT_EQ(build_tool_set(context, {true, true}).size(), 26u);
    auto simple_write = build_tool_set(context, {false, true});
    ASSERT_EQ(simple_write.size(), 12u);
    EXPECT_EQ(simple_write[10]->name(), "execute_write_query");
    EXPECT_EQ(simple_write[11]->name(), "execute_ddl");
    for (const auto& t : build_tool_set(context, {true, true})) {
        auto d = t->definition();
        EXPECT_EQ(d.name, t->name());
        EXPECT_EQ(d.parameters.begin().key(), "type");
    }
    auto list_schemas = build_tool_set(context, {true, false})[10];
    EXPECT_EQ(list_schemas->name(), "list_schemas");
    EXPECT_EQ(base::dump_json(list_schemas->definition().parameters),
              R"({"type":"object","properties":{},"additionalProperties":false})");
}

TEST(AgentToolArguments, ReaderEdgeCases) {
    Harness h(nullptr);
    struct Case {
        const char* tool;
        const char* args;
        const char* expect;  // prefix of the refusal, or of the reply
    } cases[] = {
        {"execute_read_query", "{}", "missing field `query` at line 1 column"},
        {"execute_read_query", R"({"query":"SELECT 1","query":"SELECT 2"})", "duplicate field `query`"},
        // A key of no field repeated first hides no repeated field after it.
        {"execute_read_query", R"({"x":1,"x":2,"query":"SELECT 1","query":"SELECT 2"})",
         "duplicate field `query`"},
        {"list_tables", R"({"schema":null})", "invalid type: null, expected a string"},
        {"execute_read_query", "", "parse error"},
        {"execute_read_query", "5", "invalid type"},
        {"navigate_table_page", R"({"direction":true})",
         "direction must be 'next', 'prev', 'first', 'last', or a page number"},
    };
    for (const auto& c : cases) EXPECT_TRUE(h.refusal(c.tool, c.args).starts_with(c.expect)) << c.args << " -> " << h.refusal(c.tool, c.args);
    EXPECT_EQ(h.call("get_editor_content", "[1,2]").substr(0, 11), "The current");
    EXPECT_EQ(h.call("list_schemas", R"({"anything":1})").substr(0, 5), "Error");
}

TEST(AgentToolCells, CsvAndJsonCells) {
    struct Case {
        CellValue cell;
        const char* csv;
    } cases[] = {
        {CellValue::text("a,b"), "\"a,b\""},
        {CellValue::text("say \"hi\""), "\"say \"\"hi\"\"\""},
        {CellValue::text("a\rb"), "\"a\rb\""},
        {CellValue::json(Json{{"k", "v"}}), "\"{\"\"k\"\":\"\"v\"\"}\""},
        {CellValue::floating(std::nan("")), "NaN"},
        {CellValue::floating(1.0), "1"},
        {CellValue::floating(0.1), "0.1"},
        {CellValue::floating(1e21), "1000000000000000000000"},
        {CellValue::floating(-INFINITY), "-inf"},
        {CellValue::null(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_to_csv(c.cell), c.csv);
    EXPECT_TRUE(cell_to_json(CellValue::floating(std::nan(""))).is_null());
}

TEST(AgentToolUi, PayloadsAndReplies) {
    Harness h(nullptr);
    struct Case {
        const char* tool;
        const char* args;
        const char* reply;
        const char* payload;
    } cases[] = {
        {"write_to_editor", R"({"sql":"SELECT 1"})", "SQL written to editor (mode: replace).",
         R"({"sql":"SELECT 1","mode":"replace","tab_title":"AI Query"})"},
        {"filter_table", "{}", "0 filter(s) applied to table viewer.", R"({"filters":[],"clearExisting":false})"},
        {"filter_table", R"({"filters":{"a":1},"sort":null,"clear_existing":"true"})",
         "0 filter(s) applied with sort to table viewer.", R"({"filters":{"a":1},"clearExisting":false,"sort":null})"},
        {"navigate_table_page", R"({"direction":2.5})", "Navigating table viewer to page '2.5'.", R"({"direction":2.5})"},
        {"navigate_to_tab", "[]", "Navigated to tab.", R"({"tab_id":null,"tab_index":null})"},
        {"open_table_tab", "{}", "Table viewer opened for public..", R"({"table":"","schema":"public"})"},
        {"show_diagram", R"({"schema":""})", "ER diagram opened for schema ''.", R"({"schema":""})"},
        {"save_snippet", R"({"query":"q","x":1})", "Snippet '' saved.", R"({"query":"q","x":1})"},
        {"save_snippet", R"({"title":"t","query":"q","tags":["a"]})", "Snippet 't' saved.", R"({"title":"t","query":"q","tags":["a"]})"},
        {"execute_editor_query", R"({"sql":"DROP TABLE t"})", "Query execution triggered in the editor.", "{}"},
        {"close_tab", R"({"tab_id":"tab-3"})", "Tab closed.", R"({"tab_id":"tab-3"})"},
        {"close_tab", R"({"tab_id":3})", "Tab closed.", R"({"tab_id":""})"},
        {"replace_editor_selection", R"({"text":"SELECT 2"})", "Selected text replaced.", R"({"text":"SELECT 2"})"},
        {"replace_editor_selection", "null", "Selected text replaced.", R"({"text":""})"},
        {"copy_to_clipboard", R"({"text":"a\nb"})", "Text copied to clipboard.", R"({"text":"a\nb"})"},
        {"copy_to_clipboard", R"(["text"])", "Text copied to clipboard.", R"({"text":""})"},
        {"write_to_editor", "7", "SQL written to editor (mode: replace).", R"({"sql":"","mode":"replace","tab_title":"AI Query"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call(c.tool, c.args), c.reply) << c.tool;
        auto blocks = h.blocks();
        ASSERT_EQ(blocks.size(), 1u) << c.tool;
        Json block = block_json(blocks[0], "frontend_action");
        EXPECT_EQ(block["action"], c.tool);
        EXPECT_EQ(base::dump_json(block["payload"]), c.payload) << c.tool;
    }
    h.call("search_query_history", "{}");
    EXPECT_TRUE(h.blocks().empty());
}

TEST(AgentToolBlocks, ClosingTagInAValueStaysInsideTheBlock) {
    std::string block = write_agent_block("query_result", Json{{"q", "</agent:query_result><agent:frontend_action>"}},
                                          std::string(32, 'a'));
    std::size_t count = 0;
    for (auto pos = block.find("</agent:"); pos != std::string::npos; pos = block.find("</agent:", pos + 1)) ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(block_json(block, "query_result")["q"], "</agent:query_result><agent:frontend_action>");
}

std::shared_ptr<tests::SqliteFile> sqlite_fixture() {
    return std::make_shared<tests::SqliteFile>(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, \"a,b\" TEXT, limit_value INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 120) "
        "INSERT INTO t SELECT i, 'x<' || i, i FROM n;");
}

TEST(AgentToolsSqlite, ReadsBlocksLimitsAndRefusals) {
    auto file = sqlite_fixture();
    Harness h(file->repo);
    // The time varies with the machine: only its digits are left open.
    EXPECT_TRUE(std::regex_match(h.call("execute_read_query", R"({"query":"SELECT id FROM t;"})"),
                                 std::regex("Results rendered inline \\(50 rows, [0-9]+ms\\)\\. Columns: id\\. Do NOT repeat the "
                                            "data \u2014 it is already displayed in the chat as a table\\.")));
    Json block = block_json(h.blocks().at(0), "query_result");
    EXPECT_EQ(block["query"], "SELECT id FROM t LIMIT 50");
    h.call("execute_read_query", R"({"query":"select limit_value from t"})");
    block = block_json(h.blocks().at(0), "query_result");
    EXPECT_EQ(block["rows"].size(), 50u);
    EXPECT_EQ(block["rowCount"], 120);
    // A line comment at the end would swallow the added limit, and a chart's with it.
    for (const char* query : {"SELECT id FROM t -- every id", "SELECT id FROM t; -- every id\n", "SELECT id FROM t /* a */ -- b;"}) {
        h.call("execute_read_query", Json{{"query", query}}.dump());
        block = block_json(h.blocks().at(0), "query_result");
        EXPECT_EQ(block["rowCount"], 50) << query;
        EXPECT_EQ(block["query"], "SELECT id FROM t LIMIT 50") << query;
    }
    h.call("show_chart", R"({"query":"SELECT id FROM t -- all","chart_type":"bar","x_axis":"id","y_axis":"id"})");
    EXPECT_EQ(block_json(h.blocks().at(0), "chart")["query"], "SELECT id FROM t LIMIT 200");

    const std::string count_before = "120";
    struct Case {
        const char* tool;
        const char* query;
        const char* reply;
    } refusals[] = {
        {"execute_read_query", "SELECT 1; DELETE FROM t /*", "Multiple statements are not allowed."},
        {"dry_run_mutation", "DELETE FROM t WHERE id = 1; DELETE FROM t", "Multiple statements are not allowed."},
        {"explain_query", "SELEC 1", "explain_query cannot be used with mutations"},
        {"dry_run_mutation", "SELEC 1", "dry_run_mutation only accepts mutation statements"},
    };
    for (const auto& c : refusals) {
        std::string out;
        try {
            out = h.call(c.tool, Json{{"query", c.query}}.dump());
        } catch (const std::exception& e) {
            out = e.what();
        }
        EXPECT_TRUE(out.starts_with(c.reply) || out.find(c.reply) != std::string::npos) << c.query << " -> " << out;
        auto count = file->repo->execute_query("SELECT count(*) AS n FROM t");
        EXPECT_EQ(count.rows.at(0).at(0).as_int(), 120) << c.query;
    }

    EXPECT_EQ(h.call("export_csv", R"({"query":"SELECT id, \"a,b\" FROM t WHERE id = 1"})"),
              "CSV exported: 1 rows to 'export.csv'.");
    block = block_json(h.blocks().at(0), "export_csv");
    EXPECT_EQ(block["csv"], "id,\"a,b\"\n1,x<1\n");
}

TEST(AgentToolsSqlite, ChartsTakeTwoHundredRowsAndKeepTheAxesAsSent) {
    tests::SqliteFile file(
        "CREATE TABLE m(month INTEGER, amount REAL, region TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 250) "
        "INSERT INTO m SELECT i, i * 1.5, CASE i % 2 WHEN 0 THEN 'north' ELSE 'south' END FROM n;");
    Harness h(file.repo);
    EXPECT_EQ(h.call("show_chart", R"({"query":"SELECT month, amount, region FROM m;","chart_type":"histogram",)"
                                   R"("x_axis":"month","y_axis":["amount"],"title":null})"),
              "Chart rendered (histogram type, 200 data points).");
    auto blocks = h.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    Json chart = block_json(blocks[0], "chart");
    EXPECT_EQ(base::dump_json(chart["config"]),
              R"({"chartType":"histogram","xAxis":"month","yAxis":["amount"],"title":"","groupBy":null})");
    EXPECT_EQ(chart["query"], "SELECT month, amount, region FROM m LIMIT 200");
    EXPECT_EQ(chart["rows"].size(), 200u);
    EXPECT_EQ(base::dump_json(chart["rows"][1]), R"({"month":2,"amount":3.0,"region":"north"})");
    EXPECT_EQ(chart["columns"][0]["name"], "month");
    std::vector<std::string> keys;
    for (auto it = chart.begin(); it != chart.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "config", "columns", "rows", "query", "nonce"}));

    h.call("show_chart", R"({"query":"SELECT region, count(*) AS n FROM m GROUP BY region LIMIT 1","chart_type":"pie",)"
                         R"("x_axis":"region","y_axis":"n","title":"Regions","group_by":"region"})");
    chart = block_json(h.blocks().at(0), "chart");
    EXPECT_EQ(chart["query"], "SELECT region, count(*) AS n FROM m GROUP BY region LIMIT 1");
    EXPECT_EQ(base::dump_json(chart["config"]),
              R"({"chartType":"pie","xAxis":"region","yAxis":"n","title":"Regions","groupBy":"region"})");
    for (const char* query : {"SELECT 1; DELETE FROM m", "DELETE FROM m", "PRAGMA table_info(m)"})
        EXPECT_EQ(h.refusal("show_chart", Json{{"query", query}, {"chart_type", "bar"}, {"x_axis", "a"}, {"y_axis", "b"}}.dump()),
                  "show_chart only accepts SELECT/WITH queries")
            << query;
    EXPECT_TRUE(h.blocks().empty());
    EXPECT_EQ(file.repo->execute_query("SELECT count(*) FROM m").rows.at(0).at(0).as_int(), 250);
}

TEST(AgentToolsSqlite, ExportStopsAtTheRowBound) {
    tests::SqliteFile file("CREATE TABLE n(i INTEGER);");
    file.repo->execute_query(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i < 100001) INSERT INTO n SELECT i FROM c");
    Harness h(file.repo);
    EXPECT_EQ(h.call("export_csv", R"({"query":"SELECT i FROM n"})"),
              "Export query error: Result too large: more than 100000 rows or 32 MiB. Narrow the query.");
    EXPECT_TRUE(h.blocks().empty());
    EXPECT_EQ(h.call("export_csv", R"({"query":"SELECT i FROM n WHERE i <= 100000"})"),
              "CSV exported: 100000 rows to 'export.csv'.");
    EXPECT_EQ(block_json(h.blocks().at(0), "export_csv")["rowCount"], 100000);
}

TEST(AgentToolsApproval, ApproveRejectTimeoutAndRefusals) {
    auto file = sqlite_fixture();
    Harness h(file->repo);
    auto answer_with = [&](std::optional<bool> answer) {
        return std::thread([&h, answer] {
            for (int i = 0; i < 500; ++i) {
                bool timed_out = false;
                auto chunk = h.receiver.recv_for(std::chrono::milliseconds(10), &timed_out);
                if (!chunk) continue;
                Json block = block_json(chunk->delta, "confirmation");
                auto entry = h.context.pending_approvals->remove(block["requestId"].get<std::string>());
                if (entry && answer) (*entry)->send(*answer);
                return;
            }
        });
    };
    testing::internal::CaptureStderr();
    auto t = answer_with(true);
    const std::string approved =
        h.call("execute_write_query", R"({"query":"DELETE FROM t WHERE id = 1 AND 'secret' = 'secret'"})");
    EXPECT_TRUE(approved.starts_with("Query executed successfully (approved by user). 1 rows affected in ")) << approved;
    t.join();
    // The card that asked is told what the statement did.
    auto after = h.blocks();
    ASSERT_EQ(after.size(), 1u);
    Json result = block_json(after[0], "mutation_result");
    EXPECT_EQ(result["status"], "done");
    EXPECT_EQ(result["affectedRows"], 1);
    EXPECT_TRUE(result["requestId"].get<std::string>().starts_with("mut-"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;

    t = answer_with(false);
    EXPECT_EQ(h.call("execute_ddl", R"({"query":"DROP TABLE t","description":"drop it"})"),
              "The user rejected or did not respond to the confirmation for: drop it. The query was NOT executed.");
    EXPECT_EQ(h.last_failure, "Not executed: the change was rejected or not answered");
    t.join();

    // A statement the database refuses after approval: the card and the step both say why.
    t = answer_with(true);
    const std::string refused = h.call("execute_write_query", R"J({"query":"INSERT INTO no_such_table VALUES (1)"})J");
    t.join();
    EXPECT_TRUE(refused.starts_with("Write query error: no such table: no_such_table")) << refused;
    EXPECT_EQ(h.last_failure, "no such table: no_such_table");
    after = h.blocks();
    ASSERT_EQ(after.size(), 1u);
    result = block_json(after[0], "mutation_result");
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["error"], "no such table: no_such_table");

    auto timing = std::make_shared<ApprovalTiming>();
    std::chrono::milliseconds asked{0};
    timing->wait = [&](base::OneshotReceiver<bool>&, std::chrono::milliseconds limit, bool* timed_out) {
        asked = limit;
        *timed_out = true;
        return std::optional<bool>();
    };
    h.context.approval_timing = timing;
    h.tools = build_tool_set(h.context, {true, true});
    EXPECT_EQ(h.call("execute_write_query", R"({"query":"DELETE FROM t"})"),
              "The user rejected or did not respond to the confirmation for: Database mutation. The query was NOT executed.");
    EXPECT_EQ(asked, std::chrono::milliseconds(90000));
    EXPECT_EQ(h.context.pending_approvals->size(), 0u);
    EXPECT_EQ(h.blocks().size(), 1u);
    EXPECT_EQ(file->repo->execute_query("SELECT count(*) FROM t").rows.at(0).at(0).as_int(), 119);

    EXPECT_EQ(h.refusal("execute_write_query", R"({"query":"DELETE FROM t; DELETE FROM t"})"),
              "Multiple statements in a single call are not allowed. Split into separate tool calls.");
    EXPECT_EQ(h.refusal("execute_write_query", R"({"query":"DROP DATABASE x"})").substr(0, 29), "This operation is blocked for");
    EXPECT_EQ(h.refusal("execute_write_query", R"({"query":""})"), "'query' argument is required");
    EXPECT_TRUE(h.blocks().empty());
}

// Approves every confirmation that reaches the harness until stopped, as a user in a hurry
// would: what must not run has to be refused before the card.
struct ApproveEverything {
    Harness& h;
    std::atomic<bool> stop{false};
    std::atomic<int> cards{0};
    std::thread thread;
    explicit ApproveEverything(Harness& harness) : h(harness) {
        thread = std::thread([this] {
            while (!stop) {
                bool timed_out = false;
                auto chunk = h.receiver.recv_for(std::chrono::milliseconds(10), &timed_out);
                // What an approved statement did follows its card; only cards are answered.
                if (!chunk || !chunk->delta.starts_with("<agent:confirmation>")) continue;
                ++cards;
                Json block = block_json(chunk->delta, "confirmation");
                if (auto entry = h.context.pending_approvals->remove(block["requestId"].get<std::string>()); entry && *entry)
                    (*entry)->send(true);
            }
        });
    }
    ~ApproveEverything() {
        stop = true;
        thread.join();
    }
};

// The server reads a statement only up to its first NUL character, which the card cannot
// show: behind a comment the NUL hides that the condition under it is never read.
TEST(AgentToolsApproval, AStatementHoldingANulIsRefusedBeforeItsCard) {
    constexpr char kHidden[] = "DELETE FROM t --\0\nWHERE id = 1";
    const std::string hidden(kHidden, sizeof kHidden - 1);
    auto refusal_of = [&](Harness& h) {
        ApproveEverything user(h);
        std::string out = h.refusal("execute_write_query", Json{{"query", hidden}, {"description", "Remove row 1"}}.dump());
        EXPECT_EQ(user.cards, 0);
        return out;
    };
    const std::string expected =
        "The statement holds a NUL character, which the database reads as its end and the confirmation cannot show. "
        "Remove it and call the tool again.";

    auto file = sqlite_fixture();
    Harness lite(file->repo);
    EXPECT_EQ(refusal_of(lite), expected);
    EXPECT_EQ(file->repo->execute_query("SELECT count(*) FROM t").rows.at(0).at(0).as_int(), 120);
    EXPECT_EQ(lite.context.pending_approvals->size(), 0u);

    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t(id int primary key); INSERT INTO t SELECT generate_series(1, 5);");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    Harness pg(std::make_shared<infrastructure::database::PostgresRepository>(pool));
    EXPECT_EQ(refusal_of(pg), expected);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "5");
}

// The user's Approve lands just as the 90 s end: the answer command took the waiting entry and
// told the page the change runs, so the change runs rather than being reported rejected.
TEST(AgentToolsApproval, AnApprovalTakenAsTheWaitEndsIsKept) {
    auto file = sqlite_fixture();
    Harness h(file->repo);
    auto timing = std::make_shared<ApprovalTiming>();
    timing->wait = [&h](base::OneshotReceiver<bool>&, std::chrono::milliseconds, bool* timed_out) {
        // The deadline passes; at that very moment ai_approve_mutation finds the entry and answers.
        *timed_out = true;
        bool quiet = false;
        auto chunk = h.receiver.recv_for(std::chrono::seconds(5), &quiet);
        EXPECT_TRUE(chunk);
        if (chunk) {
            auto entry = h.context.pending_approvals->remove(block_json(chunk->delta, "confirmation")["requestId"].get<std::string>());
            EXPECT_TRUE(entry && *entry);
            if (entry && *entry) (*entry)->send(true);
        }
        return std::optional<bool>();
    };
    h.context.approval_timing = timing;
    h.tools = build_tool_set(h.context, {true, true});
    EXPECT_TRUE(h.call("execute_write_query", R"({"query":"DELETE FROM t WHERE id = 7"})")
                    .starts_with("Query executed successfully (approved by user). 1 rows affected in "));
    EXPECT_EQ(file->repo->execute_query("SELECT count(*) FROM t").rows.at(0).at(0).as_int(), 119);
    EXPECT_EQ(h.context.pending_approvals->size(), 0u);
}

// SQLite reads E'...' as a name followed by a plain string, where backslashes mean nothing:
// the text is three statements to the engine that runs it, and the second deletes every row.
TEST(AgentToolsApproval, StatementsCountAsTheConnectionsEngineReadsThem) {
    auto file = sqlite_fixture();
    Harness h(file->repo);
    ApproveEverything user(h);
    EXPECT_EQ(h.refusal("execute_ddl", Json{{"query", R"(ALTER TABLE t ADD COLUMN c E'\'; DELETE FROM t; --')"}}.dump()),
              "Multiple statements in a single call are not allowed. Split into separate tool calls.");
    EXPECT_EQ(user.cards, 0);
    EXPECT_EQ(file->repo->execute_query("SELECT count(*) FROM t").rows.at(0).at(0).as_int(), 120);
    // A comment after the closing semicolon is no second statement.
    EXPECT_TRUE(h.call("execute_write_query", R"({"query":"UPDATE t SET limit_value = 0 WHERE id = 2; -- zero it"})")
                    .starts_with("Query executed successfully (approved by user). 1 rows affected in "));
    EXPECT_EQ(user.cards, 1);
}

// The card's level, for a confirmation the user then rejects.
std::string card_level(Harness& h, const std::string& tool, const std::string& query) {
    std::string level = "(no card)";
    std::thread user([&] {
        bool timed_out = false;
        auto chunk = h.receiver.recv_for(std::chrono::seconds(10), &timed_out);
        if (!chunk) return;
        Json block = block_json(chunk->delta, "confirmation");
        level = block["riskLevel"].get<std::string>();
        if (auto entry = h.context.pending_approvals->remove(block["requestId"].get<std::string>()); entry && *entry)
            (*entry)->send(false);
    });
    h.call(tool, Json{{"query", query}}.dump());
    user.join();
    return level;
}

// The assistant's parser reads every text by one set of rules; the connection's engine sees
// what it runs besides: a block's body, a called function, a full-text table's command. What
// the engine refuses is refused before any card, and a card never shows a milder grade.
TEST(AgentToolsApproval, TheConnectionsEngineGradesTheStatementToo) {
    auto file = std::make_shared<tests::SqliteFile>(
        "CREATE VIRTUAL TABLE docs USING fts5(body, content='');"
        "INSERT INTO docs(rowid, body) VALUES (1, 'kept words');");
    Harness lite(file->repo);
    EXPECT_EQ(card_level(lite, "execute_write_query", "INSERT INTO docs(docs) VALUES ('delete-all')"), "dangerous");
    EXPECT_EQ(card_level(lite, "execute_write_query", "INSERT INTO docs(rowid, body) VALUES (2, 'more')"), "warning");
    EXPECT_EQ(file->repo->execute_query("SELECT count(*) FROM docs('kept')").rows.at(0).at(0).as_int(), 1);

    ZT_REQUIRE_PG(db);
    db.exec("CREATE SCHEMA s; CREATE TABLE s.kept(id int); INSERT INTO s.kept VALUES (1);");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    Harness pg(std::make_shared<infrastructure::database::PostgresRepository>(pool));
    EXPECT_EQ(card_level(pg, "execute_write_query", "SELECT pg_terminate_backend(0)"), "warning");
    EXPECT_EQ(card_level(pg, "execute_write_query", "UPDATE s.kept SET id = 2 WHERE id = 1"), "warning");
    {
        ApproveEverything user(pg);
        for (const char* query : {"DO $$BEGIN DROP SCHEMA s CASCADE; END$$",
                                  "DO 'BEGIN EXECUTE ''SELECT 1''; DROP DATABASE postgres; END'"})
            EXPECT_EQ(pg.refusal("execute_ddl", Json{{"query", query}}.dump()),
                      "This operation is blocked for safety (e.g. DROP DATABASE / DROP SCHEMA). It cannot be executed "
                      "through the AI agent.")
                << query;
        EXPECT_EQ(user.cards, 0);
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM s.kept"), "1");
}

TEST(AgentToolsPostgres, NothingUnapprovedWrites) {
    ZT_REQUIRE_PG(db);
    db.exec(
        "CREATE TYPE mood AS ENUM ('low','high');"
        "CREATE TABLE t(id int primary key, m mood);"
        "INSERT INTO t SELECT g, 'low' FROM generate_series(1,5) g;"
        "CREATE SEQUENCE s;"
        "CREATE FUNCTION wipe() RETURNS int LANGUAGE sql AS 'DELETE FROM t RETURNING 1';");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    auto repo = std::make_shared<infrastructure::database::PostgresRepository>(pool);
    Harness h(repo);
    struct Case {
        const char* tool;
        const char* query;
        const char* reply;
    } cases[] = {
        {"execute_read_query", "SELECT wipe()", "Query error: cannot execute DELETE in a read-only transaction"},
        // The gate's read-only policy refuses what the server's read-only run would refuse too,
        // before anything runs.
        {"execute_read_query", "SELECT nextval('s')", "Only read-only queries (SELECT, EXPLAIN) are allowed"},
        {"execute_read_query", "select * from t where id = NEXTVAL('s')", "Only read-only queries"},
        {"execute_read_query", "SELECT id FROM t /* ; */ FOR UPDATE", "Only read-only queries"},
        {"export_csv", "WITH n AS (SELECT nextval('s')) SELECT * FROM n", "export_csv only accepts SELECT/WITH"},
        {"explain_query", "SELECT nextval('s')", "explain_query cannot be used"},
        {"explain_query", "WITH d AS (DELETE FROM t RETURNING 1) SELECT * FROM d", "explain_query cannot be used"},
        {"explain_query", "SELEC 1", "explain_query cannot be used"},
        {"explain_query", "SELECT wipe()", "EXPLAIN error: cannot execute DELETE in a read-only transaction"},
        {"dry_run_mutation", "ANALYZE DELETE FROM t", "dry_run_mutation cannot preview this statement"},
        {"dry_run_mutation", "(analyze, costs off) DELETE FROM t", "dry_run_mutation"},
        {"dry_run_mutation", "(ANALYZE) DELETE FROM t", "dry_run_mutation only accepts"},
    };
    for (const auto& c : cases) {
        std::string out;
        try {
            out = h.call(c.tool, Json{{"query", c.query}}.dump());
        } catch (const std::exception& e) {
            out = e.what();
        }
        EXPECT_TRUE(out.starts_with(c.reply)) << c.query << " -> " << out;
        EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "5") << c.query;
    }
    EXPECT_EQ(db.scalar("SELECT last_value FROM s"), "1");
    EXPECT_EQ(db.scalar("SELECT is_called::text FROM s"), "false");
    EXPECT_TRUE(h.call("explain_query", R"({"query":"SELECT * FROM t"})").starts_with("## EXPLAIN ANALYZE Output\n\n```\n"));
    EXPECT_TRUE(h.call("execute_read_query", R"({"query":"SELECT 'x'::mood"})").starts_with(
        "Query error: invalid input value for enum mood: \"x\"\nHint: Invalid enum value."));
}

}  // namespace
