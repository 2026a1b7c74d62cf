// The query commands against a real PostgreSQL server: pre-emption of pg_sleep, Stop,
// a 150,000-row stream, back-to-back streams, and the transaction and script gates.
#include "application/query_test_harness.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "support/sanitizer_bounds.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;
using namespace std::chrono_literals;

namespace {

// The text PostgreSQL sends when a cancel request ends a statement. Tests compare it whole, so a
// statement that ended by a timeout or a lost connection would not pass for a cancelled one.
constexpr const char* kCancelText = "canceling statement due to user request";

// The lambda given to the harness writes to pauses and mutex through this, so both are declared
// before h: members are destroyed in reverse order, and h must go while they still exist.
struct PgQueries {
    std::vector<std::string> pauses;
    std::mutex mutex;
    QueryHarness h{[this](std::chrono::milliseconds pause) {
                       {
                           // The lock covers the push alone. Held through the sleep below, it
                           // would make pause_count() wait out the whole pause.
                           std::lock_guard lock(mutex);
                           pauses.push_back(std::to_string(pause.count()));
                       }
                       // The pause is really slept here, since a real server needs the time; the
                       // count of recorded pauses then tells a test whether a run was pre-empted.
                       std::this_thread::sleep_for(pause);
                   }};

    explicit PgQueries(const tests::support::PgTestDatabase& db) {
        h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    }
    std::size_t pause_count() {
        std::lock_guard lock(mutex);
        return pauses.size();
    }
    // The two sizes are read one after the other, not as one snapshot. After a stream, whose
    // cleanup goes on past the reply, tests poll this through eventually(); after a plain
    // statement they may ask once.
    bool maps_empty() const { return h.active_queries->size() == 0 && h.cancel_tokens->size() == 0; }
};

// Polls every 2 ms until the condition holds or the limit passes. The condition is tested before
// the clock, so it runs at least once, and one that is already true returns without a sleep. A
// condition that blocks is not interrupted.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

Json args(const std::string& query) { return Json{{"connectionId", "pg"}, {"query", query}}; }
// The id becomes part of the event name: "qs-all" is delivered as "query-stream-qs-all".
Json stream_args(const std::string& query, const std::string& id) {
    return Json{{"connectionId", "pg"}, {"query", query}, {"streamId", id}};
}

}  // namespace

// Pre-emption seen from both sides: the later query gets its rows, and the earlier one fails with
// the server's cancel message long before its 30 seconds are up.
TEST(QueryCommandsPg, SecondQueryPreemptsPgSleepOnTheSameConnection) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    auto sleeping = pg.h.call_async("execute_query", args("SELECT pg_sleep(30)"));
    // Without this wait the second query could arrive before the first is registered, find nothing
    // to pre-empt, and the test would check nothing.
    ASSERT_TRUE(eventually([&] { return pg.h.active_queries->get("pg").has_value(); }));

    auto started = std::chrono::steady_clock::now();
    auto second = pg.h.call("execute_query", args("SELECT 2 AS n"));
    // A bounded wait comes before get(), which would otherwise block for the full 30 seconds if
    // the cancel had not landed.
    ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    ASSERT_TRUE(second.ok) << second.value.dump();
    EXPECT_EQ(second.value["rows"][0], (Json{{"n", 2}}));
    EXPECT_EQ(error_of(sleeping.get()), kCancelText);
    // One pre-emption makes one pause. The run beside the editor, further down, expects zero by
    // the same count.
    EXPECT_EQ(pg.pause_count(), 1u);
    EXPECT_TRUE(pg.maps_empty());
}

TEST(QueryCommandsPg, CancelQueryIdleAndDuringPgSleep) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    // With nothing registered for the connection there is nothing to cancel, and the command
    // replies false rather than an error.
    EXPECT_EQ(pg.h.call("cancel_query", Json{{"connectionId", "pg"}}).value, false);

    auto sleeping = pg.h.call_async("execute_query", args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(eventually([&] { return pg.h.active_queries->get("pg").has_value(); }));
    // pg_sleep must be running, not merely registered, for the cancel to land on it.
    std::this_thread::sleep_for(100ms);
    auto reply = pg.h.call("cancel_query", Json{{"connectionId", "pg"}});
    EXPECT_EQ(reply.value, true) << reply.value.dump();
    ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(sleeping.get()), kCancelText);
    EXPECT_TRUE(pg.maps_empty());

    // A failed statement leaves nothing for a later Stop to find.
    EXPECT_FALSE(pg.h.call("execute_query", args("SELEC 1")).ok);
    // False here shows that the failed statement's entry was removed; a leftover entry would give
    // Stop a process id to signal.
    EXPECT_EQ(pg.h.call("cancel_query", Json{{"connectionId", "pg"}}).value, false);
}

// A view other than the editor (a table's row count, a key browser) runs its statement beside
// the editor's: the editor's run goes on to its rows, and Stop still stops the editor's run.
TEST(QueryCommandsPg, ARunBesideTheEditorNeitherPreemptsItNorTakesItsStop) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    auto beside = [](const std::string& query) {
        auto a = args(query);
        // This flag is the sole difference from an editor run: without it the call would pre-empt
        // whatever is registered on the connection.
        a["preempt"] = false;
        return a;
    };

    // A statement that ends by itself finishes with its rows, whatever runs beside it.
    auto editor = pg.h.call_async("execute_query", args("SELECT 7 AS n FROM pg_sleep(0.8)"));
    ASSERT_TRUE(eventually([&] { return pg.h.active_queries->get("pg").has_value(); }));
    // The process id is copied now so that the check after the other run can tell the same entry
    // from one that was replaced: has_value() alone would accept either.
    const auto editor_pid = pg.h.active_queries->get("pg")->pid;
    std::this_thread::sleep_for(100ms);
    auto count = pg.h.call("execute_query", beside("SELECT count(*) AS c FROM generate_series(1, 10)"));
    ASSERT_TRUE(count.ok) << count.value.dump();
    EXPECT_EQ(count.value["rows"][0], (Json{{"c", 10}}));
    ASSERT_TRUE(pg.h.active_queries->get("pg").has_value());
    EXPECT_EQ(pg.h.active_queries->get("pg")->pid, editor_pid);
    ASSERT_EQ(editor.wait_for(5s), std::future_status::ready);
    auto finished = editor.get();
    ASSERT_TRUE(finished.ok) << finished.value.dump();
    EXPECT_EQ(finished.value["rows"][0], (Json{{"n", 7}}));
    EXPECT_EQ(pg.pause_count(), 0u);

    // Stop while a run beside is still going: the editor's statement is the one cancelled.
    auto sleeping = pg.h.call_async("execute_query", args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(eventually([&] { return pg.h.active_queries->get("pg").has_value(); }));
    std::this_thread::sleep_for(100ms);
    // The timing keeps both statements alive at the Stop: this one takes 0.6 s and the Stop comes
    // 200 ms after it starts. Were it the one cancelled, its reply below would be an error instead
    // of c = 3.
    auto slow_count = pg.h.call_async("execute_query", beside("SELECT 3 AS c FROM pg_sleep(0.6)"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pg.h.call("cancel_query", Json{{"connectionId", "pg"}}).value, true);
    ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(sleeping.get()), kCancelText);
    ASSERT_EQ(slow_count.wait_for(5s), std::future_status::ready);
    auto counted = slow_count.get();
    ASSERT_TRUE(counted.ok) << counted.value.dump();
    EXPECT_EQ(counted.value["rows"][0], (Json{{"c", 3}}));
    EXPECT_TRUE(pg.maps_empty());

    // A stream keeps its token and its process id through a run beside it.
    ASSERT_TRUE(pg.h.call("execute_query_stream",
                          stream_args("SELECT generate_series(1, 500000000) AS n", "qs-beside"))
                    .ok);
    ASSERT_TRUE(eventually([&] { return pg.h.active_queries->get("pg").has_value(); }));
    EXPECT_TRUE(pg.h.call("execute_query", beside("SELECT 1 AS c")).ok);
    const auto seen = pg.h.sink->events().size();
    // More than two events past the count just taken are asked for, as one or two could have been
    // on their way before the other run finished.
    EXPECT_TRUE(eventually([&] { return pg.h.sink->events().size() > seen + 2; }, 2s));
    EXPECT_TRUE(pg.h.cancel_tokens->get("pg").has_value());
    EXPECT_EQ(pg.h.call("cancel_query", Json{{"connectionId", "pg"}}).value, true);
    EXPECT_TRUE(eventually([&] { return pg.maps_empty(); }, 2s));
}

// One counter runs through the reply's rows and then through each event's rows, so a lost,
// repeated or swapped row fails at the exact value where the order breaks.
TEST(QueryCommandsPg, StreamDeliversAllRowsInOrderedChunksEndingInDone) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    auto reply = pg.h.call("execute_query_stream",
                           stream_args("SELECT g AS n FROM generate_series(1, 150000) g", "qs-all"));
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // The events are copied below in one go, so the stream must have ended first; an earlier copy
    // would lack the last chunk and its done flag.
    ASSERT_TRUE(pg.h.sink->wait_for_done(30s));

    std::int64_t next = 1;
    for (const auto& row : reply.value["rows"]) ASSERT_EQ(row["n"], next++);
    auto events = pg.h.sink->events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& chunk = events[i].payload;
        ASSERT_EQ(events[i].name, "query-stream-qs-all");
        // Chunk numbers start at 0 with the first event; the rows that came in the reply are not
        // counted as a chunk.
        ASSERT_EQ(chunk["chunkIndex"], i);
        ASSERT_EQ(chunk["done"], i + 1 == events.size());
        for (const auto& row : chunk["rows"]) ASSERT_EQ(row["n"], next++);
    }
    // Rows missing from the tail break no comparison in the loops, so the end is checked here:
    // after row 150000 the counter stands at 150001.
    EXPECT_EQ(next, 150001);
    EXPECT_TRUE(eventually([&] { return pg.maps_empty(); }));
}

TEST(QueryCommandsPg, StopEndsALongStreamWithinASecond) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    ASSERT_TRUE(pg.h.call("execute_query_stream",
                          stream_args("SELECT generate_series(1, 500000000) AS n", "qs-long"))
                    .ok);
    // Three events show that the stream is past the rows of its reply and is being relayed when
    // the Stop comes.
    ASSERT_TRUE(eventually([&] { return pg.h.sink->events().size() >= 3; }));

    // Taken before the call, so the time the cancel command itself needs counts towards the bound.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(pg.h.call("cancel_query", Json{{"connectionId", "pg"}}).value, true);
    ASSERT_TRUE(eventually([&] { return pg.maps_empty(); }, 1s));
    // What was queued before the stop may still be relayed; then the events stop for good.
    auto last_change = std::chrono::steady_clock::now();
    // Waits until the number of events has stood still for 300 ms. If the last one arrives 40 ms
    // after the Stop, last_change stays at about that moment and the loop ends near 340 ms.
    for (auto seen = pg.h.sink->events().size(); std::chrono::steady_clock::now() - last_change < 300ms;) {
        std::this_thread::sleep_for(10ms);
        if (auto now = pg.h.sink->events().size(); now != seen) {
            seen = now;
            last_change = std::chrono::steady_clock::now();
        }
    }
    // The time of the last event is measured, not the end of the loop, so the 300 ms of silence do
    // not count against the limit.
    EXPECT_LT(last_change - asked, tests::support::time_bound(1s));
}

// Both streams use the same connection id, so their entries share one key. The first stream's
// cleanup must not erase what the second has registered, or Stop would find nothing and reply
// false.
TEST(QueryCommandsPg, BackToBackStreamsLeaveTheSecondCancellable) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    const std::string endless = "SELECT generate_series(1, 500000000) AS n";
    ASSERT_TRUE(pg.h.call("execute_query_stream", stream_args(endless, "qs-a")).ok);
    ASSERT_TRUE(pg.h.call("execute_query_stream", stream_args(endless, "qs-b")).ok);
    // Long enough for the first stream's producer to have ended and cleaned up.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(pg.h.active_queries->get("pg").has_value());
    ASSERT_TRUE(pg.h.cancel_tokens->get("pg").has_value());

    EXPECT_EQ(pg.h.call("cancel_query", Json{{"connectionId", "pg"}}).value, true);
    EXPECT_TRUE(eventually([&] { return pg.maps_empty(); }, 2s));
}

// Disconnecting (or deleting) a connection closes its session: a statement or a stream still
// running on it must end with it, not run on in the server with nothing left to stop it.
TEST(QueryCommandsPg, DisconnectEndsTheStatementOrStreamStillRunning) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    pg.h.registry->manage(std::make_shared<app_state::PasswordCache>());
    // The disconnect closes the session, so the second half needs a new repository under the same
    // id.
    auto reconnect = [&] {
        pg.h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    };

    auto sleeping = pg.h.call_async("execute_query", args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(eventually([&] { return pg.h.active_queries->get("pg").has_value(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pg.h.call("disconnect_from_database", Json{{"id", "pg"}}).value, true);
    ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(sleeping.get()), kCancelText);
    // The maps are polled because the statement's reply can be ready before the last entry is
    // gone.
    EXPECT_TRUE(eventually([&] { return pg.maps_empty(); }, 2s));

    reconnect();
    ASSERT_TRUE(pg.h.call("execute_query_stream",
                          stream_args("SELECT generate_series(1, 500000000) AS n", "qs-gone"))
                    .ok);
    ASSERT_TRUE(eventually([&] { return pg.h.sink->events().size() >= 3; }));
    EXPECT_EQ(pg.h.call("disconnect_from_database", Json{{"id", "pg"}}).value, true);
    // A stream has no pending reply to wait for, so the emptied maps are the sign that it has
    // ended.
    EXPECT_TRUE(eventually([&] { return pg.maps_empty(); }, 2s));
}

// The second INSERT repeats key 1. The command itself succeeds and tells of the failure in its
// value, so reply.ok is true while success is false.
TEST(QueryCommandsPg, TransactionRollsBackAtTheSecondStatement) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    db.exec("CREATE TABLE t (id int PRIMARY KEY, a int)");
    // The capture has to exist before the call, or the rollback message would be missed.
    LogCapture log;
    auto reply = pg.h.call("execute_transaction",
                           Json{{"connectionId", "pg"},
                                {"queries", Json::array({"INSERT INTO t VALUES (1, 0)", "INSERT INTO t VALUES (1, 0)"})}});
    auto messages = log.messages();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["success"], false);
    // The index counts from 0 while the log line counts from 1: index 1 here is "query 2" there.
    EXPECT_EQ(reply.value["failedAtIndex"], 1);
    bool logged = false;
    // rfind with position 0 tests for a prefix. The server's message goes on to name the
    // constraint, which the test leaves open.
    for (const auto& message : messages)
        logged = logged || message.rfind("INFO ❌ Transaction rolled back at query 2: duplicate key value", 0) == 0;
    EXPECT_TRUE(logged);
    // The first INSERT was valid by itself, so an empty table shows that it was undone with the
    // second.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
}

// The INSERT in front of the DELETE is the probe: had the gate judged statements one at a time
// while running them, row 5 would be in the table.
TEST(QueryCommandsPg, DeleteWithoutWhereIsRefusedBeforeAnythingRuns) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    db.exec("CREATE TABLE t (id int PRIMARY KEY)");
    auto transaction = pg.h.call(
        "execute_transaction",
        Json{{"connectionId", "pg"}, {"queries", Json::array({"INSERT INTO t VALUES (5)", "DELETE FROM t"})}});
    EXPECT_EQ(error_of(transaction), "DELETE without WHERE clause will remove ALL rows from the table");
    auto script = pg.h.call("execute_queries",
                            Json{{"connectionId", "pg"}, {"queries", "INSERT INTO t VALUES (5); DELETE FROM t"}});
    // A script's refusal quotes the statement that caused it, not the whole script, and is worded
    // differently from the transaction's refusal above.
    EXPECT_EQ(error_of(script), "Query 'DELETE FROM t...' requires confirmation before execution.");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");

    auto confirmed = pg.h.call("execute_queries", Json{{"connectionId", "pg"},
                                                       {"queries", "INSERT INTO t VALUES (5); SELECT id FROM t"},
                                                       {"confirmed", true}});
    ASSERT_TRUE(confirmed.ok) << confirmed.value.dump();
    // A script replies with one result per statement in order, so index 1 is the SELECT, which
    // reads the row its own script has just inserted.
    EXPECT_EQ(confirmed.value[1]["rows"][0]["id"], 5);
}

// A script's refusal carries the grade the gate gives the script: an event trigger whose
// function the script then gives an UPDATE without WHERE is dangerous there, not a warning of
// one of the pieces it is cut into.
TEST(QueryCommandsPg, AScriptIsRefusedWithTheGradeTheSafetyCommandGivesIt) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    db.exec("CREATE TABLE kept (a int); INSERT INTO kept VALUES (1)");
    // The trigger names a function that the script defines only afterwards, so the danger shows
    // only when the two statements are read together. The script is refused before either runs.
    const std::string script =
        "CREATE EVENT TRIGGER zentrova_gate_e ON ddl_command_end EXECUTE FUNCTION zentrova_gate_h();"
        "CREATE OR REPLACE FUNCTION zentrova_gate_h() RETURNS event_trigger LANGUAGE plpgsql AS "
        "$$BEGIN UPDATE kept SET a = 0; END$$";
    auto grade = pg.h.call("analyze_query_safety", Json{{"connectionId", "pg"}, {"query", script}});
    ASSERT_TRUE(grade.ok) << grade.value.dump();
    EXPECT_EQ(grade.value["riskLevel"], "dangerous");
    auto refused = pg.h.call("execute_queries", Json{{"connectionId", "pg"}, {"queries", script}});
    ASSERT_FALSE(refused.ok);
    // The refusal is compared with the reply of the safety command, not with fixed words, so the
    // two commands have to agree whatever the grade is called.
    EXPECT_EQ(refused.value["analysis"]["riskLevel"], grade.value["riskLevel"]) << refused.value.dump();
    EXPECT_EQ(refused.value["analysis"]["operationType"], grade.value["operationType"]) << refused.value.dump();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_event_trigger WHERE evtname = 'zentrova_gate_e'"), "0");
}

// A schema named as the session's role comes first in its search path ("$user", public), so
// a table made there hides the one in public the role's queries read: it asks.
TEST(QueryCommandsPg, ASchemaNamedAsTheSessionsRoleAsks) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    // The role depends on the server the tests run on, so it is read from there; the quotes keep
    // its case and any characters a bare name could not have.
    const std::string user = db.scalar("SELECT current_user");
    const std::string schema = "\"" + user + "\"";
    auto grade = pg.h.call("analyze_query_safety",
                           Json{{"connectionId", "pg"}, {"query", "CREATE SCHEMA " + schema + "; CREATE TABLE " +
                                                                       schema + ".t (a int)"}});
    ASSERT_TRUE(grade.ok) << grade.value.dump();
    EXPECT_EQ(grade.value["riskLevel"], "warning") << grade.value.dump();
    EXPECT_EQ(grade.value["operationType"], "CREATE SCHEMA");
    auto refused = pg.h.call("execute_query", Json{{"connectionId", "pg"}, {"query", "CREATE SCHEMA " + schema}});
    EXPECT_EQ(error_of(refused), "This CREATE SCHEMA operation requires confirmation. Please confirm before executing.");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = current_user"), "0");
    // The counterpart: a schema with an unrelated name is graded safe, so the warning above comes
    // from the name and not from CREATE SCHEMA itself.
    auto other = pg.h.call("analyze_query_safety", Json{{"connectionId", "pg"}, {"query", "CREATE SCHEMA zentrova_s"}});
    EXPECT_EQ(other.value["riskLevel"], "safe");
}

TEST(QueryCommandsPg, TablePageWithNullFiltersAndADriverRejection) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    db.exec("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t SELECT generate_series(1, 5)");
    // JSON null for the filter and the order has to act like leaving them out. Of the five rows,
    // offset 1 and limit 2 leave a page of two.
    auto page = pg.h.call("execute_table_query", Json{{"connectionId", "pg"}, {"table", "t"}, {"schema", "public"},
                                                       {"whereClause", nullptr}, {"orderBy", nullptr}, {"limit", 2},
                                                       {"offset", 1}});
    ASSERT_TRUE(page.ok) << page.value.dump();
    EXPECT_EQ(page.value["rows"].size(), 2u);

    // The clause carries a second statement. The message is the driver's and is not fixed here;
    // what counts is that the call fails and the five rows remain.
    auto rejected = pg.h.call("execute_table_query",
                              Json{{"connectionId", "pg"}, {"table", "t"}, {"schema", "public"},
                                   {"whereClause", "1=1; DROP TABLE t"}, {"limit", 2}, {"offset", 0}});
    EXPECT_FALSE(rejected.ok);
    EXPECT_FALSE(error_of(rejected).empty());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "5");
}

// Texts the shared rules misread as destructive run unconfirmed, as the server reads them;
// a dollar sign inside an identifier opens no quote that could hide a statement.
TEST(QueryCommandsPg, TheGateReadsTextsAsTheServerDoes) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    ASSERT_TRUE(pg.h.call("execute_query", args("CREATE TABLE t (a int)")).ok);

    // The server receives E'\'; DROP TABLE t; --'. In an E string the backslash makes the next
    // quote part of the text, so the literal runs to the last quote and the DROP is only data.
    auto escaped = pg.h.call("execute_query", args("SELECT E'\\'; DROP TABLE t; --'"));
    ASSERT_TRUE(escaped.ok) << escaped.value.dump();
    ASSERT_EQ(escaped.value["columns"].size(), 1u);
    // The column has no alias, so its value is taken by position instead of by name.
    EXPECT_EQ(escaped.value["rows"][0].begin().value(), "'; DROP TABLE t; --");

    auto nested = pg.h.call("execute_query", args("/* /* */ DROP TABLE t; */ SELECT 1 AS one"));
    ASSERT_TRUE(nested.ok) << nested.value.dump();
    EXPECT_EQ(nested.value["rows"][0]["one"], 1);

    auto streamed = pg.h.call("execute_query_stream", stream_args("SELECT E'\\'; DROP TABLE t; --' AS s", "qs-e"));
    ASSERT_TRUE(streamed.ok) << streamed.value.dump();
    EXPECT_EQ(streamed.value["rows"][0]["s"], "'; DROP TABLE t; --");

    // In x$a$ the dollar signs belong to the name, so no dollar quote opens there and the DROP is
    // a statement of its own. Read as a quote, the text between the two $a$ would hide it.
    auto identifier = pg.h.call("execute_query", args("SELECT 1 AS x$a$; DROP TABLE t; SELECT $a$"));
    EXPECT_EQ(error_of(identifier), "This DROP TABLE operation requires confirmation. Please confirm before executing.");
    auto transaction =
        pg.h.call("execute_transaction", Json{{"connectionId", "pg"},
                                              {"queries", Json::array({"SELECT 1 AS x$a$; DROP TABLE t; SELECT $a$"})}});
    EXPECT_EQ(error_of(transaction), "This will permanently delete the table and ALL its data");
    EXPECT_TRUE(pg.h.call("execute_query", args("SELECT count(*) FROM t")).ok);

    // The text starts with WITH and ends in a SELECT, yet the DELETE inside the CTE runs; the gate
    // has to name that operation.
    auto writable_cte = pg.h.call("execute_query", args("WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"));
    EXPECT_EQ(error_of(writable_cte), "This DELETE operation requires confirmation. Please confirm before executing.");
}

// The assistant's editor runs: whatever the text calls, confirmed or not, nothing is written;
// the user's own run of the same text is unchanged.
TEST(QueryCommandsPg, AReadOnlyRunChangesNothingWhateverItCalls) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    // Calling wipe() reads as a plain SELECT, so the gate lets it pass without a question, as the
    // last call of this test shows. The read-only transaction is what stops its DELETE.
    db.exec("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t SELECT generate_series(1, 5);"
            "CREATE FUNCTION wipe() RETURNS int LANGUAGE plpgsql AS $$ BEGIN DELETE FROM t; RETURN 0; END $$;");
    auto read_only = [](const std::string& query, bool confirmed) {
        return Json{{"connectionId", "pg"}, {"query", query}, {"confirmed", confirmed}, {"readOnly", true}};
    };
    EXPECT_EQ(error_of(pg.h.call("execute_query", read_only("SELECT wipe()", false))),
              "cannot execute DELETE in a read-only transaction");
    // Confirmed, so the gate does not ask and the error comes from the server: confirmation does
    // not lift the read-only rule.
    EXPECT_EQ(error_of(pg.h.call("execute_query", read_only("DELETE FROM t WHERE id > 0", true))),
              "cannot execute DELETE in a read-only transaction");
    // PostgreSQL allows this call in a read-only transaction, but the lock belongs to the session
    // and would stay held after the transaction ends. It is therefore refused by name, in words
    // that are not the server's.
    EXPECT_EQ(error_of(pg.h.call("execute_query", read_only("SELECT pg_advisory_lock(1)", false))),
              "pg_advisory_lock is not allowed in read-only queries: its effect outlives the query's transaction.");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "5");
    EXPECT_TRUE(pg.maps_empty());

    auto read = pg.h.call("execute_query", read_only("SELECT count(*) AS n FROM t", false));
    ASSERT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value["rows"][0]["n"], 5);

    // The same text without readOnly deletes all five rows, which also shows that the earlier runs
    // left the connection able to write.
    ASSERT_TRUE(pg.h.call("execute_query", args("SELECT wipe()")).ok);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
}

// Stop reaches a read-only run like any other.
TEST(QueryCommandsPg, StopEndsAReadOnlyRun) {
    ZT_REQUIRE_PG(db);
    PgQueries pg(db);
    auto sleeping = pg.h.call_async(
        "execute_query", Json{{"connectionId", "pg"}, {"query", "SELECT pg_sleep(30)"}, {"readOnly", true}});
    ASSERT_TRUE(eventually([&] { return pg.h.active_queries->get("pg").has_value(); }));
    EXPECT_EQ(pg.h.call("cancel_query", Json{{"connectionId", "pg"}}).value, true);
    ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(sleeping.get()), kCancelText);
}
