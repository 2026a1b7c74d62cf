// Columns of tables the assistant was told about, keyed "{connection}::{schema}.{table}".
// An entry is used while younger than five minutes.
#pragma once

#include "domain/entities/catalog.hpp"
#include "base/sharded_map.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace zentrova::application::state {

struct TableContextEntry {
    std::vector<domain::entities::ColumnInfo> columns;
    std::chrono::steady_clock::time_point stored_at;
};

class TableContextCache : public base::ShardedMap<std::string, TableContextEntry> {
public:
    static constexpr std::chrono::seconds kTimeToLive{300};
};

}  // namespace zentrova::application::state
