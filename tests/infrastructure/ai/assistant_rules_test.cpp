// The assistant's pure rules: which provider serves a model, how a request is graded, the
// temperature and prompt a run uses, and the model-list helpers of discovery.
#include "infrastructure/ai/complexity.hpp"
#include "infrastructure/ai/model_discovery.hpp"
#include "infrastructure/ai/orchestrator.hpp"
#include "infrastructure/ai/provider_endpoints.hpp"
#include "infrastructure/ai/provider_map.hpp"
#include "infrastructure/ai/tools/agent_block.hpp"
#include "base/environment.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::ai {
namespace {

using domain::entities::AgentContext;
using domain::entities::ErrorContext;
using domain::entities::TabContext;

// Checks both halves of a route together: the provider name and the environment variable holding
// its key or, for ollama, its host. The two are compared as one ProviderRoute, so a right provider
// with the wrong variable still fails.
TEST(ProviderForModel, PrefixTableWithLocalTagsFirst) {
    struct Case {
        const char* model;
        ProviderRoute route;
    };
    // A colon decides before the prefix does: "deepseek-chat" goes to deepseek, but
    // "deepseek-r1:8b" goes to ollama. "gemma3" reaches ollama without a tag, while a bare
    // "llama3" does not. Prefixes are case-sensitive, so "GPT-4o" matches none, and whatever
    // matches nothing, the empty name included, falls through to gemini.
    const Case cases[] = {
        {"o3-mini", {"openai", "OPENAI_API_KEY"}},
        {"gpt-4o", {"openai", "OPENAI_API_KEY"}},
        {"claude-haiku-4-5-20251001", {"anthropic", "ANTHROPIC_API_KEY"}},
        {"gemma4:e4b", {"ollama", "OLLAMA_HOST"}},
        {"gemma3", {"ollama", "OLLAMA_HOST"}},
        {"deepseek-chat", {"deepseek", "DEEPSEEK_API_KEY"}},
        {"gemini-2.5-flash", {"gemini", "GEMINI_API_KEY"}},
        {"llama3", {"gemini", "GEMINI_API_KEY"}},
        {"GPT-4o", {"gemini", "GEMINI_API_KEY"}},
        {"", {"gemini", "GEMINI_API_KEY"}},
        // A local tag never asks a hosted provider for a key, whatever its name begins with.
        {"deepseek-r1:8b", {"ollama", "OLLAMA_HOST"}},
        {"llama3.2:latest", {"ollama", "OLLAMA_HOST"}},
        {"gpt-oss:20b", {"ollama", "OLLAMA_HOST"}},
    };
    for (const auto& c : cases) EXPECT_EQ(provider_for_model(c.model), c.route) << c.model;
}

// Joins n copies of one word with single spaces, with no space at either end, so the word count is
// exactly n and the text holds nothing but that word. That lets the length limit be tested on its
// own.
std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string("word");
    return out;
}

TEST(ClassifyComplexity, PhrasesLengthsAndContext) {
    AgentContext two_tables;
    two_tables.mentioned_tables = {"a", "b"};
    AgentContext with_error;
    // One recent error is enough to change the grade, as the case that pairs it with the
    // twelve-word message shows.
    with_error.recent_errors.push_back(ErrorContext{"boom", std::nullopt, 0});
    AgentContext active_orders;
    // The tab has to be assigned before its fields can be set through the arrow. The table name is
    // capitalised on purpose, since the message that refers to it writes "orders".
    active_orders.active_tab = TabContext{};
    active_orders.active_tab->tab_type = "table";
    active_orders.active_tab->table_name = "Orders";
    const std::string twelve = "please tell me about the performance of my database and its indexes";
    // Twelve words is the lower edge of Medium, and several cases below depend on this message
    // sitting exactly there. An ASSERT stops the test here if the counting changes, before those
    // cases fail for a less obvious reason.
    ASSERT_EQ(unicode_word_count(twelve), 12u);

    struct Case {
        std::string message;
        std::optional<AgentContext> context;
        TaskComplexity expected;
    };
    // With no phrase or context in play, length decides: 11 words is Simple, 12 to 60 Medium, 61
    // Complex. Other signals override it. "hi" with two mentioned tables is Complex, while the
    // same twelve words that grade Medium alone become Simple with a recent error. The "account
    // balances" message has 13 words yet stays Simple, so length is not what settles it.
    const std::vector<Case> cases = {
        {"show me the users table", std::nullopt, TaskComplexity::Simple},
        {"generate a monthly sales dashboard", std::nullopt, TaskComplexity::Complex},
        {twelve, std::nullopt, TaskComplexity::Medium},
        {"please tell me about the performance of my database and its", std::nullopt, TaskComplexity::Simple},
        {words(61), std::nullopt, TaskComplexity::Complex},
        {words(60), std::nullopt, TaskComplexity::Medium},
        {"the account balances of the customers are wrong since last week for sure", std::nullopt, TaskComplexity::Simple},
        {"hi", two_tables, TaskComplexity::Complex},
        {twelve, with_error, TaskComplexity::Simple},
        {"please tell me about the performance of orders and its indexes ok", active_orders, TaskComplexity::Simple},
        // Full Unicode lower-casing: the upper-case Spanish phrase still matches.
        {"MUÉSTRAME los pedidos de la semana pasada con su cliente y su importe total", std::nullopt, TaskComplexity::Simple},
        {"AUDIT", std::nullopt, TaskComplexity::Complex},
        // Unicode white space (no-break and ideographic spaces) separates words.
        {"a\u00a0b\u3000c d e f g h i j k l", std::nullopt, TaskComplexity::Medium},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_complexity(c.message, c.context), c.expected) << c.message;
}

TEST(RunParameters, TemperatureFloorAndPlanningPrompt) {
    // The floor only ever raises a temperature: 0.0 becomes 0.2 for Complex, while 0.7 is already
    // above it and stays. When no temperature is given, the result is the floor itself, 0.1 for
    // Medium.
    EXPECT_DOUBLE_EQ(effective_temperature(0.0, temperature_floor(TaskComplexity::Complex)), 0.2);
    EXPECT_DOUBLE_EQ(effective_temperature(0.7, temperature_floor(TaskComplexity::Complex)), 0.7);
    EXPECT_DOUBLE_EQ(effective_temperature(std::nullopt, temperature_floor(TaskComplexity::Medium)), 0.1);
    EXPECT_EQ(turn_limit(TaskComplexity::Simple), 4u);
    EXPECT_EQ(turn_limit(TaskComplexity::Medium), 8u);
    EXPECT_EQ(turn_limit(TaskComplexity::Complex), 15u);
    // Without planning the message passes through unchanged. With it, the instruction is appended
    // after a blank line, so the user's own text still comes first.
    EXPECT_EQ(agent_prompt("build a report", false), "build a report");
    EXPECT_EQ(agent_prompt("build a report", true),
              "build a report\n\n[PLANNING MODE] This is a complex request. Before using any tools, output a numbered "
              "plan (3-7 steps). Start each step with a verb. After the plan, say \"Executing plan...\" and proceed.");
}

TEST(ProviderEndpoints, OllamaBaseIsNormalisedAndOnlyHttp) {
    struct Case {
        std::optional<std::string> value;
        std::string base;
    };
    const Case cases[] = {
        {std::nullopt, "http://127.0.0.1:11434"},
        {"http://box:11434/", "http://box:11434"},
        {"http://box:11434//", "http://box:11434"},
        {"https://models.example", "https://models.example"},
        {"box:11434", "http://127.0.0.1:11434"},
        {"file:///etc/passwd", "http://127.0.0.1:11434"},
        {"http://", "http://127.0.0.1:11434"},
    };
    // An unset variable is passed as a null pointer, which keeps it distinct from a variable that
    // is set to some text.
    for (const auto& c : cases) EXPECT_EQ(normalize_ollama_base(c.value ? &*c.value : nullptr), c.base);
}

TEST(EnvironmentOverlay, ProgramValuesWinAndRemovalMasks) {
    base::set_env("ZENTROVA_TEST_OVERLAY", "ours");
    EXPECT_EQ(base::get_env("ZENTROVA_TEST_OVERLAY"), "ours");
    // Never written to the real environment, so no child process inherits it.
    EXPECT_EQ(std::getenv("ZENTROVA_TEST_OVERLAY"), nullptr);
    // PATH must exist in the real environment, otherwise the empty lookup below would prove
    // nothing about masking, and the restoring line would build a string from a null pointer.
    ASSERT_NE(std::getenv("PATH"), nullptr);
    base::unset_env("PATH");
    EXPECT_EQ(base::get_env("PATH"), std::nullopt);
    // std::getenv reads past the overlay, so the real value can be put back over the mask for
    // later tests in the same process.
    base::set_env("PATH", std::getenv("PATH"));
    base::unset_env("ZENTROVA_TEST_OVERLAY");
}

TEST(BlockNonce, PageNonceKeptOnlyWhenWellFormed) {
    const std::string good(32, 'a');
    EXPECT_EQ(tools::effective_block_nonce(good), good);
    // Each value breaks one rule: missing, one character short, upper case, and the right length
    // of 32 but ending in a quote. The last shows that checking the length alone is not enough.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>{}, std::optional<std::string>{std::string(31, 'a')},
          std::optional<std::string>{std::string(32, 'A')}, std::optional<std::string>{std::string(31, 'a') + "\""}}) {
        // A rejected nonce is replaced rather than reported, so the caller always gets a usable
        // one back.
        std::string made = tools::effective_block_nonce(bad);
        EXPECT_TRUE(tools::is_valid_block_nonce(made));
        EXPECT_NE(made, bad.value_or(""));
    }
    // The nonce passed as an argument overwrites the one inside the payload, so "forged" never
    // reaches the output. The expected text is compared exactly, so "type" must also stay ahead of
    // "nonce".
    EXPECT_EQ(tools::write_agent_block("progress", {{"type", "progress"}, {"nonce", "forged"}}, good),
              "<agent:progress>{\"type\":\"progress\",\"nonce\":\"" + good + "\"}</agent:progress>");
}

TEST(ModelHelpers, FiltersNamesAndScores) {
    for (const char* id : {"gpt-4o", "gpt-4.1", "gpt-5", "o1-mini", "o3-mini", "o4-mini"}) EXPECT_TRUE(is_openai_chat_model(id)) << id;
    // Sharing a prefix with an accepted id is not enough: dated snapshots, the audio variant and
    // the plain "o1" and "o3" are refused, although "o1-mini" and "o3-mini" pass.
    for (const char* id : {"gpt-4-0613", "gpt-4o-2024-08-06", "gpt-3.5-turbo", "o1", "o1-pro", "o3", "gpt-4o-audio-preview",
                           "text-embedding-3-small"})
        EXPECT_FALSE(is_openai_chat_model(id)) << id;
    EXPECT_EQ(humanize_openai_id("gpt-4o-mini"), "GPT-4o Mini");
    EXPECT_EQ(humanize_openai_id("o4-mini"), "o4 Mini");
    EXPECT_EQ(humanize_openai_id("gpt-4.1"), "GPT-4.1");
    // The "latest" tag is dropped, while other tags are shown in parentheses. Of "a:b:c" only the
    // part between the first two colons is kept as the tag.
    EXPECT_EQ(humanize_ollama_id("llama3.2:latest"), "Llama 3.2");
    EXPECT_EQ(humanize_ollama_id("gemma3:4b"), "Gemma 3 (4b)");
    EXPECT_EQ(humanize_ollama_id("qwen2.5-coder:7b"), "Qwen2.5-coder (7b)");
    EXPECT_EQ(humanize_ollama_id("mistral:latest"), "Mistral");
    EXPECT_EQ(humanize_ollama_id("deepseek-r1:8b"), "deepseek-r1 (8b)");
    EXPECT_EQ(humanize_ollama_id("a:b:c"), "a (b)");
    EXPECT_EQ(humanize_deepseek_id("deepseek-chat"), "DeepSeek Chat");
    EXPECT_EQ(humanize_deepseek_id("deepseek-v9"), "deepseek-v9");
    // Only a trailing part of eight digits is cut off as a date. "2025100a" has eight characters
    // but ends in a letter, so that id is kept whole, as is one ending in "latest".
    EXPECT_EQ(anthropic_family("claude-haiku-4-5-20251001"), "claude-haiku-4-5");
    EXPECT_EQ(anthropic_family("claude-sonnet-4-6"), "claude-sonnet-4-6");
    EXPECT_EQ(anthropic_family("claude-3-latest"), "claude-3-latest");
    EXPECT_EQ(anthropic_family("claude-x-2025100a"), "claude-x-2025100a");
    // Scores only need to rank generations: newer ones score higher, and a name without a version
    // gets 0 and sorts last.
    EXPECT_EQ(gemini_generation_score("gemini-3.1-pro"), 40);
    EXPECT_EQ(gemini_generation_score("gemini-3-pro-preview"), 30);
    EXPECT_EQ(gemini_generation_score("gemini-2.5-flash"), 20);
    EXPECT_EQ(gemini_generation_score("gemini-2.0-flash"), 10);
    EXPECT_EQ(gemini_generation_score("gemini-pro"), 0);
    EXPECT_FALSE(is_gemini_chat_model("models/gemini-2.5-flash-image"));
    EXPECT_FALSE(is_ollama_chat_model("nomic-embed-text:latest"));
    EXPECT_EQ(fallback_models("nobody").size(), 0u);
}

TEST(ShapeModelReply, EachProvidersOrderingAndUnreadableReplies) {
    // An unreadable reply and an empty list both come out as an empty vector here, so the failure
    // cases further down test the returned optional directly.
    auto ids = [](const std::optional<std::vector<ModelEntry>>& list) {
        std::vector<std::string> out;
        if (list)
            for (const auto& e : *list) out.push_back(e.id);
        return out;
    };
    // The two "claude-a-1" ids differ only in date and count as one family; the one listed first
    // is kept, even though the other is later. The list then stops at four, which cuts "e", "f"
    // and "g".
    EXPECT_EQ(ids(shape_model_reply("anthropic", R"({"data":[
        {"id":"claude-a-1-20250101","display_name":"A"},{"id":"claude-a-1-20250301","display_name":"A2"},
        {"id":"b","display_name":"B"},{"id":"c","display_name":"C"},{"id":"d","display_name":"D"},
        {"id":"e","display_name":"E"},{"id":"f","display_name":"F"},{"id":"g","display_name":"G"}]})")),
              (std::vector<std::string>{"claude-a-1-20250101", "b", "c", "d"}));
    // Newest comes first by "created", and the tie at 5 keeps the reply's order, "gpt-b" before
    // "gpt-d". "whisper-1" is filtered out despite the highest value, and "gpt-a", which has no
    // "created", does not make the four.
    EXPECT_EQ(ids(shape_model_reply("openai", R"({"data":[{"id":"gpt-a"},{"id":"gpt-b","created":5},{"id":"gpt-c","created":9},
        {"id":"gpt-d","created":5},{"id":"gpt-e","created":1},{"id":"whisper-1","created":99}]})")),
              (std::vector<std::string>{"gpt-c", "gpt-b", "gpt-d", "gpt-e"}));
    // The provider is called "google" here, not "gemini" as in the routing table. Ids lose their
    // "models/" prefix and the higher generation leads; within 2.5, flash precedes pro although
    // the reply lists them the other way round. The entry without generation methods is dropped on
    // its own, without failing the reply.
    EXPECT_EQ(ids(shape_model_reply("google", R"({"models":[
        {"name":"models/gemini-2.5-pro","displayName":"P","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.5-flash","displayName":"F","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-3-pro-preview","displayName":"3","supportedGenerationMethods":["generateContent"]},
        {"name":"models/embedding-001","displayName":"E","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.0-x","displayName":"X"}]})")),
              (std::vector<std::string>{"gemini-3-pro-preview", "gemini-2.5-flash", "gemini-2.5-pro"}));
    // One element without its display name spoils the whole reply.
    EXPECT_FALSE(shape_model_reply("google", R"({"models":[{"name":"models/gemini-2.5-pro"}]})"));
    // A "created" of the wrong type makes the whole reply unreadable, unlike a missing one, which
    // is tolerated above.
    EXPECT_FALSE(shape_model_reply("openai", R"({"data":[{"id":"gpt-a","created":"yesterday"}]})"));
    EXPECT_FALSE(shape_model_reply("openai", R"({"error":{"message":"bad key"}})"));
    // Text that is not JSON yields an empty optional rather than an exception.
    EXPECT_FALSE(shape_model_reply("ollama", "not json"));
    EXPECT_EQ(ids(shape_model_reply("ollama", R"({"models":[{"name":"nomic-embed-text:latest"}]})")), std::vector<std::string>{});
}

}  // namespace
}  // namespace zentrova::infrastructure::ai
