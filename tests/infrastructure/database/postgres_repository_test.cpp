// The PostgreSQL driver's statements, transactions, cancellation and retries against a real
// server.
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include "support/error_of.hpp"
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Json;
using domain::entities::QueryResult;
using domain::entities::RowKeys;
using namespace std::chrono_literals;

std::shared_ptr<PostgresRepository> driver_with(const tests::support::PgTestDatabase& db, PgPoolSettings settings) {
    auto pool = std::make_shared<PgConnectionPool>(db.params(), settings);
    pool->connect_eagerly();
    return std::make_shared<PostgresRepository>(pool);
}

TEST(PostgresRepository, StatementShapes) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (id serial PRIMARY KEY, note text)");
    auto repo = PostgresRepository::connect(db.connection());

    QueryResult same_names = repo->execute_query("SELECT 1 AS a, 2 AS a");
    ASSERT_EQ(same_names.columns.size(), 2u);
    EXPECT_EQ(RowKeys(same_names.columns).rows_json(same_names.rows), Json::parse(R"([{"a": 2}])"));
    EXPECT_EQ(same_names.affected_rows, 1u);

    EXPECT_EQ(error_of([&] { repo->execute_query("select 1; select 2"); }),
              "cannot insert multiple commands into a prepared statement");
    EXPECT_EQ(error_of([&] { repo->execute_query("SELECT * FROM missing"); }), "relation \"missing\" does not exist");

    QueryResult inserted = repo->execute_query("INSERT INTO t (note) VALUES ('a'), ('b')");
    EXPECT_TRUE(inserted.columns.empty());
    EXPECT_EQ(inserted.affected_rows, 2u);
    EXPECT_EQ(inserted.query, "INSERT INTO t (note) VALUES ('a'), ('b')");

    QueryResult returned = repo->execute_query("INSERT INTO t (note) VALUES ('c') RETURNING id, note");
    ASSERT_EQ(returned.rows.size(), 1u);
    EXPECT_EQ(returned.rows[0][1].as_text(), "c");
    EXPECT_EQ(returned.affected_rows, 1u);

    // Fetched because of the word in its literal: no rows to give, so no columns, and the
    // count from the command tag.
    QueryResult updated = repo->execute_query("UPDATE t SET note = 'returning' WHERE id = 1");
    EXPECT_TRUE(updated.columns.empty());
    EXPECT_EQ(updated.affected_rows, 1u);
    EXPECT_EQ(db.scalar("SELECT note FROM t WHERE id = 1"), "returning");

    QueryResult empty = repo->execute_query("SELECT * FROM t WHERE false");
    EXPECT_TRUE(empty.columns.empty());
    EXPECT_TRUE(empty.rows.empty());

    // Not read-only by its leading keyword, and still a query: its rows are kept.
    QueryResult executed = repo->execute_query("WITH\tx AS (SELECT 1 UNION ALL SELECT 2) SELECT * FROM x");
    EXPECT_EQ(executed.columns.size(), 1u);
    EXPECT_EQ(executed.rows.size(), 2u);
    EXPECT_EQ(executed.affected_rows, 2u);

    EXPECT_TRUE(repo->test_connection());
    EXPECT_EQ(repo->current_database(), db.name());
    EXPECT_NE(repo->server_version().find("PostgreSQL 15"), std::string::npos);
}

// Whether a statement returns rows is the server's word (a result with rows or a command
// tag), not a reading of how its text begins.
TEST(PostgresRepository, RowsOfEveryStatementThatReturnsThemAreKept) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE PROCEDURE bump(INOUT n int) LANGUAGE plpgsql AS $$ BEGIN n := n + 1; END $$; "
            "CREATE TABLE t (id int)");
    auto repo = PostgresRepository::connect(db.connection());
    struct Case {
        const char* sql;
        std::size_t rows;
    } cases[] = {
        {"(SELECT 1 AS a) UNION ALL (SELECT 2)", 2},
        {"SELECT\r\n7 AS a", 1},
        {"VALUES\n(1), (2), (3)", 3},
        {"EXPLAIN\nSELECT 1", 1},
        {"CALL bump(41)", 1},
        {"INSERT INTO t VALUES (1), (2) RETURNING id", 2},
    };
    for (const auto& c : cases) {
        QueryResult r = repo->execute_query(c.sql);
        EXPECT_EQ(r.rows.size(), c.rows) << c.sql;
        EXPECT_FALSE(r.columns.empty()) << c.sql;
    }
    EXPECT_EQ(repo->execute_query("CALL bump(41)").rows.at(0).at(0).as_int(), 42);
    QueryResult inserted = repo->execute_query("INSERT INTO t VALUES (3), (4), (5)");
    EXPECT_TRUE(inserted.rows.empty());
    EXPECT_EQ(inserted.affected_rows, 3u);
}

TEST(PostgresRepository, ConnectParametersCannotBeRewrittenByTheirValues) {
    ZT_REQUIRE_PG(db);
    std::string odd = db.name() + " host=nowhere dbname='x'";
    db.exec("CREATE DATABASE \"" + odd + "\"");
    auto connection = db.connection();
    connection.database = odd;
    connection.password = "p&ss word' host=nowhere";
    auto repo = PostgresRepository::connect(connection);
    EXPECT_EQ(repo->current_database(), odd);
    repo.reset();
    db.exec("DROP DATABASE \"" + odd + "\" WITH (FORCE)");

    auto params = PgConnectParams::from_connection(connection);
    for (auto [key, value] : {std::pair{"keepalives", "1"}, {"keepalives_idle", "30"}, {"keepalives_interval", "10"},
                              {"keepalives_count", "3"}, {"sslmode", "require"}}) {
        ASSERT_NE(params.find(key), nullptr) << key;
        EXPECT_EQ(*params.find(key), value) << key;
    }
    connection.password = "";
    EXPECT_EQ(PgConnectParams::from_connection(connection).find("password"), nullptr);
}

TEST(PostgresRepository, ConnectFailuresCarryLibpqsText) {
    ZT_REQUIRE_PG(db);
    auto connection = db.connection();
    connection.database = "no_such_database_here";
    EXPECT_NE(error_of([&] { PostgresRepository::connect(connection); })
                  .find("database \"no_such_database_here\" does not exist"),
              std::string::npos);
}

TEST(PostgresRepository, TransactionsStopAtTheFirstFailureAndRollBack) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (id int PRIMARY KEY)");
    auto repo = PostgresRepository::connect(db.connection());
    auto failed = repo->execute_transaction(
        {"INSERT INTO t VALUES (1)", "   ", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (3)"});
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.queries_executed, 1u);
    EXPECT_EQ(failed.failed_at_index, 2u);
    ASSERT_TRUE(failed.error);
    EXPECT_NE(failed.error->find("duplicate key"), std::string::npos);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");

    auto ok = repo->execute_transaction({" INSERT INTO t VALUES (1) ", "INSERT INTO t VALUES (2), (3)"});
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.total_rows_affected, 3u);
    ASSERT_EQ(ok.results.size(), 2u);
    EXPECT_EQ(ok.results[0].query, "INSERT INTO t VALUES (1)");

    auto empty = repo->execute_transaction({});
    EXPECT_TRUE(empty.success);
    EXPECT_EQ(empty.queries_executed, 0u);
    // The session of the failed transaction is clean again.
    EXPECT_EQ(repo->execute_query("SELECT count(*) AS n FROM t").rows[0][0].as_int(), 3);
}

// Every editor statement runs on a pooled session and is committed on its own; a transaction
// it opens is rolled back as the session goes back. A script "BEGIN; DELETE ...; ROLLBACK"
// would delete for good while every step reported success, so the BEGIN itself fails and
// the script stops there.
TEST(PostgresRepository, AStatementThatOpensATransactionFailsAndLeavesNoneOpen) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (id int); INSERT INTO t VALUES (1), (2)");
    auto repo = PostgresRepository::connect(db.connection());
    for (const char* opening : {"BEGIN", "begin transaction isolation level serializable", "START TRANSACTION READ WRITE"}) {
        std::string error = error_of([&] { repo->execute_query(opening); });
        EXPECT_NE(error.find("not opened"), std::string::npos) << opening << ": " << error;
        auto [tx, rx] = base::oneshot_channel<std::int32_t>();
        error = error_of([&] { repo->execute_query_cancellable(opening, std::move(tx)); });
        EXPECT_NE(error.find("not opened"), std::string::npos) << opening << ": " << error;
        // Nothing of it is left: the next statement runs, and keeps what it does, by itself.
        EXPECT_EQ(repo->execute_query("DELETE FROM t WHERE id = 2").affected_rows, 1u);
        EXPECT_EQ(repo->execute_query("ROLLBACK").affected_rows, 0u);
        EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
        db.exec("INSERT INTO t VALUES (2)");
    }
    // Statements that end where they began are as before.
    EXPECT_EQ(repo->execute_query("COMMIT").affected_rows, 0u);
    EXPECT_EQ(repo->execute_query("SELECT count(*) AS n FROM t").rows[0][0].as_int(), 2);
}

TEST(PostgresRepository, CancelQueryStopsTheRunningStatement) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    auto running = std::async(std::launch::async, [&, tx = std::move(pid_tx)]() mutable {
        return error_of([&] { repo->execute_query_cancellable("SELECT pg_sleep(30)", std::move(tx)); });
    });
    auto pid = pid_rx.recv();
    ASSERT_TRUE(pid);
    // The pid arrives before the statement starts; wait until the server runs it.
    for (int i = 0; i < 100 && db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(*pid) +
                                         " AND state = 'active'") != "1";
         ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(repo->cancel_query(*pid));
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get(), "canceling statement due to user request");
    EXPECT_FALSE(repo->cancel_query(999999));
}

// Terminates the backend once it runs the statement.
void terminate_when_active(const tests::support::PgTestDatabase& db, std::int32_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                      " AND state = 'active'") == "1")
            break;
        std::this_thread::sleep_for(5ms);
    }
    db.exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
}

TEST(PostgresRepository, ALostSessionIsRetriedOnceForReadOnlyStatementsOnly) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (n int)");
    auto repo = PostgresRepository::connect(db.connection());

    testing::internal::CaptureStderr();
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    auto select = std::async(std::launch::async, [&, tx = std::move(pid_tx)]() mutable {
        return repo->execute_query_cancellable("SELECT pg_sleep(0.3), 7 AS seven", std::move(tx));
    });
    terminate_when_active(db, *pid_rx.recv());
    QueryResult retried = select.get();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(retried.rows.at(0).at(1).as_int(), 7);
    EXPECT_NE(log.find("Recoverable error on read-only query, retrying once: terminating connection due to "
                       "administrator command"),
              std::string::npos)
        << log;

    testing::internal::CaptureStderr();
    auto [insert_pid_tx, insert_pid_rx] = base::oneshot_channel<std::int32_t>();
    auto insert = std::async(std::launch::async, [&, tx = std::move(insert_pid_tx)]() mutable {
        return error_of(
            [&] { repo->execute_query_cancellable("INSERT INTO t SELECT 1 FROM pg_sleep(0.3)", std::move(tx)); });
    });
    terminate_when_active(db, *insert_pid_rx.recv());
    EXPECT_EQ(insert.get(), "terminating connection due to administrator command");
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("retrying"), std::string::npos) << log;
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
}

// The gate reads every text as UTF-8, as the session was opened. A session told to read
// Shift-JIS takes the byte after "\xC3\x81" into one character with it, and with it the
// backslash that hides a quote in UTF-8: the rest of the string would run as SQL.
TEST(PostgresRepository, ASessionWhoseClientEncodingChangedIsNotHandedOn) {
    ZT_REQUIRE_PG(db);
    PgPoolSettings settings;
    settings.max_connections = 1;
    settings.min_connections = 1;
    auto repo = driver_with(db, settings);
    const std::string hidden = "SELECT E'\xC3\x81\\', 1 AS injected --'";
    for (const std::string change : {"SET client_encoding = 'SJIS'", "SET NAMES 'SJIS'",
                                      "SELECT set_config('client_encoding', 'SJIS', false)"}) {
        repo->execute_query(change);
        auto result = repo->execute_query(hidden);
        ASSERT_EQ(result.columns.size(), 1u) << change;
        EXPECT_EQ(result.rows.at(0).at(0).as_text(), "\xC3\x81', 1 AS injected --") << change;
    }
    // In one transaction the statements share the session: the one that switches fails it.
    db.exec("CREATE SEQUENCE s");
    auto transaction = repo->execute_transaction(
        {"SET client_encoding = 'SJIS'", "SELECT E'\xC3\x81\\', nextval('s') --'"});
    EXPECT_FALSE(transaction.success);
    EXPECT_EQ(transaction.failed_at_index, std::optional<std::size_t>(0));
    EXPECT_NE(transaction.error.value_or("").find("client_encoding stays UTF8"), std::string::npos);
    EXPECT_EQ(db.scalar("SELECT is_called FROM s"), "f");
    // A session that keeps UTF-8 is kept.
    const auto pid = repo->execute_query("SELECT pg_backend_pid()").rows.at(0).at(0).as_int();
    repo->execute_query("SET client_encoding = 'UTF8'");
    EXPECT_EQ(repo->execute_query("SELECT pg_backend_pid()").rows.at(0).at(0).as_int(), pid);
}

// A role allowed fewer sessions than the pool may open: calls beyond the server's limit wait
// for one of the pool's own sessions rather than fail with the server's refusal.
TEST(PostgresRepository, CallsBeyondTheServersConnectionLimitWaitForAPooledSession) {
    ZT_REQUIRE_PG(db);
    const std::string role = db.name() + "_capped";
    db.exec("CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 3");
    db.exec("CREATE TABLE t (id int PRIMARY KEY, note text); GRANT SELECT ON t TO " + role);
    auto connection = db.connection();
    connection.username = role;
    {
        auto repo = PostgresRepository::connect(connection);
        std::vector<std::future<std::string>> calls;
        for (int i = 0; i < 6; ++i)
            calls.push_back(std::async(std::launch::async, [&] {
                return error_of([&] { repo->execute_query("SELECT pg_sleep(0.3)"); });
            }));
        for (auto& call : calls) EXPECT_EQ(call.get(), "<no error>");
        // A table's details are read by several statements side by side.
        EXPECT_EQ(error_of([&] { repo->get_table_info("t", std::string("public")); }), "<no error>");
        EXPECT_LE(repo->pool().size(), 3u);
    }
    {
        // Every session held past the wait: the caller gets the server's own reason.
        PgPoolSettings settings;
        settings.acquire_timeout = 400ms;
        auto pool = std::make_shared<PgConnectionPool>(PgConnectParams::from_connection(connection), settings);
        pool->connect_eagerly();
        auto repo = std::make_shared<PostgresRepository>(pool);
        // Held until the refusal has been seen (then stopped), however slow the machine.
        std::vector<std::future<std::string>> busy;
        for (int i = 0; i < 3; ++i)
            busy.push_back(std::async(std::launch::async, [&] {
                return error_of([&] { repo->execute_query("SELECT pg_sleep(60)"); });
            }));
        while (repo->pool().size() < 3 || repo->pool().idle_count() > 0) std::this_thread::sleep_for(10ms);
        const std::string refusal = error_of([&] { repo->execute_query("SELECT 1"); });
        EXPECT_NE(refusal.find("too many connections for role"), std::string::npos) << refusal;
        for (auto& f : busy)
            while (f.wait_for(100ms) != std::future_status::ready)
                db.exec("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE usename = '" + role +
                        "' AND query = 'SELECT pg_sleep(60)'");
    }
    db.exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// Waits until the backend runs a statement.
void wait_until_active(const tests::support::PgTestDatabase& db, std::int32_t pid) {
    for (int i = 0; i < 400; ++i) {
        if (db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                      " AND state = 'active'") == "1")
            return;
        std::this_thread::sleep_for(5ms);
    }
}

// Stop needs no session of its own: with every session the server allows busy, it still
// reaches the statement.
TEST(PostgresRepository, CancelNeedsNoFreeSession) {
    ZT_REQUIRE_PG(db);
    const std::string role = db.name() + "_pair";
    db.exec("CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 2");
    auto connection = db.connection();
    connection.username = role;
    {
        auto repo = PostgresRepository::connect(connection);
        std::vector<std::future<std::string>> sleeping;
        std::vector<std::int32_t> pids;
        for (int i = 0; i < 2; ++i) {
            auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
            sleeping.push_back(std::async(std::launch::async, [&, tx = std::move(pid_tx)]() mutable {
                return error_of([&] { repo->execute_query_cancellable("SELECT pg_sleep(30)", std::move(tx)); });
            }));
            pids.push_back(*pid_rx.recv());
        }
        for (auto pid : pids) {
            wait_until_active(db, pid);
            EXPECT_EQ(error_of([&] { EXPECT_TRUE(repo->cancel_query(pid)); }), "<no error>");
        }
        for (auto& s : sleeping) {
            ASSERT_EQ(s.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(s.get(), "canceling statement due to user request");
        }
    }
    db.exec("DROP ROLE " + role);
}

// A cancel reaches only the statement it was given the id of: the session of one that has
// ended may run another caller's statement by now, which it leaves alone.
TEST(PostgresRepository, CancelOfAnEndedStatementLeavesItsSessionsNextOneAlone) {
    ZT_REQUIRE_PG(db);
    PgPoolSettings settings;
    settings.min_connections = 2;
    auto repo = driver_with(db, settings);
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    repo->execute_query_cancellable("SELECT 1", std::move(pid_tx));
    const std::int32_t ended = *pid_rx.recv();
    // The session most recently given back is the next one handed out.
    auto other = std::async(std::launch::async,
                            [&] { return repo->execute_query("SELECT pg_backend_pid() AS pid FROM pg_sleep(0.5)"); });
    wait_until_active(db, ended);
    EXPECT_FALSE(repo->cancel_query(ended));
    QueryResult finished = other.get();
    ASSERT_EQ(finished.rows.size(), 1u);
    EXPECT_EQ(finished.rows[0][0].as_int(), ended);
}

// A statement typed in the editor may change its session (SET ROLE, a setting); the session
// then serves a table page as the connection opened it, not as that statement left it.
TEST(PostgresRepository, ATablePageReadsTheSessionAsTheConnectionOpenedIt) {
    ZT_REQUIRE_PG(db);
    const std::string role = db.name() + "_nobody";
    db.exec("CREATE ROLE " + role + " NOLOGIN; CREATE TABLE t (id int PRIMARY KEY, span interval); "
            "INSERT INTO t VALUES (1, '1 day 02:03:04')");
    PgPoolSettings settings;
    settings.max_connections = 1;
    settings.min_connections = 1;
    auto repo = driver_with(db, settings);
    for (const std::string& change : {"SET ROLE " + role, std::string("SET IntervalStyle = 'iso_8601'"),
                                     std::string("SELECT set_config('IntervalStyle', 'sql_standard', false)")}) {
        repo->execute_query(change);
        QueryResult page;
        EXPECT_EQ(error_of([&] { page = repo->execute_table_query("t", "public", std::nullopt, std::nullopt, 10, 0); }),
                  "<no error>")
            << change;
        EXPECT_EQ(page.rows.size(), 1u) << change;
        if (!page.rows.empty()) {
            EXPECT_EQ(page.rows[0][1].as_text(), "1 day 02:03:04") << change;
        }
        repo->execute_query("RESET ALL");
    }
    repo.reset();
    db.exec("DROP ROLE " + role);
}

// The structure reads run on a session no editor statement has changed: after SET ROLE to a
// role that may see nothing, the tree still lists the tables, and the user's session keeps its
// role for the next statement rather than being reset under it.
TEST(PostgresRepository, StructureReadsLeaveTheEditorsSessionAlone) {
    ZT_REQUIRE_PG(db);
    const std::string role = db.name() + "_blind";
    db.exec("CREATE ROLE " + role + " NOLOGIN; CREATE TABLE t (id int PRIMARY KEY)");
    auto repo = PostgresRepository::connect(db.connection());
    repo->execute_query("SET ROLE " + role);
    auto objects = repo->get_objects(std::string("public"));
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(repo->get_columns("t", std::string("public")).size(), 1u);
    EXPECT_EQ(repo->execute_query("SELECT current_user::text AS who").rows.at(0).at(0).as_text(), role);
    repo.reset();
    db.exec("DROP ROLE " + role);
}

// Grid edits of a query result name its table as the query did; they are saved on the session
// the user's statements ran on, so an unqualified name is the table the result came from.
TEST(PostgresRepository, EditsAreSavedOnTheSessionTheEditorUsed) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE SCHEMA archive; CREATE TABLE public.t (id int PRIMARY KEY, v int); "
            "CREATE TABLE archive.t (id int PRIMARY KEY, v int); INSERT INTO public.t VALUES (1, 0); "
            "INSERT INTO archive.t VALUES (1, 0)");
    auto repo = PostgresRepository::connect(db.connection());
    repo->execute_query("SET search_path = archive");
    ASSERT_EQ(repo->execute_query("SELECT * FROM t").rows.size(), 1u);
    repo->get_objects(std::string("public"));  // the tree reads meanwhile
    auto saved = repo->execute_transaction({"UPDATE t SET v = 7 WHERE id = 1"});
    EXPECT_TRUE(saved.success);
    EXPECT_EQ(db.scalar("SELECT v FROM archive.t"), "7");
    EXPECT_EQ(db.scalar("SELECT v FROM public.t"), "0");
}

// The same text run again on the same session reads what it names at that moment: a column
// whose type changed (here to one read as text), a column added, another schema's table once
// the search path moved, and after the user's own DEALLOCATE ALL or DISCARD ALL.
TEST(PostgresRepository, AStatementRunAgainReadsWhatItsTextNamesNow) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (a int); INSERT INTO t VALUES (1); CREATE SCHEMA other; "
            "CREATE TABLE other.t (z bool); INSERT INTO other.t VALUES (true)");
    PgPoolSettings one;
    one.max_connections = 1;
    one.min_connections = 1;
    auto repo = driver_with(db, one);
    struct Case {
        const char* before;  // run on the editor's session first, or nothing
        const char* columns;
        const char* first_row;
    };
    const Case cases[] = {
        {nullptr, "a INT4", "[1]"},
        {nullptr, "a INT4", "[1]"},
        {"ALTER TABLE t ALTER a TYPE interval USING make_interval(days => a)", "a INTERVAL", "[\"1 day\"]"},
        {"ALTER TABLE t ADD b text DEFAULT 'x'", "a INTERVAL, b TEXT", "[\"1 day\",\"x\"]"},
        {"DEALLOCATE ALL", "a INTERVAL, b TEXT", "[\"1 day\",\"x\"]"},
        {"SET search_path = other", "z BOOL", "[true]"},
        {"DISCARD ALL", "a INTERVAL, b TEXT", "[\"1 day\",\"x\"]"},
        {"PREPARE mine AS SELECT 2", "a INTERVAL, b TEXT", "[\"1 day\",\"x\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "again");
        if (c.before) repo->execute_query(c.before);
        QueryResult result = repo->execute_query("SELECT * FROM t");
        std::string columns;
        for (const auto& column : result.columns)
            columns += (columns.empty() ? "" : ", ") + column.name + " " + column.data_type;
        EXPECT_EQ(columns, c.columns);
        ASSERT_EQ(result.rows.size(), 1u);
        Json row = Json::array();
        for (const auto& cell : result.rows[0]) row.push_back(Json(cell));
        EXPECT_EQ(row.dump(), c.first_row);
    }
    EXPECT_EQ(repo->execute_query("EXECUTE mine").rows.at(0).at(0).as_int(), 2);
}

TEST(PostgresRepository, AnEleventhCallWaitsThenFailsWithThePoolTimeOut) {
    ZT_REQUIRE_PG(db);
    PgPoolSettings settings;
    settings.acquire_timeout = 400ms;
    auto repo = driver_with(db, settings);
    std::vector<std::future<void>> busy;
    for (int i = 0; i < 10; ++i)
        busy.push_back(std::async(std::launch::async, [&] { repo->execute_query("SELECT pg_sleep(1.2)"); }));
    while (repo->pool().size() < 10 || repo->pool().idle_count() > 0) std::this_thread::sleep_for(10ms);
    auto started = PgClock::now();
    EXPECT_EQ(error_of([&] { repo->execute_query("SELECT 1"); }), kPoolTimedOutMessage);
    // Waited its time, and only once: a pool time-out is not a lost session.
    auto waited = PgClock::now() - started;
    EXPECT_GE(waited, 390ms);
    EXPECT_LT(waited, 790ms);
    for (auto& f : busy) f.get();
}

}  // namespace
}  // namespace zentrova::infrastructure::database
