// The key browser commands and the query commands' Redis path against the real server:
// browse steps, key details and their caps, binary keys, the risk gate for Redis text, and
// Stop of a blocking command while the browser keeps answering.
#include "application/query_test_harness.hpp"
#include "fakes/fake_database_repository.hpp"
#include "infrastructure/database/redis/redis_key_browser.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis_repository.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <thread>

namespace zentrova::tests::application {
namespace {

using redis_support::Admin;
using Clock = std::chrono::steady_clock;

// Databases of this file.
constexpr int kBrowseDb = 8;
constexpr int kDetailDb = 9;
constexpr int kGateDb = 10;
constexpr int kAccessDb = 20;

struct RedisHarness {
    QueryHarness harness{[](std::chrono::milliseconds) {}};
    explicit RedisHarness(int db, std::string url = {}) {
        harness.attach("r", infrastructure::database::RedisRepository::create(url.empty() ? redis_support::plain_url(db) : url));
    }
    platform::Reply call(const std::string& command, Json args) {
        args["connectionId"] = "r";
        return harness.call(command, args);
    }
    Json ok(const std::string& command, Json args) {
        auto reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
};

TEST(RedisScanCount, DefaultsAndClamps) {
    namespace r = infrastructure::database::redis;
    EXPECT_EQ(r::clamp_scan_count(std::nullopt), 80u);
    EXPECT_EQ(r::clamp_scan_count(0), 10u);
    EXPECT_EQ(r::clamp_scan_count(5), 10u);
    EXPECT_EQ(r::clamp_scan_count(120), 120u);
    EXPECT_EQ(r::clamp_scan_count(1000), 500u);
}

TEST(RedisBrowseCommand, WalksEveryKeyWithTypeTtlAndSize) {
    ZT_REQUIRE_REDIS();
    Admin admin(kBrowseDb);
    admin.run({"FLUSHDB"});
    for (int i = 0; i < 250; ++i) admin.run({"SET", "k:" + std::to_string(i), "v"});
    admin.run({"RPUSH", "list", "a"});
    admin.run({"SET", "ttl", "v", "PX", "1500"});
    const std::string binary_key("bin:\xff\x01\"", 7);
    admin.run({"SET", binary_key, "x"});

    RedisHarness r(kBrowseDb);
    std::set<std::string> seen;
    std::string cursor = "0";
    Json entries = Json::array();
    do {
        auto page = r.ok("redis_browse_keys", Json{{"cursor", cursor}, {"count", 1000}});
        EXPECT_EQ(page["totalKeys"], 253);
        EXPECT_EQ(page["hasMore"], page["cursor"] != "0");
        for (const auto& entry : page["keys"]) {
            seen.insert(entry["key"].get<std::string>());
            entries.push_back(entry);
        }
        cursor = page["cursor"].get<std::string>();
    } while (cursor != "0");
    EXPECT_EQ(seen.size(), 253u);

    for (const auto& entry : entries) {
        const auto key = entry["key"].get<std::string>();
        if (key == "ttl") {
            EXPECT_EQ(entry["ttl"], 1);
        }
        if (key == "list") {
            EXPECT_EQ(entry["keyType"], "list");
        }
        if (key == "k:1") {
            EXPECT_EQ(entry.dump(), Json({{"key", "k:1"}, {"keyType", "string"}, {"ttl", -1}, {"size", entry["size"]}}).dump());
            EXPECT_GT(entry["size"].get<int>(), 0);
            EXPECT_FALSE(entry.contains("binary"));
        }
    }
    // The binary key comes in its escaped form, marked, and opens by it.
    auto binary = std::find_if(entries.begin(), entries.end(), [](const Json& e) { return e.contains("binary"); });
    ASSERT_NE(binary, entries.end());
    EXPECT_EQ((*binary)["key"], "bin:\\xff\x01\\\"");
    EXPECT_EQ((*binary)["binary"], true);
    auto detail = r.ok("redis_get_key_detail", Json{{"key", (*binary)["key"]}, {"binary", true}});
    EXPECT_EQ(detail["value"]["value"], "x");
    EXPECT_EQ(detail["binary"], true);

    // A pattern that matches nothing still answers, with a total.
    auto none = r.ok("redis_browse_keys", Json{{"pattern", "nothing:*"}, {"count", 10}});
    EXPECT_EQ(none["totalKeys"], 253);
    for (const auto& key : none["keys"]) ADD_FAILURE() << key.dump();
}

// A pattern that few keys match: a call keeps walking until it holds a page of matches or the
// cursor ends, and says how many keys it walked, so that the page can fill a list and tell
// how far it has come.
TEST(RedisBrowseCommand, APatternFillsAPageAndCountsTheKeysWalked) {
    ZT_REQUIRE_REDIS();
    constexpr int kSparseDb = 25;
    Admin admin(kSparseDb);
    admin.run({"FLUSHDB"});
    for (int i = 0; i < 2000; i += 100) {
        std::vector<std::string> mset{"MSET"};
        for (int j = i; j < i + 100; ++j) {
            mset.push_back("event:" + std::to_string(j));
            mset.push_back("v");
        }
        admin.run(mset);
    }
    for (int i = 1; i <= 10; ++i) admin.run({"SET", "user:" + std::to_string(i), "v"});

    // Without a time limit the first call walks on until it holds the ten users or the walk ends.
    RedisHarness r(kSparseDb);
    auto repo = infrastructure::database::RedisRepository::create(redis_support::plain_url(kSparseDb));
    auto repo_reply = [&](const std::string& pattern, const std::string& cursor, std::uint32_t count,
                          std::chrono::milliseconds budget) {
        return infrastructure::database::redis::browse_keys(repo->connection(), pattern, cursor, count, budget);
    };
    auto filled = repo_reply("user:*", "0", 10, std::chrono::hours(1));
    EXPECT_EQ(filled.total_keys, 2010);
    std::set<std::string> users;
    for (const auto& key : filled.keys) users.insert(key.key);
    // Ten matches are a page: either the walk stopped with all ten, or it ended having seen them all.
    EXPECT_EQ(users.size(), 10u);
    EXPECT_GT(filled.scanned, 10);
    for (const auto& key : filled.keys) {
        EXPECT_EQ(key.key.rfind("user:", 0), 0u) << key.key;
        EXPECT_EQ(key.key_type, "string");
    }

    // Spent budget: one step, whatever it brings; the steps of a whole walk add up to the keys.
    std::int64_t scanned = 0;
    std::set<std::string> seen;
    std::string cursor = "0";
    int calls = 0;
    do {
        auto step = repo_reply("user:*", cursor, 10, std::chrono::milliseconds(0));
        EXPECT_LE(step.scanned, 500) << "one step of COUNT 10 walks about ten keys";
        scanned += step.scanned;
        for (const auto& key : step.keys) seen.insert(key.key);
        cursor = step.cursor;
        ++calls;
    } while (cursor != "0");
    EXPECT_EQ(scanned, 2010);
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_GT(calls, 10);

    // Through the command: the record says how many keys were walked; no match ends in "0".
    auto none = r.ok("redis_browse_keys", Json{{"pattern", "nothing:*"}, {"count", 500}});
    EXPECT_EQ(none["keys"], Json::array());
    if (none["cursor"] == "0") {
        EXPECT_EQ(none["scanned"], 2010);
    }
    EXPECT_GT(none["scanned"].get<std::int64_t>(), 0);
}

TEST(RedisDetailCommand, SamplesEveryTypeWithinTheCaps) {
    ZT_REQUIRE_REDIS();
    Admin admin(kDetailDb);
    admin.run({"FLUSHDB"});
    admin.run({"RPUSH", "l3", "a", "b", "c"});
    for (int i = 0; i < 10000; i += 1000) {
        std::vector<std::string> push{"RPUSH", "l10k"};
        for (int j = 0; j < 1000; ++j) push.push_back(std::to_string(i + j));
        admin.run(push);
    }
    std::vector<std::string> hset{"HSET", "h1000"};
    for (int i = 0; i < 1000; ++i) {
        hset.push_back("f" + std::to_string(i));
        hset.push_back("v");
    }
    admin.run(hset);
    admin.run({"HSET", "h3", "a", "1", "b", "", "c", "3"});
    admin.run({"SADD", "s", "x", "y"});
    admin.run({"ZADD", "z", "1.5", "one", "2", "two"});
    admin.run({"XADD", "st", "*", "f", "v"});
    admin.run({"SET", "bin", std::string("\xff\xfe", 2)});

    RedisHarness r(kDetailDb);
    auto detail = [&](const std::string& key) { return r.ok("redis_get_key_detail", Json{{"key", key}}); };

    auto l3 = detail("l3");
    EXPECT_EQ(l3["value"], (Json{{"type", "list"}, {"items", {"a", "b", "c"}}, {"total", 3}}));
    EXPECT_NE(l3["encoding"], "unknown");
    auto l10k = detail("l10k")["value"];
    EXPECT_EQ(l10k["items"].size(), 500u);
    EXPECT_EQ(l10k["items"][499], "499");
    EXPECT_EQ(l10k["total"], 10000);
    auto h1000 = detail("h1000")["value"];
    EXPECT_EQ(h1000["fields"].size(), 500u);
    EXPECT_EQ(h1000["total"], 1000);
    EXPECT_EQ(detail("h3")["value"]["fields"].size(), 3u);
    auto s = detail("s")["value"];
    EXPECT_EQ(s["members"].size(), 2u);
    EXPECT_EQ(detail("z")["value"],
              (Json{{"type", "zset"},
                    {"members", {{{"member", "one"}, {"score", 1.5}}, {{"member", "two"}, {"score", 2.0}}}},
                    {"total", 2}}));
    EXPECT_EQ(detail("st")["value"], (Json{{"type", "stream"}, {"length", 1}}));
    EXPECT_EQ(detail("bin")["value"], (Json{{"type", "string"}, {"value", "\\xff\\xfe"}, {"binary", true}}));
    std::vector<std::string> names;
    const Json l3_again = detail("l3");
    for (auto it = l3_again.begin(); it != l3_again.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"key", "keyType", "ttl", "size", "encoding", "value"}));

    EXPECT_EQ(error_of(r.call("redis_get_key_detail", Json{{"key", "absent"}})), "Key 'absent' does not exist");
}

// A string far larger than the editor edits (512 KB) comes as its start alone, cut at a
// character and still longer than the limit, so the editor shows it read-only as before: a
// value of many megabytes would otherwise cross the bridge whole to show 8,192 characters.
TEST(RedisKeyDetailCommand, AStringLargerThanTheEditorTakesComesAsItsStart) {
    ZT_REQUIRE_REDIS();
    constexpr int kLargeDb = 29;
    constexpr std::size_t kLimit = 512 * 1024;
    Admin admin(kLargeDb);
    const std::string prefix = "zt-large-" + std::to_string(::getpid());
    // One byte, then two-byte characters: a cut after the limit falls inside one of them.
    std::string large = "x";
    for (int i = 0; i < 4 * 1024 * 1024; ++i) large += "\xc3\xa9";
    const std::string at_limit(kLimit, 'y');
    admin.run({"SET", prefix + ":large", large});
    admin.run({"SET", prefix + ":limit", at_limit});
    RedisHarness r(kLargeDb);
    auto value = r.ok("redis_get_key_detail", Json{{"key", prefix + ":large"}})["value"];
    const std::string start = value["value"];
    EXPECT_GT(start.size(), kLimit);
    EXPECT_LT(start.size(), kLimit + 8);
    EXPECT_EQ(start, large.substr(0, start.size()));
    EXPECT_FALSE(value.value("binary", false));
    EXPECT_EQ(r.ok("redis_get_key_detail", Json{{"key", prefix + ":limit"}})["value"]["value"], at_limit);
    admin.run({"DEL", prefix + ":large", prefix + ":limit"});
}

TEST(RedisDetailCommand, CountsThatFailSendNoRangeCommand) {
    ZT_REQUIRE_SECURE_REDIS(server);
    Admin admin(11, server.port, server.password);
    admin.run({"DEL", "capped:list"});
    for (int i = 0; i < 10; ++i) {
        std::vector<std::string> push{"RPUSH", "capped:list"};
        for (int j = 0; j < 1000; ++j) push.push_back("x");
        admin.run(push);
    }
    auto calls = [&] {
        return redis_support::info_field(admin.run({"INFO", "commandstats"}), "cmdstat_lrange");
    };
    const auto before = calls();
    RedisHarness r(0, "redis://capped:" + server.password + "@127.0.0.1:" + std::to_string(server.port) + "/11");
    auto value = r.ok("redis_get_key_detail", Json{{"key", "capped:list"}})["value"];
    EXPECT_EQ(value, (Json{{"type", "list"}, {"items", Json::array()}, {"total", 0}}));
    EXPECT_EQ(calls(), before);
}

// An ACL user sees every key in a SCAN, also those its key patterns keep it from reading: the
// server refuses their TYPE, and that refusal is no answer that the key is absent.
TEST(RedisDetailCommand, AKeyTheUserMayNotReadIsNotReportedMissing) {
    ZT_REQUIRE_REDIS();
    Admin admin(kAccessDb);
    admin.run({"FLUSHDB"});
    const std::string user = "zt_open_only_" + std::to_string(::getpid());
    ASSERT_EQ(admin.run({"ACL", "SETUSER", user, "reset", "on", ">pw", "~open:*", "+@all"}), "OK");
    admin.run({"SET", "open:k", "v"});
    admin.run({"SET", "closed:k", "v"});
    {
        RedisHarness r(kAccessDb, "redis://" + user + ":pw@127.0.0.1:" + std::to_string(*redis_support::plain_port()) +
                                      "/" + std::to_string(kAccessDb));
        EXPECT_EQ(r.ok("redis_get_key_detail", Json{{"key", "open:k"}})["value"]["value"], "v");
        const std::string refused = error_of(r.call("redis_get_key_detail", Json{{"key", "closed:k"}}));
        EXPECT_TRUE(refused.starts_with("Failed to get key metadata: NOPERM")) << refused;
        EXPECT_EQ(error_of(r.call("redis_get_key_detail", Json{{"key", "open:gone"}})), "Key 'open:gone' does not exist");
    }
    admin.run({"ACL", "DELUSER", user});
}

TEST(RedisCommandsRouting, OtherDriversAreNotRedis) {
    QueryHarness harness{[](std::chrono::milliseconds) {}};
    harness.attach("pg", std::make_shared<fakes::FakeDatabaseRepository>());
    EXPECT_EQ(error_of(harness.call("redis_browse_keys", Json{{"connectionId", "pg"}})), "Not a Redis connection");
    EXPECT_EQ(error_of(harness.call("redis_get_key_detail", Json{{"connectionId", "gone"}, {"key", "k"}})),
              "Not connected to database");
}

TEST(RedisQueryGate, GradesRedisTextByTheRedisRules) {
    ZT_REQUIRE_REDIS();
    Admin admin(kGateDb);
    RedisHarness r(kGateDb);
    EXPECT_EQ(error_of(r.call("execute_query", Json{{"query", "FLUSHDB"}})),
              "This FLUSHDB operation requires confirmation. Please confirm before executing.");
    EXPECT_EQ(error_of(r.call("execute_query", Json{{"query", "SHUTDOWN NOSAVE"}, {"confirmed", true}})),
              "SHUTDOWN takes the Redis server offline");
    EXPECT_EQ(error_of(r.call("execute_query_stream",
                              Json{{"query", "GET a\nSHUTDOWN"}, {"streamId", "s1"}, {"confirmed", true}})),
              "SHUTDOWN takes the Redis server offline");
    auto set = r.call("execute_query", Json{{"query", "SET gate:x \"; DROP DATABASE y; \""}});
    EXPECT_TRUE(set.ok) << set.value.dump();
    EXPECT_EQ(admin.run({"GET", "gate:x"}), "; DROP DATABASE y; ");
    auto streamed = r.call("execute_query_stream", Json{{"query", "GET gate:x"}, {"streamId", "s2"}});
    EXPECT_TRUE(streamed.ok) << streamed.value.dump();
    EXPECT_EQ(streamed.value["rows"][0]["result"], "; DROP DATABASE y; ");
    // A failing command is the stream's first result.
    EXPECT_EQ(error_of(r.call("execute_query_stream", Json{{"query", "SET gate:x"}, {"streamId", "s3"}})),
              "ERR wrong number of arguments for 'set' command");
    // A script is graded statement by statement by the same rules.
    EXPECT_EQ(error_of(r.call("execute_queries", Json{{"queries", "GET gate:x; FLUSHALL"}})),
              "Query 'FLUSHALL...' requires confirmation before execution.");
}

TEST(RedisQueryGate, StopEndsABlockingCommandWhileTheBrowserAnswers) {
    ZT_REQUIRE_REDIS();
    RedisHarness r(kGateDb);
    auto blocked = r.harness.call_async("execute_query", Json{{"connectionId", "r"}, {"query", "BLPOP gate:never 0"}});
    for (int i = 0; i < 100 && !r.harness.active_queries->get("r"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto page = r.call("redis_browse_keys", Json::object());
    EXPECT_TRUE(page.ok) << page.value.dump();
    EXPECT_EQ(r.call("execute_query", Json{{"query", "GET gate:x"}}).ok, true);

    // The GET above pre-empted the BLPOP: it is already cancelled.
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(error_of(blocked.get()), "canceling statement due to user request");

    auto again = r.harness.call_async("execute_query", Json{{"connectionId", "r"}, {"query", "BLPOP gate:never 0"}});
    for (int i = 0; i < 100 && !r.harness.active_queries->get("r"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    auto cancelled = r.call("cancel_query", Json::object());
    EXPECT_EQ(cancelled.value, true);
    ASSERT_EQ(again.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(error_of(again.get()), "canceling statement due to user request");
}

}  // namespace
}  // namespace zentrova::tests::application
