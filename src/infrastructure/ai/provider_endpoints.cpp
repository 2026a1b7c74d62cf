/*
 * Picks the base URL a request is built on, from the environment where that holds a usable address
 * and from a fixed default otherwise. A hosted provider maps to one variable and one public
 * address, while any other name takes the path of the local server. Both paths share the same two
 * helpers, one testing for an http(s) prefix and one cutting slashes, so that callers can append a
 * path that begins with "/". The environment is read again on every call and nothing is cached.
 */
#include "infrastructure/ai/provider_endpoints.hpp"

#include "base/environment.hpp"

namespace zentrova::infrastructure::ai {

namespace {

std::string without_trailing_slashes(std::string value) {
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

bool is_http_url(std::string_view value) {
    auto after = [&](std::string_view scheme) {
        return value.size() > scheme.size() && value.substr(0, scheme.size()) == scheme;
    };
    return after("http://") || after("https://");
}

}  // namespace

std::string provider_base_url(std::string_view provider) {
    std::string variable;
    std::string fallback;
    if (provider == "openai") {
        variable = "ZENTROVA_OPENAI_BASE_URL";
        fallback = "https://api.openai.com";
    } else if (provider == "anthropic") {
        variable = "ZENTROVA_ANTHROPIC_BASE_URL";
        fallback = "https://api.anthropic.com";
    } else if (provider == "gemini" || provider == "google") {
        variable = "ZENTROVA_GEMINI_BASE_URL";
        fallback = "https://generativelanguage.googleapis.com";
    } else if (provider == "deepseek") {
        variable = "ZENTROVA_DEEPSEEK_BASE_URL";
        fallback = "https://api.deepseek.com";
    } else {
        // Unknown names end up here as well, not just "ollama", so a misspelt provider is sent to
        // the local server instead of raising an error.
        return ollama_base_url();
    }
    auto value = base::get_env(variable);
    // An override that is unset or lacks an http(s) scheme is passed over silently in favour of
    // the public address.
    if (value && is_http_url(*value)) return without_trailing_slashes(*value);
    return fallback;
}

std::string normalize_ollama_base(const std::string* value) {
    if (value && is_http_url(*value)) {
        std::string base = without_trailing_slashes(*value);
        if (is_http_url(base)) return base;
    }
    return std::string(kDefaultOllamaBase);
}

std::string ollama_base_url() {
    auto value = base::get_env("OLLAMA_HOST");
    // A null pointer stands for an unset variable. The pointer refers to the local optional, which
    // outlives the call.
    return normalize_ollama_base(value ? &*value : nullptr);
}

}  // namespace zentrova::infrastructure::ai
