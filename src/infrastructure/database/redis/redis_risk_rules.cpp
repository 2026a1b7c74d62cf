// The ordered Redis risk rules.
#include "infrastructure/database/redis/redis_risk_rules.hpp"

#include "infrastructure/database/redis/redis_command_text.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <optional>

namespace zentrova::infrastructure::database::redis {

using domain::services::QueryAnalysis;
using domain::services::QueryRiskLevel;

namespace {

using Tokens = std::vector<std::string>;

// Whether a rule's arguments make it apply; `now_ms` is the Unix time in milliseconds.
using Condition = bool (*)(const Tokens& tokens, std::int64_t now_ms);

struct Rule {
    std::string_view command;
    std::initializer_list<std::string_view> subcommands;  // empty: any
    QueryRiskLevel level;
    std::string_view operation;
    std::string_view message;
    std::string_view details;
    std::string_view suggestion;
    Condition condition = nullptr;  // none: the command (and subcommand) alone decide
};

// An integer as the server reads one: an optional "-", no "+", no leading zeros, no blanks.
// Anything else the server refuses, so it never reaches the keys.
std::optional<std::int64_t> server_integer(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || (digits.front() == '0' && text != "0")) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A relative time that removes the key at once: 0 or less. A text that is not a plain
// positive integer counts as removing too, so only a time that surely lies ahead passes.
bool not_ahead(const Tokens& tokens, std::size_t index) {
    if (index >= tokens.size()) return false;  // the server refuses the missing argument
    auto value = server_integer(tokens[index]);
    return !value || *value <= 0;
}

// An absolute time (seconds, or milliseconds when `ms`) that is not after now.
bool not_in_future(const std::string& text, bool ms, std::int64_t now_ms) {
    auto value = server_integer(text);
    if (!value) return true;
    if (!ms) return *value <= now_ms / 1000;
    return *value <= now_ms;
}

bool expire_now(const Tokens& tokens, std::int64_t) { return not_ahead(tokens, 2); }

bool expire_at_past(const Tokens& tokens, std::int64_t now_ms) {
    if (tokens.size() < 3) return false;
    return not_in_future(tokens[2], upper_ascii(tokens[0]) == "PEXPIREAT", now_ms);
}

// SET key value [...] and GETEX key [...]: an EXAT/PXAT option in the past makes the server
// delete the key instead of keeping a value.
bool option_at_past(const Tokens& tokens, std::size_t first_option, std::int64_t now_ms) {
    for (std::size_t i = first_option; i < tokens.size(); ++i) {
        const std::string word = upper_ascii(tokens[i]);
        if ((word == "EXAT" || word == "PXAT") && i + 1 < tokens.size() &&
            not_in_future(tokens[i + 1], word == "PXAT", now_ms))
            return true;
    }
    return false;
}

bool set_at_past(const Tokens& tokens, std::int64_t now_ms) { return option_at_past(tokens, 3, now_ms); }
bool getex_at_past(const Tokens& tokens, std::int64_t now_ms) { return option_at_past(tokens, 2, now_ms); }

// COPY source destination [DB n] [REPLACE], RESTORE key ttl payload [REPLACE] [...].
bool has_replace(const Tokens& tokens, std::size_t first_option) {
    for (std::size_t i = first_option; i < tokens.size(); ++i)
        if (upper_ascii(tokens[i]) == "REPLACE") return true;
    return false;
}

bool copy_replaces(const Tokens& tokens, std::int64_t) { return has_replace(tokens, 3); }

// SORT key [...] STORE destination; GEORADIUS[BYMEMBER] key ... STORE|STOREDIST destination.
// A pattern or member that happens to be called "store" reads as the option: the graver reading.
bool has_option(const Tokens& tokens, std::initializer_list<std::string_view> options) {
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        const std::string word = upper_ascii(tokens[i]);
        for (auto option : options)
            if (word == option) return true;
    }
    return false;
}

bool sort_stores(const Tokens& tokens, std::int64_t) { return has_option(tokens, {"STORE"}); }
bool geo_stores(const Tokens& tokens, std::int64_t) { return has_option(tokens, {"STORE", "STOREDIST"}); }
bool restore_replaces(const Tokens& tokens, std::int64_t) { return has_replace(tokens, 4); }

// FUNCTION RESTORE payload [FLUSH | APPEND | REPLACE].
bool restore_flushes(const Tokens& tokens, std::int64_t) {
    for (std::size_t i = 3; i < tokens.size(); ++i)
        if (upper_ascii(tokens[i]) == "FLUSH") return true;
    return false;
}

// ACL LOG RESET; ACL LOG [count] only reads.
bool log_reset(const Tokens& tokens, std::int64_t) { return tokens.size() > 2 && upper_ascii(tokens[2]) == "RESET"; }

// FAILOVER ABORT and SHUTDOWN ABORT only stop a failover or a shutdown that is under way (the
// server refuses ABORT beside any other argument).
bool not_an_abort(const Tokens& tokens, std::int64_t) {
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (upper_ascii(tokens[i]) == "ABORT") return false;
    return true;
}

// LTRIM key start stop: a start after the stop, both counted from the same end, keeps nothing
// whatever the list's length, and the server removes a list left empty with its key. Indexes
// the server cannot read make it refuse the command.
bool trims_everything(const Tokens& tokens, std::int64_t) {
    if (tokens.size() != 4) return false;
    auto start = server_integer(tokens[2]), stop = server_integer(tokens[3]);
    return start && stop && (*start >= 0) == (*stop >= 0) && *start > *stop;
}

// ZREMRANGEBYRANK key 0 -1, ZREMRANGEBYSCORE key -inf +inf, ZREMRANGEBYLEX key - +: the whole
// range, which removes every member and with the last one the key.
bool removes_every_rank(const Tokens& tokens, std::int64_t) {
    return tokens.size() == 4 && server_integer(tokens[2]) == 0 && server_integer(tokens[3]) == -1;
}

bool removes_every_score(const Tokens& tokens, std::int64_t) {
    if (tokens.size() != 4) return false;
    const std::string low = upper_ascii(tokens[2]), high = upper_ascii(tokens[3]);
    return (low == "-INF" || low == "-INFINITY") &&
           (high == "INF" || high == "+INF" || high == "INFINITY" || high == "+INFINITY");
}

bool removes_every_lex(const Tokens& tokens, std::int64_t) {
    return tokens.size() == 4 && tokens[2] == "-" && tokens[3] == "+";
}

// XTRIM key MAXLEN [=] 0: nothing of the stream is kept. The approximate form (~) removes at
// most its LIMIT of entries (by default 100 nodes' worth), so what it leaves depends on the
// stream's length.
bool trims_stream_to_nothing(const Tokens& tokens, std::int64_t) {
    if (tokens.size() < 4 || upper_ascii(tokens[2]) != "MAXLEN") return false;
    const std::size_t threshold = tokens[3] == "=" ? 4 : 3;
    return threshold < tokens.size() && server_integer(tokens[threshold]) == 0;
}

constexpr std::string_view kDestinationDetails =
    "Whatever the destination key held, of any type, is replaced; an empty result removes the key.";

const Rule kRules[] = {
    {"SHUTDOWN", {}, QueryRiskLevel::blocked, "SHUTDOWN", "SHUTDOWN takes the Redis server offline",
     "No persistence guarantees if NOSAVE is used. The server will stop accepting connections.",
     "Use a server administration tool — never run from the query editor", not_an_abort},
    {"FLUSHALL", {}, QueryRiskLevel::dangerous, "FLUSHALL", "FLUSHALL deletes ALL keys from EVERY database on this server",
     "Affects every logical database (DB 0…N). Irreversible without a backup.",
     "Use FLUSHDB if you only want to clear the current database"},
    {"FLUSHDB", {}, QueryRiskLevel::dangerous, "FLUSHDB", "FLUSHDB deletes ALL keys in the current database", {}, {}},
    {"DEBUG",
     {"SEGFAULT", "SLEEP", "RELOAD", "LOADAOF", "PANIC", "JMAP", "CHANGE-REPL-ID", "ASSERT", "OOM", "RESTART",
      "CRASH-AND-RECOVER", "PAUSE-CRON"},
     QueryRiskLevel::dangerous, "DEBUG", "DEBUG subcommand can crash, stall, or corrupt the server",
     "These operations are intended for Redis core development, not production use.", {}},
    {"SCRIPT", {"FLUSH"}, QueryRiskLevel::dangerous, "SCRIPT FLUSH", "SCRIPT FLUSH removes ALL cached Lua scripts", {},
     "Run only during a maintenance window"},
    {"XGROUP", {"DESTROY"}, QueryRiskLevel::dangerous, "XGROUP DESTROY",
     "XGROUP DESTROY removes a consumer group and ALL its pending entries", {}, {}},
    {"FUNCTION", {"FLUSH"}, QueryRiskLevel::dangerous, "FUNCTION FLUSH", "FUNCTION FLUSH removes ALL Redis functions", {},
     {}},
    // REPLICATE makes this master a replica, which drops its own keys; the slot commands take
    // slots, with the keys in them, away from this node.
    {"CLUSTER", {"RESET", "FAILOVER", "FORGET", "REPLICATE", "FLUSHSLOTS", "DELSLOTS", "DELSLOTSRANGE", "SETSLOT"},
     QueryRiskLevel::dangerous, "CLUSTER admin",
     "CLUSTER admin commands change cluster topology", {}, "Coordinate with the cluster operator before running this"},
    {"REPLICAOF", {}, QueryRiskLevel::dangerous, "REPLICAOF",
     "REPLICAOF reconfigures replication — wipes the local dataset and follows another master", {}, {}},
    {"SLAVEOF", {}, QueryRiskLevel::dangerous, "SLAVEOF", "SLAVEOF (deprecated alias of REPLICAOF) reconfigures replication",
     {}, {}},
    {"FAILOVER", {}, QueryRiskLevel::dangerous, "FAILOVER", "FAILOVER turns this master into a replica of one of its replicas",
     {}, {}, not_an_abort},
    {"SWAPDB", {}, QueryRiskLevel::dangerous, "SWAPDB", "SWAPDB swaps the contents of two logical databases", {}, {}},
    {"KEYS", {}, QueryRiskLevel::warning, "KEYS", "KEYS scans the entire keyspace and blocks the server until done",
     "On large datasets this can stall every other client for seconds.", "Use SCAN with COUNT for incremental iteration"},
    {"CONFIG", {"SET", "RESETSTAT", "REWRITE"}, QueryRiskLevel::warning, "CONFIG admin",
     "CONFIG SET/RESETSTAT/REWRITE changes server runtime settings", {}, {}},
    {"ACL", {"SETUSER", "DELUSER", "LOAD"}, QueryRiskLevel::warning, "ACL admin",
     "ACL SETUSER/DELUSER/LOAD changes who may connect and what they may run", {}, {}},
    {"CLIENT", {"KILL", "PAUSE", "NO-EVICT"}, QueryRiskLevel::warning, "CLIENT admin",
     "CLIENT admin commands disconnect or stall other clients", {}, {}},
    // What the server collected is gone for every client, as with CONFIG RESETSTAT.
    {"SLOWLOG", {"RESET"}, QueryRiskLevel::warning, "SLOWLOG RESET",
     "SLOWLOG RESET discards the server's log of slow commands", {}, {}},
    {"LATENCY", {"RESET"}, QueryRiskLevel::warning, "LATENCY RESET",
     "LATENCY RESET discards the latency events the server collected", {}, {}},
    {"ACL", {"LOG"}, QueryRiskLevel::warning, "ACL LOG RESET",
     "ACL LOG RESET discards the server's log of refused commands and failed logins", {}, {}, log_reset},
    // As pg_cancel_backend() does to another session's statement.
    {"CLIENT", {"UNBLOCK"}, QueryRiskLevel::warning, "CLIENT UNBLOCK",
     "CLIENT UNBLOCK ends the blocking command another client is waiting in, which then fails or returns empty", {},
     {}},
    {"SCRIPT", {"KILL"}, QueryRiskLevel::warning, "SCRIPT KILL",
     "SCRIPT KILL stops the Lua script another client is running, whose command then fails", {}, {}},
    {"FUNCTION", {"KILL"}, QueryRiskLevel::warning, "FUNCTION KILL",
     "FUNCTION KILL stops the function another client is running, whose command then fails", {}, {}},
    // What pg_notify() and NOTIFY are to a PostgreSQL session's listeners.
    {"PUBLISH", {}, QueryRiskLevel::warning, "PUBLISH", "PUBLISH sends a message to the channel's subscribers",
     "Every client subscribed to the channel receives it at once, and may act on it.", {}},
    {"SPUBLISH", {}, QueryRiskLevel::warning, "SPUBLISH", "SPUBLISH sends a message to the channel's subscribers",
     "Every client subscribed to the channel receives it at once, and may act on it.", {}},
    {"RESET", {}, QueryRiskLevel::warning, "RESET", "RESET clears the current connection state (txn, pubsub, watch)", {},
     {}},
    {"RENAME", {}, QueryRiskLevel::warning, "RENAME", "RENAME overwrites the destination key if it already exists", {},
     "Use RENAMENX to fail when the destination exists"},
    {"BGREWRITEAOF", {}, QueryRiskLevel::warning, "BGREWRITEAOF",
     "BGREWRITEAOF triggers background AOF rewrite — heavy I/O on disk", {}, {}},
    {"BGSAVE", {}, QueryRiskLevel::warning, "BGSAVE", "BGSAVE forks the server for an RDB snapshot — copy-on-write spike",
     {}, {}},
    {"SAVE", {}, QueryRiskLevel::warning, "SAVE", "SAVE blocks the server while persisting to disk", {},
     "Prefer BGSAVE for non-blocking persistence"},
    {"MIGRATE", {}, QueryRiskLevel::warning, "MIGRATE", "MIGRATE moves a key to another instance and deletes it locally",
     {}, {}},
    {"WAIT", {}, QueryRiskLevel::warning, "WAIT", "WAIT blocks until N replicas acknowledge — can hang the connection", {},
     {}},
    // Scripts and functions may call any command; the read-only variants (EVAL_RO, FCALL_RO
    // ...) are refused every write by the server itself.
    {"EVAL", {}, QueryRiskLevel::warning, "EVAL",
     "EVAL runs a Lua script that can call any command, including ones that delete keys", {}, {}},
    {"EVALSHA", {}, QueryRiskLevel::warning, "EVALSHA",
     "EVALSHA runs a cached Lua script that can call any command, including ones that delete keys", {}, {}},
    {"FCALL", {}, QueryRiskLevel::warning, "FCALL",
     "FCALL runs a Redis function that can call any command, including ones that delete keys", {}, {}},
    {"SCRIPT", {"LOAD"}, QueryRiskLevel::warning, "SCRIPT LOAD",
     "SCRIPT LOAD caches a Lua script that EVALSHA can run later", {}, {}},
    {"FUNCTION", {"LOAD"}, QueryRiskLevel::warning, "FUNCTION LOAD",
     "FUNCTION LOAD installs a library of Redis functions (REPLACE overwrites an existing one)", {}, {}},
    // The FLUSH policy deletes every library before the dump's are installed.
    {"FUNCTION", {"RESTORE"}, QueryRiskLevel::dangerous, "FUNCTION RESTORE FLUSH",
     "FUNCTION RESTORE with FLUSH removes ALL Redis functions before restoring the dump", {}, {}, restore_flushes},
    {"FUNCTION", {"RESTORE"}, QueryRiskLevel::warning, "FUNCTION RESTORE",
     "FUNCTION RESTORE installs libraries from a dump and may replace the existing ones", {}, {}},
    {"FUNCTION", {"DELETE"}, QueryRiskLevel::warning, "FUNCTION DELETE",
     "FUNCTION DELETE removes a library and all its functions", {}, {}},
    // A module is a shared library the server runs as its own code.
    {"MODULE", {"LOAD", "LOADEX"}, QueryRiskLevel::warning, "MODULE LOAD",
     "MODULE LOAD runs a shared library inside the server, which can do anything the server can", {}, {}},
    {"MODULE", {"UNLOAD"}, QueryRiskLevel::warning, "MODULE UNLOAD",
     "MODULE UNLOAD removes a module and the commands it provides", {}, {}},
    // Commands that remove, move or expire keys.
    {"DEL", {}, QueryRiskLevel::warning, "DEL", "DEL permanently removes the keys and their values", {}, {}},
    {"UNLINK", {}, QueryRiskLevel::warning, "UNLINK", "UNLINK permanently removes the keys and their values", {}, {}},
    {"GETDEL", {}, QueryRiskLevel::warning, "GETDEL", "GETDEL removes the key after reading it", {}, {}},
    {"MOVE", {}, QueryRiskLevel::warning, "MOVE", "MOVE moves the key to another logical database", {}, {}},
    {"LTRIM", {}, QueryRiskLevel::warning, "LTRIM", "LTRIM with a start after its stop empties the list and deletes the key",
     {}, {}, trims_everything},
    {"ZREMRANGEBYRANK", {}, QueryRiskLevel::warning, "ZREMRANGEBYRANK",
     "ZREMRANGEBYRANK 0 -1 removes every member and deletes the key", {}, {}, removes_every_rank},
    {"ZREMRANGEBYSCORE", {}, QueryRiskLevel::warning, "ZREMRANGEBYSCORE",
     "ZREMRANGEBYSCORE -inf +inf removes every member and deletes the key", {}, {}, removes_every_score},
    {"ZREMRANGEBYLEX", {}, QueryRiskLevel::warning, "ZREMRANGEBYLEX",
     "ZREMRANGEBYLEX - + removes every member and deletes the key", {}, {}, removes_every_lex},
    {"XTRIM", {}, QueryRiskLevel::warning, "XTRIM", "XTRIM to MAXLEN 0 removes every entry of the stream", {}, {},
     trims_stream_to_nothing},
    {"EXPIRE", {}, QueryRiskLevel::warning, "EXPIRE", "EXPIRE with a time of 0 or less deletes the key at once", {},
     {}, expire_now},
    {"PEXPIRE", {}, QueryRiskLevel::warning, "PEXPIRE", "PEXPIRE with a time of 0 or less deletes the key at once", {},
     {}, expire_now},
    {"EXPIREAT", {}, QueryRiskLevel::warning, "EXPIREAT", "EXPIREAT with a time in the past deletes the key at once",
     {}, {}, expire_at_past},
    {"PEXPIREAT", {}, QueryRiskLevel::warning, "PEXPIREAT",
     "PEXPIREAT with a time in the past deletes the key at once", {}, {}, expire_at_past},
    {"SET", {}, QueryRiskLevel::warning, "SET", "SET with an EXAT/PXAT time in the past deletes the key", {}, {},
     set_at_past},
    {"GETEX", {}, QueryRiskLevel::warning, "GETEX",
     "GETEX with an EXAT/PXAT time in the past deletes the key after reading it", {}, {}, getex_at_past},
    {"COPY", {}, QueryRiskLevel::warning, "COPY", "COPY with REPLACE overwrites the destination key if it already exists",
     {}, {}, copy_replaces},
    {"RESTORE", {}, QueryRiskLevel::warning, "RESTORE", "RESTORE with REPLACE overwrites the key if it already exists",
     {}, {}, restore_replaces},
    {"RESTORE-ASKING", {}, QueryRiskLevel::warning, "RESTORE-ASKING",
     "RESTORE-ASKING with REPLACE overwrites the key if it already exists", {}, {}, restore_replaces},
    // Commands that write their result into a destination key, replacing whatever it held
    // (and removing it when the result is empty), as RENAME does.
    {"SORT", {}, QueryRiskLevel::warning, "SORT", "SORT with STORE overwrites the destination key if it already exists",
     kDestinationDetails, {}, sort_stores},
    {"SUNIONSTORE", {}, QueryRiskLevel::warning, "SUNIONSTORE",
     "SUNIONSTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"SINTERSTORE", {}, QueryRiskLevel::warning, "SINTERSTORE",
     "SINTERSTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"SDIFFSTORE", {}, QueryRiskLevel::warning, "SDIFFSTORE",
     "SDIFFSTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"ZUNIONSTORE", {}, QueryRiskLevel::warning, "ZUNIONSTORE",
     "ZUNIONSTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"ZINTERSTORE", {}, QueryRiskLevel::warning, "ZINTERSTORE",
     "ZINTERSTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"ZDIFFSTORE", {}, QueryRiskLevel::warning, "ZDIFFSTORE",
     "ZDIFFSTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"ZRANGESTORE", {}, QueryRiskLevel::warning, "ZRANGESTORE",
     "ZRANGESTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"BITOP", {}, QueryRiskLevel::warning, "BITOP", "BITOP overwrites the destination key if it already exists",
     kDestinationDetails, {}},
    {"GEOSEARCHSTORE", {}, QueryRiskLevel::warning, "GEOSEARCHSTORE",
     "GEOSEARCHSTORE overwrites the destination key if it already exists", kDestinationDetails, {}},
    {"GEORADIUS", {}, QueryRiskLevel::warning, "GEORADIUS",
     "GEORADIUS with STORE or STOREDIST overwrites the destination key if it already exists", kDestinationDetails, {},
     geo_stores},
    {"GEORADIUSBYMEMBER", {}, QueryRiskLevel::warning, "GEORADIUSBYMEMBER",
     "GEORADIUSBYMEMBER with STORE or STOREDIST overwrites the destination key if it already exists",
     kDestinationDetails, {}, geo_stores},
};

QueryAnalysis redis_safe() {
    auto analysis = QueryAnalysis::safe();
    analysis.operation_type = "Redis";
    return analysis;
}

QueryAnalysis graded(const Rule& rule) {
    QueryAnalysis analysis;
    std::string operation(rule.operation), message(rule.message);
    switch (rule.level) {
    case QueryRiskLevel::blocked:
        analysis = QueryAnalysis::blocked(operation, message);
        analysis.requires_confirmation = true;
        break;
    case QueryRiskLevel::dangerous:
        analysis = QueryAnalysis::dangerous(operation, message).with_estimated_rows("ALL keys / matching state");
        break;
    default:
        analysis = QueryAnalysis::warning(operation, message);
        break;
    }
    if (!rule.details.empty()) analysis.details = std::string(rule.details);
    if (!rule.suggestion.empty()) analysis.suggestions.emplace_back(rule.suggestion);
    return analysis;
}

}  // namespace

QueryAnalysis analyze_redis_command(std::string_view line) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return analyze_redis_command(line, now.count());
}

QueryAnalysis analyze_redis_command(std::string_view line, std::int64_t now_ms) {
    auto tokens = tokenize_command_line(line);
    if (tokens.empty()) return redis_safe();
    const std::string command = upper_ascii(tokens[0]);
    const std::string sub = tokens.size() > 1 ? upper_ascii(tokens[1]) : std::string();
    for (const auto& rule : kRules) {
        if (rule.command != command) continue;
        if (rule.subcommands.size() != 0) {
            bool matched = false;
            for (auto s : rule.subcommands) matched = matched || s == sub;
            if (!matched) continue;
        }
        if (rule.condition && !rule.condition(tokens, now_ms)) continue;
        return graded(rule);
    }
    return redis_safe();
}

QueryAnalysis analyze_redis_script(std::string_view text) {
    QueryAnalysis worst = redis_safe();
    for (const auto& line : split_command_lines(text)) {
        auto analysis = analyze_redis_command(line.text);
        if (analysis.risk_level == QueryRiskLevel::blocked) return analysis;
        if (analysis.risk_level > worst.risk_level) worst = std::move(analysis);
    }
    return worst;
}

}  // namespace zentrova::infrastructure::database::redis
