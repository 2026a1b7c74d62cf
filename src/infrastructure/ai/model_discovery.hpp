// Finds the models each AI provider offers: the provider's model list, filtered to chat
// models, ordered, cut to four and named for people, or a fixed fallback of two when there
// is no key or no usable answer. Every answer that is not a cache hit is cached for an hour.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::persistence {
class AiKeyStore;
}

namespace zentrova::infrastructure::ai {

inline constexpr std::string_view kModelDiscoveryTarget = "zentrova_lib::infrastructure::ai::model_discovery";

struct ModelEntry {
    std::string id;
    std::string name;

    friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

class ModelDiscovery {
public:
    static constexpr std::chrono::seconds kRequestTimeout{10};
    static constexpr std::chrono::seconds kCacheTimeToLive{3600};

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Reads a stored key; none when no key is stored or the keychain fails.
    using KeyReader = std::function<std::optional<std::string>(const std::string& env_key)>;

    ModelDiscovery();  // the keychain's AI keys, the steady clock
    ModelDiscovery(KeyReader keys, Clock clock);

    std::vector<ModelEntry> get_models(const std::string& provider_id, const std::string& env_key);
    // Drops the provider's entry; a fetch in flight for it then stores nothing.
    void invalidate(const std::string& env_key);

private:
    struct CachedList {
        std::vector<ModelEntry> models;
        std::chrono::steady_clock::time_point fetched_at;
    };
    std::optional<std::vector<ModelEntry>> fetch(const std::string& provider_id, const std::string& key);

    KeyReader keys_;
    Clock clock_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, CachedList> cache_;
    std::unordered_map<std::string, std::uint64_t> generation_;
};

std::vector<ModelEntry> fallback_models(std::string_view provider_id);
std::string anthropic_family(std::string_view id);
std::string humanize_openai_id(std::string_view id);
std::string humanize_deepseek_id(std::string_view id);
std::string humanize_ollama_id(std::string_view name);
bool is_openai_chat_model(std::string_view id);
bool is_gemini_chat_model(std::string_view name);
bool is_ollama_chat_model(std::string_view name);
int gemini_generation_score(std::string_view id);

// Shapes one provider's reply body; none when the body is unreadable as its list record.
std::optional<std::vector<ModelEntry>> shape_model_reply(std::string_view provider_id, std::string_view body);

}  // namespace zentrova::infrastructure::ai
