// A concurrent hash map: a fixed number of shards, each a map behind its own reader-writer
// lock. Every operation holds one shard's lock for one map operation only, and values are
// copied out, so no caller can hold a lock across I/O or a wait.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace zentrova::base {

template <class K, class V, std::size_t Shards = 16>
class ShardedMap {
public:
    // Inserts or replaces; gives the value that was there before.
    std::optional<V> insert(const K& key, V value) {
        auto& shard = shard_for(key);
        std::unique_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) {
            shard.map.emplace(key, std::move(value));
            return std::nullopt;
        }
        std::optional<V> previous(std::move(it->second));
        it->second = std::move(value);
        return previous;
    }

    // Inserts when the key is free or `may_replace` accepts the value there; false (nothing
    // changed) otherwise. One step under the shard's lock.
    bool insert_if(const K& key, V value, const std::function<bool(const V&)>& may_replace) {
        auto& shard = shard_for(key);
        std::unique_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) {
            shard.map.emplace(key, std::move(value));
            return true;
        }
        if (!may_replace(it->second)) return false;
        it->second = std::move(value);
        return true;
    }

    std::optional<V> get(const K& key) const {
        auto& shard = shard_for(key);
        std::shared_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return std::nullopt;
        return it->second;
    }

    bool contains(const K& key) const { return get(key).has_value(); }

    std::optional<V> remove(const K& key) {
        auto& shard = shard_for(key);
        std::unique_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return std::nullopt;
        std::optional<V> removed(std::move(it->second));
        shard.map.erase(it);
        return removed;
    }

    // Removes the entry only when `still_ours` says the stored value is the expected one
    // (compare-and-remove, so a finished run never removes a newer run's entry).
    std::optional<V> remove_if(const K& key, const std::function<bool(const V&)>& still_ours) {
        auto& shard = shard_for(key);
        std::unique_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end() || !still_ours(it->second)) return std::nullopt;
        std::optional<V> removed(std::move(it->second));
        shard.map.erase(it);
        return removed;
    }

    std::size_t size() const {
        std::size_t total = 0;
        for (auto& shard : shards_) {
            std::shared_lock lock(shard.mutex);
            total += shard.map.size();
        }
        return total;
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<K, V> map;
    };

    Shard& shard_for(const K& key) const { return shards_[std::hash<K>{}(key) % Shards]; }

    mutable std::array<Shard, Shards> shards_;
};

}  // namespace zentrova::base
