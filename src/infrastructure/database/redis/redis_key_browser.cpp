// SCAN steps and key details for the key browser.
#include "infrastructure/database/redis/redis_key_browser.hpp"

#include "domain/entities/url/percent_encoding.hpp"
#include "infrastructure/database/redis/redis_command_text.hpp"
#include "infrastructure/database/redis/redis_error.hpp"
#include "infrastructure/database/redis/redis_key_pattern.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zentrova::infrastructure::database::redis {

using namespace domain::entities;

namespace {

const RedisValue* at(const std::vector<RedisValue>& replies, std::size_t i) {
    return i < replies.size() ? &replies[i] : nullptr;
}

std::string type_of(const RedisValue* reply, const char* fallback) {
    if (!reply || !reply->is_text()) return fallback;
    return url::utf8_lossy(reply->text);
}

std::int64_t ttl_of(const RedisValue* reply) {
    if (!reply || reply->kind != RedisValue::Kind::Integer) return -1;
    return reply->integer >= 0 ? reply->integer / 1000 : reply->integer;
}

std::int64_t integer_of(const RedisValue* reply, std::int64_t fallback) {
    if (!reply || reply->kind != RedisValue::Kind::Integer) return fallback;
    return reply->integer;
}

// The type, time-to-live and size of keys are quick for any server that answers at all; a
// browse step must not hold the page for the full request deadline on them.
std::chrono::milliseconds metadata_timeout(const RedisConnection& connection) {
    return std::min<std::chrono::milliseconds>(connection.policy().request_timeout, std::chrono::seconds(10));
}

// A command whose own failure (sent or answered) gives nothing.
std::optional<RedisValue> try_command(RedisConnection& connection, const RedisCommand& command) {
    try {
        auto reply = connection.command(command);
        if (reply.is_error()) return std::nullopt;
        return reply;
    } catch (const RedisError&) {
        return std::nullopt;
    }
}

std::int64_t count_of(RedisConnection& connection, const char* name, const std::string& key) {
    auto reply = try_command(connection, {name, key});
    return reply ? integer_of(&*reply, 0) : 0;
}

// A UTF-8 character that a cut at the end of `bytes` left incomplete is dropped.
void drop_cut_character(std::string& bytes) {
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (needed > back) bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(back), bytes.end());
        return;
    }
}

std::string text_of(const RedisValue& value) {
    if (value.kind == RedisValue::Kind::Integer) return std::to_string(value.integer);
    return redis_text(value.text).text;
}

std::vector<std::string> texts_of(const std::optional<RedisValue>& reply) {
    std::vector<std::string> out;
    if (!reply || reply->kind != RedisValue::Kind::Array) return out;
    out.reserve(reply->elements.size());
    for (const auto& element : reply->elements) out.push_back(text_of(element));
    return out;
}

double score_of(const RedisValue& value) {
    // Scores come as decimal text, "inf" and "-inf" included.
    std::string text = value.text;
    char* end = nullptr;
    double score = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : score;
}

RedisHashValue read_hash(RedisConnection& connection, const std::string& key) {
    RedisHashValue hash;
    hash.total = count_of(connection, "HLEN", key);
    std::string cursor = "0";
    do {
        auto reply = try_command(connection, {"HSCAN", key, cursor, "COUNT", std::to_string(kHashScanBatch)});
        if (!reply || reply->kind != RedisValue::Kind::Array || reply->elements.size() != 2 ||
            !reply->elements[0].is_text() || reply->elements[1].kind != RedisValue::Kind::Array)
            break;
        cursor = reply->elements[0].text;
        const auto& pairs = reply->elements[1].elements;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            if (static_cast<std::int64_t>(hash.fields.size()) >= kValueSampleCap) break;
            hash.fields.push_back(RedisHashField{text_of(pairs[i]), text_of(pairs[i + 1])});
        }
    } while (static_cast<std::int64_t>(hash.fields.size()) < kValueSampleCap && cursor != "0");
    return hash;
}

RedisKeyValue read_value(RedisConnection& connection, const std::string& key, const std::string& type) {
    if (type == "string") {
        // The page edits strings up to kStringDetailLimit bytes and shows only the start of a
        // longer one: more than the limit tells it the value is longer, without the rest of it.
        const bool longer = count_of(connection, "STRLEN", key) > kStringDetailLimit;
        auto reply = longer ? try_command(connection, {"GETRANGE", key, "0", std::to_string(kStringDetailLimit + 3)})
                            : try_command(connection, {"GET", key});
        if (!reply || !reply->is_text()) return RedisStringValue{};
        if (longer) drop_cut_character(reply->text);
        auto text = redis_text(reply->text);
        return RedisStringValue{std::move(text.text), text.binary};
    }
    if (type == "hash") return read_hash(connection, key);
    if (type == "list") {
        RedisListValue list;
        list.total = count_of(connection, "LLEN", key);
        if (list.total > 0) {
            auto last = std::min(list.total, kValueSampleCap) - 1;
            list.items = texts_of(try_command(connection, {"LRANGE", key, "0", std::to_string(last)}));
        }
        return list;
    }
    if (type == "set") {
        RedisSetValue set;
        set.total = count_of(connection, "SCARD", key);
        if (set.total > 0)
            set.members = texts_of(
                try_command(connection, {"SRANDMEMBER", key, std::to_string(std::min(set.total, kValueSampleCap))}));
        return set;
    }
    if (type == "zset") {
        RedisZsetValue zset;
        zset.total = count_of(connection, "ZCARD", key);
        if (zset.total > 0) {
            auto last = std::min(zset.total, kValueSampleCap) - 1;
            auto reply = try_command(connection, {"ZRANGE", key, "0", std::to_string(last), "WITHSCORES"});
            if (reply && reply->kind == RedisValue::Kind::Array)
                for (std::size_t i = 0; i + 1 < reply->elements.size(); i += 2)
                    zset.members.push_back(
                        RedisZsetMember{text_of(reply->elements[i]), score_of(reply->elements[i + 1])});
        }
        return zset;
    }
    if (type == "stream") return RedisStreamValue{count_of(connection, "XLEN", key)};
    return RedisUnknownValue{fmt::format("Unsupported type: {}", type)};
}

// The whole detail in one round trip: the metadata, then the value's commands chosen by the
// type, each exactly as read_value sends them, run by the server. Each command's own failure
// (a refused command, a wrong type) gives false, as a swallowed failure does there, so the
// answer is the one the separate commands give. A refused TYPE gives {0}: the caller then
// asks command by command, which reports that refusal as it stands.
constexpr const char* kKeyDetailScript = R"lua(
local k = KEYS[1]
local cap = tonumber(ARGV[1])
local function call(...)
  local r = redis.pcall(...)
  if type(r) == 'table' and r.err then return false end
  return r
end
local function count(...)
  local r = call(...)
  if type(r) == 'number' then return r end
  return 0
end
local t = redis.pcall('TYPE', k)
if type(t) ~= 'table' or not t.ok then return {0} end
local out = {1, t.ok, call('PTTL', k), call('MEMORY', 'USAGE', k), call('OBJECT', 'ENCODING', k)}
local kind = t.ok
if kind == 'string' then
  local limit = tonumber(ARGV[2])
  if count('STRLEN', k) > limit then
    out[6] = 1
    out[7] = call('GETRANGE', k, 0, limit + 3)
  else
    out[6] = 0
    out[7] = call('GET', k)
  end
elseif kind == 'hash' then
  out[6] = count('HLEN', k)
  local fields = {}
  local cursor = '0'
  repeat
    local r = call('HSCAN', k, cursor, 'COUNT', ARGV[3])
    if type(r) ~= 'table' or type(r[1]) ~= 'string' or type(r[2]) ~= 'table' then break end
    cursor = r[1]
    local batch = r[2]
    for i = 1, #batch - 1, 2 do
      if #fields >= 2 * cap then break end
      fields[#fields + 1] = batch[i]
      fields[#fields + 1] = batch[i + 1]
    end
  until #fields >= 2 * cap or cursor == '0'
  out[7] = fields
elseif kind == 'list' or kind == 'set' or kind == 'zset' then
  local total = count(kind == 'list' and 'LLEN' or kind == 'set' and 'SCARD' or 'ZCARD', k)
  out[6] = total
  if total > 0 then
    local n = math.min(total, cap)
    if kind == 'list' then out[7] = call('LRANGE', k, 0, n - 1)
    elseif kind == 'set' then out[7] = call('SRANDMEMBER', k, n)
    else out[7] = call('ZRANGE', k, 0, n - 1, 'WITHSCORES') end
  end
elseif kind == 'stream' then
  out[6] = count('XLEN', k)
end
return out
)lua";

// The value from the script's replies past the metadata (`total` and `sample`, either absent
// when the type reads none).
RedisKeyValue value_of_script(const std::string& type, const RedisValue* total, const RedisValue* sample) {
    const std::int64_t count = integer_of(total, 0);
    std::optional<RedisValue> read;
    if (sample && sample->kind != RedisValue::Kind::Nil && !sample->is_error()) read = *sample;
    if (type == "string") {
        if (!read || !read->is_text()) return RedisStringValue{};
        if (count == 1) drop_cut_character(read->text);
        auto text = redis_text(read->text);
        return RedisStringValue{std::move(text.text), text.binary};
    }
    if (type == "hash") {
        RedisHashValue hash;
        hash.total = count;
        if (read && read->kind == RedisValue::Kind::Array)
            for (std::size_t i = 0; i + 1 < read->elements.size(); i += 2)
                hash.fields.push_back(RedisHashField{text_of(read->elements[i]), text_of(read->elements[i + 1])});
        return hash;
    }
    if (type == "list") return RedisListValue{texts_of(read), count};
    if (type == "set") return RedisSetValue{texts_of(read), count};
    if (type == "zset") {
        RedisZsetValue zset;
        zset.total = count;
        if (read && read->kind == RedisValue::Kind::Array)
            for (std::size_t i = 0; i + 1 < read->elements.size(); i += 2)
                zset.members.push_back(RedisZsetMember{text_of(read->elements[i]), score_of(read->elements[i + 1])});
        return zset;
    }
    if (type == "stream") return RedisStreamValue{count};
    return RedisUnknownValue{fmt::format("Unsupported type: {}", type)};
}

RedisCommand detail_script_command(const std::string& key) {
    return {"EVAL", kKeyDetailScript, "1", key, std::to_string(kValueSampleCap), std::to_string(kStringDetailLimit),
            std::to_string(kHashScanBatch)};
}

[[noreturn]] void fail_metadata(const RedisError& error) {
    throw std::runtime_error(fmt::format("Failed to get key metadata: {}", error.what()));
}

// The detail from the script's answer; none when the server would not run it (scripting
// refused or missing, the key outside the user's key patterns, a refused TYPE): then the
// detail is read command by command.
std::optional<RedisKeyDetail> detail_of_script(const RedisValue& reply, const std::string& shown, bool binary) {
    if (reply.kind != RedisValue::Kind::Array || reply.elements.empty() ||
        integer_of(&reply.elements[0], 0) != 1 || reply.elements.size() < 5)
        return std::nullopt;
    const auto& replies = reply.elements;
    RedisKeyDetail detail;
    detail.key = shown;
    detail.binary = binary;
    detail.key_type = type_of(at(replies, 1), "none");
    detail.ttl = ttl_of(at(replies, 2));
    detail.size = integer_of(at(replies, 3), -1);
    detail.encoding = type_of(at(replies, 4), "unknown");
    if (detail.key_type == "none") throw std::runtime_error(fmt::format("Key '{}' does not exist", shown));
    detail.value = value_of_script(detail.key_type, at(replies, 5), at(replies, 6));
    return detail;
}

}  // namespace

std::uint32_t clamp_scan_count(std::optional<std::uint64_t> count) {
    if (!count) return kDefaultScanCount;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*count, 10, 500));
}

RedisBrowseResult browse_keys(RedisConnection& connection, const std::string& pattern, const std::string& cursor,
                              std::uint32_t count, std::chrono::milliseconds budget) {
    RedisBrowseResult result;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // The keys are matched here rather than with MATCH: the server would not say how many keys
    // a step walked, and the page shows how far the walk has come.
    std::vector<std::string> names;
    std::string next = cursor;
    bool first_step = true;
    do {
        // DBSIZE travels with the first step: one round trip, each reply judged on its own.
        std::vector<RedisCommand> commands;
        if (first_step) commands.push_back({"DBSIZE"});
        commands.push_back({"SCAN", next, "COUNT", std::to_string(count)});
        std::vector<RedisValue> replies;
        try {
            replies = connection.pipeline(commands);
        } catch (const RedisError& error) {
            throw std::runtime_error(fmt::format("SCAN failed: {}", error.what()));
        }
        if (first_step) result.total_keys = integer_of(at(replies, 0), 0);
        const RedisValue& scan = replies.at(first_step ? 1 : 0);
        first_step = false;
        if (scan.is_error()) throw std::runtime_error(fmt::format("SCAN failed: {}", scan.text));
        if (scan.kind != RedisValue::Kind::Array || scan.elements.size() != 2 || !scan.elements[0].is_text() ||
            scan.elements[1].kind != RedisValue::Kind::Array)
            throw std::runtime_error("SCAN failed: the reply is not a cursor and a list of keys");
        next = scan.elements[0].text;
        for (const auto& name : scan.elements[1].elements) {
            ++result.scanned;
            if (redis_pattern_matches(pattern, name.text)) names.push_back(name.text);
        }
    } while (next != "0" && names.size() < count && std::chrono::steady_clock::now() < deadline);
    result.cursor = next;
    result.has_more = result.cursor != "0";

    std::vector<RedisValue> metadata;
    if (!names.empty()) {
        std::vector<RedisCommand> commands;
        commands.reserve(names.size() * 3);
        for (const auto& name : names) {
            commands.push_back({"TYPE", name});
            commands.push_back({"PTTL", name});
            commands.push_back({"MEMORY", "USAGE", name});
        }
        try {
            metadata = connection.pipeline(commands, metadata_timeout(connection));
        } catch (const RedisError&) {
            metadata.clear();
        }
    }
    result.keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto shown = redis_text(names[i]);
        RedisKeyEntry entry;
        entry.key = std::move(shown.text);
        entry.binary = shown.binary;
        entry.key_type = type_of(at(metadata, 3 * i), "unknown");
        entry.ttl = ttl_of(at(metadata, 3 * i + 1));
        entry.size = integer_of(at(metadata, 3 * i + 2), -1);
        result.keys.push_back(std::move(entry));
    }
    return result;
}

RedisKeyDetail get_key_detail(RedisConnection& connection, const std::string& key, const std::string& shown,
                              bool binary) {
    // The whole detail in one round trip; a server that does not answer fails as the
    // metadata read does.
    RedisValue reply;
    try {
        reply = connection.command(detail_script_command(key), metadata_timeout(connection));
    } catch (const RedisError& error) {
        fail_metadata(error);
    }
    if (auto detail = detail_of_script(reply, shown, binary)) return std::move(*detail);
    return get_key_detail_by_commands(connection, key, shown, binary);
}

std::unique_ptr<RedisConnection::LentTrip> start_key_detail(RedisConnection& connection, const std::string& key) {
    try {
        return connection.try_lend({detail_script_command(key)}, metadata_timeout(connection));
    } catch (const RedisError& error) {
        fail_metadata(error);
    }
}

std::optional<RedisKeyDetail> finish_key_detail(RedisConnection::LentTrip& trip, const std::string& shown,
                                                bool binary) {
    std::vector<RedisValue> replies;
    try {
        replies = trip.finish();
    } catch (const RedisError& error) {
        fail_metadata(error);
    }
    return replies.empty() ? std::nullopt : detail_of_script(replies.front(), shown, binary);
}

RedisKeyDetail get_key_detail_by_commands(RedisConnection& connection, const std::string& key,
                                          const std::string& shown, bool binary) {
    std::vector<RedisValue> metadata;
    try {
        metadata = connection.pipeline(
            {{"TYPE", key}, {"PTTL", key}, {"MEMORY", "USAGE", key}, {"OBJECT", "ENCODING", key}},
            metadata_timeout(connection));
    } catch (const RedisError& error) {
        fail_metadata(error);
    }
    // A refused TYPE (a key the user's ACL keys keep it from, which SCAN lists all the same, or a
    // server still loading its data) is no answer that the key is absent.
    if (const RedisValue* type = at(metadata, 0); type && type->is_error())
        throw std::runtime_error(fmt::format("Failed to get key metadata: {}", type->text));
    RedisKeyDetail detail;
    detail.key = shown;
    detail.binary = binary;
    detail.key_type = type_of(at(metadata, 0), "none");
    detail.ttl = ttl_of(at(metadata, 1));
    detail.size = integer_of(at(metadata, 2), -1);
    detail.encoding = type_of(at(metadata, 3), "unknown");
    if (detail.key_type == "none") throw std::runtime_error(fmt::format("Key '{}' does not exist", shown));
    detail.value = read_value(connection, key, detail.key_type);
    return detail;
}

}  // namespace zentrova::infrastructure::database::redis
