// Times calculate_layout on a large diagram: 5,000 tables and 10,000 relationships, most of
// them in one component (the quadratic overlap pass makes that the hard case). Prints the
// best of five runs in milliseconds.
#include "domain/services/er_layout.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

int main() {
    using namespace zentrova::domain;
    constexpr int kTables = 5000;
    constexpr int kRelationships = 10000;
    std::vector<entities::ERTableNode> tables(kTables);
    for (int i = 0; i < kTables; ++i) tables[i].name = "t" + std::to_string(i);
    std::mt19937 random(42);
    std::vector<entities::ERRelationship> relationships(kRelationships);
    for (int i = 0; i < kRelationships; ++i) {
        int from = i % kTables;
        int to = static_cast<int>(random() % kTables);
        relationships[i].from_table = tables[from].name;
        relationships[i].to_table = tables[to].name;
    }
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        auto copy = tables;
        auto start = std::chrono::steady_clock::now();
        services::calculate_layout(copy, relationships);
        std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    std::printf("%.0f\n", best);
    return 0;
}
