/*
 * Decides whether a tokenized command counts as only reading, by looking up its upper-cased name
 * in a fixed list. Commands that mix reading and other subcommands are decided by their second
 * token before the list is consulted. Whatever matches nothing is no read, so a new command stays
 * refused until it is added here.
 */
#include "infrastructure/database/redis/redis_read_commands.hpp"

#include "infrastructure/database/redis/redis_command_text.hpp"

#include <string_view>
#include <unordered_set>

namespace zentrova::infrastructure::database::redis {

namespace {

const std::unordered_set<std::string_view>& reads() {
    // The views point at string literals, which live as long as the program. Entries must be upper
    // case, because the lookup compares an upper-cased name.
    static const std::unordered_set<std::string_view> names = {
        "GET", "MGET", "GETRANGE", "STRLEN", "EXISTS", "TYPE", "TTL", "PTTL", "EXPIRETIME", "PEXPIRETIME", "KEYS",
        "SCAN", "RANDOMKEY", "DBSIZE", "HGET", "HMGET", "HGETALL", "HKEYS", "HVALS", "HLEN", "HEXISTS", "HSTRLEN",
        "HSCAN", "HRANDFIELD", "LRANGE", "LLEN", "LINDEX", "LPOS", "SMEMBERS", "SCARD", "SISMEMBER", "SMISMEMBER",
        "SRANDMEMBER", "SSCAN", "SINTER", "SINTERCARD", "SUNION", "SDIFF", "ZRANGE", "ZREVRANGE", "ZRANGEBYSCORE",
        "ZREVRANGEBYSCORE", "ZRANGEBYLEX", "ZREVRANGEBYLEX", "ZCARD", "ZSCORE", "ZMSCORE", "ZRANK", "ZREVRANK",
        "ZCOUNT", "ZLEXCOUNT", "ZSCAN", "ZRANDMEMBER", "XRANGE", "XREVRANGE", "XLEN", "PFCOUNT", "GETBIT", "BITCOUNT",
        "BITPOS", "GEOPOS", "GEODIST", "GEOHASH", "GEOSEARCH", "PING", "INFO", "ECHO", "TIME", "LASTSAVE", "LCS",
        "DUMP", "TOUCH",
    };
    return names;
}

bool sub_in(const std::vector<std::string>& tokens, std::initializer_list<std::string_view> subs) {
    // A bare MEMORY, OBJECT or XINFO has no subcommand to check and is not taken as a read.
    if (tokens.size() < 2) return false;
    const std::string sub = upper_ascii(tokens[1]);
    for (auto s : subs)
        if (sub == s) return true;
    return false;
}

}  // namespace

bool is_known_read(const std::vector<std::string>& tokens) {
    // No tokens means no command, so there is nothing that could write.
    if (tokens.empty()) return true;
    const std::string name = upper_ascii(tokens[0]);
    if (name == "MEMORY") return sub_in(tokens, {"USAGE"});
    if (name == "OBJECT") return sub_in(tokens, {"ENCODING", "FREQ", "IDLETIME", "REFCOUNT"});
    if (name == "XINFO") return sub_in(tokens, {"STREAM", "GROUPS", "CONSUMERS"});
    return reads().contains(name);
}

}  // namespace zentrova::infrastructure::database::redis
