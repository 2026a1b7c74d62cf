// Which provider serves a model id, and under which variable its key is stored.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai {

struct ProviderRoute {
    std::string provider;  // "gemini", "openai", "anthropic", "deepseek", "ollama"
    std::string env_key;   // GEMINI_API_KEY, ..., OLLAMA_HOST

    friend bool operator==(const ProviderRoute&, const ProviderRoute&) = default;
};

// Byte prefixes, case-sensitive, first match wins; anything unmatched goes to Gemini. An id
// holding ":" is a local model tag (the local server names models "name:tag") and goes to the
// local server before the prefix table, so "deepseek-r1:8b" never asks the cloud for a key.
ProviderRoute provider_for_model(std::string_view model_id);

}  // namespace zentrova::infrastructure::ai
