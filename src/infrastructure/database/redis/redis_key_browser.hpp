// The key browser's reads: one SCAN step with each key's type, time to live and memory
// use, and one key's metadata with a bounded sample of its value.
//
// A browse call walks SCAN steps until it holds a page of matching keys (`count` of them), the
// cursor ends or its time budget is spent, then reads the matches' metadata in one pipeline:
// one round trip per step and one for the metadata, however many keys come back; every value sample is capped at 500 items and a hash is
// read in HSCAN batches of 200, so a huge key cannot flood the reply. When a count fails
// or is 0 no range command is sent at all.
#pragma once

#include "domain/entities/redis.hpp"
#include "infrastructure/database/redis/redis_connection.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::infrastructure::database::redis {

inline constexpr std::uint32_t kDefaultScanCount = 80;
inline constexpr std::int64_t kValueSampleCap = 500;
// The largest string value the page's editor edits, in bytes; the detail of a longer one
// carries only its start, a few bytes past this.
inline constexpr std::int64_t kStringDetailLimit = 512 * 1024;
inline constexpr int kHashScanBatch = 200;

// The COUNT hint actually sent: absent → 80, else clamped to 10…500.
std::uint32_t clamp_scan_count(std::optional<std::uint64_t> count);

// How long one browse call goes on walking steps that bring too few matches; the page calls
// again from the returned cursor, showing how far the walk has come in between.
inline constexpr std::chrono::milliseconds kBrowseTimeBudget{300};

// At least one step is always taken, whatever the budget.
domain::entities::RedisBrowseResult browse_keys(RedisConnection& connection, const std::string& pattern,
                                                const std::string& cursor, std::uint32_t count,
                                                std::chrono::milliseconds budget = kBrowseTimeBudget);

// `key` are the key's bytes; `shown` is how the key is named in the record and messages.
domain::entities::RedisKeyDetail get_key_detail(RedisConnection& connection, const std::string& key,
                                                const std::string& shown, bool binary);

// The same detail in steps, for a caller that drives the round trip itself (see
// RedisConnection::LentTrip): start_key_detail sends the one round trip on the lent socket
// (none when the socket cannot be lent now: get_key_detail then), finish_key_detail reads its
// answer, which may still need the command-by-command read (none: get_key_detail_by_commands
// then). Each fails as get_key_detail does.
std::unique_ptr<RedisConnection::LentTrip> start_key_detail(RedisConnection& connection, const std::string& key);
std::optional<domain::entities::RedisKeyDetail> finish_key_detail(RedisConnection::LentTrip& trip,
                                                                  const std::string& shown, bool binary);
domain::entities::RedisKeyDetail get_key_detail_by_commands(RedisConnection& connection, const std::string& key,
                                                            const std::string& shown, bool binary);

}  // namespace zentrova::infrastructure::database::redis
