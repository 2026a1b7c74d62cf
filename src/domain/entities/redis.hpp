// The records of the Redis key browser: a scanned key, one browse step, and one key's
// detail with its typed value sample.
//
// Key names, values, items, members and fields that are not valid UTF-8 travel in the
// escaped form of Redis command text (valid UTF-8 kept; backslash, quote, tab, CR, LF
// escaped; other bytes as \xHH). A key in that form is marked with a last key
// "binary": true, a string value likewise; the mark is written only then.
#pragma once

#include "domain/entities/json.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zentrova::domain::entities {

struct RedisKeyEntry {
    std::string key;
    std::string key_type;
    std::int64_t ttl = -1;
    std::int64_t size = -1;
    bool binary = false;
};

struct RedisBrowseResult {
    std::vector<RedisKeyEntry> keys;
    std::string cursor = "0";
    bool has_more = false;
    std::int64_t total_keys = 0;
    // How many keys the call's SCAN steps walked, matching or not.
    std::int64_t scanned = 0;
};

struct RedisZsetMember {
    std::string member;
    double score = 0;
};

struct RedisHashField {
    std::string field;
    std::string value;
};

struct RedisStringValue {
    std::string value;
    bool binary = false;
};
struct RedisListValue {
    std::vector<std::string> items;
    std::int64_t total = 0;
};
struct RedisSetValue {
    std::vector<std::string> members;
    std::int64_t total = 0;
};
struct RedisZsetValue {
    std::vector<RedisZsetMember> members;
    std::int64_t total = 0;
};
struct RedisHashValue {
    std::vector<RedisHashField> fields;
    std::int64_t total = 0;
};
struct RedisStreamValue {
    std::int64_t length = 0;
};
struct RedisUnknownValue {
    std::string raw;
};

using RedisKeyValue = std::variant<RedisStringValue, RedisListValue, RedisSetValue, RedisZsetValue, RedisHashValue,
                                   RedisStreamValue, RedisUnknownValue>;

struct RedisKeyDetail {
    std::string key;
    std::string key_type;
    std::int64_t ttl = -1;
    std::int64_t size = -1;
    std::string encoding = "unknown";
    RedisKeyValue value;
    bool binary = false;
};

void to_json(Json& j, const RedisKeyEntry& v);
void to_json(Json& j, const RedisBrowseResult& v);
void to_json(Json& j, const RedisZsetMember& v);
void to_json(Json& j, const RedisHashField& v);
void to_json(Json& j, const RedisKeyValue& v);
void to_json(Json& j, const RedisKeyDetail& v);

}  // namespace zentrova::domain::entities
