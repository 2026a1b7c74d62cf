/*
 * Checks two shared containers: a registry that keeps one object per type, and a string-keyed map
 * that several threads may write. The single-threaded cases pin what a call returns on a repeat or
 * a miss; the last has eight threads insert at once and counts the entries afterwards.
 */
#include "base/sharded_map.hpp"
#include "platform/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace zentrova::platform;
using zentrova::base::ShardedMap;

TEST(StateRegistry, KeepsTheFirstObjectOfEachType) {
    StateRegistry state;
    auto first = std::make_shared<std::string>("first");
    EXPECT_TRUE(state.manage(first));
    EXPECT_FALSE(state.manage(std::make_shared<std::string>("second")));
    EXPECT_EQ(state.get<std::string>(), first);
    EXPECT_EQ(state.try_get<int>(), nullptr);
    EXPECT_THROW(state.get<int>(), std::logic_error);
}

TEST(ShardedMap, CompareAndRemoveLeavesANewerEntryInPlace) {
    ShardedMap<std::string, int> map;
    EXPECT_EQ(map.insert("conn", 1), std::nullopt);
    EXPECT_EQ(map.insert("conn", 2), 1);
    // The stored value is already 2, so a removal meant for the replaced 1 must find no match.
    EXPECT_EQ(map.remove_if("conn", [](int v) { return v == 1; }), std::nullopt);
    EXPECT_EQ(map.get("conn"), 2);
    EXPECT_EQ(map.remove_if("conn", [](int v) { return v == 2; }), 2);
    EXPECT_FALSE(map.contains("conn"));
}

TEST(ShardedMap, ConcurrentWritersLoseNothing) {
    ShardedMap<std::string, int> map;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) map.insert(std::to_string(t) + ":" + std::to_string(i), i);
        });
    }
    // Keys such as 3:17 differ between threads, so 8 * 500 = 4000 entries must remain once all
    // have joined.
    for (auto& w : writers) w.join();
    EXPECT_EQ(map.size(), 4000u);
}
