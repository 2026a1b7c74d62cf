// The five wire formats, one maker each; make_provider_client picks among them.
#pragma once

#include "infrastructure/ai/provider_endpoints.hpp"
#include "infrastructure/ai/providers/provider_client.hpp"

namespace zentrova::infrastructure::ai::providers {

std::unique_ptr<ProviderClient> make_openai_client(std::string key, const ClientSettings& settings);
std::unique_ptr<ProviderClient> make_anthropic_client(std::string key, const ClientSettings& settings);
std::unique_ptr<ProviderClient> make_gemini_client(std::string key, const ClientSettings& settings);
std::unique_ptr<ProviderClient> make_deepseek_client(std::string key, const ClientSettings& settings);
std::unique_ptr<ProviderClient> make_ollama_client(std::string base_url, const ClientSettings& settings);

// Anthropic needs an answer-length limit on every call; the run sets none of its own.
inline constexpr int kAnthropicMaxTokens = 8192;

// The JSON-Schema subset Gemini accepts: no additionalProperties, and a oneOf/anyOf
// collapsed to its first alternative (keeping the description).
Json gemini_schema(const Json& schema);

}  // namespace zentrova::infrastructure::ai::providers
