// Times calculate_layout on two large diagrams: 5,000 tables with 10,000 relationships and
// 50,000 tables with 100,000, most of them in one component (the overlap pass over one big
// component is the hard case). Prints the best of five runs of each in milliseconds, and how
// many times the small one the large one takes (10 would be linear):
//   layout_ms_5000=A layout_ms_50000=B growth_10x=G
#include "domain/services/er_layout.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace zentrova::domain;

double best_of_five(int table_count, int relationship_count) {
    std::vector<entities::ERTableNode> tables(table_count);
    for (int i = 0; i < table_count; ++i) tables[i].name = "t" + std::to_string(i);
    std::mt19937 random(42);
    std::vector<entities::ERRelationship> relationships(relationship_count);
    for (int i = 0; i < relationship_count; ++i) {
        int from = i % table_count;
        int to = static_cast<int>(random() % table_count);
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
    return best;
}

}  // namespace

int main() {
    double small = best_of_five(5000, 10000);
    double large = best_of_five(50000, 100000);
    std::printf("layout_ms_5000=%.1f layout_ms_50000=%.1f growth_10x=%.1f\n", small, large, large / small);
    return 0;
}
