// Finds the models each AI provider offers, with a cache of the lists it fetched.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova::infrastructure::ai {

class ModelDiscovery {
public:
    static constexpr std::chrono::seconds kRequestTimeout{10};
    static constexpr std::chrono::seconds kCacheTimeToLive{3600};

    // Drops the cached list of the provider whose key variable is `env_key`.
    void invalidate(const std::string& env_key) {
        std::unique_lock lock(mutex_);
        cache_.erase(env_key);
    }

private:
    struct CachedList {
        std::vector<std::string> models;
        std::chrono::steady_clock::time_point fetched_at;
    };
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, CachedList> cache_;
};

}  // namespace zentrova::infrastructure::ai
