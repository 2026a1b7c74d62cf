// The key browser's pattern matching against the server's own: every pattern of the table picks
// exactly the keys that SCAN ... MATCH picks on the real server, odd patterns included.
#include "infrastructure/database/redis/redis_key_pattern.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace zentrova::tests {
namespace {

using infrastructure::database::redis::redis_pattern_matches;
using redis_support::Admin;

// A database of its own: other suites scan theirs at the same time.
constexpr int kPatternDb = 26;

std::set<std::string> split(const std::string& text) {
    std::set<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '|')) out.insert(part);
    return out;
}

TEST(RedisKeyPattern, PicksTheKeysTheServersMatchPicks) {
    ZT_REQUIRE_REDIS();
    Admin admin(kPatternDb);
    admin.run({"FLUSHDB"});
    const std::vector<std::string> keys = {
        "user:1", "user:10", "user:", "users:1", "User:1", "order:1:user:2", "a*b", "a?b", "a[b", "a]b", "a\\b",
        "ab", "acb", "a-b", "hello", "hallo", "hxllo", "heeeello", "^x", "x", "bin:\xff\x01", "bin:\x7f",
        "caf\xc3\xa9", "***", "[abc]",
    };
    for (const auto& key : keys) admin.run({"SET", key, "v"});
    const std::vector<std::string> patterns = {
        "*", "user:*", "user:?", "*user*", "u*:1", "h?llo", "h*llo", "h[ae]llo", "h[^e]llo", "h[a-b]llo",
        "h[b-a]llo", "a\\*b", "a\\?b", "a[\\]]b", "a[[]b", "a\\\\b", "a[-]b", "a[a-]b", "a[", "a[b", "[^a]",
        "[", "\\", "a\\", "*\\", "x*", "**x", "?", "", "^x", "bin:*", "bin:[\x01-\x7f]", "bin:[\x80-\xff]?",
        "caf?", "caf??", "[abc]", "\\[abc\\]", "***", "h**o", "*:*:*",
    };
    for (const auto& pattern : patterns) {
        // Keys with "|" would not survive the admin client's rendering; none is in the table.
        auto reply = admin.run({"SCAN", "0", "MATCH", pattern, "COUNT", "10000"});
        auto server = split(reply);
        ASSERT_TRUE(server.erase("0")) << "the scan did not end in one step: " << reply;
        std::set<std::string> ours;
        for (const auto& key : keys)
            if (redis_pattern_matches(pattern, key)) ours.insert(key);
        EXPECT_EQ(ours, server) << "pattern " << pattern;
    }
}

// A pattern of many stars against a long key that it almost matches: tried naively, every way
// of placing the stars is walked (trillions here), and the browse call that matches each key
// of a step would hold the connection for hours. The server gives up on a star once the rest of
// the pattern matched nowhere after it; so does the matcher.
TEST(RedisKeyPattern, ManyStarsAgainstALongKeyEndQuickly) {
    const std::string stars = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
    const std::string key(60, 'a');
    EXPECT_FALSE(redis_pattern_matches(stars, key));
    EXPECT_TRUE(redis_pattern_matches(stars, key + "b"));
    EXPECT_FALSE(redis_pattern_matches("*?*?*?*?*?*?*?*?*?*?*c", std::string(80, 'x') + "cx"));
    EXPECT_TRUE(redis_pattern_matches("*?*?*?*?*?*?*?*?*?*?*c*", std::string(80, 'x') + "cx"));
}

}  // namespace
}  // namespace zentrova::tests
