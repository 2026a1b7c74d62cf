// The routing table of typed Redis commands.
#include "infrastructure/database/redis/redis_command_policy.hpp"

#include "infrastructure/database/redis/redis_command_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace zentrova::infrastructure::database::redis {

namespace {

// REPLCONF is the replication handshake: ACK and GETACK get no reply from a server that does
// not take the caller for a replica, so every later reply on the connection would go to the
// request before it.
constexpr std::array<std::string_view, 10> kRefused = {"SUBSCRIBE",   "PSUBSCRIBE", "SSUBSCRIBE", "UNSUBSCRIBE",
                                                       "PUNSUBSCRIBE", "SUNSUBSCRIBE", "MONITOR",   "SYNC",
                                                       "PSYNC",        "REPLCONF"};

// These change the state of the connection itself, so they may run, but not on the shared one.
// HELLO stands here for its other forms, as route_command refuses HELLO 3 before it looks at this
// list.
constexpr std::array<std::string_view, 10> kIsolated = {"SELECT", "MULTI", "EXEC",  "DISCARD", "WATCH",
                                                       "UNWATCH", "AUTH", "HELLO", "RESET",   "QUIT"};

// Commands that wait by their name alone. XREAD and XREADGROUP wait only when given BLOCK, so
// route_command judges them by their arguments.
constexpr std::array<std::string_view, 10> kBlocking = {"BLPOP",    "BRPOP",    "BLMOVE", "BRPOPLPUSH", "BLMPOP",
                                                        "BZPOPMIN", "BZPOPMAX", "BZMPOP", "WAIT",       "WAITAOF"};

// Second words of CLIENT that set something on the connection; a CLIENT subcommand outside this
// list, REPLY apart, stays on the shared connection.
constexpr std::array<std::string_view, 5> kIsolatedClient = {"SETNAME", "TRACKING", "CACHING", "NO-EVICT", "NO-TOUCH"};

// What a run of one command cannot carry over to the next run.
constexpr std::array<std::string_view, 9> kSession = {"SELECT", "MULTI",  "EXEC",     "DISCARD",  "WATCH",
                                                     "UNWATCH", "AUTH",  "READONLY", "READWRITE"};

// Inserted after a colon or inside a longer sentence of the refusals, hence no capital and no full
// stop.
constexpr std::string_view kSharedConnection =
    "commands run on a shared connection, so what it changes would not carry over to the next command";

// The comparison is exact, so the word must be upper-cased first. N is deduced, which lets lists
// of different lengths share the function.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A missing argument reads as the empty string, which matches no keyword and no list. A bare
// CLIENT therefore needs no length check and ends up on the shared route.
std::string arg_upper(const std::vector<std::string>& tokens, std::size_t i) {
    return i < tokens.size() ? upper_ascii(tokens[i]) : std::string();
}

}  // namespace

// The order of the tests matters: outright refusals come first, then commands judged by their
// arguments, then the plain lists. A default decision means the shared connection, so an empty
// command or an unknown name goes there.
RedisRouteDecision route_command(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return {};
    const std::string name = upper_ascii(tokens[0]);
    if (contains(kRefused, name)) return {RedisRoute::refused, name};
    if (name == "CLIENT") {
        const std::string sub = arg_upper(tokens, 1);
        if (sub == "REPLY") {
            const std::string mode = arg_upper(tokens, 2);
            // OFF and SKIP make the server withhold replies, so a request would wait for an answer
            // that does not come. REPLY ON changes nothing on a connection that already replies
            // and stays shared.
            if (mode == "OFF" || mode == "SKIP") return {RedisRoute::refused, "CLIENT REPLY " + mode};
            return {};
        }
        if (contains(kIsolatedClient, sub)) return {RedisRoute::isolated, {}};
        return {};
    }
    // Must come before the kIsolated test, which also holds HELLO: "hello 3" is refused, while
    // "HELLO 2" goes on to the isolated route.
    if (name == "HELLO" && arg_upper(tokens, 1) == "3") return {RedisRoute::refused, "HELLO 3"};
    // With debugging on, the next EVAL opens a Lua debugging session that answers whatever
    // the connection is sent next (SYNC also holds the whole server while it lasts).
    if (name == "SCRIPT" && arg_upper(tokens, 1) == "DEBUG") {
        const std::string mode = arg_upper(tokens, 2);
        if (mode == "YES" || mode == "SYNC") return {RedisRoute::refused, "SCRIPT DEBUG " + mode};
        return {};
    }
    if (name == "XREAD" || name == "XREADGROUP") {
        // Options stand before STREAMS, so the scan ends there. "XREAD COUNT 5 BLOCK 0 STREAMS s
        // $" meets BLOCK at index 3 and is isolated as blocking; "XREAD STREAMS block 0" reads a
        // key named block and stays shared.
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const std::string word = upper_ascii(tokens[i]);
            if (word == "STREAMS") break;  // what follows are key names and ids
            if (word == "BLOCK") return {RedisRoute::isolated, {}, {}, true};
        }
        return {};
    }
    if (name == "READONLY" || name == "READWRITE") return {RedisRoute::isolated, {}};
    if (contains(kIsolated, name)) return {RedisRoute::isolated, {}};
    if (contains(kBlocking, name)) return {RedisRoute::isolated, {}, {}, true};
    return {};
}

// Starts from route_command and only makes it stricter. A refusal from there passes through with
// just its name; one made here also carries the full text in refusal. Blocking commands and QUIT
// keep their isolated route.
RedisRouteDecision route_single_command(const std::vector<std::string>& tokens) {
    RedisRouteDecision decision = route_command(tokens);
    if (tokens.empty() || decision.route == RedisRoute::refused) return decision;
    const std::string name = upper_ascii(tokens[0]);
    const std::string sub = arg_upper(tokens, 1);
    std::string shown;
    // CLIENT REPLY ON is refused here although route_command lets it run, because its effect also
    // ends with the run. "HELLO 2 AUTH u p" has five tokens and is refused, while "HELLO 2" has
    // two and runs.
    if (contains(kSession, name) || name == "RESET") shown = name;
    else if (name == "CLIENT" && (contains(kIsolatedClient, sub) || sub == "REPLY")) shown = name + " " + sub;
    else if (name == "HELLO" && tokens.size() > 2) shown = name;  // AUTH or SETNAME; HELLO [2] only reports
    if (shown.empty()) return decision;

    decision.route = RedisRoute::refused;
    decision.refused_name = shown;
    if (name == "SELECT") {
        decision.refusal = fmt::format("SELECT has no effect here: {}. Choose the database in the connection's "
                                       "settings (Database) instead.",
                                       kSharedConnection);
    } else if (name == "MULTI" || name == "EXEC" || name == "DISCARD" || name == "WATCH" || name == "UNWATCH") {
        decision.refusal = fmt::format("{} has no effect typed alone: {}. Run a transaction as one text: MULTI, "
                                       "its commands and EXEC on separate lines (WATCH first when needed).",
                                       name, kSharedConnection);
    } else if (name == "AUTH" || name == "HELLO") {
        decision.refusal = fmt::format("{} has no effect here: {}. Set the user name and password in the "
                                       "connection's settings instead.",
                                       name, kSharedConnection);
    } else {
        // Covers RESET, READONLY, READWRITE and the CLIENT forms. It prints shown rather than
        // name, so that the subcommand appears, as in "CLIENT SETNAME has no effect here".
        decision.refusal = fmt::format("{} has no effect here: {}.", shown, kSharedConnection);
    }
    return decision;
}

// One flag is enough because Redis does not nest MULTI; only the state after the last command
// counts. MULTI, SET, EXEC gives an empty text, and a further MULTI after them gives the refusal.
std::string unfinished_transaction(const std::vector<std::vector<std::string>>& commands) {
    bool open = false;
    for (const auto& tokens : commands) {
        const std::string name = arg_upper(tokens, 0);
        if (name == "MULTI") open = true;
        else if (name == "EXEC" || name == "DISCARD") open = false;
    }
    if (!open) return {};
    return fmt::format("MULTI has no effect without EXEC in the same run: {}, and the queued commands would "
                       "never run. Add EXEC (or DISCARD) as the last line.",
                       kSharedConnection);
}

}  // namespace zentrova::infrastructure::database::redis
