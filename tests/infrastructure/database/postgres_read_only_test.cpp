// The agent's read path and the table pages against a real server: a statement that calls a
// deleting function changes nothing, calls that outlive the transaction are refused by the
// name the server's parser reads (effects read back outside the driver), and a
// session handed back after either carries nothing into the next holder's statements.
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include "support/error_of.hpp"
#include "support/sanitizer_bounds.hpp"
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace zentrova::infrastructure::database {
namespace {

constexpr const char* kWipe =
    "CREATE TABLE t (id int PRIMARY KEY, note text);"
    "INSERT INTO t SELECT g, 'n' || g FROM generate_series(1, 5) g;"
    "CREATE FUNCTION wipe() RETURNS int LANGUAGE plpgsql AS $$ BEGIN DELETE FROM t; RETURN 0; END $$;";

// One session only, so that every call below lands on the session the previous one used.
std::shared_ptr<PostgresRepository> single_session(const tests::support::PgTestDatabase& db) {
    PgPoolSettings settings;
    settings.max_connections = 1;
    settings.min_connections = 1;
    auto pool = std::make_shared<PgConnectionPool>(db.params(), settings);
    pool->connect_eagerly();
    return std::make_shared<PostgresRepository>(pool);
}

TEST(PostgresReadOnly, AWritingFunctionChangesNothingAndReportsTheServersError) {
    ZT_REQUIRE_PG(db);
    db.exec(kWipe);
    auto repo = single_session(db);
    EXPECT_EQ(error_of([&] { repo->execute_read_only_query("SELECT wipe()", 100); }),
              "cannot execute DELETE in a read-only transaction");
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    EXPECT_EQ(error_of([&] { repo->execute_read_only_query_cancellable("SELECT wipe()", 100, std::nullopt, std::move(pid_tx)); }),
              "cannot execute DELETE in a read-only transaction");
    auto pid = pid_rx.recv();
    ASSERT_TRUE(pid.has_value());
    EXPECT_GT(*pid, 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "5");
    // The session is usable at once, outside any transaction.
    EXPECT_EQ(repo->execute_query("SELECT count(*)::text AS n FROM t").rows[0][0].as_text(), "5");
}

TEST(PostgresReadOnly, CallsThatOutliveTheTransactionAreRefusedBeforeTheServerSeesThem) {
    ZT_REQUIRE_PG(db);
    db.exec(kWipe);
    auto repo = single_session(db);
    struct Case {
        const char* sql;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT pg_catalog.PG_ADVISORY_LOCK(42)",
         "pg_advisory_lock is not allowed in read-only queries: its effect outlives the query's transaction."},
        {"SELECT set_config('statement_timeout', '1', false)",
         "set_config is not allowed in read-only queries: its effect outlives the query's transaction."},
        {"SELECT \"pg_terminate_backend\"(pg_backend_pid())",
         "pg_terminate_backend is not allowed in read-only queries: its effect outlives the query's transaction."},
        {"SET statement_timeout = 1",
         "SET is not allowed in read-only queries: a session setting outlives the query. Use SET LOCAL."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { repo->execute_read_only_query(c.sql, 100); }), c.error) << c.sql;
    // Nothing of them reached the session: another session takes the lock at once.
    EXPECT_EQ(db.scalar("SELECT pg_try_advisory_lock(42)"), "t");
    EXPECT_EQ(repo->execute_query("SHOW statement_timeout").rows[0][0].as_text(), "0");
}

TEST(PostgresReadOnly, ASessionGivenBackCarriesNoSettingOrLockFromAReadOrATablePage) {
    ZT_REQUIRE_PG(db);
    db.exec(kWipe);
    db.exec("CREATE FUNCTION grab() RETURNS void LANGUAGE sql AS $$ SELECT pg_advisory_lock(7) $$;"
            "CREATE FUNCTION slow_down() RETURNS text LANGUAGE sql AS "
            "$$ SELECT set_config('statement_timeout', '1', false) $$;");
    auto repo = single_session(db);

    // A table filter the page sends as written: the setting and the lock it takes must not stay.
    auto page = repo->execute_table_query("t", "public", "set_config('statement_timeout','1',false) IS NOT NULL",
                                          std::nullopt, 100, 0);
    EXPECT_EQ(page.rows.size(), 5u);
    EXPECT_EQ(repo->execute_query("SELECT count(*) FROM t, pg_sleep(0.05)").rows.size(), 1u);
    EXPECT_EQ(repo->execute_query("SHOW statement_timeout").rows[0][0].as_text(), "0");

    repo->execute_table_query("t", "public", "pg_advisory_lock(7) IS NOT NULL", std::nullopt, 100, 0);
    EXPECT_EQ(db.scalar("SELECT pg_try_advisory_lock(7)"), "t");

    // Hidden behind the user's own functions, which the read path cannot see into.
    repo->execute_read_only_query("SELECT grab(), slow_down()", 100);
    EXPECT_EQ(db.scalar("SELECT pg_try_advisory_lock(7)"), "t");
    EXPECT_EQ(repo->execute_query("SELECT count(*) FROM t, pg_sleep(0.05)").rows.size(), 1u);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "5");
}

}  // namespace
}  // namespace zentrova::infrastructure::database

namespace zentrova::infrastructure::database {
namespace {

// Texts whose effect no read-only transaction stops, each refused by the name the server's
// parser reads, however it is spelt; `effects` reads, outside the driver, everything they
// would have changed. Slots are the server's, not the database's: only the one these texts
// would make is counted, as other suites make and drop theirs meanwhile.
constexpr const char* kEffects = R"sql(
CREATE EXTENSION IF NOT EXISTS dblink;
CREATE EXTENSION IF NOT EXISTS adminpack;
CREATE EXTENSION IF NOT EXISTS pg_surgery;
CREATE TABLE t (id int PRIMARY KEY, note text);
INSERT INTO t SELECT g, 'n' || g FROM generate_series(1, 5) g;
CREATE SEQUENCE s;
)sql";

std::string effects(const tests::support::PgTestDatabase& db, std::int32_t victim) {
    return db.scalar(fmt::format(
        "SELECT (SELECT count(*) FROM t) || '|' || (SELECT last_value || ':' || is_called FROM s) || '|' ||"
        " (SELECT count(*) FROM pg_largeobject_metadata) || '|' || (SELECT count(*) FROM pg_replication_slots WHERE slot_name = 'zentrova_read_only') || '|' ||"
        " (SELECT count(*) FROM pg_stat_activity WHERE pid = {}) || '|' ||"
        " coalesce((pg_stat_file('/tmp/zentrova-read-only-lo', true)).size::text, 'no file') || '|' ||"
        " coalesce((pg_stat_file('zentrova-read-only', true)).size::text, 'no file')",
        victim));
}

TEST(PostgresReadOnly, EveryCallWithAnEffectIsRefusedByTheNameTheServerReads) {
    ZT_REQUIRE_PG(db);
    db.exec(kEffects);
    const std::string lo = db.scalar("SELECT lo_from_bytea(0, 'kept')::text");
    auto victim_repo = single_session(db);
    const std::int32_t victim = std::stoi(victim_repo->execute_query("SELECT pg_backend_pid()::text").rows[0][0].as_text());
    const std::string here = "'host=127.0.0.1 port=' || current_setting('port') || ' dbname=' || current_database()";
    const std::string before = effects(db, victim);
    auto repo = single_session(db);
    struct Case {
        std::string sql;
        std::string refused;
    };
    const std::vector<Case> cases = {
        {"SELECT U&\"dblink!005fexec\" UESCAPE '!'(" + here + ", $$DELETE FROM t$$)", "dblink_exec"},
        {"SELECT * FROM dblink(" + here + ", 'DELETE FROM t RETURNING 1') AS r(a int)", "dblink"},
        {fmt::format("SELECT U&\"pg!005fterminate!005fbackend\" UESCAPE '!'({})", victim), "pg_terminate_backend"},
        // The client's lexer once read a new string from the second quote and hid the call.
        {fmt::format("SELECT E'x'\n'\\'', pg_terminate_backend({}) --'", victim), "pg_terminate_backend"},
        // The server's attribute notation: (x).f calls f(x), with no call written.
        {"SELECT (" + here + ").dblink_connect, ('DELETE FROM t'::text).dblink_exec", "dblink_connect"},
        {fmt::format("SELECT ({}).pg_terminate_backend", victim), "pg_terminate_backend"},
        {"SELECT (" + lo + "::oid).\"lo_unlink\"", "lo_unlink"},
        {"SELECT lo_export(" + lo + ", '/tmp/zentrova-read-only-lo')", "lo_export"},
        {"SELECT lo_unlink(" + lo + ")", "lo_unlink"},
        {"SELECT pg_create_physical_replication_slot('zentrova_read_only')", "pg_create_physical_replication_slot"},
        {"SELECT setval('s', 42)", "setval"},
        {"SELECT nextval('s')", "nextval"},
        {"SELECT heap_force_kill('t'::regclass, ARRAY['(0,1)']::tid[])", "heap_force_kill"},
        {"SELECT pg_file_write('zentrova-read-only', 'x', false)", "pg_file_write"},
        {"COPY (SELECT 1) TO PROGRAM 'touch /tmp/zentrova-read-only-lo'", "COPY PROGRAM"},
        {"COPY t TO '/tmp/zentrova-read-only-lo'", "COPY FILE"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of([&] { repo->execute_read_only_query(c.sql, 100); });
        EXPECT_NE(error.find("not allowed in read-only queries"), std::string::npos) << c.sql << " -> " << error;
        if (!c.refused.starts_with("COPY")) {
            EXPECT_TRUE(error.starts_with(c.refused + " is not allowed")) << c.sql << " -> " << error;
        }
        EXPECT_EQ(effects(db, victim), before) << c.sql;
    }
    // A read that runs on is stopped by the server.
    EXPECT_EQ(repo->execute_read_only_query("SELECT current_setting('statement_timeout') AS s", 1).rows[0][0].as_text(),
              "30s");
    EXPECT_EQ(repo->execute_query("SHOW statement_timeout").rows[0][0].as_text(), "0");
}

}  // namespace
}  // namespace zentrova::infrastructure::database

namespace zentrova::infrastructure::database {
namespace {

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// How far this process's resident memory rose above where it stood while `body` ran.
std::size_t resident_growth_while(const std::function<void()>& body) {
    const std::size_t before = resident_bytes();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{before};
    std::thread sampler([&] {
        while (!done.load()) {
            std::size_t now = resident_bytes();
            if (now > peak.load()) peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    body();
    done.store(true);
    sampler.join();
    return peak.load() > before ? peak.load() - before : 0;
}

constexpr const char* kTooManyRows = "the result holds more rows than may be read";

TEST(PostgresReadOnly, AReadPastItsLimitHoldsNoMoreThanTheLimitAndStopsTheStatementOnTheServer) {
    ZT_REQUIRE_PG(db);
    auto repo = single_session(db);
    const std::string overlong[] = {
        // Held whole, the result takes some 700 MB; the limit's rows take a few tens.
        "SELECT g, repeat('x', 100) AS wide FROM generate_series(1, 5000000) g",
        // Past the limit the statement would run on until its time-out had it not been stopped.
        "SELECT g, CASE WHEN g > 120000 THEN pg_sleep(600) IS NULL END AS slept FROM generate_series(1, 200000) g",
    };
    std::int32_t pid = 0;
    for (const auto& sql : overlong) {
        auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
        std::string error;
        const std::size_t grown = resident_growth_while([&] {
            error = error_of(
                [&] { repo->execute_read_only_query_cancellable(sql, 100'000, std::nullopt, std::move(pid_tx)); });
        });
        EXPECT_EQ(error, kTooManyRows) << sql;
        EXPECT_LT(grown, static_cast<std::size_t>(tests::support::memory_bound_mb(200)) << 20) << grown / (1 << 20) << " MB: " << sql;
        auto sent = pid_rx.recv();
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(db.scalar(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE pid = {} AND state <> 'idle'", *sent)),
                  "0")
            << sql;
        if (pid != 0) {
            EXPECT_EQ(*sent, pid) << "the session was not kept: " << sql;
        }
        pid = *sent;
    }

    // The same session answers next, whole up to the limit and refused one row past it.
    struct Case {
        std::uint64_t rows;
        std::string error;
    };
    const Case cases[] = {{3, "<no error>"}, {4, kTooManyRows}, {3, "<no error>"}};
    for (const auto& c : cases) {
        domain::entities::QueryResult result;
        const std::string sql = fmt::format(
            "SELECT pg_backend_pid()::text AS pid, g::text AS g, repeat('y', 100) AS wide FROM generate_series(1, {}) g",
            c.rows);
        EXPECT_EQ(error_of([&] { result = repo->execute_read_only_query(sql, 3); }), c.error) << c.rows;
        if (c.error != "<no error>") continue;
        ASSERT_EQ(result.rows.size(), 3u);
        EXPECT_EQ(result.affected_rows, 3u);
        EXPECT_EQ(result.columns.size(), 3u);
        EXPECT_EQ(result.rows[0][0].as_text(), std::to_string(pid));
        EXPECT_EQ(result.rows[2][1].as_text(), "3");
    }
    EXPECT_EQ(repo->execute_query("SHOW transaction_read_only").rows[0][0].as_text(), "off");
}

}  // namespace
}  // namespace zentrova::infrastructure::database
