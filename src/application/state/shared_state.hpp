// The shared objects registered at setup, one type each, handed to the commands that
// declare them.
#pragma once

#include "base/runtime.hpp"
#include "base/sharded_map.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace zentrova::application::state {

// Connection id → password, in memory only and empty at every start. Each access holds
// the lock for one map operation.
class PasswordCache {
public:
    std::optional<std::string> get(const std::string& id) const {
        std::shared_lock lock(mutex_);
        auto it = passwords_.find(id);
        if (it == passwords_.end()) return std::nullopt;
        return it->second;
    }
    void put(const std::string& id, std::string password) {
        std::unique_lock lock(mutex_);
        passwords_[id] = std::move(password);
    }
    bool remove(const std::string& id) {
        std::unique_lock lock(mutex_);
        return passwords_.erase(id) > 0;
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::string> passwords_;
};

// The entries below belong to one run each. A run removes only an entry carrying its own
// run id (compare-and-remove), so a run that ends late never removes, and so orphans, the
// entry of a newer run on the same key.
struct ActiveQuery {
    std::uint64_t run_id = 0;
    std::int32_t pid = 0;  // server process id; 0 for SQLite, -1 for Redis and MongoDB
};

struct RunToken {
    std::uint64_t run_id = 0;
    base::CancellationToken token;
};

// Connection id → the query running on it.
class ActiveQueries : public base::ShardedMap<std::string, ActiveQuery> {};

// Id → cancellation token: query runs by connection id, assistant sessions and document page
// streams by their stream id under a prefix of their own ("ai-chat-…", "mongo-page-…"), so the
// kinds of key never collide, whatever ids the page sends, and one map serves them all.
class CancelTokens : public base::ShardedMap<std::string, RunToken> {};

// Request id ("mut-…") → the one-shot answer channel of a write the assistant proposed.
class PendingApprovals : public base::ShardedMap<std::string, std::shared_ptr<base::OneshotSender<bool>>> {};

}  // namespace zentrova::application::state
