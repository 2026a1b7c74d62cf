// Times the PostgreSQL gate's reading of texts by the server's parser, through the driver's
// offline reading (parse, tree grades, token rules), against libpg_query's own parse of the
// same text.
//
// With no argument: 20 MB texts, a script of 200,000 short INSERTs, one INSERT with a 20 MB
// VALUES list, and one SELECT of a 20 MB string; prints the best of three runs of each in
// milliseconds:
//   script_ms=A values_ms=B literal_ms=C
// With a size in KB and "parse" or "grade": a script of mixed statements (DDL, DML, PL/pgSQL,
// grants, queries) of that size, parsed by pg_query_parse alone or graded; prints the best of
// three runs and the peak memory the process grew by, in one process per run so the peaks
// stay apart:
//   kb=100 mode=grade ms=A peak_mb=B
// Build by hand against the core library of a build, for example:
//   c++ -std=c++20 -O2 -Isrc -Itests bench/pg_parse_grading_timing.cpp build/libzentrova_core.a \
//     $(pkg-config --libs libpcre2-8) -lpg_query -lfmt -lpq -o /tmp/pg_parse_grading_timing
#include "support/postgres_lexical_reading.hpp"

#include "domain/services/query_validator.hpp"

#include <pg_query.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

template <typename Run>
double best_of_three(Run&& run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

double grade(const std::string& text) {
    zentrova::test_support::PostgresParserReading reading;
    return best_of_three([&] {
        auto analysis = zentrova::domain::services::analyze_query(text, reading);
        if (analysis.operation_type.empty()) std::puts("?");
    });
}

double parse(const std::string& text) {
    return best_of_three([&] {
        PgQueryParseResult result = pg_query_parse(text.c_str());
        if (result.error) std::puts("?");
        pg_query_free_parse_result(result);
    });
}

// Resident memory now, in KB.
long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// Statements of the kinds a real script mixes, about 1.4 KB.
constexpr const char* kBlock = R"sql(
CREATE TABLE IF NOT EXISTS orders (id bigint PRIMARY KEY, customer_id int NOT NULL, total numeric(12,2) DEFAULT 0, note text);
INSERT INTO orders (id, customer_id, total, note) VALUES (1, 10, 99.50, 'first'), (2, 11, 12.00, 'second'), (3, 12, 7.25, E'it''s');
UPDATE orders SET total = total * 1.1 WHERE customer_id = 10 AND note IS NOT NULL;
DELETE FROM orders WHERE id IN (SELECT id FROM orders WHERE total < 1 LIMIT 10);
SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.total > 10 ORDER BY o.total DESC LIMIT 50;
WITH recent AS (SELECT * FROM orders WHERE id > 100) SELECT customer_id, sum(total) FROM recent GROUP BY customer_id HAVING sum(total) > 5;
CREATE OR REPLACE FUNCTION order_total(p_id bigint) RETURNS numeric LANGUAGE plpgsql AS $$
DECLARE t numeric;
BEGIN
  SELECT total INTO t FROM orders WHERE id = p_id;
  IF t IS NULL THEN RAISE NOTICE 'no order %', p_id; END IF;
  RETURN coalesce(t, 0);
END $$;
CREATE INDEX IF NOT EXISTS orders_customer ON orders (customer_id);
GRANT SELECT ON orders TO reporting;
ALTER TABLE orders ADD COLUMN IF NOT EXISTS shipped boolean DEFAULT false;
INSERT INTO orders SELECT g, g % 100, g * 0.5, 'bulk' FROM generate_series(1000, 1100) g ON CONFLICT (id) DO NOTHING;
SELECT count(*) FILTER (WHERE shipped), avg(total) FROM orders;
)sql";

std::string mixed_script(std::size_t bytes) {
    std::string script;
    while (script.size() < bytes) script += kBlock;
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        const std::string text = mixed_script(static_cast<std::size_t>(std::atol(argv[1])) * 1024);
        const long before = resident_kb();
        const bool grading = std::strcmp(argv[2], "grade") == 0;
        const double ms = grading ? grade(text) : parse(text);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("kb=%s mode=%s ms=%.2f peak_mb=%.1f\n", argv[1], argv[2], ms,
                    static_cast<double>(usage.ru_maxrss - before) / 1024.0);
        return 0;
    }
    constexpr std::size_t kSize = 20u << 20;
    std::string script;
    for (int i = 0; script.size() < kSize; ++i) script += "INSERT INTO t (id, note) VALUES (" + std::to_string(i) + ", 'row');\n";
    std::string values = "INSERT INTO t (id, note) VALUES ";
    for (int i = 0; values.size() < kSize; ++i) values += (i ? ",(" : "(") + std::to_string(i) + ", 'row')";
    std::string literal = "SELECT '" + std::string(kSize, 'x') + "'";
    std::printf("script_ms=%.0f values_ms=%.0f literal_ms=%.0f\n", grade(script), grade(values), grade(literal));
}
