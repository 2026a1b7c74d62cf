// The ordered Redis risk rules.
#include "infrastructure/database/redis/redis_risk_rules.hpp"

#include "infrastructure/database/redis/redis_command_text.hpp"

#include <array>
#include <initializer_list>
#include <optional>

namespace zentrova::infrastructure::database::redis {

using domain::services::QueryAnalysis;
using domain::services::QueryRiskLevel;

namespace {

struct Rule {
    std::string_view command;
    std::initializer_list<std::string_view> subcommands;  // empty: any
    QueryRiskLevel level;
    std::string_view operation;
    std::string_view message;
    std::string_view details;
    std::string_view suggestion;
};

const Rule kRules[] = {
    {"SHUTDOWN", {}, QueryRiskLevel::blocked, "SHUTDOWN", "SHUTDOWN takes the Redis server offline",
     "No persistence guarantees if NOSAVE is used. The server will stop accepting connections.",
     "Use a server administration tool — never run from the query editor"},
    {"FLUSHALL", {}, QueryRiskLevel::dangerous, "FLUSHALL", "FLUSHALL deletes ALL keys from EVERY database on this server",
     "Affects every logical database (DB 0…N). Irreversible without a backup.",
     "Use FLUSHDB if you only want to clear the current database"},
    {"FLUSHDB", {}, QueryRiskLevel::dangerous, "FLUSHDB", "FLUSHDB deletes ALL keys in the current database", {}, {}},
    {"DEBUG",
     {"SEGFAULT", "SLEEP", "RELOAD", "LOADAOF", "PANIC", "JMAP", "CHANGE-REPL-ID"},
     QueryRiskLevel::dangerous, "DEBUG", "DEBUG subcommand can crash, stall, or corrupt the server",
     "These operations are intended for Redis core development, not production use.", {}},
    {"SCRIPT", {"FLUSH"}, QueryRiskLevel::dangerous, "SCRIPT FLUSH", "SCRIPT FLUSH removes ALL cached Lua scripts", {},
     "Run only during a maintenance window"},
    {"XGROUP", {"DESTROY"}, QueryRiskLevel::dangerous, "XGROUP DESTROY",
     "XGROUP DESTROY removes a consumer group and ALL its pending entries", {}, {}},
    {"FUNCTION", {"FLUSH"}, QueryRiskLevel::dangerous, "FUNCTION FLUSH", "FUNCTION FLUSH removes ALL Redis functions", {},
     {}},
    {"CLUSTER", {"RESET", "FAILOVER", "FORGET"}, QueryRiskLevel::dangerous, "CLUSTER admin",
     "CLUSTER admin commands change cluster topology", {}, "Coordinate with the cluster operator before running this"},
    {"REPLICAOF", {}, QueryRiskLevel::dangerous, "REPLICAOF",
     "REPLICAOF reconfigures replication — wipes the local dataset and follows another master", {}, {}},
    {"SLAVEOF", {}, QueryRiskLevel::dangerous, "SLAVEOF", "SLAVEOF (deprecated alias of REPLICAOF) reconfigures replication",
     {}, {}},
    {"SWAPDB", {}, QueryRiskLevel::dangerous, "SWAPDB", "SWAPDB swaps the contents of two logical databases", {}, {}},
    {"KEYS", {}, QueryRiskLevel::warning, "KEYS", "KEYS scans the entire keyspace and blocks the server until done",
     "On large datasets this can stall every other client for seconds.", "Use SCAN with COUNT for incremental iteration"},
    {"CONFIG", {"SET", "RESETSTAT", "REWRITE"}, QueryRiskLevel::warning, "CONFIG admin",
     "CONFIG SET/RESETSTAT/REWRITE changes server runtime settings", {}, {}},
    {"CLIENT", {"KILL", "PAUSE", "NO-EVICT"}, QueryRiskLevel::warning, "CLIENT admin",
     "CLIENT admin commands disconnect or stall other clients", {}, {}},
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
