// The routing table of typed Redis commands.
#include "infrastructure/database/redis/redis_command_policy.hpp"

#include "infrastructure/database/redis/redis_command_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zentrova::infrastructure::database::redis {

namespace {

constexpr std::array<std::string_view, 9> kRefused = {"SUBSCRIBE",   "PSUBSCRIBE", "SSUBSCRIBE", "UNSUBSCRIBE",
                                                      "PUNSUBSCRIBE", "SUNSUBSCRIBE", "MONITOR",   "SYNC",
                                                      "PSYNC"};

constexpr std::array<std::string_view, 20> kIsolated = {
    "SELECT",  "MULTI",  "EXEC",   "DISCARD",    "WATCH",  "UNWATCH",  "AUTH",     "HELLO",  "RESET",  "QUIT",
    "BLPOP",   "BRPOP",  "BLMOVE", "BRPOPLPUSH", "BLMPOP", "BZPOPMIN", "BZPOPMAX", "BZMPOP", "WAIT", "WAITAOF"};

constexpr std::array<std::string_view, 4> kIsolatedClient = {"SETNAME", "TRACKING", "CACHING", "NO-EVICT"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::string arg_upper(const std::vector<std::string>& tokens, std::size_t i) {
    return i < tokens.size() ? upper_ascii(tokens[i]) : std::string();
}

}  // namespace

RedisRouteDecision route_command(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return {};
    const std::string name = upper_ascii(tokens[0]);
    if (contains(kRefused, name)) return {RedisRoute::refused, name};
    if (name == "CLIENT") {
        const std::string sub = arg_upper(tokens, 1);
        if (sub == "REPLY") {
            const std::string mode = arg_upper(tokens, 2);
            if (mode == "OFF" || mode == "SKIP") return {RedisRoute::refused, "CLIENT REPLY " + mode};
            return {};
        }
        if (contains(kIsolatedClient, sub)) return {RedisRoute::isolated, {}};
        return {};
    }
    if (name == "HELLO" && arg_upper(tokens, 1) == "3") return {RedisRoute::refused, "HELLO 3"};
    if (name == "XREAD" || name == "XREADGROUP") {
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const std::string word = upper_ascii(tokens[i]);
            if (word == "STREAMS") break;  // what follows are key names and ids
            if (word == "BLOCK") return {RedisRoute::isolated, {}};
        }
        return {};
    }
    if (contains(kIsolated, name)) return {RedisRoute::isolated, {}};
    return {};
}

}  // namespace zentrova::infrastructure::database::redis
