/*
 * Routes a model id to its provider and key variable by a fixed chain of tests on the id's text,
 * with no lookup of which models exist.
 */
#include "infrastructure/ai/provider_map.hpp"

namespace zentrova::infrastructure::ai {

ProviderRoute provider_for_model(std::string_view id) {
    // substr clamps to the id's length, so an id shorter than the prefix simply compares unequal.
    auto starts = [&](std::string_view prefix) { return id.substr(0, prefix.size()) == prefix; };
    if (id.find(':') != std::string_view::npos || starts("gemma")) return {"ollama", "OLLAMA_HOST"};
    if (starts("gemini")) return {"gemini", "GEMINI_API_KEY"};
    if (starts("gpt") || starts("o1") || starts("o3") || starts("o4")) return {"openai", "OPENAI_API_KEY"};
    if (starts("claude")) return {"anthropic", "ANTHROPIC_API_KEY"};
    if (starts("deepseek")) return {"deepseek", "DEEPSEEK_API_KEY"};
    // An empty id fails all the tests above and lands here too.
    return {"gemini", "GEMINI_API_KEY"};
}

}  // namespace zentrova::infrastructure::ai
