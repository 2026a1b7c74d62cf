// One assistant answer end to end against the scripted provider fake: for each of the five
// wire formats the streamed pieces, the tool step and the second turn; the turn limit;
// cancellation at each event; and every failure ending in a visible error and the closing
// chunk, with the key in no chunk and no log line. The connection is a real SQLite file.
#include "application/query_test_harness.hpp"
#include "fakes/llm_providers/fake_llm_server.hpp"
#include "infrastructure/ai/orchestrator.hpp"
#include "infrastructure/ai/tools/agent_block.hpp"
#include "infrastructure/ai/tools/agent_tool.hpp"
#include "infrastructure/ai/tools/tool_support.hpp"
#include "base/logging.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "base/environment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace zentrova::infrastructure::ai {
namespace {

using domain::entities::AiChatRequest;
using domain::entities::AiChunkType;
using domain::entities::AiConfig;
using domain::entities::AiStreamChunk;
using domain::entities::Json;
using tests::fakes::FakeLlmServer;
using tests::fakes::ScriptedReply;
using tests::fakes::ScriptStep;

const std::string kNonce = "0123456789abcdef0123456789abcdef";

struct ProviderCase {
    std::string provider;  // the fake's route
    std::string model;
    std::string env_key;
};

const std::vector<ProviderCase> kProviders = {
    {"openai", "gpt-4o", "OPENAI_API_KEY"},
    {"anthropic", "claude-sonnet-4-6", "ANTHROPIC_API_KEY"},
    {"gemini", "gemini-2.5-flash", "GEMINI_API_KEY"},
    {"deepseek", "deepseek-chat", "DEEPSEEK_API_KEY"},
    {"ollama", "llama3.2:latest", "OLLAMA_HOST"},
};

// list_tables as the model sees it; records what it was called with.
class RecordingTool : public tools::AgentTool {
public:
    std::string name() const override { return "list_tables"; }
    tools::ToolDefinition definition() const override {
        return {"list_tables", "List the tables of a schema.",
                Json::parse(R"({"type":"object","properties":{"schema":{"type":"string","description":"Schema"}},"additionalProperties":false})")};
    }
    std::string call(const std::string& arguments) override {
        calls.push_back(arguments);
        if (on_call) on_call();
        // As every real tool answers: the text as a JSON string literal.
        return tools::json_string_literal(kToolText);
    }
    static constexpr const char* kToolText = "## Objects in schema 'main'\n\n| name |\n|---|\n| \"users\" |";
    std::vector<std::string> calls;
    std::function<void()> on_call;
};

class AgentRun : public ::testing::Test {
protected:
    void SetUp() override {
        configure_providers();
        tests::build_sqlite_file(dir_.file("shop.db"), "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);");
        setup_rest();
    }
    void configure_providers() {
        for (const auto& p : kProviders) {
            if (p.provider == "ollama") {
                base::set_env("OLLAMA_HOST", fake_.base_url("ollama") + "/");
                continue;
            }
            std::string upper = p.provider;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            base::set_env("ZENTROVA_" + upper + "_BASE_URL", fake_.base_url(p.provider));
            const std::string key = "sk-" + p.provider + "-secret-4242";
            base::set_env(p.env_key, key);
            fake_.set_key(p.provider, key);
        }
    }
    void setup_rest() {
        repo_ = database::SqliteRepository::create(tests::sqlite_url(dir_.file("shop.db")));
        settings_.stall_timeout = std::chrono::seconds(20);
        settings_.tool_factory = [this](const tools::AgentToolContext& context, const tools::ToolSelection&) {
            contexts_.push_back(context.block_nonce);
            return tools::ToolSet{tool_};
        };
    }
    void TearDown() override {
        for (const char* v : {"OLLAMA_HOST", "ZENTROVA_OPENAI_BASE_URL", "ZENTROVA_ANTHROPIC_BASE_URL", "ZENTROVA_GEMINI_BASE_URL",
                              "ZENTROVA_DEEPSEEK_BASE_URL", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "DEEPSEEK_API_KEY"})
            base::unset_env(v);
    }

    AiChatRequest request(const std::string& model, const std::string& message = "show me the tables") {
        AiChatRequest r;
        r.connection_id = "c1";
        r.message = message;
        r.stream_id = "ai-stream-1";
        r.config = AiConfig::defaults();
        r.config->model = model;
        r.block_nonce = kNonce;
        return r;
    }

    // Runs the answer; `on_chunk` sees each chunk as the page would, while the run goes on.
    std::vector<AiStreamChunk> run(const AiChatRequest& r, std::function<void(const AiStreamChunk&)> on_chunk = {},
                                   std::size_t capacity = 64) {
        auto [tx, rx] = base::bounded_channel<AiStreamChunk>(capacity);
        std::vector<AiStreamChunk> chunks;
        std::thread page([&, receiver = std::move(rx)]() mutable {
            while (auto c = receiver.recv()) {
                chunks.push_back(*c);
                if (on_chunk) on_chunk(*c);
                if (c->done) break;
            }
        });
        auto failure = run_agent(r, "system", repo_, std::move(tx), token_, approvals_, settings_);
        page.join();
        EXPECT_FALSE(failure) << failure.value_or("");
        return chunks;
    }

    static std::vector<std::string> deltas(const std::vector<AiStreamChunk>& chunks) {
        std::vector<std::string> out;
        for (const auto& c : chunks) out.push_back(std::string(to_string(c.chunk_type)) + ":" + c.delta + (c.done ? ":done" : ""));
        return out;
    }

    static ScriptedReply first_turn() {
        ScriptedReply r;
        r.steps = {ScriptStep::thinking("let me think"), ScriptStep::piece("Hel"), ScriptStep::piece("lo w\xc3\xb6rld"),
                   ScriptStep::tool("list_tables", {"{\"sch", "ema\":\"ma", "in\"}"})};
        r.split_inside = {"\xc3\xb6", "\"Hel"};
        r.write_gap = std::chrono::milliseconds(15);
        return r;
    }
    static ScriptedReply text_turn(const std::string& text) {
        ScriptedReply r;
        r.steps = {ScriptStep::piece(text)};
        return r;
    }

    tests::TempDir dir_;
    FakeLlmServer fake_;
    std::shared_ptr<database::SqliteRepository> repo_;
    std::shared_ptr<RecordingTool> tool_ = std::make_shared<RecordingTool>();
    std::vector<std::string> contexts_;
    base::CancellationToken token_;
    std::shared_ptr<tools::PendingApprovalMap> approvals_ = std::make_shared<tools::PendingApprovalMap>();
    AgentRunSettings settings_;
};

TEST_F(AgentRun, EachWireFormatStreamsPiecesRunsTheToolAndTakesASecondTurn) {
    const std::string running = "<agent:progress>{\"type\":\"progress\",\"tool\":\"list_tables\",\"status\":\"running\","
                                "\"message\":\"Step 1 \xe2\x80\x94 list_tables\",\"nonce\":\"" + kNonce + "\"}</agent:progress>";
    const std::string done = "<agent:progress>{\"type\":\"progress\",\"tool\":\"list_tables\",\"status\":\"done\","
                             "\"message\":\"Step 1 \xe2\x80\x94 list_tables done\",\"nonce\":\"" + kNonce + "\"}</agent:progress>";
    for (const auto& p : kProviders) {
        SCOPED_TRACE(p.provider);
        fake_.reset();
        configure_providers();
        tool_->calls.clear();
        fake_.enqueue(p.provider, first_turn());
        fake_.enqueue(p.provider, text_turn("There is one table."));

        auto chunks = run(request(p.model));
        EXPECT_EQ(deltas(chunks), (std::vector<std::string>{"text_delta:Hel", "text_delta:lo w\xc3\xb6rld", "tool_start:" + running,
                                                            "text_delta:" + done, "tool_result:", "text_delta:There is one table.",
                                                            "done::done"}));
        EXPECT_EQ(tool_->calls.size(), 1u);
        if (!tool_->calls.empty()) {
            EXPECT_EQ(Json::parse(tool_->calls[0]), Json::parse(R"({"schema":"main"})"));
        }

        auto requests = fake_.chat_requests(p.provider);
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& r : requests) EXPECT_EQ(r.answered_status, 200) << r.body;
        Json second = requests[1].json_body();
        if (p.provider == "openai") {
            EXPECT_EQ(requests[0].path, "/v1/responses");
            EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-openai-secret-4242");
            EXPECT_EQ(second["input"][2]["type"], "function_call");
            EXPECT_EQ(second["input"][3]["type"], "function_call_output");
            EXPECT_EQ(second["input"][3]["call_id"], "call_1");
            EXPECT_FALSE(second.contains("temperature") && second["model"] != "gpt-4o");
        } else if (p.provider == "anthropic") {
            EXPECT_EQ(requests[0].headers.at("x-api-key"), "sk-anthropic-secret-4242");
            EXPECT_EQ(requests[0].headers.at("anthropic-version"), "2023-06-01");
            EXPECT_TRUE(second.contains("max_tokens"));
            EXPECT_EQ(second["messages"][2]["content"][0]["tool_use_id"], "toolu_1");
        } else if (p.provider == "gemini") {
            EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash:streamGenerateContent");
            EXPECT_EQ(requests[0].query, "alt=sse");  // the key rides in a header, never in the URL
            EXPECT_EQ(requests[0].headers.at("x-goog-api-key"), "sk-gemini-secret-4242");
            EXPECT_FALSE(requests[0].json_body()["tools"].dump().find("additionalProperties") != std::string::npos);
            EXPECT_TRUE(second["contents"][2]["parts"][0]["functionResponse"]["response"].is_object());
        } else if (p.provider == "deepseek") {
            EXPECT_EQ(requests[0].path, "/chat/completions");
            EXPECT_EQ(second["messages"][3]["role"], "tool");
            EXPECT_EQ(second["messages"][3]["tool_call_id"], "call_0");
            EXPECT_EQ(second["messages"][2].dump().find("let me think"), std::string::npos);
        } else {
            EXPECT_EQ(requests[0].path, "/api/chat");
            EXPECT_EQ(requests[0].json_body()["model"], "llama3.2:latest");
            EXPECT_TRUE(second["messages"][2]["tool_calls"][0]["function"]["arguments"].is_object());
        }
    }
}

// The model reads the tool's own text (line breaks and quotes as they are), never a quoted
// JSON encoding of it, in the place each wire format keeps a tool's result.
TEST_F(AgentRun, EachWireFormatCarriesTheToolResultAsTheToolsText) {
    const std::map<std::string, std::function<Json(const Json&)>> result_of = {
        {"openai", [](const Json& b) { return b["input"][3]["output"]; }},
        {"anthropic", [](const Json& b) { return b["messages"][2]["content"][0]["content"]; }},
        {"gemini", [](const Json& b) { return b["contents"][2]["parts"][0]["functionResponse"]["response"]["result"]; }},
        {"deepseek", [](const Json& b) { return b["messages"][3]["content"]; }},
        {"ollama", [](const Json& b) { return b["messages"][3]["content"]; }},
    };
    for (const auto& p : kProviders) {
        SCOPED_TRACE(p.provider);
        fake_.reset();
        configure_providers();
        fake_.enqueue(p.provider, first_turn());
        fake_.enqueue(p.provider, text_turn("There is one table."));
        run(request(p.model));

        auto requests = fake_.chat_requests(p.provider);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(result_of.at(p.provider)(requests[1].json_body()), Json(RecordingTool::kToolText)) << requests[1].body;
    }
}

// A call that did nothing ends its step in the error state with the reason, for the user; the
// model reads what it read before. Cases: a write tool while writes are off (not offered),
// a refusal of the tool itself, a tool that ran and failed, and a name no tool has.
TEST_F(AgentRun, ARefusedOrFailedCallEndsItsStepWithTheReason) {
    struct Case {
        std::string tool;
        std::function<void()> on_call;
        std::string reason;
        std::string model_reads;
    };
    const std::vector<Case> cases = {
        {"execute_write_query", {}, "Write operations are turned off",
         "ToolCallError: Write operations are turned off, so nothing was executed. The user can allow them under AI "
         "Settings (Write Operations)."},
        {"list_tables", [] { throw tools::ToolError("Only read-only queries (SELECT, EXPLAIN) are allowed."); },
         "Only read-only queries (SELECT, EXPLAIN) are allowed.",
         "ToolCallError: Only read-only queries (SELECT, EXPLAIN) are allowed."},
        {"list_tables", [] { throw tools::ToolFailed("Query error: no such table: x\n", "no such table: x"); },
         "no such table: x", "Query error: no such table: x\n"},
        {"no_such_tool", {}, "No tool of that name", "ToolNotFoundError: no_such_tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " / " + c.reason);
        fake_.reset();
        configure_providers();
        tool_->on_call = c.on_call;
        ScriptedReply call;
        call.steps = {ScriptStep::tool(c.tool, {"{\"query\":\"DELETE FROM users\"}"})};
        fake_.enqueue("gemini", call);
        fake_.enqueue("gemini", text_turn("Nothing changed."));

        auto chunks = run(request("gemini-2.5-flash"));
        const std::string failed = "<agent:progress>{\"type\":\"progress\",\"tool\":\"" + c.tool +
                                   "\",\"status\":\"error\",\"message\":\"Step 1 \xe2\x80\x94 " + c.tool +
                                   " failed\",\"error\":" + tools::compact_json(Json(c.reason)) + ",\"nonce\":\"" + kNonce +
                                   "\"}</agent:progress>";
        auto shown = deltas(chunks);
        ASSERT_EQ(shown.size(), 5u);
        EXPECT_EQ(shown[1], "text_delta:" + failed);
        EXPECT_EQ(shown[2], "tool_result:");

        auto requests = fake_.chat_requests("gemini");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].json_body()["contents"][2]["parts"][0]["functionResponse"]["response"]["result"],
                  Json(c.model_reads));
    }
    tool_->on_call = {};
}

TEST_F(AgentRun, TurnLimitAllowsLimitPlusTwoModelCalls) {
    ScriptedReply always;
    always.steps = {ScriptStep::tool("list_tables", {"{}"})};
    fake_.set_default("ollama", always);
    struct Case {
        std::string message;
        std::size_t calls;
        int limit;
    };
    const std::string medium = "please tell me about the performance of my database and its indexes";
    const Case cases[] = {{"show tables", 6, 4}, {medium, 10, 8}, {"build a report", 17, 15}};
    std::size_t before = 0;
    for (const auto& c : cases) {
        auto chunks = run(request("llama3.2:latest", c.message));
        const std::size_t made = fake_.chat_requests("ollama").size() - before;
        before += made;
        EXPECT_EQ(made, c.calls) << c.message;
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[chunks.size() - 2].delta,
                  "Stream error: PromptError: MaxTurnError: (reached max turn limit: " + std::to_string(c.limit) + ")");
        EXPECT_EQ(chunks[chunks.size() - 2].chunk_type, AiChunkType::Error);
        EXPECT_EQ(deltas({chunks.back()}), std::vector<std::string>{"done::done"});
    }
}

TEST_F(AgentRun, CancelEndsTheChatAtItsNextEventWithTheClosingChunkOnly) {
    struct Case {
        std::string name;
        std::string cancel_after;  // the chunk on which the page cancels ("" = before the run)
        bool cancel_in_tool;
        std::vector<std::string> expected;
        std::size_t tool_calls;
    };
    const Case cases[] = {
        {"before the first piece", "", false, {"done::done"}, 0},
        {"at a piece", "Hel", false, {"text_delta:Hel", "done::done"}, 0},
        {"at a tool call", "lo w\xc3\xb6rld", false, {"text_delta:Hel", "text_delta:lo w\xc3\xb6rld", "done::done"}, 0},
        {"at a tool result", "-", true, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.reset();
        token_ = base::CancellationToken();
        tool_->calls.clear();
        tool_->on_call = c.cancel_in_tool ? std::function<void()>([this] { token_.cancel(); }) : nullptr;
        ScriptedReply slow = first_turn();
        slow.split_inside.clear();
        slow.write_per_frame = true;
        slow.write_gap = std::chrono::milliseconds(150);
        fake_.enqueue("ollama", slow);
        fake_.enqueue("ollama", text_turn("never asked for"));
        if (c.cancel_after.empty()) token_.cancel();
        auto chunks = run(request("llama3.2:latest"), [&](const AiStreamChunk& chunk) {
            if (!c.cancel_after.empty() && chunk.delta == c.cancel_after) token_.cancel();
        });
        if (c.cancel_in_tool) {
            ASSERT_EQ(chunks.size(), 4u);
            EXPECT_EQ(chunks[2].chunk_type, AiChunkType::ToolStart);
            EXPECT_EQ(deltas({chunks[3]}), std::vector<std::string>{"done::done"});
        } else {
            EXPECT_EQ(deltas(chunks), c.expected);
        }
        EXPECT_EQ(tool_->calls.size(), c.tool_calls);
        // A run stopped before it starts may end its model call before the request is sent.
        if (c.cancel_after.empty()) EXPECT_LE(fake_.chat_requests("ollama").size(), 1u);
        else EXPECT_EQ(fake_.chat_requests("ollama").size(), 1u);
    }
}

TEST_F(AgentRun, EveryFailureEndsWithAVisibleErrorAndNoKey) {
    tests::application::LogCapture logs;
    base::log::configure("trace", "never");
    for (const auto& p : kProviders) {
        SCOPED_TRACE(p.provider);
        // A refused key: the provider's message comes through with the key cut out.
        if (p.provider != "ollama") {
            const std::string wrong = "sk-wrong-" + p.provider + "-7777";
            base::set_env(p.env_key, wrong);
            auto chunks = run(request(p.model));
            ASSERT_EQ(chunks.size(), 2u);
            EXPECT_EQ(chunks[0].chunk_type, AiChunkType::Error);
            EXPECT_TRUE(chunks[0].delta.starts_with("Stream error: CompletionError: HTTP 40")) << chunks[0].delta;
            EXPECT_NE(chunks[0].delta.find("[redacted]"), std::string::npos) << chunks[0].delta;
            EXPECT_EQ(chunks[0].delta.find(wrong), std::string::npos);
            EXPECT_EQ(deltas({chunks[1]}), std::vector<std::string>{"done::done"});
            base::set_env(p.env_key, "sk-" + p.provider + "-secret-4242");
        }
        // The stream breaks off with the provider's own error.
        ScriptedReply broken;
        broken.steps = {ScriptStep::piece("Hel")};
        broken.mid_stream_error = "Overloaded, try again";
        fake_.enqueue(p.provider, broken);
        auto chunks = run(request(p.model));
        EXPECT_EQ(deltas(chunks), (std::vector<std::string>{"text_delta:Hel", "error:Stream error: CompletionError: Overloaded, try again",
                                                            "done::done"}));
        // An HTTP error of the provider's own shape.
        ScriptedReply refused;
        refused.http_status = 429;
        refused.error_message = "Rate limit reached";
        fake_.enqueue(p.provider, refused);
        chunks = run(request(p.model));
        EXPECT_EQ(deltas(chunks), (std::vector<std::string>{"error:Stream error: CompletionError: HTTP 429: Rate limit reached", "done::done"}));
    }
    std::string all;
    for (const auto& line : logs.lines()) all += line + "\n";
    for (const auto& p : kProviders) EXPECT_EQ(all.find("sk-" + p.provider + "-secret-4242"), std::string::npos) << p.provider;
    EXPECT_NE(all.find("Agent stream error: CompletionError: Overloaded, try again"), std::string::npos);
}

// A provider that echoes the key in what the program cannot read, far enough in that the
// quoted part of it ends inside the key: no piece of the key reaches the page or the log.
TEST_F(AgentRun, AKeyEchoedPastTheQuotedPartOfAnUnreadableReplyIsCutOutWhole) {
    tests::application::LogCapture logs;
    base::log::configure("trace", "never");
    const std::string padding(185, 'y');
    for (const auto& p : kProviders) {
        if (p.provider == "ollama") continue;
        SCOPED_TRACE(p.provider);
        const std::string key = "sk-" + p.provider + "-secret-4242";  // the key the fake takes
        ScriptedReply unreadable;
        unreadable.raw_body = "data: " + padding + key + " is not JSON\n\n";
        ScriptedReply unexpected;
        unexpected.raw_body = "data: [\"" + padding + key + "\"]\n\n";
        ScriptedReply refused;
        refused.http_status = 502;
        refused.raw_body = std::string(485, 'z') + key;
        for (const auto& reply : {unreadable, unexpected, refused}) {
            fake_.enqueue(p.provider, reply);
            auto chunks = run(request(p.model));
            ASSERT_EQ(chunks.size(), 2u);
            EXPECT_EQ(chunks[0].chunk_type, AiChunkType::Error);
            EXPECT_EQ(chunks[0].delta.find(key.substr(0, 9)), std::string::npos) << chunks[0].delta;
        }
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(key.substr(0, 9)), std::string::npos) << line;
    }
}

TEST_F(AgentRun, DeadNetworkAndStalledStreamEndTheCall) {
    {
        FakeLlmServer gone;
        base::set_env("OLLAMA_HOST", gone.base_url("ollama"));
    }  // its port is closed now
    auto chunks = run(request("llama3.2:latest"));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0].delta.starts_with("Stream error: CompletionError: request to http://127.0.0.1:")) << chunks[0].delta;
    EXPECT_EQ(deltas({chunks[1]}), std::vector<std::string>{"done::done"});

    base::set_env("OLLAMA_HOST", fake_.base_url("ollama"));
    settings_.stall_timeout = std::chrono::milliseconds(300);
    ScriptedReply stalled = first_turn();
    stalled.split_inside.clear();
    stalled.stall_after_pieces = 1;  // the first piece, then silence
    fake_.enqueue("ollama", stalled);
    auto started = std::chrono::steady_clock::now();
    chunks = run(request("llama3.2:latest"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(deltas(chunks), (std::vector<std::string>{"text_delta:Hel",
                                                        "error:Stream error: CompletionError: no data from the provider for 300 ms",
                                                        "done::done"}));
    fake_.release_stalls();
}

TEST_F(AgentRun, ASlowPageIsNoStall) {
    settings_.stall_timeout = std::chrono::milliseconds(300);
    ScriptedReply burst;
    burst.steps = {ScriptStep::piece("a"), ScriptStep::piece("b"), ScriptStep::piece("c"), ScriptStep::piece("d")};
    fake_.enqueue("ollama", burst);
    // The page stops reading for longer than the stall limit; the full channel holds the
    // provider's reader back, and that wait is not the provider's silence.
    auto chunks = run(request("llama3.2:latest"), [](const AiStreamChunk& c) {
        if (c.delta == "a") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }, 1);
    EXPECT_EQ(deltas(chunks), (std::vector<std::string>{"text_delta:a", "text_delta:b", "text_delta:c", "text_delta:d", "done::done"}));
}

TEST_F(AgentRun, NoConnectionAndNoKeyAreReported) {
    auto [tx, rx] = base::bounded_channel<AiStreamChunk>(4);
    EXPECT_FALSE(run_agent(request("gpt-4o"), "s", nullptr, tx, token_, approvals_, settings_));
    tx.reset();
    auto only = rx.recv();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->delta, "No database connection available. Please connect first.");
    EXPECT_TRUE(only->done);
    EXPECT_FALSE(rx.recv());

    // The key went away between the session's check and the run.
    base::unset_env("OPENAI_API_KEY");
    auto [tx2, rx2] = base::bounded_channel<AiStreamChunk>(4);
    EXPECT_EQ(run_agent(request("gpt-4o"), "s", repo_, tx2, token_, approvals_, settings_),
              "Failed to create openai client: OPENAI_API_KEY is not set");
}

TEST_F(AgentRun, ReasoningModelsAreSentNoTemperature) {
    for (const char* model : {"o3-mini", "gpt-5"}) {
        fake_.enqueue("openai", text_turn("ok"));
        EXPECT_EQ(deltas(run(request(model))), (std::vector<std::string>{"text_delta:ok", "done::done"})) << model;
    }
    EXPECT_FALSE(fake_.chat_requests("openai").back().json_body().contains("temperature"));
}

TEST_F(AgentRun, AModelIdStaysOnePathSegment) {
    fake_.enqueue("gemini", text_turn("ok"));
    run(request("gemini-2.5-flash/../../files?x=1"));
    auto requests = fake_.chat_requests("gemini");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash%2F..%2F..%2Ffiles%3Fx%3D1:streamGenerateContent");
    EXPECT_EQ(requests[0].query, "alt=sse");
}

TEST_F(AgentRun, UnreadableOrUnfinishedStreamsAreErrors) {
    struct Case {
        std::string provider, model, body, error;
    };
    const Case cases[] = {
        {"ollama", "llama3.2:latest", "[1,2]\n", "Stream error: CompletionError: the provider sent an unexpected event: [1,2]"},
        {"ollama", "llama3.2:latest", "{not json\n", "Stream error: CompletionError: the provider sent an unreadable event: {not json"},
        {"openai", "gpt-4o", "data: \"text\"\n\n", "Stream error: CompletionError: the provider sent an unexpected event: \"text\""},
        // The connection closes before the provider said the answer was complete.
        {"anthropic", "claude-sonnet-4-6",
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n",
         "Stream error: CompletionError: the provider's stream ended before the response was complete"},
    };
    for (const auto& c : cases) {
        ScriptedReply r;
        r.raw_body = c.body;
        fake_.enqueue(c.provider, r);
        auto chunks = run(request(c.model));
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[chunks.size() - 2].delta, c.error);
        EXPECT_EQ(deltas({chunks.back()}), std::vector<std::string>{"done::done"});
    }
}

// A provider that ends a turn for a reason of its own (its length limit, a refusal, its safety
// filter, no capacity) has not given the answer: the page must not be told it has, with the
// answer cut short or empty, and no tool may run on arguments the limit cut.
TEST_F(AgentRun, ATurnTheProviderCutShortIsAnError) {
    struct Case {
        std::string provider, model, reason;
        bool with_text;
        std::string error;
    };
    const Case cases[] = {
        {"gemini", "gemini-2.5-flash", "MAX_TOKENS", true, "the model stopped before finishing its answer (MAX_TOKENS)"},
        {"gemini", "gemini-2.5-flash", "MALFORMED_FUNCTION_CALL", false, "the model stopped before finishing its answer (MALFORMED_FUNCTION_CALL)"},
        {"anthropic", "claude-sonnet-4-6", "max_tokens", true, "the model stopped before finishing its answer (max_tokens)"},
        {"anthropic", "claude-sonnet-4-6", "refusal", false, "the model stopped before finishing its answer (refusal)"},
        {"deepseek", "deepseek-chat", "length", true, "the model stopped before finishing its answer (length)"},
        {"deepseek", "deepseek-chat", "insufficient_system_resource", false,
         "the model stopped before finishing its answer (insufficient_system_resource)"},
        {"ollama", "llama3.2:latest", "length", true, "the model stopped before finishing its answer (length)"},
        {"openai", "gpt-4o", "max_output_tokens", true, "incomplete: max_output_tokens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.reason);
        ScriptedReply cut;
        if (c.with_text) cut.steps = {ScriptStep::piece("Hel")};
        cut.stop_reason = c.reason;
        fake_.enqueue(c.provider, cut);
        std::vector<std::string> expected;
        if (c.with_text) expected.push_back("text_delta:Hel");
        expected.push_back("error:Stream error: CompletionError: " + c.error);
        expected.push_back("done::done");
        EXPECT_EQ(deltas(run(request(c.model))), expected);
    }
    // A call whose arguments the limit cut off is not made.
    ScriptedReply cut_call;
    cut_call.steps = {ScriptStep::tool("list_tables", {"{\"schema\":\"ma"})};
    cut_call.stop_reason = "length";
    fake_.enqueue("deepseek", cut_call);
    auto chunks = run(request("deepseek-chat"));
    EXPECT_TRUE(tool_->calls.empty());
    EXPECT_EQ(deltas(chunks).back(), "done::done");
}

// OpenAI's Responses API streams a refusal as refusal deltas, not as output text: the refusal
// is the model's answer and must reach the page, not leave an empty answer marked done.
TEST_F(AgentRun, AnOpenAiRefusalIsTheAnswer) {
    auto event = [](const Json& e) { return "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n"; };
    ScriptedReply refusal;
    refusal.raw_body =
        event({{"type", "response.created"}, {"response", {{"id", "resp_1"}, {"status", "in_progress"}}}}) +
        event({{"type", "response.refusal.delta"}, {"item_id", "msg_1"}, {"output_index", 0}, {"content_index", 0}, {"delta", "I can't "}}) +
        event({{"type", "response.refusal.delta"}, {"item_id", "msg_1"}, {"output_index", 0}, {"content_index", 0}, {"delta", "help with that."}}) +
        event({{"type", "response.refusal.done"}, {"item_id", "msg_1"}, {"output_index", 0}, {"content_index", 0}, {"refusal", "I can't help with that."}}) +
        event({{"type", "response.completed"}, {"response", {{"id", "resp_1"}, {"status", "completed"}}}});
    fake_.enqueue("openai", refusal);
    EXPECT_EQ(deltas(run(request("gpt-4o"))), (std::vector<std::string>{"text_delta:I can't ", "text_delta:help with that.", "done::done"}));
}

TEST_F(AgentRun, MalformedPageNonceIsReplaced) {
    fake_.enqueue("ollama", text_turn("hi"));
    auto r = request("llama3.2:latest");
    r.block_nonce = "not-a-nonce";
    run(r);
    ASSERT_EQ(contexts_.size(), 1u);
    EXPECT_TRUE(tools::is_valid_block_nonce(contexts_[0]));
}

// A provider that says again what it already said of a tool call (its start, its name) is
// still making one call: the tool runs once, under its own name, with the arguments whole.
TEST_F(AgentRun, AToolCallAnnouncedTwiceRunsOnce) {
    auto anthropic_event = [](const std::string& type, const std::string& json) { return "event: " + type + "\ndata: " + json + "\n\n"; };
    const std::string a_start = anthropic_event(
        "content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"list_tables","input":{}}})");
    auto a_args = [&](const std::string& part) {
        return anthropic_event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
                                                          Json(part).dump() + "}}");
    };
    auto d_fragment = [](const std::string& part) {
        return "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {{{"index", 0}, {"id", "call_0"}, {"type", "function"},
                                 {"function", {{"name", "list_tables"}, {"arguments", part}}}}}}}}}}}}.dump() + "\n\n";
    };
    struct Case {
        std::string provider, model, body;
    };
    const Case cases[] = {
        {"anthropic", "claude-sonnet-4-6",
         anthropic_event("message_start", R"({"type":"message_start","message":{}})") + a_start + a_args("{\"schema\":") + a_start +
             a_args("\"main\"}") + anthropic_event("message_stop", R"({"type":"message_stop"})")},
        {"deepseek", "deepseek-chat",
         d_fragment("{\"schema\":") + d_fragment("\"main\"}") +
             "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        fake_.reset();
        configure_providers();
        tool_->calls.clear();
        ScriptedReply r;
        r.raw_body = c.body;
        fake_.enqueue(c.provider, r);
        fake_.enqueue(c.provider, text_turn("fine"));
        auto chunks = run(request(c.model));
        ASSERT_EQ(tool_->calls.size(), 1u) << deltas(chunks).size();
        EXPECT_EQ(Json::parse(tool_->calls[0]), Json::parse(R"({"schema":"main"})"));
        EXPECT_EQ(deltas({chunks.back()}), std::vector<std::string>{"done::done"});
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::ai
