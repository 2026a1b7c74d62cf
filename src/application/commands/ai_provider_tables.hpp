// The provider tables of the AI settings and the model selector, in the order the page
// lists them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::application::commands {

// Two constant tables list the same five provider ids in the same order, and provider_env_key
// scans the first to turn an id into its env_key. Both tables repeat the id and the env_key, so a
// change to either must be made in both to keep them in step.
struct AiProviderRow {
    std::string_view id;
    std::string_view env_key;
    std::string_view display_name;
};

inline constexpr std::array<AiProviderRow, 5> kAiProviders{{
    {"google", "GEMINI_API_KEY", "Google (Gemini)"},
    {"openai", "OPENAI_API_KEY", "OpenAI"},
    {"anthropic", "ANTHROPIC_API_KEY", "Anthropic"},
    {"deepseek", "DEEPSEEK_API_KEY", "DeepSeek"},
    {"ollama", "OLLAMA_HOST", "Ollama (Local)"},
}};

struct ModelProviderRow {
    std::string_view id;
    std::string_view label;
    std::string_view env_key;
    // True only for ollama, whose env_key names a host and not an API key.
    bool keyless;
};

inline constexpr std::array<ModelProviderRow, 5> kModelProviders{{
    {"google", "Google", "GEMINI_API_KEY", false},
    {"openai", "OpenAI", "OPENAI_API_KEY", false},
    {"anthropic", "Anthropic", "ANTHROPIC_API_KEY", false},
    {"deepseek", "DeepSeek", "DEEPSEEK_API_KEY", false},
    {"ollama", "Ollama", "OLLAMA_HOST", true},
}};

// Exact, case-sensitive.
inline std::optional<std::string> provider_env_key(std::string_view provider_id) {
    for (const auto& row : kAiProviders)
        if (row.id == provider_id) return std::string(row.env_key);
    // "OpenAI" ends here, because the row's id is "openai".
    return std::nullopt;
}

}  // namespace zentrova::application::commands
