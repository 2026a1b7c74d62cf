// Columns of tables the assistant was told about, keyed "{connection}::{schema}.{table}".
// An entry is used while its age in whole seconds is below 300; a stale entry stays until
// the next successful read of the same table replaces it.
#pragma once

#include "domain/entities/ai.hpp"
#include "base/sharded_map.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zentrova::application::state {

struct TableContextEntry {
    std::vector<domain::entities::TableColumnContext> columns;
    std::chrono::steady_clock::time_point stored_at;
};

class TableContextCache : public base::ShardedMap<std::string, TableContextEntry> {
public:
    static constexpr std::chrono::seconds kTimeToLive{300};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    TableContextCache() : clock_([] { return std::chrono::steady_clock::now(); }) {}
    explicit TableContextCache(Clock clock) : clock_(std::move(clock)) {}

    std::chrono::steady_clock::time_point now() const { return clock_(); }
    bool is_fresh(const TableContextEntry& entry) const {
        return std::chrono::duration_cast<std::chrono::seconds>(now() - entry.stored_at) < kTimeToLive;
    }

private:
    Clock clock_;
};

}  // namespace zentrova::application::state
