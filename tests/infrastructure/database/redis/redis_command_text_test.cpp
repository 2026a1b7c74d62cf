// The command text of the editor, the routing of typed commands, the risk rules and the
// result shapes, on their own (no server).
#include "infrastructure/database/redis/redis_command_policy.hpp"
#include "infrastructure/database/redis/redis_command_text.hpp"
#include "infrastructure/database/redis/redis_endpoint.hpp"
#include "infrastructure/database/redis/redis_reply_format.hpp"
#include "infrastructure/database/redis/redis_risk_rules.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::database::redis {
namespace {

using Tokens = std::vector<std::string>;

TEST(RedisTokenizer, ReadsQuotesEscapesAndEmptyArguments) {
    struct Case {
        std::string line;
        Tokens tokens;
    };
    const Case cases[] = {
        {"SET k v", {"SET", "k", "v"}},
        {"SET k \"\"", {"SET", "k", ""}},
        {"HSET h a \"\" b ''", {"HSET", "h", "a", "", "b", ""}},
        {"SET k \"a b\"", {"SET", "k", "a b"}},
        {"SET k 'say \"hi\"'", {"SET", "k", "say \"hi\""}},
        {R"(SET k "q\"b\\t\tn\nr\r")", {"SET", "k", "q\"b\\t\tn\nr\r"}},
        {R"(SET k "\xff\x00z")", {"SET", "k", std::string("\xff\0z", 3)}},
        {R"(SET k "\xZZ\q")", {"SET", "k", R"(\xZZ\q)"}},
        {R"(SET k 'no\nescape')", {"SET", "k", R"(no\nescape)"}},
        {"SET ab\"c d\"e", {"SET", "abc de"}},
        {"SET k \"unclosed rest", {"SET", "k", "unclosed rest"}},
        {"GET\u3000k", {"GET", "k"}},  // an ideographic space separates too
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize_command_line(c.line), c.tokens) << c.line;
}

TEST(RedisTokenizer, SplitsLinesAndDropsComments) {
    auto lines = split_command_lines("  # note\r\n// other\n\nSET a 1\r\n  GET a  \n\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "SET a 1");
    EXPECT_EQ(lines[1].text, "GET a");
    EXPECT_EQ(lines[1].tokens, (Tokens{"GET", "a"}));
    EXPECT_TRUE(split_command_lines("# a\n// b\n").empty());
}

TEST(RedisEscapedForm, KeepsUtf8EscapesTheRestAndReadsBack) {
    const std::string bytes = std::string("caf\xc3\xa9 \"q\" \\ \t\r\n", 15) + std::string("\xff\x80\0", 3);
    auto escaped = escape_redis_bytes(bytes);
    EXPECT_EQ(escaped, std::string("caf\xc3\xa9 \\\"q\\\" \\\\ \\t\\r\\n\\xff\\x80") + std::string(1, '\0'));
    EXPECT_EQ(unescape_redis_text(escaped), bytes);
    // What the page sends: the form between double quotes, read by the tokenizer.
    EXPECT_EQ(tokenize_command_line("GET \"" + escaped + "\""), (Tokens{"GET", bytes}));

    EXPECT_EQ(redis_text("plain").binary, false);
    auto binary = redis_text(std::string("\xfe", 1));
    EXPECT_TRUE(binary.binary);
    EXPECT_EQ(binary.text, "\\xfe");
}

TEST(RedisCommandRouting, IsolatesStatefulAndBlockingCommandsAndRefusesStreams) {
    struct Case {
        std::string line;
        RedisRoute route;
        std::string refused;
    };
    const Case cases[] = {
        {"GET k", RedisRoute::shared, ""},
        {"select 1", RedisRoute::isolated, ""},
        {"MULTI", RedisRoute::isolated, ""},
        {"exec", RedisRoute::isolated, ""},
        {"AUTH u p", RedisRoute::isolated, ""},
        {"HELLO 2", RedisRoute::isolated, ""},
        {"CLIENT SETNAME x", RedisRoute::isolated, ""},
        {"client tracking on", RedisRoute::isolated, ""},
        {"CLIENT LIST", RedisRoute::shared, ""},
        {"CLIENT REPLY ON", RedisRoute::shared, ""},
        {"BLPOP k 0", RedisRoute::isolated, ""},
        {"bzpopmin z 1", RedisRoute::isolated, ""},
        {"WAIT 1 0", RedisRoute::isolated, ""},
        {"XREAD COUNT 1 BLOCK 0 STREAMS s $", RedisRoute::isolated, ""},
        {"XREAD COUNT 1 STREAMS block 0", RedisRoute::shared, ""},
        {"subscribe ch", RedisRoute::refused, "SUBSCRIBE"},
        {"PSUBSCRIBE p*", RedisRoute::refused, "PSUBSCRIBE"},
        {"monitor", RedisRoute::refused, "MONITOR"},
        {"PSYNC ? -1", RedisRoute::refused, "PSYNC"},
        {"client reply off", RedisRoute::refused, "CLIENT REPLY OFF"},
        {"CLIENT REPLY SKIP", RedisRoute::refused, "CLIENT REPLY SKIP"},
        {"hello 3", RedisRoute::refused, "HELLO 3"},
        // The next EVAL would start a debugging session that takes over the connection.
        {"SCRIPT DEBUG YES", RedisRoute::refused, "SCRIPT DEBUG YES"},
        {"script debug sync", RedisRoute::refused, "SCRIPT DEBUG SYNC"},
        {"SCRIPT DEBUG NO", RedisRoute::shared, ""},
        {"SCRIPT EXISTS abc", RedisRoute::shared, ""},
    };
    for (const auto& c : cases) {
        auto decision = route_command(tokenize_command_line(c.line));
        EXPECT_EQ(decision.route, c.route) << c.line;
        EXPECT_EQ(decision.refused_name, c.refused) << c.line;
    }
}

TEST(RedisCommandRouting, SessionCommandsTypedAloneAreRefusedWithWhatToDoInstead) {
    struct Case {
        std::string line;
        std::string refused;  // empty: runs as route_command says
        std::string says;     // a part of the refusal's text
    };
    const Case cases[] = {
        {"SELECT 1", "SELECT", "Choose the database in the connection's settings"},
        {"select 5", "SELECT", "commands run on a shared connection"},
        {"MULTI", "MULTI", "Run a transaction as one text"},
        {"exec", "EXEC", "Run a transaction as one text"},
        {"DISCARD", "DISCARD", "Run a transaction as one text"},
        {"WATCH k", "WATCH", "WATCH first when needed"},
        {"unwatch", "UNWATCH", "Run a transaction as one text"},
        {"CLIENT SETNAME me", "CLIENT SETNAME", "would not carry over to the next command"},
        {"client tracking on", "CLIENT TRACKING", "would not carry over"},
        {"CLIENT NO-TOUCH on", "CLIENT NO-TOUCH", "would not carry over"},
        {"CLIENT REPLY ON", "CLIENT REPLY", "would not carry over"},
        {"AUTH u p", "AUTH", "Set the user name and password in the connection's settings"},
        {"HELLO 2 AUTH u p", "HELLO", "Set the user name and password"},
        {"HELLO 2 SETNAME x", "HELLO", "would not carry over"},
        {"reset", "RESET", "would not carry over"},
        {"READONLY", "READONLY", "would not carry over"},
        {"HELLO", "", ""},
        {"HELLO 2", "", ""},
        {"CLIENT LIST", "", ""},
        {"CLIENT GETNAME", "", ""},
        {"BLPOP k 1", "", ""},
        {"GET SELECT", "", ""},
    };
    for (const auto& c : cases) {
        auto decision = route_single_command(tokenize_command_line(c.line));
        if (c.refused.empty()) {
            EXPECT_EQ(decision.route, route_command(tokenize_command_line(c.line)).route) << c.line;
            EXPECT_TRUE(decision.refusal.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(decision.route, RedisRoute::refused) << c.line;
        EXPECT_TRUE(decision.refusal.starts_with(c.refused + " has no effect")) << c.line << ": " << decision.refusal;
        EXPECT_NE(decision.refusal.find(c.says), std::string::npos) << c.line << ": " << decision.refusal;
    }
    // A transaction left open in a run of several commands would be dropped unrun.
    auto lines = [](std::initializer_list<const char*> texts) {
        std::vector<std::vector<std::string>> out;
        for (const char* text : texts) out.push_back(tokenize_command_line(text));
        return out;
    };
    EXPECT_TRUE(unfinished_transaction(lines({"MULTI", "SET a 1"})).starts_with("MULTI has no effect without EXEC"));
    EXPECT_FALSE(unfinished_transaction(lines({"MULTI", "SET a 1", "EXEC", "MULTI", "INCR a"})).empty());
    EXPECT_TRUE(unfinished_transaction(lines({"WATCH a", "multi", "SET a 1", "exec"})).empty());
    EXPECT_TRUE(unfinished_transaction(lines({"MULTI", "SET a 1", "DISCARD"})).empty());
    EXPECT_TRUE(unfinished_transaction(lines({"GET MULTI", "SET a 1"})).empty());
    // Streams stay refused with their own text.
    EXPECT_EQ(route_single_command(tokenize_command_line("SUBSCRIBE ch")).refused_name, "SUBSCRIBE");
    EXPECT_TRUE(route_single_command(tokenize_command_line("SUBSCRIBE ch")).refusal.empty());
}

TEST(RedisRiskRules, GradesLinesAndScripts) {
    using domain::services::QueryRiskLevel;
    struct Case {
        std::string text;
        QueryRiskLevel level;
        std::string operation;
    };
    const Case cases[] = {
        {"GET a", QueryRiskLevel::safe, "Redis"},
        {"shutdown nosave", QueryRiskLevel::blocked, "SHUTDOWN"},
        {"FLUSHDB", QueryRiskLevel::dangerous, "FLUSHDB"},
        {"DEBUG OBJECT k", QueryRiskLevel::safe, "Redis"},
        {"DEBUG SLEEP 5", QueryRiskLevel::dangerous, "DEBUG"},
        {"config get maxmemory", QueryRiskLevel::safe, "Redis"},
        {"config set maxmemory 1mb", QueryRiskLevel::warning, "CONFIG admin"},
        {"GET a\nFLUSHALL", QueryRiskLevel::dangerous, "FLUSHALL"},
        {"KEYS *\nFLUSHDB\nSHUTDOWN", QueryRiskLevel::blocked, "SHUTDOWN"},
        {"SET x \"; DROP DATABASE y; \"", QueryRiskLevel::safe, "Redis"},
        {"# FLUSHALL", QueryRiskLevel::safe, "Redis"},
        {"\"FLUSHALL\"", QueryRiskLevel::dangerous, "FLUSHALL"},
    };
    for (const auto& c : cases) {
        auto analysis = analyze_redis_script(c.text);
        EXPECT_EQ(analysis.risk_level, c.level) << c.text;
        EXPECT_EQ(analysis.operation_type, c.operation) << c.text;
    }
    auto flush = analyze_redis_command("FLUSHALL");
    EXPECT_EQ(flush.estimated_affected_rows, "ALL keys / matching state");
    EXPECT_EQ(flush.suggestions, std::vector<std::string>{"Use FLUSHDB if you only want to clear the current database"});
}

TEST(RedisReplyShapes, PairsOnlyForPairCommandsAndNumberedRowsOtherwise) {
    auto strings = [](std::initializer_list<const char*> items) {
        std::vector<RedisValue> out;
        for (auto* s : items) out.push_back(RedisValue::bulk(s));
        return RedisValue::array(std::move(out));
    };
    auto four = strings({"a", "1", "b", "2"});

    auto hash = shape_single_reply({"HGETALL", "h"}, four);
    ASSERT_EQ(hash.columns.size(), 2u);
    EXPECT_EQ(hash.columns[0].name, "key");
    EXPECT_EQ(hash.rows.size(), 2u);
    EXPECT_EQ(hash.affected_rows, 0u);

    for (const Tokens& tokens : {Tokens{"LRANGE", "l", "0", "-1"}, Tokens{"MGET", "a", "b", "c", "d"}}) {
        auto numbered = shape_single_reply(tokens, four);
        EXPECT_EQ(numbered.columns[0].name, "#");
        EXPECT_EQ(numbered.rows.size(), 4u);
        EXPECT_EQ(numbered.affected_rows, 4u);
    }
    EXPECT_TRUE(replies_in_pairs({"zrange", "z", "0", "-1", "withscores"}));
    EXPECT_TRUE(replies_in_pairs({"HRANDFIELD", "h", "2", "WITHVALUES"}));
    EXPECT_TRUE(replies_in_pairs({"CONFIG", "GET", "*"}));
    EXPECT_FALSE(replies_in_pairs({"CONFIG", "SET", "a", "b"}));

    // [nil, [1, x, nil]] is not pairs even for a pair command.
    auto mixed = RedisValue::array(
        {RedisValue::nil(), RedisValue::array({RedisValue::from_integer(1), RedisValue::bulk("x"), RedisValue::nil()})});
    auto shaped = shape_single_reply({"HGETALL", "h"}, mixed);
    ASSERT_EQ(shaped.rows.size(), 2u);
    EXPECT_TRUE(shaped.rows[0][1].is_null());
    EXPECT_EQ(shaped.rows[1][1].as_text(), "[1, x, (nil)]");

    EXPECT_EQ(redis_value_to_cell(RedisValue::bulk(std::string("\xff\xfe\xfd\xfc\xfb", 5))).as_text(),
              "<binary: 5 bytes>");
    EXPECT_EQ(redis_value_to_cell(RedisValue::error("WRONGTYPE Operation against a key")).as_text(),
              "ERR: Operation against a key");
    EXPECT_EQ(redis_value_to_cell(RedisValue::error("NOAUTH")).as_text(), "ERR: unknown");
}

TEST(RedisEndpoints, ReadCredentialsDatabaseAndTls) {
    auto endpoint = parse_redis_url("rediss://alice:p%40ss%3A%2F%25%23%3F@localhost:6380/5");
    EXPECT_TRUE(endpoint.tls);
    EXPECT_EQ(endpoint.host, "localhost");
    EXPECT_EQ(endpoint.port, 6380);
    EXPECT_EQ(endpoint.username, "alice");
    EXPECT_EQ(endpoint.password, "p@ss:/%#?");
    EXPECT_EQ(endpoint.database, 5);
    EXPECT_EQ(endpoint.address(), "localhost:6380");

    auto plain = parse_redis_url("redis://[::1]");
    EXPECT_EQ(plain.address(), "[::1]:6379");
    EXPECT_FALSE(plain.password);

    EXPECT_EQ(redis_url_database("redis://h:1/5"), "5");
    EXPECT_EQ(redis_url_database("redis://h:1"), "0");
    try {
        parse_redis_url("redis://u:secret@h:99999/0");
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::database::redis
