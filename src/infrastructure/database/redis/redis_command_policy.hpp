// Which connection a typed command may run on.
//
// The driver's shared connection serves the key browser and every tab of the connection,
// so nothing typed may change its state or hold it: commands that change the session
// (SELECT, MULTI/EXEC, AUTH, HELLO, CLIENT SETNAME ...) and blocking commands (BLPOP,
// XREAD ... BLOCK, WAIT ...) run on a short-lived connection of their own. Commands that
// turn a connection into something other than request/reply (the SUBSCRIBE family,
// MONITOR, replication streams and their handshake, CLIENT REPLY OFF/SKIP, the RESP3 switch, Lua debugging) are
// refused.
#pragma once

#include <string>
#include <vector>

namespace zentrova::infrastructure::database::redis {

enum class RedisRoute { shared, isolated, refused };

struct RedisRouteDecision {
    RedisRoute route = RedisRoute::shared;
    std::string refused_name;  // upper-cased, for "{} is not supported in the command editor"
    std::string refusal;       // when set, the whole text of the refusal instead
    bool blocks = false;       // a blocking command: it may wait as long as it asks
};

RedisRouteDecision route_command(const std::vector<std::string>& tokens);

// A command typed alone. One that changes the session (SELECT, MULTI, WATCH, CLIENT SETNAME,
// AUTH, RESET ...) would act only on the connection it ran on and be gone by the next run,
// so it is refused with a text saying so rather than answered "OK"; inside a run of several
// commands it keeps acting on the commands after it and runs as route_command says.
RedisRouteDecision route_single_command(const std::vector<std::string>& tokens);

// The refusal of a run whose MULTI is not closed by an EXEC or DISCARD of the same run:
// its queued commands would be dropped with the connection and never run. Empty otherwise.
std::string unfinished_transaction(const std::vector<std::vector<std::string>>& commands);

}  // namespace zentrova::infrastructure::database::redis
