// Times the grading of a PostgreSQL script as analyze_query_safety grades it (grade_script: the
// one parse of the script, each statement's own grade, the split for the reply), in process and
// without a server, against libpg_query's own parse of the same text, and the processor time
// the process spent per grading (both included, on every thread).
//
// usage: pg_script_grading_timing FILE [RUNS]
//   prints: grade_best_ms=A grade_median_ms=B parse_best_ms=C parse_median_ms=D cpu_ms_per_run=E level=L
// bench/gate_cost writes the texts it measures to $ZT_RUN/gate/{1k,100k,2m}.sql. Build by hand
// against the core library of a build, with the libraries build/zentrova links (the
// LINK_LIBRARIES of its line in build/build.ninja, libzentrova_core.a as build/libzentrova_core.a):
//   c++ -std=c++20 -O2 -pthread -Isrc -Itests bench/pg_script_grading_timing.cpp tests/fakes/fake_database_repository.cpp LIBRARIES -o /tmp/pg_script_grading_timing
#include "application/commands/query_execution/script_grade.hpp"
#include "fakes/fake_database_repository.hpp"
#include "support/postgres_lexical_reading.hpp"

#include <pg_query.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// The PostgreSQL driver's reading of a text with a new session's settings and no catalog.
class OfflinePostgres : public tests::fakes::FakeDatabaseRepository {
public:
    std::vector<std::string> split_statements(std::string_view text) const override {
        return infrastructure::database::split_postgres_statements(text);
    }
    bool engine_reports_write(std::string_view statement) const override {
        return infrastructure::database::statement_can_write(statement);
    }
    std::vector<std::vector<domain::services::SqlToken>> grading_readings(std::string_view statement) const override {
        return {domain::services::lex_sql(statement), domain::services::lex_sql(statement, false)};
    }
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        return infrastructure::database::parse_postgres_statements(text, true, 15, "postgres", no_catalog);
    }
    domain::services::ScriptParse parse_script(std::string_view text) const override {
        return infrastructure::database::parse_postgres_script(text, true, 15, "postgres", no_catalog);
    }
    bool script_parse_splits(std::string_view text) const override {
        return infrastructure::database::pieces_cut_by_splitter(text);
    }

private:
    static bool no_catalog(std::string_view) { return false; }
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream file(argv[1]);
    std::stringstream read;
    read << file.rdbuf();
    const std::string text = read.str();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const OfflinePostgres driver;
    std::vector<double> grades, parses;
    std::string level;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        const auto grade = application::commands::query_execution::grade_script(driver, text);
        grades.push_back(ms_since(start));
        level = std::string(domain::services::risk_level_name(grade.analysis.risk_level)) + "/" +
                grade.analysis.operation_type;
        start = std::chrono::steady_clock::now();
        PgQueryParseResult result = pg_query_parse(text.c_str());
        pg_query_free_parse_result(result);
        parses.push_back(ms_since(start));
    }
    std::sort(grades.begin(), grades.end());
    std::sort(parses.begin(), parses.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu_ms = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                          usage.ru_stime.tv_usec / 1e3;
    std::printf("grade_best_ms=%.2f grade_median_ms=%.2f parse_best_ms=%.2f parse_median_ms=%.2f cpu_ms_per_run=%.1f "
                "level=%s\n",
                grades.front(), grades[grades.size() / 2], parses.front(), parses[parses.size() / 2], cpu_ms / runs,
                level.c_str());
    return 0;
}
