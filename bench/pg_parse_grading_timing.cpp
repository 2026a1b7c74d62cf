// Times the PostgreSQL gate's reading of 20 MB texts by the server's parser, through the
// driver's offline reading (parse, tree grades, token rules): a script of 200,000 short
// INSERTs, one INSERT with a 20 MB VALUES list, and one SELECT of a 20 MB string. Prints
// the best of three runs of each in milliseconds:
//   script_ms=A values_ms=B literal_ms=C
// Build by hand against the core library of a build, for example:
//   c++ -std=c++20 -O2 -Isrc -Itests bench/pg_parse_grading_timing.cpp build/libzentrova_core.a \
//     $(pkg-config --libs libpcre2-8) -lpg_query -lfmt -lpq -o /tmp/pg_parse_grading_timing
#include "support/postgres_lexical_reading.hpp"

#include "domain/services/query_validator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

double best_of_three(const std::string& text) {
    zentrova::test_support::PostgresParserReading reading;
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto analysis = zentrova::domain::services::analyze_query(text, reading);
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (analysis.operation_type.empty()) std::puts("?");
        best = std::min(best, ms);
    }
    return best;
}

}  // namespace

int main() {
    constexpr std::size_t kSize = 20u << 20;
    std::string script;
    for (int i = 0; script.size() < kSize; ++i) script += "INSERT INTO t (id, note) VALUES (" + std::to_string(i) + ", 'row');\n";
    std::string values = "INSERT INTO t (id, note) VALUES ";
    for (int i = 0; values.size() < kSize; ++i) values += (i ? ",(" : "(") + std::to_string(i) + ", 'row')";
    std::string literal = "SELECT '" + std::string(kSize, 'x') + "'";
    std::printf("script_ms=%.0f values_ms=%.0f literal_ms=%.0f\n", best_of_three(script), best_of_three(values),
                best_of_three(literal));
}
