// The safety analysis takes time in proportion to its text: a text ten times longer takes
// about ten times as long, never the square of it. Timed as a ratio of runs on this machine,
// not against a clock, in the thread's own processor time, so the time it waits for a
// processor on a busy machine is not in it; and each ratio from a short and a long run made one
// after the other, so a burst of load that slows only the long run of one pair leaves the other
// pairs' ratios near ten, while a quadratic reading is near a hundred in every pair.
#include "domain/services/query_validator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace zentrova::domain::services {
namespace {

double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The best of a few runs: a run that another process slowed down says nothing of the text.
double seconds_to_analyze(const std::string& text, int runs) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const double start = thread_seconds();
        QueryAnalysis analysis = analyze_query(text);
        const double took = thread_seconds() - start;
        EXPECT_EQ(analysis.risk_level, QueryRiskLevel::safe);
        best = run == 0 ? took : std::min(best, took);
    }
    return best;
}

// The lowest of a few ratios, each of a long run to the best of three short runs just before it.
double lowest_ratio(const std::string& small, const std::string& large, int pairs) {
    double lowest = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const double small_time = seconds_to_analyze(small, 3);
        const double ratio = seconds_to_analyze(large, 1) / small_time;
        lowest = pair == 0 ? ratio : std::min(lowest, ratio);
    }
    return lowest;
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
        EXPECT_LE(lowest_ratio(small, large, 3), 15) << c.shape;
    }
}

}  // namespace
}  // namespace zentrova::domain::services
