// The safety analysis takes time in proportion to its text: a text ten times longer takes
// about ten times as long, never the square of it. Timed as a ratio of two runs on this
// machine, not against a clock, so a slow or busy machine does not fail it.
#include "domain/services/query_validator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace zentrova::domain::services {
namespace {

// The best of a few runs: a run that another process slowed down says nothing of the text.
double seconds_to_analyze(const std::string& text, int runs) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        QueryAnalysis analysis = analyze_query(text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(analysis.risk_level, QueryRiskLevel::safe);
        best = run == 0 ? took.count() : std::min(best, took.count());
    }
    return best;
}

std::string repeated(std::string_view head, std::string_view unit, std::size_t bytes, std::string_view tail) {
    std::string text(head);
    while (text.size() + unit.size() + tail.size() <= bytes) text += unit;
    text += tail;
    return text;
}

TEST(AnalysisScaling, TenTimesTheTextTakesAtMostFifteenTimesAsLong) {
    struct Case {
        const char* shape;
        std::string_view head, unit, tail;
    };
    const Case cases[] = {
        {"one long condition", "SELECT 1 FROM t WHERE ", "a = 1 AND ", "true"},
        {"many statements", "", "SELECT a, 'x;y' FROM t /* c */ WHERE b = $$z$$;\n", ""},
        {"quoted names and strings", "SELECT ", "\"col\"\"x\", E'it''s\\n', ", "1"},
    };
    constexpr std::size_t kSmall = std::size_t{2} << 20;
    for (const auto& c : cases) {
        const std::string small = repeated(c.head, c.unit, kSmall, c.tail);
        const std::string large = repeated(c.head, c.unit, 10 * kSmall, c.tail);
        const double small_time = seconds_to_analyze(small, 4);
        const double large_time = seconds_to_analyze(large, 2);
        EXPECT_LE(large_time, 15 * small_time) << c.shape << ": " << small_time << " s vs " << large_time << " s";
    }
}

}  // namespace
}  // namespace zentrova::domain::services
