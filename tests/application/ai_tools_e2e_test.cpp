// The assistant's tools end to end: the running program's bridge, a SQLite connection and the
// scripted model server (the Ollama wire format through OLLAMA_HOST), which calls a tool and
// records what it is sent back. A read shows its result block; a write waits for the page's
// ai_approve_mutation and then runs; explain_query refuses a mutation.
#include "domain/entities/json.hpp"
#include "fakes/llm_providers/fake_llm_server.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

using namespace zentrova::tests::support;
using zentrova::domain::entities::Json;
using zentrova::tests::fakes::FakeLlmServer;
using zentrova::tests::fakes::ScriptedReply;
using zentrova::tests::fakes::ScriptStep;

namespace {

// Sent as blockNonce with each chat request and expected back inside the agent blocks. It is fixed
// so that whole chunks can be compared as text, and being plain hex it can also be pasted into a
// regex without escaping.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

// Replies and events arrive mixed on one socket. Nothing is read in the background: until() takes
// messages off the socket and files them, replies by id and event payloads by event name.
struct Page {
    WsClient ws;
    std::map<int, Json> replies;
    std::map<std::string, std::vector<Json>> events;
    int next_id = 1;

    // Returns without waiting. Ids count up from 1, so each command gets its own slot in replies.
    int send(const std::string& cmd, Json args) {
        int id = next_id++;
        ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return id;
    }
    // The condition is tested before the first read, so something already filed ends the wait
    // without blocking. After that it is tested again only when a message has arrived. The 20
    // seconds apply to each message, not to the whole wait; false means that no message came.
    bool until(const std::function<bool()>& ready) {
        while (!ready()) {
            auto text = ws.recv(std::chrono::seconds(20));
            if (!text) return false;
            Json message = Json::parse(*text);
            // Payloads are appended in order of arrival, which the tests rely on when they index
            // chunks. A message without an event name is taken to be a reply and must carry the
            // id.
            if (message.contains("event")) events[message["event"].get<std::string>()].push_back(message["payload"]);
            else replies[message["id"].get<int>()] = message;
        }
        return true;
    }
    // Stream events that arrive before the reply are filed on the way, so a call made in the
    // middle of an answer loses none of its chunks. A timeout is recorded as a failure and an
    // empty Json is returned, since a gtest ASSERT cannot be used in a function that returns a
    // value.
    Json call(const std::string& cmd, Json args) {
        int id = send(cmd, std::move(args));
        EXPECT_TRUE(until([&] { return replies.count(id) > 0; })) << cmd;
        return replies[id];
    }
    // Indexing the map creates an empty list for a stream that has sent nothing yet, so this can
    // be asked before the first chunk.
    std::vector<Json>& chunks(const std::string& stream) { return events["ai-stream-" + stream]; }
    // Looks at the latest chunk alone; a chunk without a done field counts as not done.
    bool done(const std::string& stream) {
        auto& list = chunks(stream);
        return !list.empty() && list.back().value("done", false);
    }
};

// Execution times vary; they are compared as 0.
std::string steady(std::string text) {
    // For example "executionTimeMs":17 becomes "executionTimeMs":0.
    text = std::regex_replace(text, std::regex(R"("executionTimeMs":[0-9]+)"), R"("executionTimeMs":0)");
    // Covers the prose form: "3 rows, 12ms" becomes "3 rows, 0ms". In the replacement, $01 is
    // group 1 written with two digits and the next 0 is the literal zero; $10ms could be read as
    // group 10.
    return std::regex_replace(text, std::regex(R"((, |in )[0-9]+ms)"), "$010ms");
}

// Each test gets its own model server, directory, process and database. Members are destroyed in
// reverse order of declaration, so the page and the process object go before the directory and the
// model server they use.
class AiToolsEndToEnd : public ::testing::Test {
protected:
    FakeLlmServer fake;
    TempDir dir;
    // Held by pointer because the process can be started only after SetUp has built its
    // environment.
    std::unique_ptr<ServeProcess> server;
    Page page;
    std::string connection;

    void SetUp() override {
        Environment env = isolated_environment(dir.path());
        // Has to be in the environment before the process is created below, so that its model
        // requests go to the scripted server.
        env["OLLAMA_HOST"] = fake.base_url("ollama") + "/";
        server = std::make_unique<ServeProcess>(ZENTROVA_BINARY, env);
        page.ws.connect("http://127.0.0.1:" + std::to_string(server->port()) + "/ipc?token=" + server->token());
        const std::string db = (dir.path() / "shop.db").string();
        // The third name is a block's closing tag, there for the read test. The three rows are
        // also the baseline: a count of 3 later shows that a refused or waiting statement has not
        // run.
        zentrova::tests::build_sqlite_file(db, "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);"
                                               "INSERT INTO users VALUES (1, 'ann'), (2, 'bob'), (3, '</agent:query_result>');");
        Json created = page.call("create_connection", {{"config", {{"name", "shop"}, {"driver", "sqlite"}, {"host", ""}, {"port", 0},
                                                                   {"username", ""}, {"database", db}, {"sslMode", "disable"}}}});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // connection.
        ASSERT_TRUE(created["ok"].get<bool>()) << created.dump();
        connection = created["value"]["id"].get<std::string>();
        Json connected = page.call("connect_to_database", {{"id", connection}, {"password", "unused"}});
        ASSERT_TRUE(connected["ok"].get<bool>()) << connected.dump();
    }

    // The model calls `tool` with `arguments`, then answers `closing` once it has the result.
    void script(const std::string& tool, const std::string& arguments, const std::string& closing) {
        ScriptedReply call;
        call.steps = {ScriptStep::tool(tool, {arguments})};
        // The order of the queue is the order of the model's turns: the tool call answers the
        // first request, the closing text the second. If the run is stopped at the tool, the
        // second reply stays unused, and the count of requests shows it.
        fake.enqueue("ollama", call);
        ScriptedReply answer;
        answer.steps = {ScriptStep::piece(closing)};
        fake.enqueue("ollama", answer);
    }
    // Returns once the command is acknowledged, not when the answer is finished; the chunks follow
    // as events. That lets a test act while a write is still waiting for approval.
    void start_chat(const std::string& stream, const std::string& message, bool write_tools) {
        Json request = {{"connectionId", connection}, {"message", message}, {"contextTables", Json::array()},
                        {"history", Json::array()}, {"streamId", stream}, {"blockNonce", kNonce},
                        {"config", {{"model", "llama3.2:latest"}, {"writeToolsEnabled", write_tools}}}};
        Json reply = page.call("ai_chat_stream", {{"request", request}});
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    }
    // The id of the approval card the stream shows, once it shows one; empty when none came.
    std::string waiting_request_id(const std::string& stream) {
        std::string request_id;
        // The result of the wait is not checked here: on a timeout request_id is still empty, and
        // callers assert on that.
        page.until([&] {
            for (const auto& chunk : page.chunks(stream)) {
                std::smatch match;
                const std::string delta = chunk["delta"].get<std::string>();
                // Matches mut- followed by 36 hex digits or dashes, the length of a UUID in text
                // form. The chunks are scanned from the start each time, so a card that was filed
                // earlier is found too.
                if (std::regex_search(delta, match, std::regex(R"re("requestId":"(mut-[0-9a-f-]{36})")re")))
                    request_id = match[1];
            }
            return !request_id.empty();
        });
        return request_id;
    }
    // The tool result the model was sent in its second request.
    std::string recorded_tool_result() {
        auto chats = fake.chat_requests("ollama");
        EXPECT_EQ(chats.size(), 2u);
        // The EXPECT above records a wrong count but does not stop the function, so this keeps
        // chats[1] from being read out of range.
        if (chats.size() < 2) return "";
        // Kept as a local copy because last refers into it.
        const Json messages = chats[1].json_body()["messages"];
        const Json& last = messages.back();
        EXPECT_EQ(last["role"], "tool");
        return last["content"].get<std::string>();
    }
    // Gives a snapshot as "chunkType delta", so it must be taken again after more chunks are
    // awaited. An empty delta leaves a trailing space, as in "tool_result ".
    std::vector<std::string> deltas(const std::string& stream) {
        std::vector<std::string> out;
        for (const auto& chunk : page.chunks(stream)) out.push_back(chunk["chunkType"].get<std::string>() + " " + chunk["delta"].get<std::string>());
        return out;
    }
    // Builds the full chunk text, so field order and nonce are compared as well. The start of a
    // step comes as tool_start with status running, its end as text_delta with status done. The
    // step number is always 1 because each script makes a single tool call.
    std::string progress(const std::string& tool, bool done) {
        return std::string(done ? "text_delta " : "tool_start ") + R"(<agent:progress>{"type":"progress","tool":")" + tool +
               R"(","status":")" + (done ? "done" : "running") + R"(","message":"Step 1 — )" + tool + (done ? " done" : "") +
               R"(","nonce":")" + kNonce + R"("}</agent:progress>)";
    }
    // The end of a step whose tool refused: the error state and the reason.
    std::string failed(const std::string& tool, const std::string& reason) {
        // The reason is inserted as it is, so it must hold no character that JSON would escape,
        // such as a quote or a backslash.
        return R"(text_delta <agent:progress>{"type":"progress","tool":")" + tool +
               R"(","status":"error","message":"Step 1 — )" + tool + R"( failed","error":")" + reason + R"(","nonce":")" +
               kNonce + R"("}</agent:progress>)";
    }
};

TEST_F(AiToolsEndToEnd, AReadShowsItsResultBlock) {
    // The query has no LIMIT; the result block is expected to show it with LIMIT 50 added.
    script("execute_read_query", R"({"query":"SELECT id, name FROM users ORDER BY id"})", "Three users.");
    start_chat("read", "show me the users", false);
    ASSERT_TRUE(page.until([&] { return page.done("read"); }));

    auto got = deltas("read");
    // A lower bound, since the stream may hold further chunks after those compared; it guards the
    // indexing below.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], progress("execute_read_query", false));
    // The closing tag inside a cell is written as \u003c and stays inside its block.
    EXPECT_EQ(steady(got[1]),
              R"(text_delta <agent:query_result>{"type":"query_result","query":"SELECT id, name FROM users ORDER BY id LIMIT 50",)"
              R"("columns":["id","name"],"rows":[{"id":1,"name":"ann"},{"id":2,"name":"bob"},{"id":3,"name":"\u003c/agent:query_result>"}],)"
              R"("rowCount":3,"executionTimeMs":0,"nonce":")" + kNonce + R"("}</agent:query_result>)");
    EXPECT_EQ(got[2], progress("execute_read_query", true));
    // The page gets this chunk with an empty delta; the text meant for the model is checked
    // separately at the end.
    EXPECT_EQ(got[3], "tool_result ");
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[4], "text_delta Three users.");
    // The model is told the row count and the column names but is not sent the cell values.
    EXPECT_EQ(steady(recorded_tool_result()),
              "Results rendered inline (3 rows, 0ms). Columns: id, name. Do NOT repeat the data — it is already displayed "
              "in the chat as a table.");
}

TEST_F(AiToolsEndToEnd, AWriteRunsOnceThePageApprovesIt) {
    script("execute_write_query", R"({"query":"DELETE FROM users WHERE id = 1","description":"Remove ann"})", "Removed.");
    start_chat("write", "remove ann from the users", true);
    // Waits for the card rather than for the end of the stream, which cannot come before the
    // approval.
    ASSERT_TRUE(page.until([&] {
        for (const auto& chunk : page.chunks("write"))
            if (chunk["delta"].get<std::string>().starts_with("<agent:confirmation>")) return true;
        return false;
    }));
    auto got = deltas("write");
    // Exactly two chunks: the start of the step and the card. A third would mean that the run had
    // gone on without an answer.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], progress("execute_write_query", false));
    std::smatch match;
    // The request id differs from run to run and the risk level may be any of the three, so the
    // card is matched by pattern, with the id captured for the approval.
    ASSERT_TRUE(std::regex_match(got[1], match, std::regex(
        R"re(text_delta <agent:confirmation>\{"type":"confirmation","requestId":"(mut-[0-9a-f-]{36})","query":"DELETE FROM users WHERE id = 1",)re"
        R"re("description":"Remove ann","riskLevel":"(safe|warning|dangerous)","nonce":")re" + kNonce + R"re("\}</agent:confirmation>)re")))
        << got[1];
    // Copied out because match points into got[1], and got is replaced after the approval.
    const std::string request_id = match[1];
    // Nothing has run while the card waits.
    EXPECT_EQ(page.call("execute_query", {{"connectionId", connection}, {"query", "SELECT count(*) AS n FROM users"}})["value"]["rows"][0]["n"], 3);

    Json approved = page.call("ai_approve_mutation", {{"requestId", request_id}, {"approved", true}});
    EXPECT_TRUE(approved["ok"].get<bool>()) << approved.dump();
    ASSERT_TRUE(page.until([&] { return page.done("write"); }));
    got = deltas("write");
    ASSERT_GE(got.size(), 5u);
    // The card is told what the statement did before its step ends.
    EXPECT_TRUE(std::regex_match(got[2], std::regex(R"re(text_delta <agent:mutation_result>\{"type":"mutation_result","requestId":")re" +
                                                        request_id + R"re(","status":"done","affectedRows":1,"executionTimeMs":\d+,"nonce":")re" +
                                                        kNonce + R"re("\}</agent:mutation_result>)re")))
        << got[2];
    EXPECT_EQ(got[3], progress("execute_write_query", true));
    EXPECT_EQ(got[4], "tool_result ");
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got[5], "text_delta Removed.");
    // The wording does not change for a single row, so "1 rows" is the expected text.
    EXPECT_EQ(steady(recorded_tool_result()), "Query executed successfully (approved by user). 1 rows affected in 0ms.");
    Json rows = page.call("execute_query", {{"connectionId", connection}, {"query", "SELECT id FROM users ORDER BY id"}})["value"]["rows"];
    EXPECT_EQ(rows.dump(), R"([{"id":2},{"id":3}])");

    // The answer is spent: a second one finds nothing waiting.
    Json again = page.call("ai_approve_mutation", {{"requestId", request_id}, {"approved", true}});
    EXPECT_FALSE(again["ok"].get<bool>());
    EXPECT_EQ(again["value"]["message"],
              "No pending mutation found for request_id '" + request_id + "'. It may have already timed out.");
}

// Stop ends the wait at once: the pending approval is withdrawn on the back end, a later
// Approve is refused with its own text and the statement never runs.
TEST_F(AiToolsEndToEnd, StopWithdrawsTheWaitingApproval) {
    script("execute_ddl", R"({"query":"DROP TABLE users","description":"Drop users"})", "Dropped.");
    start_chat("stopped", "drop the users table", true);
    // The card must be there before the stop; otherwise there would be no waiting approval to
    // withdraw.
    const std::string request_id = waiting_request_id("stopped");
    ASSERT_FALSE(request_id.empty());

    // Taken before the cancel is sent, so the limit below covers the cancel, the late approval and
    // the end of the stream.
    const auto stopped_at = std::chrono::steady_clock::now();
    Json cancelled = page.call("ai_chat_cancel", {{"streamId", "stopped"}});
    ASSERT_TRUE(cancelled["ok"].get<bool>()) << cancelled.dump();
    Json late = page.call("ai_approve_mutation", {{"requestId", request_id}, {"approved", true}});
    EXPECT_FALSE(late["ok"].get<bool>());
    EXPECT_EQ(late["value"]["message"],
              "The change '" + request_id + "' was withdrawn when its answer was stopped. Nothing was executed.");

    // The tool's wait ended with the stop, long before its own 90 s: the model was not asked
    // again and the table is still there.
    ASSERT_TRUE(page.until([&] { return fake.chat_requests("ollama").size() == 1 && page.done("stopped"); }));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(10));
    // Leaves time for a late second request to reach the model server before the requests are
    // counted again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake.chat_requests("ollama").size(), 1u);
    // Had the DROP run, this query would find no table to count.
    EXPECT_EQ(page.call("execute_query", {{"connectionId", connection}, {"query", "SELECT count(*) AS n FROM users"}})["value"]["rows"][0]["n"], 3);
}

// Disconnecting ends the answers that work on the connection: a write still waiting for its
// card does not run on the session the run kept open, when the card is approved later.
TEST_F(AiToolsEndToEnd, DisconnectingWithdrawsTheWaitingApproval) {
    // The DELETE has no WHERE, so if it ever ran the final count would be 0 instead of 3.
    script("execute_write_query", R"({"query":"DELETE FROM users","description":"Remove everyone"})", "Removed.");
    start_chat("closed", "remove all the users", true);
    const std::string request_id = waiting_request_id("closed");
    ASSERT_FALSE(request_id.empty());

    Json closed = page.call("disconnect_from_database", {{"id", connection}});
    ASSERT_TRUE(closed["ok"].get<bool>()) << closed.dump();
    Json late = page.call("ai_approve_mutation", {{"requestId", request_id}, {"approved", true}});
    EXPECT_FALSE(late["ok"].get<bool>()) << late.dump();
    // The stream still has to end with a done chunk although its connection was closed under it.
    ASSERT_TRUE(page.until([&] { return page.done("closed"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake.chat_requests("ollama").size(), 1u);
    // The connection was closed above, so it is opened again before the rows can be counted.
    ASSERT_TRUE(page.call("connect_to_database", {{"id", connection}, {"password", "unused"}})["ok"].get<bool>());
    EXPECT_EQ(page.call("execute_query", {{"connectionId", connection}, {"query", "SELECT count(*) AS n FROM users"}})["value"]["rows"][0]["n"], 3);
}

TEST_F(AiToolsEndToEnd, ExplainRefusesAMutation) {
    script("explain_query", R"({"query":"DELETE FROM users"})", "I cannot explain that.");
    // Write tools are off and no approval is given: the refusal has to come from explain_query
    // itself.
    start_chat("explain", "walk me step by step through the plan of deleting every user", false);
    ASSERT_TRUE(page.until([&] { return page.done("explain"); }));
    auto got = deltas("explain");
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], progress("explain_query", false));
    // The step ends in the error state where a successful one would show done; the tool_result
    // chunk and the closing text follow just the same.
    EXPECT_EQ(got[1], failed("explain_query",
                             "explain_query cannot be used with mutations (INSERT/UPDATE/DELETE/DDL). EXPLAIN ANALYZE executes "
                             "the statement — data would be modified without confirmation. Use dry_run_mutation instead "
                             "(EXPLAIN without ANALYZE — safe preview, no data changed)."));
    EXPECT_EQ(got[2], "tool_result ");
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[3], "text_delta I cannot explain that.");
    // The model receives the same reason as the page, prefixed with ToolCallError, and is asked
    // again so that it can answer in words.
    EXPECT_EQ(recorded_tool_result(),
              "ToolCallError: explain_query cannot be used with mutations (INSERT/UPDATE/DELETE/DDL). EXPLAIN ANALYZE executes "
              "the statement — data would be modified without confirmation. Use dry_run_mutation instead (EXPLAIN without "
              "ANALYZE — safe preview, no data changed).");
    EXPECT_EQ(page.call("execute_query", {{"connectionId", connection}, {"query", "SELECT count(*) AS n FROM users"}})["value"]["rows"][0]["n"], 3);
}

}  // namespace
