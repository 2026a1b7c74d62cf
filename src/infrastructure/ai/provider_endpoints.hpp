// Where each provider is reached. The four hosted APIs have fixed public bases, each
// overridable by ZENTROVA_{OPENAI,ANTHROPIC,GEMINI,DEEPSEEK}_BASE_URL (a proxy, a gateway,
// a test server); the local server's base comes from OLLAMA_HOST. Chat and model discovery
// share these, so both always talk to the same server.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai {

inline constexpr std::string_view kDefaultOllamaBase = "http://127.0.0.1:11434";

// provider: "openai", "anthropic", "gemini" (also "google"), "deepseek". Trailing "/" cut.
std::string provider_base_url(std::string_view provider);

// OLLAMA_HOST with every trailing "/" cut when it is an http(s) URL, else the default.
std::string ollama_base_url();
// The same rule applied to a given value (none: the default).
std::string normalize_ollama_base(const std::string* value);

}  // namespace zentrova::infrastructure::ai
