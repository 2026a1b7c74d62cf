// Every Redis text of the shared risk table against the real server, through each query command
// that accepts Redis text: refused unconfirmed with its confirmation text, the keys left as they
// were; confirmed, the commands that remove, move or expire keys and the scripts that call them run.
#include "application/query_test_harness.hpp"
#include "base/logging.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/redis/redis_risk_rules.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis_repository.hpp"

#include "support/fixture_cases.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace zentrova::tests::application {
namespace {

using redis_support::Admin;

// ctest runs the tests of this file at once, in processes of their own: each flushes a
// database of its own (the test server has 32).
constexpr int kRiskDb = 13;
constexpr int kPieceDb = 16;
constexpr int kConfirmedDb = 17;
constexpr int kWholeRangeDb = 21;
constexpr int kReadOnlyDb = 18;
constexpr int kMoveTargetDb = 14;
constexpr int kDestinationDb = 23;

Json shared_cases() { return test_support::fixture_cases("safety/redis_risk_cases.json"); }

struct RedisGate {
    QueryHarness harness{[](std::chrono::milliseconds) {}};
    Admin admin;
    int stream = 0;
    explicit RedisGate(int db) : admin(db) {
        harness.attach("r", infrastructure::database::RedisRepository::create(redis_support::plain_url(db)));
    }

    platform::Reply call(const std::string& command, Json args) {
        args["connectionId"] = "r";
        if (command == "execute_query_stream") args["streamId"] = "risk-" + std::to_string(++stream);
        return harness.call(command, args);
    }
    Json run(const std::string& text) {
        auto reply = call("execute_query", Json{{"query", text}, {"confirmed", true}});
        EXPECT_TRUE(reply.ok) << text << ": " << reply.value.dump();
        return reply.value;
    }
    void seed() {
        admin.run({"FLUSHDB"});
        for (const char* key : {"k", "k1", "k2", "a", "b", "x"}) admin.run({"SET", key, std::string("value of ") + key});
    }
    // Every key with its value and whether it has a time to live.
    std::map<std::string, std::string> keys() {
        std::map<std::string, std::string> out;
        for (const char* key : {"k", "k1", "k2", "a", "b", "x"})
            out[key] = admin.run({"GET", key}) + "|" + admin.run({"PTTL", key});
        return out;
    }
};

TEST(RedisRiskGate, EveryGradedTextIsRefusedUnconfirmedOnEveryPathAndChangesNothing) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kRiskDb);
    r.seed();
    const auto before = r.keys();
    int graded = 0;
    for (const auto& item : shared_cases()) {
        const std::string text = item["text"], level = item["level"], operation = item["operationType"];
        if (level == "safe") continue;
        ++graded;
        const bool blocked = level == "blocked";
        const std::string blocked_message =
            blocked ? infrastructure::database::redis::analyze_redis_script(text).message.value_or("") : "";
        const std::string one = blocked ? blocked_message
                                        : "This " + operation + " operation requires confirmation. Please confirm before executing.";
        EXPECT_EQ(error_of(r.call("execute_query", Json{{"query", text}})), one) << text;
        const std::string streamed = blocked ? blocked_message : "This " + operation + " operation requires confirmation.";
        EXPECT_EQ(error_of(r.call("execute_query_stream", Json{{"query", text}})), streamed) << text;
        // The whole text is one piece of the script (no ";"), quoted by its first 50 bytes.
        const std::string trimmed(domain::services::trim_unicode(text));
        const std::string script = blocked ? blocked_message
                                           : "Query '" + std::string(base::log::truncate_utf8(trimmed, 50)) +
                                                 "...' requires confirmation before execution.";
        EXPECT_EQ(error_of(r.call("execute_queries", Json{{"queries", text}})), script) << text;
        EXPECT_FALSE(r.call("execute_transaction", Json{{"queries", Json::array({text})}}).ok) << text;
        if (blocked) {
            EXPECT_EQ(error_of(r.call("execute_query", Json{{"query", text}, {"confirmed", true}})), blocked_message);
        }
        EXPECT_EQ(r.keys(), before) << text;
    }
    EXPECT_GT(graded, 30);
}

// A script is cut at every ";", quotes or not: a piece cut out of a value is graded as the
// command it has become.
TEST(RedisRiskGate, AScriptPieceCutOutOfAValueIsGradedAsWhatItRuns) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kPieceDb);
    r.seed();
    const auto before = r.keys();
    EXPECT_EQ(error_of(r.call("execute_queries", Json{{"queries", "SET x \"a;DEL b\""}})),
              "Query 'DEL b\"...' requires confirmation before execution.");
    EXPECT_EQ(r.keys(), before);
}

TEST(RedisRiskGate, ConfirmedTheKeyCommandsAndScriptsRun) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kConfirmedDb);
    Admin target(kMoveTargetDb);
    // Each removes "k" (MOVE to the other database).
    for (const std::string text :
         {"DEL k", "\"del\" k", "UNLINK k", "GETDEL k", "EXPIRE k 0", "expire k -1", "PEXPIRE k 0", "EXPIREAT k 1",
          "PEXPIREAT k 1000", "SET k v EXAT 1", "GETEX k EXAT 1", "MOVE k 14",
          "EVAL \"return redis.call('del', KEYS[1])\" 1 k", "GET a\nDEL k"}) {
        r.seed();
        target.run({"DEL", "k"});
        r.run(text);
        EXPECT_EQ(r.admin.run({"EXISTS", "k"}), "0") << text;
        EXPECT_EQ(r.admin.run({"GET", "a"}), "value of a") << text;
        EXPECT_EQ(target.run({"GET", "k"}), text == "MOVE k 14" ? "value of k" : "(nil)") << text;
    }
    target.run({"DEL", "k"});

    r.seed();
    r.run("COPY a k REPLACE");
    EXPECT_EQ(r.admin.run({"GET", "k"}), "value of a");
    r.run("RENAME b k");
    EXPECT_EQ(r.admin.run({"GET", "k"}), "value of b");

    // A cached script and a function run only confirmed, each step of the way.
    r.seed();
    const std::string load = "SCRIPT LOAD \"return redis.call('del', KEYS[1])\"";
    EXPECT_FALSE(r.call("execute_query", Json{{"query", load}}).ok);
    const std::string sha = r.run(load)["rows"][0]["result"];
    EXPECT_EQ(error_of(r.call("execute_query", Json{{"query", "EVALSHA " + sha + " 1 k"}})),
              "This EVALSHA operation requires confirmation. Please confirm before executing.");
    EXPECT_EQ(r.admin.run({"EXISTS", "k"}), "1");
    r.run("EVALSHA " + sha + " 1 k");
    EXPECT_EQ(r.admin.run({"EXISTS", "k"}), "0");

    r.seed();
    const std::string library =
        "FUNCTION LOAD REPLACE \"#!lua name=ztgate\\nredis.register_function('ztwipe', function(keys) return "
        "redis.call('del', keys[1]) end)\"";
    EXPECT_FALSE(r.call("execute_query", Json{{"query", library}}).ok);
    EXPECT_EQ(r.admin.run({"FUNCTION", "LIST", "LIBRARYNAME", "ztgate"}).find("ztwipe"), std::string::npos);
    r.run(library);
    EXPECT_EQ(error_of(r.call("execute_query", Json{{"query", "FCALL ztwipe 1 k"}})),
              "This FCALL operation requires confirmation. Please confirm before executing.");
    EXPECT_EQ(r.admin.run({"EXISTS", "k"}), "1");
    r.run("FCALL ztwipe 1 k");
    EXPECT_EQ(r.admin.run({"EXISTS", "k"}), "0");
    r.run("FUNCTION DELETE ztgate");
}

// A trim or a range removal that covers everything empties the key as DEL would, and asks as
// DEL does: confirmed, each leaves nothing of it on the server.
TEST(RedisRiskGate, ConfirmedTheWholeRangeRemovalsLeaveNothingOfTheKey) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kWholeRangeDb);
    for (const std::string text : {"LTRIM l 1 0", "LTRIM l -1 -2"}) {
        r.admin.run({"DEL", "l"});
        r.admin.run({"RPUSH", "l", "a", "b", "c"});
        EXPECT_FALSE(r.call("execute_query", Json{{"query", text}}).ok) << text;
        EXPECT_EQ(r.admin.run({"LLEN", "l"}), "3") << text;
        r.run(text);
        EXPECT_EQ(r.admin.run({"EXISTS", "l"}), "0") << text;
    }
    for (const std::string text : {"ZREMRANGEBYRANK z 0 -1", "ZREMRANGEBYSCORE z -inf +inf", "ZREMRANGEBYLEX z - +"}) {
        r.admin.run({"DEL", "z"});
        r.admin.run({"ZADD", "z", "1", "a", "2", "b", "-inf", "c", "inf", "d"});
        EXPECT_FALSE(r.call("execute_query", Json{{"query", text}}).ok) << text;
        r.run(text);
        EXPECT_EQ(r.admin.run({"EXISTS", "z"}), "0") << text;
    }
    for (const std::string text : {"XTRIM s MAXLEN 0", "XTRIM s MAXLEN = 0"}) {
        r.admin.run({"DEL", "s"});
        for (int i = 0; i < 3; ++i) r.admin.run({"XADD", "s", "*", "f", "v"});
        EXPECT_FALSE(r.call("execute_query", Json{{"query", text}}).ok) << text;
        r.run(text);
        EXPECT_EQ(r.admin.run({"XLEN", "s"}), "0") << text;
    }
    r.admin.run({"DEL", "s"});
}

// FUNCTION RESTORE with the FLUSH policy deletes every library the dump does not hold, as
// FUNCTION FLUSH does, and is as grave: a confirmed transaction refuses both with their own
// reason before the driver is asked, and the library stays.
TEST(RedisRiskGate, ARestoreThatFlushesTheFunctionsIsRefusedInATransactionAsFunctionFlushIs) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kRiskDb);
    const std::string library =
        "#!lua name=ztrestore\nredis.register_function('ztkeep', function() return 1 end)";
    r.admin.run({"FUNCTION", "LOAD", "REPLACE", library});
    for (const std::string text : {"FUNCTION FLUSH", "FUNCTION RESTORE payload FLUSH", "function restore payload flush"}) {
        const auto analysis = infrastructure::database::redis::analyze_redis_script(text);
        EXPECT_EQ(analysis.risk_level, domain::services::QueryRiskLevel::dangerous) << text;
        auto reply = r.call("execute_transaction", Json{{"queries", Json::array({text})}, {"confirmed", true}});
        EXPECT_EQ(error_of(reply), analysis.message.value_or("")) << text;
        EXPECT_NE(r.admin.run({"FUNCTION", "LIST", "LIBRARYNAME", "ztrestore"}).find("ztkeep"), std::string::npos)
            << text;
    }
    r.admin.run({"FUNCTION", "DELETE", "ztrestore"});
}

// SHUTDOWN ABORT only cancels a shutdown under way: it reaches the server, which answers that
// there is none, and the server stays up.
TEST(RedisRiskGate, ShutdownAbortReachesTheServerAndLeavesItUp) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kRiskDb);
    EXPECT_NE(error_of(r.call("execute_query", Json{{"query", "SHUTDOWN ABORT"}})).find("No shutdown in progress"),
              std::string::npos);
    EXPECT_EQ(r.admin.run({"PING"}), "PONG");
}

TEST(RedisRiskGate, ReadOnlyScriptsRunUnconfirmedAndTheServerRefusesTheirWrites) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kReadOnlyDb);
    r.seed();
    auto reply = r.call("execute_query", Json{{"query", "EVAL_RO \"return redis.call('del', KEYS[1])\" 1 k"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(error_of(reply).find("Write commands are not allowed from read-only scripts"), std::string::npos)
        << error_of(reply);
    EXPECT_EQ(r.admin.run({"GET", "k"}), "value of k");
    EXPECT_EQ(r.call("execute_query", Json{{"query", "EVAL_RO \"return redis.call('get', KEYS[1])\" 1 k"}}).value["rows"][0]["result"],
              "value of k");
}


// The server's own list: every command whose key specs say it overwrites (OW) or removes (RM)
// a key asks, in the form that does so. Plain writes of a value (the SET family) and those
// that only write where no key is (RENAMENX moves a key to a free name) stay safe.
TEST(RedisRiskGate, EveryCommandTheServerSaysOverwritesOrRemovesAKeyAsks) {
    ZT_REQUIRE_REDIS();
    Admin admin(kDestinationDb);
    const std::set<std::string> plain_writes = {"set", "setex", "psetex", "mset", "setnx", "msetnx", "renamenx"};
    const std::map<std::string, std::string> forms = {
        {"bitop", "BITOP AND k a b"},
        {"copy", "COPY a k REPLACE"},
        {"del", "DEL k"},
        {"georadius", "GEORADIUS g 15 37 200 km STORE k"},
        {"georadiusbymember", "GEORADIUSBYMEMBER g m 200 km STOREDIST k"},
        {"geosearchstore", "GEOSEARCHSTORE k g FROMMEMBER m BYRADIUS 10 km"},
        {"rename", "RENAME a k"},
        {"restore", "RESTORE k 0 payload REPLACE"},
        {"restore-asking", "RESTORE-ASKING k 0 payload REPLACE"},
        {"sdiffstore", "SDIFFSTORE k a b"},
        {"sinterstore", "SINTERSTORE k a b"},
        {"sort", "SORT l STORE k"},
        {"sunionstore", "SUNIONSTORE k a b"},
        {"unlink", "UNLINK k"},
        {"zdiffstore", "ZDIFFSTORE k 2 a b"},
        {"zinterstore", "ZINTERSTORE k 2 a b"},
        {"zrangestore", "ZRANGESTORE k a 0 -1"},
        {"zunionstore", "ZUNIONSTORE k 2 a b"},
    };
    int checked = 0;
    std::stringstream names(admin.run({"COMMAND", "LIST"}));
    for (std::string name; std::getline(names, name, '|');) {
        // The reply flattened: the key-spec flags stand as words of their own.
        std::stringstream info(admin.run({"COMMAND", "INFO", name}));
        bool overwrites_or_removes = false;
        for (std::string word; std::getline(info, word, '|');) overwrites_or_removes |= word == "OW" || word == "RM";
        if (!overwrites_or_removes || plain_writes.contains(name)) continue;
        ++checked;
        auto form = forms.find(name);
        ASSERT_NE(form, forms.end()) << name << " overwrites or removes a key: give it a rule and a form here";
        EXPECT_GE(infrastructure::database::redis::analyze_redis_command(form->second).risk_level,
                  domain::services::QueryRiskLevel::warning)
            << form->second;
    }
    EXPECT_GE(checked, 15);
    for (const auto& [name, text] : forms)
        EXPECT_GE(infrastructure::database::redis::analyze_redis_command(text).risk_level,
                  domain::services::QueryRiskLevel::warning)
            << text;
}

TEST(RedisRiskGate, DestinationKeyCommandsReplaceTheKeyOnlyWhenConfirmed) {
    ZT_REQUIRE_REDIS();
    RedisGate r(kDestinationDb);
    auto seed = [&] {
        r.admin.run({"FLUSHDB"});
        r.admin.run({"SET", "k", "kept"});
        r.admin.run({"RPUSH", "l", "3", "1", "2"});
        r.admin.run({"SADD", "s1", "a", "b"});
        r.admin.run({"SADD", "s2", "b", "c"});
        r.admin.run({"ZADD", "z1", "1", "a", "2", "b"});
        r.admin.run({"ZADD", "z2", "3", "b"});
        r.admin.run({"SET", "b1", "a"});
        r.admin.run({"GEOADD", "g", "13.361389", "38.115556", "Palermo", "15.087269", "37.502669", "Catania"});
    };
    for (const std::string text :
         {"SORT l STORE k", "SUNIONSTORE k s1 s2", "SINTERSTORE k s1 s2", "SDIFFSTORE k s1 s2",
          "ZUNIONSTORE k 2 z1 z2", "ZINTERSTORE k 2 z1 z2", "ZDIFFSTORE k 2 z1 z2", "ZRANGESTORE k z1 0 -1",
          "BITOP NOT k b1", "GEOSEARCHSTORE k g FROMMEMBER Palermo BYRADIUS 300 km",
          "GEORADIUS g 15 37 200 km STORE k", "GEORADIUSBYMEMBER g Palermo 300 km STOREDIST k",
          "MULTI\nSORT l STORE k\nEXEC"}) {
        seed();
        for (const char* path : {"execute_query", "execute_query_stream"})
            EXPECT_FALSE(r.call(path, Json{{"query", text}}).ok) << path << ": " << text;
        EXPECT_FALSE(r.call("execute_queries", Json{{"queries", text}}).ok) << text;
        EXPECT_EQ(r.admin.run({"GET", "k"}), "kept") << text;
        r.run(text);
        EXPECT_NE(r.admin.run({"GET", "k"}), "kept") << text;
    }
    // SORT without STORE only reads.
    seed();
    r.run("SORT l");
    EXPECT_EQ(r.admin.run({"GET", "k"}), "kept");
}

}  // namespace
}  // namespace zentrova::tests::application
