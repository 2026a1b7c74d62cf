// The assistant's commands through the command table: sessions under the limit of five, the
// page's events, the table-context cache, cancellation and approvals, and the key and model
// commands, with a SQLite connection and the provider fake.
#include "application/commands/ai_sessions.hpp"
#include "application/query_test_harness.hpp"
#include "application/state/table_context_cache.hpp"
#include "fakes/fake_keyring.hpp"
#include "fakes/llm_providers/fake_llm_server.hpp"
#include "infrastructure/ai/model_discovery.hpp"
#include "infrastructure/ai/orchestrator.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "infrastructure/persistence/ai_key_store.hpp"
#include "base/environment.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zentrova::tests::application {
namespace {

using infrastructure::persistence::AiKeyStore;
using infrastructure::persistence::kAiKeysService;
using tests::fakes::FakeLlmServer;
using tests::fakes::ScriptedReply;
using tests::fakes::ScriptStep;

class AiCommands : public ::testing::Test {
protected:
    void SetUp() override {
        build_sqlite_file(dir_.file("shop.db"), "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL);");
        harness_.attach("c1", infrastructure::database::SqliteRepository::create(sqlite_url(dir_.file("shop.db"))));
        harness_.registry->manage(approvals_);
        harness_.registry->manage(cache_);
        harness_.registry->manage(keys_);
        harness_.registry->manage(discovery_);
        harness_.registry->manage(settings_);
        settings_->stall_timeout = std::chrono::seconds(20);
        base::set_env("OLLAMA_HOST", fake_.base_url("ollama"));
        base::set_env("ZENTROVA_OPENAI_BASE_URL", fake_.base_url("openai"));
        base::set_env("ZENTROVA_GEMINI_BASE_URL", fake_.base_url("gemini"));
    }
    void TearDown() override {
        for (const char* v : {"OLLAMA_HOST", "ZENTROVA_OPENAI_BASE_URL", "ZENTROVA_GEMINI_BASE_URL", "OPENAI_API_KEY", "GEMINI_API_KEY"})
            base::unset_env(v);
        fake_.release_stalls();
        // Sessions of a test end before the next one counts slots.
        for (int i = 0; i < 200 && commands::active_ai_streams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    static Json chat(const std::string& stream_id, const std::string& model, Json context_tables = Json::array(),
                     std::string connection = "c1") {
        return {{"request",
                 {{"connectionId", connection}, {"message", "show me the users"}, {"contextTables", context_tables},
                  {"history", Json::array()}, {"streamId", stream_id},
                  {"config", {{"model", model}, {"temperature", 0.3}, {"maxTokens", 10}, {"writeToolsEnabled", false}}}}}};
    }

    std::vector<Json> events_of(const std::string& stream_id) const {
        std::vector<Json> out;
        for (const auto& e : harness_.sink->events())
            if (e.name == "ai-stream-" + stream_id) out.push_back(e.payload);
        return out;
    }

    bool wait_done(const std::string& stream_id, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto events = events_of(stream_id);
            if (!events.empty() && events.back().value("done", false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static ScriptedReply text(const std::string& piece) {
        ScriptedReply r;
        r.steps = {ScriptStep::piece(piece)};
        return r;
    }

    TempDir dir_;
    QueryHarness harness_{[](std::chrono::milliseconds) {}};
    FakeLlmServer fake_;
    std::shared_ptr<app_state::PendingApprovals> approvals_ = std::make_shared<app_state::PendingApprovals>();
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    std::shared_ptr<app_state::TableContextCache> cache_ = std::make_shared<app_state::TableContextCache>([this] { return now_; });
    std::shared_ptr<tests::fakes::FakeKeyring> keyring_ = std::make_shared<tests::fakes::FakeKeyring>();
    std::shared_ptr<AiKeyStore> keys_ = std::make_shared<AiKeyStore>(keyring_);
    std::shared_ptr<infrastructure::ai::ModelDiscovery> discovery_ = std::make_shared<infrastructure::ai::ModelDiscovery>(
        [keys = keys_](const std::string& name) { return keys->get_key(name); }, [this] { return now_; });
    std::shared_ptr<infrastructure::ai::AgentRunSettings> settings_ = std::make_shared<infrastructure::ai::AgentRunSettings>();
};

TEST_F(AiCommands, FiveSessionsAtOnceThenAStallFreesItsSlot) {
    settings_->stall_timeout = std::chrono::milliseconds(1200);
    ScriptedReply held;
    held.steps = {ScriptStep::piece("Hel"), ScriptStep::piece("lo")};
    held.stall_after_pieces = 1;
    fake_.set_default("ollama", held);

    std::vector<std::future<platform::Reply>> replies;
    for (int i = 0; i < 20; ++i) replies.push_back(harness_.call_async("ai_chat_stream", chat("s" + std::to_string(i), "llama3.2:latest")));
    int admitted = 0, refused = 0;
    std::vector<std::string> running;
    for (int i = 0; i < 20; ++i) {
        auto reply = replies[i].get();
        if (reply.ok) {
            EXPECT_TRUE(reply.value.is_null());
            ++admitted;
            running.push_back("s" + std::to_string(i));
        } else {
            EXPECT_EQ(error_of(reply), "Too many concurrent AI sessions (max 5). Please wait for an existing session to finish.");
            ++refused;
        }
    }
    EXPECT_EQ(admitted, 5);
    EXPECT_EQ(refused, 15);
    EXPECT_EQ(commands::active_ai_streams(), 5u);

    for (const auto& id : running) {
        ASSERT_TRUE(wait_done(id)) << id;
        auto events = events_of(id);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0]["delta"], "Hel");
        EXPECT_EQ(events[1]["delta"], "Stream error: CompletionError: no data from the provider for 1200 ms");
        EXPECT_EQ(events[1]["chunkType"], "error");
        EXPECT_EQ(events[2], Json::parse(R"({"delta":"","chunkType":"done","done":true})"));
    }
    for (int i = 0; i < 100 && commands::active_ai_streams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(commands::active_ai_streams(), 0u);

    fake_.release_stalls();
    fake_.set_default("ollama", text("again"));
    auto reply = harness_.call("ai_chat_stream", chat("after", "llama3.2:latest"));
    EXPECT_TRUE(reply.ok) << error_of(reply);
    EXPECT_TRUE(wait_done("after"));
}

TEST_F(AiCommands, WithoutConnectionOneChunkAndWithoutKeyNoSlot) {
    auto reply = harness_.call("ai_chat_stream", chat("nc", "llama3.2:latest", Json::array(), "not-open"));
    ASSERT_TRUE(reply.ok) << error_of(reply);
    ASSERT_TRUE(wait_done("nc"));
    EXPECT_EQ(events_of("nc"), (std::vector<Json>{Json::parse(
                                   R"({"delta":"No database connection available. Please connect first.","chunkType":"error","done":true})")}));

    for (int i = 0; i < 6; ++i) {
        auto refused = harness_.call("ai_chat_stream", chat("k" + std::to_string(i), "gpt-4o"));
        EXPECT_EQ(error_of(refused), "No API key configured for OPENAI_API_KEY. Open AI Settings to add one.");
    }
    for (int i = 0; i < 100 && commands::active_ai_streams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(commands::active_ai_streams(), 0u);
    EXPECT_FALSE(harness_.cancel_tokens->contains("ai-chat-k0"));
    // No config: the default Gemini model, which needs its key.
    Json no_config = chat("g", "x");
    no_config["request"].erase("config");
    EXPECT_EQ(error_of(harness_.call("ai_chat_stream", no_config)), "No API key configured for GEMINI_API_KEY. Open AI Settings to add one.");
}

TEST_F(AiCommands, StoredKeyReachesTheProviderAndTableContextsAreCached) {
    keys_->save_key("OPENAI_API_KEY", "sk-stored-0001");
    fake_.set_key("openai", "sk-stored-0001");
    fake_.enqueue("openai", text("one"));
    fake_.enqueue("openai", text("two"));
    fake_.enqueue("openai", text("three"));

    LogCapture logs;
    const Json tables = Json::array({"users", "main.users"});
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("a", "gpt-4o", tables)).ok);
    ASSERT_TRUE(wait_done("a"));
    now_ += std::chrono::seconds(299);
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("b", "gpt-4o", tables)).ok);
    ASSERT_TRUE(wait_done("b"));
    now_ += std::chrono::seconds(1);
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("c", "gpt-4o", tables)).ok);
    ASSERT_TRUE(wait_done("c"));
    auto messages = logs.messages();

    EXPECT_EQ(events_of("a")[0]["delta"], "one");
    auto requests = fake_.chat_requests("openai");
    ASSERT_EQ(requests.size(), 3u);
    const std::string instructions = requests[0].json_body()["instructions"].get<std::string>();
    EXPECT_NE(instructions.find("### public.users\n"), std::string::npos);
    EXPECT_NE(instructions.find("### main.users\n"), std::string::npos);
    EXPECT_NE(instructions.find("| name | TEXT | NO |  | - |"), std::string::npos);
    EXPECT_EQ(instructions.find("- Server: unknown"), std::string::npos);

    auto count = [&](const std::string& text) { return std::count(messages.begin(), messages.end(), text); };
    EXPECT_EQ(count("DEBUG Table context cache hit: public.users"), 1);
    EXPECT_EQ(count("DEBUG Table context cache hit: main.users"), 1);
    EXPECT_EQ(count("INFO AI chat stream: a (model: gpt-4o) [1/5]"), 1);
    for (const auto& m : messages) EXPECT_EQ(m.find("sk-stored-0001"), std::string::npos) << m;
}

TEST_F(AiCommands, EmptyOverrideIsUsedAndRunFailuresReachThePage) {
    fake_.enqueue("ollama", text("hi"));
    Json args = chat("o", "llama3.2:latest");
    args["request"]["config"]["systemPromptOverride"] = "";
    ASSERT_TRUE(harness_.call("ai_chat_stream", args).ok);
    ASSERT_TRUE(wait_done("o"));
    EXPECT_FALSE(fake_.chat_requests("ollama")[0].json_body()["messages"][0]["role"] == "system");

    LogCapture logs;
    settings_->tool_factory = [](const auto&, const auto&) -> infrastructure::ai::tools::ToolSet {
        throw std::runtime_error("the tool set could not be built");
    };
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("f", "llama3.2:latest")).ok);
    ASSERT_TRUE(wait_done("f"));
    EXPECT_EQ(events_of("f"), (std::vector<Json>{Json::parse(R"({"delta":"Stream error: the tool set could not be built","chunkType":"error","done":false})"),
                                                 Json::parse(R"({"delta":"","chunkType":"done","done":true})")}));
    EXPECT_TRUE(has_message(logs.messages(), "ERROR AI orchestrator error: the tool set could not be built"));
}

// A model that sends nothing (silent, or reasoning in events that carry no text) ends at
// Stop, long before the stall limit, and frees its session slot.
TEST_F(AiCommands, CancelEndsASilentModelAtOnceAndFreesItsSlot) {
    for (std::size_t bytes : {std::size_t{0}, std::size_t{1}}) {
        ScriptedReply silent;
        silent.steps = {ScriptStep::piece("never")};
        silent.stall_after_bytes = bytes;
        fake_.enqueue("ollama", silent);
        const std::string id = "silent" + std::to_string(bytes);
        ASSERT_TRUE(harness_.call("ai_chat_stream", chat(id, "llama3.2:latest")).ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(commands::active_ai_streams(), 1u);
        auto stopped = std::chrono::steady_clock::now();
        EXPECT_EQ(harness_.call("ai_chat_cancel", {{"streamId", id}}).value, true);
        ASSERT_TRUE(wait_done(id, std::chrono::seconds(5))) << id;
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));
        EXPECT_EQ(events_of(id), (std::vector<Json>{Json::parse(R"({"delta":"","chunkType":"done","done":true})")}));
        for (int i = 0; i < 100 && commands::active_ai_streams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(commands::active_ai_streams(), 0u);
    }
}

TEST_F(AiCommands, CancelStopsARunningChatAndApprovalsAnswerOnce) {
    ScriptedReply slow;
    slow.steps = {ScriptStep::piece("Hel"), ScriptStep::piece("lo"), ScriptStep::piece("never")};
    slow.write_per_frame = true;
    slow.write_gap = std::chrono::milliseconds(200);
    fake_.enqueue("ollama", slow);
    EXPECT_EQ(harness_.call("ai_chat_cancel", {{"streamId", "nobody"}}).value, false);
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("x", "llama3.2:latest")).ok);
    for (int i = 0; i < 200 && events_of("x").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(harness_.call("ai_chat_cancel", {{"streamId", "x"}}).value, true);
    ASSERT_TRUE(wait_done("x"));
    auto events = events_of("x");
    EXPECT_EQ(events.back(), Json::parse(R"({"delta":"","chunkType":"done","done":true})"));
    EXPECT_LE(events.size(), 3u);
    EXPECT_EQ(harness_.call("ai_chat_cancel", {{"streamId", "x"}}).value, false);

    auto [tx, rx] = base::oneshot_channel<bool>();
    approvals_->insert("mut-1", std::make_shared<base::OneshotSender<bool>>(std::move(tx)));
    EXPECT_TRUE(harness_.call("ai_approve_mutation", {{"requestId", "mut-1"}, {"approved", true}}).ok);
    EXPECT_EQ(rx.recv(), true);
    EXPECT_EQ(error_of(harness_.call("ai_approve_mutation", {{"requestId", "mut-1"}, {"approved", false}})),
              "No pending mutation found for request_id 'mut-1'. It may have already timed out.");
}

TEST_F(AiCommands, AReusedStreamIdCancelsTheOldSessionWhichLeavesTheNewTokenInPlace) {
    ScriptedReply slow;
    slow.steps = {ScriptStep::piece("old-1"), ScriptStep::piece("old-2"), ScriptStep::piece("old-3")};
    slow.write_per_frame = true;
    slow.write_gap = std::chrono::milliseconds(150);
    ScriptedReply newer = slow;
    newer.steps = {ScriptStep::piece("new-1"), ScriptStep::piece("new-2"), ScriptStep::piece("new-3"), ScriptStep::piece("new-4")};
    newer.write_gap = std::chrono::milliseconds(300);
    fake_.enqueue("ollama", slow);
    fake_.enqueue("ollama", newer);
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("same", "llama3.2:latest")).ok);
    for (int i = 0; i < 200 && events_of("same").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("same", "llama3.2:latest")).ok);
    // The old session ends at its next piece with its closing chunk; its forwarder must not
    // take the newer session's token with it.
    for (int i = 0; i < 200 && commands::active_ai_streams() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(commands::active_ai_streams(), 1u);
    EXPECT_TRUE(harness_.cancel_tokens->contains("ai-chat-same"));
    EXPECT_EQ(harness_.call("ai_chat_cancel", {{"streamId", "same"}}).value, true);
    for (int i = 0; i < 400 && commands::active_ai_streams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(commands::active_ai_streams(), 0u);
    int done = 0;
    for (const auto& e : events_of("same")) {
        done += e["done"].get<bool>();
        EXPECT_NE(e["delta"], "old-3");
    }
    EXPECT_EQ(done, 2);
}

// Assistant sessions share the token map with query runs, which are keyed by connection id: a
// stream id that happens to read as one must neither stop nor take over that connection's run.
TEST_F(AiCommands, AStreamIdNamedLikeAConnectionReachesNoQueryRun) {
    base::CancellationToken query_run;
    harness_.cancel_tokens->insert("c1", app_state::RunToken{1, query_run});
    EXPECT_EQ(harness_.call("ai_chat_cancel", {{"streamId", "c1"}}).value, false);
    EXPECT_FALSE(query_run.is_cancelled());

    fake_.enqueue("ollama", text("hi"));
    ASSERT_TRUE(harness_.call("ai_chat_stream", chat("c1", "llama3.2:latest")).ok);
    ASSERT_TRUE(wait_done("c1"));
    for (int i = 0; i < 100 && commands::active_ai_streams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(query_run.is_cancelled());
    auto entry = harness_.cancel_tokens->get("c1");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->run_id, 1u);
}

TEST_F(AiCommands, ProvidersAndModelsWithoutKeysAndAfterSaving) {
    base::set_env("OLLAMA_HOST", "http://127.0.0.1:9");  // nothing listens there
    Json providers = harness_.call("ai_get_providers", Json::object()).value;
    ASSERT_EQ(providers.size(), 5u);
    EXPECT_EQ(providers[0], Json::parse(R"J({"id":"google","name":"Google (Gemini)","envKey":"GEMINI_API_KEY","isConfigured":false,
        "maskedKey":null,"models":["gemini-2.5-flash","gemini-2.5-pro"]})J"));
    EXPECT_EQ(providers[4]["models"], Json::parse(R"(["gemma4:e4b","gemma4:26b"])"));
    Json models = harness_.call("ai_get_available_models", Json::object()).value;
    ASSERT_EQ(models.size(), 10u);
    EXPECT_EQ(models[2], Json::parse(R"({"id":"gpt-4o-mini","name":"GPT-4o Mini","provider":"OpenAI","isConfigured":false})"));
    EXPECT_EQ(models[9], Json::parse(R"J({"id":"gemma4:26b","name":"Gemma 4 (26b)","provider":"Ollama","isConfigured":true})J"));

    EXPECT_EQ(error_of(harness_.call("ai_save_api_key", {{"providerId", "Google"}, {"apiKey", "k"}})), "Unknown provider: Google");
    // A failed save changes nothing: no variable, the cached list stays.
    keyring_->fail_set(platform::keyring::KeyringError::platform_failure("locked"));
    EXPECT_TRUE(error_of(harness_.call("ai_save_api_key", {{"providerId", "openai"}, {"apiKey", "sk-abcdefgh1234"}}))
                    .starts_with("Failed to save API key: Failed to store API key: "));
    keyring_->fail_set(std::nullopt);
    EXPECT_EQ(base::get_env("OPENAI_API_KEY"), std::nullopt);

    fake_.set_key("openai", "sk-abcdefgh1234");
    fake_.set_models("openai", R"({"data":[{"id":"gpt-4.1","created":2},{"id":"gpt-5","created":3},{"id":"dall-e-3","created":9}]})");
    ASSERT_TRUE(harness_.call("ai_save_api_key", {{"providerId", "openai"}, {"apiKey", "sk-abcdefgh1234"}}).ok);
    EXPECT_EQ(base::get_env("OPENAI_API_KEY"), "sk-abcdefgh1234");
    providers = harness_.call("ai_get_providers", Json::object()).value;
    EXPECT_EQ(providers[1]["isConfigured"], true);
    EXPECT_EQ(providers[1]["maskedKey"], "•••••••••••1234");
    EXPECT_EQ(providers[1]["models"], Json::parse(R"(["gpt-5","gpt-4.1"])"));

    // The local server's address is saved like a key and holds for discovery and chat.
    ASSERT_TRUE(harness_.call("ai_save_api_key", {{"providerId", "ollama"}, {"apiKey", fake_.base_url("ollama") + "/"}}).ok);
    models = harness_.call("ai_get_available_models", Json::object()).value;
    EXPECT_EQ(models.back(), Json::parse(R"({"id":"llama3.2:latest","name":"Llama 3.2","provider":"Ollama","isConfigured":true})"));

    ASSERT_TRUE(harness_.call("ai_delete_api_key", {{"providerId", "openai"}}).ok);
    EXPECT_EQ(base::get_env("OPENAI_API_KEY"), std::nullopt);
    providers = harness_.call("ai_get_providers", Json::object()).value;
    EXPECT_EQ(providers[1]["maskedKey"], nullptr);
    EXPECT_TRUE(harness_.call("ai_delete_api_key", {{"providerId", "deepseek"}}).ok);
}

// A key the keychain would not let go of is still stored and still sent with every chat: the
// command must not tell the settings it was deleted.
TEST_F(AiCommands, ADeletionTheKeychainRefusesFailsAndKeepsTheKey) {
    ASSERT_TRUE(harness_.call("ai_save_api_key", {{"providerId", "anthropic"}, {"apiKey", "sk-ant-12345678"}}).ok);
    keyring_->fail_delete(platform::keyring::KeyringError::platform_failure("locked"));
    auto refused = harness_.call("ai_delete_api_key", {{"providerId", "anthropic"}});
    keyring_->fail_delete(std::nullopt);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(error_of(refused).starts_with("Failed to delete API key: ")) << error_of(refused);
    EXPECT_NE(error_of(refused).find("locked"), std::string::npos) << error_of(refused);
    EXPECT_EQ(base::get_env("ANTHROPIC_API_KEY"), "sk-ant-12345678");
    // Emptying the key is a deletion too, and says so the same way.
    keyring_->fail_delete(platform::keyring::KeyringError::platform_failure("locked"));
    auto emptied = harness_.call("ai_save_api_key", {{"providerId", "anthropic"}, {"apiKey", ""}});
    keyring_->fail_delete(std::nullopt);
    EXPECT_TRUE(error_of(emptied).starts_with("Failed to save API key: ")) << error_of(emptied);
    EXPECT_EQ(harness_.call("ai_get_providers", Json::object()).value[2]["isConfigured"], true);
    ASSERT_TRUE(harness_.call("ai_delete_api_key", {{"providerId", "anthropic"}}).ok);
    EXPECT_EQ(base::get_env("ANTHROPIC_API_KEY"), std::nullopt);
}

// The model list takes the key as a query parameter: a key holding "&", "#", "+" or "/" must
// reach the provider as that key, not end the parameter or start another.
TEST_F(AiCommands, DiscoveryPassesAKeyWithReservedCharactersWhole) {
    const std::string key = "AIza+key/with&pageSize=1#tail";
    fake_.set_key("gemini", key);
    fake_.set_models("gemini", R"({"models":[{"name":"models/gemini-3-pro","displayName":"G3","supportedGenerationMethods":["generateContent"]}]})");
    keys_->save_key("GEMINI_API_KEY", key);
    EXPECT_EQ(discovery_->get_models("google", "GEMINI_API_KEY")[0].id, "gemini-3-pro");
    auto requests = fake_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().query, "key=AIza%2Bkey%2Fwith%26pageSize%3D1%23tail&pageSize=200");
}

TEST_F(AiCommands, DiscoveryCachesEveryAnswerAndAnInvalidatedFetchStoresNothing) {
    fake_.set_models("gemini", R"({"error":{"code":400,"message":"API key not valid"}})", 400);
    keys_->save_key("GEMINI_API_KEY", "AIza-secret-key-99");
    LogCapture logs;
    auto first = discovery_->get_models("google", "GEMINI_API_KEY");
    EXPECT_EQ(first, infrastructure::ai::fallback_models("google"));
    fake_.set_models("gemini", R"({"models":[{"name":"models/gemini-3-pro","displayName":"G3","supportedGenerationMethods":["generateContent"]}]})");
    EXPECT_EQ(discovery_->get_models("google", "GEMINI_API_KEY"), first);  // cached for the hour
    now_ += std::chrono::seconds(3600);
    EXPECT_EQ(discovery_->get_models("google", "GEMINI_API_KEY")[0].id, "gemini-3-pro");
    auto gemini = fake_.requests();
    ASSERT_FALSE(gemini.empty());
    EXPECT_EQ(gemini.back().path, "/v1beta/models");
    EXPECT_EQ(gemini.back().query, "key=AIza-secret-key-99&pageSize=200");

    // A dead provider: the key in the URL is cut from every line.
    base::set_env("ZENTROVA_GEMINI_BASE_URL", "http://127.0.0.1:9");
    discovery_->invalidate("GEMINI_API_KEY");
    EXPECT_EQ(discovery_->get_models("google", "GEMINI_API_KEY"), first);
    auto lines = logs.lines();
    bool warned = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("AIza-secret-key-99"), std::string::npos) << line;
        warned = warned || line.find("Dynamic model fetch failed for google, using fallback") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}

// An account's list holds every model it may use, its fine-tuned ones too: a list of a few
// hundred kilobytes is read whole, not cut short and taken for an unreadable reply.
TEST_F(AiCommands, DiscoveryReadsALargeModelListWhole) {
    std::string data;
    for (int i = 0; i < 3000; ++i)
        data += fmt::format(R"({{"id":"ft:gpt-4o-mini-2024-07-18:acme-research:support-bot-{}:AbCdEf{}","created":{}}},)", i, i, i);
    data += R"({"id":"gpt-5","created":999999})";
    const std::string body = R"({"object":"list","data":[)" + data + "]}";
    ASSERT_GT(body.size(), 250u * 1024);
    fake_.set_models("openai", body);
    keys_->save_key("OPENAI_API_KEY", "sk-many-models");
    auto models = discovery_->get_models("openai", "OPENAI_API_KEY");
    ASSERT_FALSE(models.empty());
    EXPECT_EQ(models[0].id, "gpt-5");
    EXPECT_NE(models, infrastructure::ai::fallback_models("openai"));

    // One past any list (a peer that never ends its body): the fetch ends there, with a reason.
    std::string endless = R"({"object":"list","data":[)";
    while (endless.size() <= 33u * 1024 * 1024) endless += data + ",";
    fake_.set_models("openai", endless + R"({"id":"gpt-5","created":1}]})");
    discovery_->invalidate("OPENAI_API_KEY");
    LogCapture logs;
    EXPECT_EQ(discovery_->get_models("openai", "OPENAI_API_KEY"), infrastructure::ai::fallback_models("openai"));
    bool said = false;
    for (const auto& line : logs.lines()) said = said || line.find("the reply is larger than 32 MB") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(AiCommands, AFetchOvertakenByAKeyChangeStoresNothing) {
    keys_->save_key("OPENAI_API_KEY", "sk-old");
    fake_.set_models("openai", R"({"data":[{"id":"gpt-4o","created":1}]})", 200, std::chrono::milliseconds(400));
    auto slow = std::async(std::launch::async, [&] { return discovery_->get_models("openai", "OPENAI_API_KEY"); });
    ASSERT_TRUE(fake_.wait_for_requests(0, std::chrono::seconds(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    discovery_->invalidate("OPENAI_API_KEY");  // the key changed while the list was on its way
    EXPECT_EQ(slow.get()[0].id, "gpt-4o");
    fake_.set_models("openai", R"({"data":[{"id":"gpt-5","created":1}]})");
    EXPECT_EQ(discovery_->get_models("openai", "OPENAI_API_KEY")[0].id, "gpt-5");
    EXPECT_EQ(discovery_->get_models("openai", "OPENAI_API_KEY")[0].id, "gpt-5");
    EXPECT_EQ(fake_.requests().size(), 2u);
}

}  // namespace
}  // namespace zentrova::tests::application
