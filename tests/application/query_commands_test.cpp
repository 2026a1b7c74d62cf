// execute_query and cancel_query against the fault-injecting driver: pre-emption and its
// order, the gate, the per-run process-id entries and the bounded cancel request.
#include "application/commands/query_execution/query_timing.hpp"
#include "application/fake_query_fixture.hpp"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;

namespace {

// Leaves out "confirmed" and "database", so a statement that needs confirmation is refused unless
// the test adds the key itself.
Json run_args(const std::string& query) { return Json{{"connectionId", "c1"}, {"query", query}}; }

class ExecuteQueryTest : public FakeQueryTest {};
class CancelQueryTest : public FakeQueryTest {};

}  // namespace

TEST_F(ExecuteQueryTest, IdleConnectionRunsAtOnceWithoutCancelOrPause) {
    LogCapture log;
    auto reply = h.call("execute_query", Json{{"connectionId", "c1"}, {"query", "SELECT 1"}, {"database", "sales"}});
    // Reading the messages ends the stderr capture, so whatever is logged after this point is
    // missing from the list.
    auto messages = log.messages();

    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["rows"].size(), 3u);
    EXPECT_EQ(reply.value["rows"][0], (Json{{"n", 1}}));
    // The whole event list is compared, so a stray "cancel:" or "pause:50" would fail here; that
    // is how the absence of both is shown.
    EXPECT_EQ(driver->events(), (std::vector<std::string>{"run:SELECT 1", "done:SELECT 1"}));
    EXPECT_EQ(driver->databases_seen(), (std::vector<std::optional<std::string>>{"sales"}));
    EXPECT_TRUE(maps_empty());
    EXPECT_TRUE(has_message(messages, "INFO 🔍 Executing query on connection: c1"));
    EXPECT_TRUE(has_message(messages, "DEBUG Query: SELECT 1"));
    EXPECT_TRUE(has_message(messages, "INFO ✅ Query executed: 3 rows, 7ms"));
}

// Each hand-off to another thread costs a wake-up: the statement runs where it was graded.
TEST_F(ExecuteQueryTest, TheStatementRunsOnTheThreadThatGradedIt) {
    auto reply = h.call("execute_query", run_args("SELECT 1"));
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(driver->last_run_thread(), driver->last_capabilities_thread());
}

TEST_F(ExecuteQueryTest, SecondQueryCancelsTheRunningOneThenPausesThenStarts) {
    driver->set_hold_queries(true);
    // Process ids are handed out in the order of the runs: the first statement gets 100 and the
    // second 101, so "cancel:100" below can only be aimed at the first.
    driver->set_pids({100, 101});
    auto first = h.call_async("execute_query", run_args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(driver->wait_until_held(1));
    // Being held in the driver and being registered are separate moments. Without this second wait
    // the next run could find no entry and would have nothing to cancel.
    ASSERT_TRUE(eventually([&] { return h.active_queries->get("c1").has_value(); }));
    EXPECT_EQ(h.active_queries->get("c1")->pid, 100);

    // Affects statements that start from now on. The first one stays held, so it can end only
    // through the cancel, while the second runs to its end by itself.
    driver->set_hold_queries(false);
    LogCapture log;
    auto second = h.call("execute_query", run_args("SELECT 2"));
    auto first_reply = first.get();
    auto messages = log.messages();

    ASSERT_TRUE(second.ok) << second.value.dump();
    EXPECT_EQ(error_of(first_reply), zentrova::tests::fakes::kCancelledText);
    EXPECT_TRUE(has_message(messages, std::string("ERROR Query failed: ") + zentrova::tests::fakes::kCancelledText));
    // The cancel request is answered before the pause, and the new statement starts after it.
    long cancel = position("cancel:100"), pause = position("pause:50"), start = position("run:SELECT 2");
    // A negative position would satisfy the comparison that follows, so the cancel's presence is
    // settled first; the pause and the start must then be present too, as each has to be larger.
    ASSERT_GE(cancel, 0);
    EXPECT_LT(cancel, pause);
    EXPECT_LT(pause, start);
    EXPECT_TRUE(saw("cancelled:SELECT pg_sleep(30)"));
    EXPECT_TRUE(maps_empty());
}

// Each row gives a statement, its confirmation and the expected refusal. Confirmation lets the
// UPDATE through but never DROP DATABASE, and the last row runs unconfirmed because the text after
// its semicolon lies inside a literal and is no statement of its own.
TEST_F(ExecuteQueryTest, GateGradesEveryStatementAndHonoursConfirmation) {
    struct Case {
        const char* query;
        Json confirmed;  // null: absent
        const char* error;  // "" when the query runs
        const char* warning;  // the rejection's log line, "" for none
    } cases[] = {
        {"UPDATE t SET a = 1", nullptr, "This UPDATE operation requires confirmation. Please confirm before executing.",
         "WARN Unconfirmed dangerous query rejected: UPDATE t SET a = 1"},
        {"UPDATE t SET a = 1", false, "This UPDATE operation requires confirmation. Please confirm before executing.", ""},
        {"UPDATE t SET a = 1", true, "", ""},
        {"DROP DATABASE d", true, "Dropping a database is not allowed through this interface",
         "WARN Blocked query rejected: DROP DATABASE d"},
        // A harmless first statement does not carry a destructive later one past the gate.
        {"SELECT 1; DROP DATABASE x", true, "Dropping a database is not allowed through this interface", ""},
        {"SELECT 1; DELETE FROM t", false,
         "This DELETE operation requires confirmation. Please confirm before executing.", ""},
        {"SELECT 'a; DROP DATABASE x'", false, "", ""},
    };
    for (const auto& c : cases) {
        auto args = run_args(c.query);
        // A null in the table means that the key is left out altogether; sending the key with a
        // null value is a different input and is tried after the loop.
        if (!c.confirmed.is_null()) args["confirmed"] = c.confirmed;
        // All rows share one driver and its events pile up, so growth from this count, not an
        // empty list, tells whether the statement ran. No row leaves an entry behind, so a refusal
        // adds no cancel or pause that could be mistaken for a run.
        auto before = driver->events().size();
        LogCapture log;
        auto reply = h.call("execute_query", args);
        auto messages = log.messages();
        bool ran = driver->events().size() > before;
        EXPECT_EQ(error_of(reply), c.error) << c.query << " confirmed=" << c.confirmed.dump();
        EXPECT_EQ(ran, std::string(c.error).empty()) << c.query;
        // An empty warning skips the log check; it does not claim that nothing was logged. Two of
        // the refused rows leave it empty because an earlier row already covers that kind of line.
        if (*c.warning) {
            EXPECT_TRUE(has_message(messages, c.warning)) << c.query;
        }
    }
    // An explicit null reads as absent.
    auto reply = h.call("execute_query", Json{{"connectionId", "c1"}, {"query", "DELETE FROM t"}, {"confirmed", nullptr}});
    EXPECT_EQ(error_of(reply), "This DELETE operation requires confirmation. Please confirm before executing.");
}

TEST_F(ExecuteQueryTest, RefusedStatementStillPreemptsTheConnection) {
    // An entry put in by hand plays the part of an earlier run with process id 77, which gives the
    // command something to pre-empt without a second thread.
    h.active_queries->insert("c1", {999, 77});
    auto reply = h.call("execute_query", run_args("UPDATE t SET a = 1"));
    EXPECT_EQ(error_of(reply), "This UPDATE operation requires confirmation. Please confirm before executing.");
    // The exact list shows two things: the cancel and its pause happen although the gate refuses
    // the statement, and no "run:" event follows them.
    EXPECT_EQ(driver->events(), (std::vector<std::string>{"cancel:77", "pause:50"}));
    EXPECT_TRUE(maps_empty());
}

TEST_F(ExecuteQueryTest, RejectionWarningCutsTheQueryAtACharacterBoundary) {
    // Bytes 100 and 101 are the two bytes of "é" (in a column name: literals are masked): the
    // warning shows the first 99 bytes.
    std::string query = "UPDATE t SET " + std::string(86, 'x') + "é" + std::string(49, 'y') + " = 1";
    // 13 bytes of "UPDATE t SET ", 86 of x, 2 of é, 49 of y and 4 of " = 1" make 154. Checking the
    // size and the lead byte 0xC3 makes an edit to the text, or a source encoding other than
    // UTF-8, fail here and not as a puzzling log mismatch.
    ASSERT_EQ(query.size(), 154u);
    ASSERT_EQ(static_cast<unsigned char>(query[99]), 0xC3);
    LogCapture log;
    auto reply = h.call("execute_query", run_args(query));
    EXPECT_EQ(error_of(reply), "This UPDATE operation requires confirmation. Please confirm before executing.");
    // A cut after 100 bytes would keep 0xC3 without its second byte, which is not valid UTF-8, so
    // the cut steps back to 99 and ends on the last x.
    EXPECT_TRUE(has_message(log.messages(), "WARN Unconfirmed dangerous query rejected: " + query.substr(0, 99)));
}

TEST_F(ExecuteQueryTest, FailuresEndTheRunAndTakeItsProcessIdWithThem) {
    struct Case {
        const char* name;
        std::function<void(Fake&)> script;
        const char* error;
        const char* log_line;
    } cases[] = {
        {"driver error", [](Fake& d) { d.set_query_error("syntax error at or near \"SELEC\""); },
         "syntax error at or near \"SELEC\"", "ERROR Query failed: syntax error at or near \"SELEC\""},
        {"task failure", [](Fake& d) { d.set_non_standard_failure(true); }, "Query task failed: unknown error", ""},
    };
    for (const auto& c : cases) {
        // Every case gets its own driver, so neither the scripted failure nor the recorded events
        // of one case can reach the next.
        auto fresh = std::make_shared<Fake>();
        c.script(*fresh);
        // The old driver leaves the pool before the fresh one takes the same id, so the run and
        // the later cancel both meet the scripted driver.
        h.detach("c1");
        h.attach("c1", fresh);
        LogCapture log;
        // Confirmed: a misspelt statement is of no kind the gate knows, so it would ask first.
        auto args = run_args("SELEC 1");
        args["confirmed"] = true;
        auto reply = h.call("execute_query", args);
        auto messages = log.messages();
        EXPECT_EQ(error_of(reply), c.error) << c.name;
        if (*c.log_line) {
            EXPECT_TRUE(has_message(messages, c.log_line)) << c.name;
        }
        // A failed run leaves no stale process id for the next Stop or pre-emption to cancel.
        EXPECT_TRUE(maps_empty()) << c.name;
        EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, false) << c.name;
        auto events = fresh->events();
        // A false reply can also come from a driver that was asked and answered false, so the
        // events are searched as well to show that no request went out.
        EXPECT_EQ(std::count(events.begin(), events.end(), "cancel:42"), 0) << c.name;
    }
}

TEST_F(ExecuteQueryTest, NotConnectedFailsAfterThePreemption) {
    // No driver is attached under "gone", yet an entry exists, the state left when a connection
    // disappears while its query is still registered.
    h.active_queries->insert("gone", {5, 9});
    LogCapture log;
    auto reply = h.call("execute_query", Json{{"connectionId", "gone"}, {"query", "SELECT 1"}});
    EXPECT_EQ(error_of(reply), "Not connected to database");
    EXPECT_TRUE(has_message(log.messages(), "ERROR Not connected to database: gone"));
    // The id was registered, so the pause is taken though no driver could be asked.
    EXPECT_EQ(driver->events(), (std::vector<std::string>{"pause:50"}));
    // Pre-emption takes the entry out even when the cancel cannot be sent; otherwise each later
    // run on this id would pause again for the same dead entry.
    EXPECT_FALSE(h.active_queries->get("gone"));
}

TEST_F(ExecuteQueryTest, HungCancelOfThePreemptedQueryDoesNotHangTheNextOne) {
    h.active_queries->insert("c1", {999, 77});
    driver->set_cancel_mode(Fake::CancelMode::hang);
    LogCapture log;
    auto started = std::chrono::steady_clock::now();
    auto reply = h.call("execute_query", run_args("SELECT 1"));
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // Two seconds leaves a slow machine ample room above the limit, yet stays under the standard
    // five seconds, so the test also fails if the shortened limit is not applied.
    EXPECT_LT(waited, std::chrono::seconds(2));  // the harness' limit is 50 ms
    EXPECT_TRUE(has_message(log.messages(), "WARN Cancel query timed out (pid=77), pool connection likely stale"));
    // Giving up on the cancel does not shorten the sequence: the pause is still taken before the
    // new statement starts.
    EXPECT_LT(position("cancel:77"), position("pause:50"));
    EXPECT_LT(position("pause:50"), position("run:SELECT 1"));
}

TEST_F(ExecuteQueryTest, AnOlderRunEndingLateLeavesTheNewerRunsEntry) {
    // The first run reports no process id, so the second cannot pre-empt it; when the first
    // then ends it must not take the second's entry with it.
    driver->set_hold_queries(true);
    driver->set_pids({std::nullopt, 101});
    // The two statements differ in their text because release_query picks the one to let go by
    // that text.
    auto older = h.call_async("execute_query", run_args("SELECT 'older'"));
    ASSERT_TRUE(driver->wait_until_held(1));
    auto newer = h.call_async("execute_query", run_args("SELECT 'newer'"));
    // Two statements held at once prove that the second run left the first one running.
    ASSERT_TRUE(driver->wait_until_held(2));
    ASSERT_TRUE(eventually([&] { return h.active_queries->get("c1").has_value(); }));

    driver->release_query("SELECT 'older'");
    ASSERT_TRUE(older.get().ok);
    // The older run has replied, so its clean-up is done. Had it erased by connection id alone,
    // 101 would be gone by now; a run may remove only the entry that is its own.
    ASSERT_TRUE(h.active_queries->get("c1").has_value());
    EXPECT_EQ(h.active_queries->get("c1")->pid, 101);

    // The surviving entry must also still work: a Stop finds 101 through it and ends the newer
    // run.
    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, true);
    EXPECT_EQ(error_of(newer.get()), zentrova::tests::fakes::kCancelledText);
    EXPECT_TRUE(maps_empty());
}

TEST_F(CancelQueryTest, IdleConnectionRepliesFalseWithoutAskingTheDriver) {
    LogCapture log;
    auto reply = h.call("cancel_query", Json{{"connectionId", "c1"}});
    auto messages = log.messages();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, false);
    // A false reply looks the same whether the driver was asked or not, so the empty event list is
    // what proves that it was left alone.
    EXPECT_TRUE(driver->events().empty());
    EXPECT_TRUE(has_message(messages, "INFO ⛔ Cancelling query on connection: c1"));
    EXPECT_TRUE(has_message(messages, "INFO No active query found for connection: c1"));
}

TEST_F(CancelQueryTest, RunningQueryIsCancelledThroughTheDriver) {
    driver->set_hold_queries(true);
    driver->set_pids({100});
    auto running = h.call_async("execute_query", run_args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(driver->wait_until_held(1));
    ASSERT_TRUE(eventually([&] { return h.active_queries->get("c1").has_value(); }));

    LogCapture log;
    auto reply = h.call("cancel_query", Json{{"connectionId", "c1"}});
    // The value is the driver's own answer, the same one that the log line below shows as
    // result=true.
    EXPECT_EQ(reply.value, true);
    EXPECT_EQ(error_of(running.get()), zentrova::tests::fakes::kCancelledText);
    EXPECT_TRUE(has_message(log.messages(), "INFO ✅ Query cancel signal sent (pid=100, result=true)"));
    // The cancel has already taken the entry out, so the ending run finds none of its own to
    // remove and must accept that.
    EXPECT_TRUE(maps_empty());
}

// Three ways a cancel request can end: an answer is passed on as the reply, a driver error becomes
// a failed reply, and a timeout is a successful reply of false. Process id 0 is sent to the driver
// like any other.
TEST_F(CancelQueryTest, DriverOutcomesBecomeTheReply) {
    struct Case {
        const char* name;
        Fake::CancelMode mode;
        bool answer;
        std::int32_t pid;
        Json value;         // the reply on success
        const char* error;  // the failure's message, "" on success
        const char* log_line;
    } cases[] = {
        {"no server process (SQLite)", Fake::CancelMode::deliver, false, 0, false, "",
         "INFO ✅ Query cancel signal sent (pid=0, result=false)"},
        {"driver error", Fake::CancelMode::fail, true, 100, nullptr, "cancel request refused",
         "ERROR Failed to cancel query (pid=100): cancel request refused"},
        {"hung request", Fake::CancelMode::hang, true, 100, false, "",
         "WARN Cancel query timed out (pid=100), pool connection likely stale"},
    };
    for (const auto& c : cases) {
        // The answer counts only when the request is delivered. The hung case is set to answer
        // true and still replies false, because the time limit ends the wait first.
        driver->set_cancel_mode(c.mode, c.answer);
        h.active_queries->insert("c1", {1, c.pid});
        LogCapture log;
        auto reply = h.call("cancel_query", Json{{"connectionId", "c1"}});
        auto messages = log.messages();
        EXPECT_EQ(error_of(reply), c.error) << c.name;
        // The driver error row has no value to compare; its null only fills the column, and the
        // message above is what counts.
        if (reply.ok) {
            EXPECT_EQ(reply.value, c.value) << c.name;
        }
        EXPECT_TRUE(has_message(messages, c.log_line)) << c.name;
        EXPECT_TRUE(saw("cancel:" + std::to_string(c.pid))) << c.name;
        // No run exists here that could clean up, so cancel_query itself removes the entry, after
        // an error and a timeout too. That is why each round inserts a new one.
        EXPECT_TRUE(maps_empty()) << c.name;
        // Whatever the case left waiting in the driver is let go before the next one changes the
        // mode.
        driver->release_all();
    }
}

TEST_F(CancelQueryTest, CancelsTheStreamTokenAndFailsWhenNotConnected) {
    // The test keeps its own handle on the token, since the map entry is gone by the time the flag
    // is read.
    base::CancellationToken token;
    h.cancel_tokens->insert("gone", {3, token});
    h.active_queries->insert("gone", {3, 12});
    auto reply = h.call("cancel_query", Json{{"connectionId", "gone"}});
    EXPECT_EQ(error_of(reply), "Not connected to database");
    // Cancelling the token does not depend on the connection: it takes effect although the command
    // as a whole fails.
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(maps_empty());

    // A token without a process id is cancelled, and the reply is still false.
    base::CancellationToken lone;
    h.cancel_tokens->insert("c1", {4, lone});
    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, false);
    EXPECT_TRUE(lone.is_cancelled());
}

// The harness replaces the cancel limit and the sleep, so the standard values are checked on a
// QueryTiming built directly. The pause is not replaced, so changing it also changes the
// "pause:50" events expected above.
TEST(QueryTiming, StandardLimitsAreFiftyMillisecondsAndFiveSeconds) {
    application::commands::query_execution::QueryTiming timing;
    EXPECT_EQ(timing.preempt_pause, std::chrono::milliseconds(50));
    EXPECT_EQ(timing.cancel_limit, std::chrono::seconds(5));
}

// A query whose process id arrives only after the next run pre-empted the connection (or
// after a Stop) found nothing registered to cancel; it cancels itself once the id comes.
TEST_F(ExecuteQueryTest, AProcessIdThatArrivesAfterThePreemptionIsCancelledOnArrival) {
    driver->set_hold_queries(true);
    driver->set_late_pids(true);
    driver->set_pids({100, 101});
    auto first = h.call_async("execute_query", run_args("SELECT pg_sleep(30)"));
    // The wait is for the driver's event and not for a map entry, because no entry appears while
    // the id is withheld.
    ASSERT_TRUE(driver->wait_for_event("pid-waiting:SELECT pg_sleep(30)"));

    driver->set_hold_queries(false);
    // Only the second run is affected: it gets its id at once and finishes, while the first stays
    // held with its id still outstanding.
    driver->set_late_pids(false);
    auto second = h.call("execute_query", run_args("SELECT 2"));
    ASSERT_TRUE(second.ok) << second.value.dump();
    EXPECT_FALSE(saw_prefix("cancel:"));  // nothing was registered to cancel yet

    LogCapture log;
    // By now the second run has ended and the map is empty, yet the first must still learn that it
    // was superseded. An empty map therefore cannot be taken to mean that a late run is current.
    driver->send_late_pids();
    auto first_reply = first.get();
    EXPECT_EQ(error_of(first_reply), zentrova::tests::fakes::kCancelledText);
    EXPECT_TRUE(saw("cancel:100"));
    EXPECT_TRUE(has_message(log.messages(), "INFO Cancelling a superseded query whose process id came late (pid=100)"));
    EXPECT_TRUE(maps_empty());
}

TEST_F(ExecuteQueryTest, AStopBeforeTheProcessIdArrivesStillStopsTheQuery) {
    driver->set_hold_queries(true);
    driver->set_late_pids(true);
    driver->set_pids({100});
    auto first = h.call_async("execute_query", run_args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(driver->wait_for_event("pid-waiting:SELECT pg_sleep(30)"));
    // False says only that no request went to the server. The Stop itself has to be remembered
    // until the id arrives, or the held statement would never end.
    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, false);  // nothing registered yet

    driver->send_late_pids();
    EXPECT_EQ(error_of(first.get()), zentrova::tests::fakes::kCancelledText);
    EXPECT_TRUE(saw("cancel:100"));
    EXPECT_TRUE(maps_empty());
}

// A Stop that comes once the process id is known but before the statement has started on the
// server finds nothing to cancel there; the run asks again until its statement has ended.
TEST_F(CancelQueryTest, AStopBeforeTheStatementStartsOnTheServerStillStopsIt) {
    driver->set_hold_queries(true);
    driver->set_late_starts(true);
    driver->set_pids({100});
    auto first = h.call_async("execute_query", run_args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(driver->wait_for_event("pid-sent:SELECT pg_sleep(30)"));
    ASSERT_TRUE(eventually([&] { return h.active_queries->get("c1").has_value(); }));
    // The reply is true although the statement has not begun, so true means that the request was
    // accepted, not that the query has ended.
    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, true);

    driver->start_statements();
    // The wait is bounded so that a lost Stop fails the test; a plain get() would block for as
    // long as the statement is held.
    const bool ended = first.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Must come before the assertion: a failed ASSERT leaves the function, and the destructor of a
    // future from std::async blocks until its task ends, which a held statement would prevent.
    driver->release_all();
    ASSERT_TRUE(ended) << "the Stop was lost";
    EXPECT_EQ(error_of(first.get()), zentrova::tests::fakes::kCancelledText);
    EXPECT_TRUE(maps_empty());
}

// A late id never takes the place of the newer run's entry, so the newer run stays stoppable.
TEST_F(ExecuteQueryTest, ALateProcessIdLeavesTheNewerRunsEntryInPlace) {
    driver->set_hold_queries(true);
    driver->set_late_pids(true);
    driver->set_pids({100, 101});
    auto first = h.call_async("execute_query", run_args("SELECT 1"));
    ASSERT_TRUE(driver->wait_for_event("pid-waiting:SELECT 1"));
    // Holding stays on, so the second run gets its id at once but keeps running, and its entry is
    // in place when the first id arrives.
    driver->set_late_pids(false);
    auto second = h.call_async("execute_query", run_args("SELECT 2"));
    ASSERT_TRUE(eventually([&] { return h.active_queries->get("c1").has_value(); }));
    EXPECT_EQ(h.active_queries->get("c1")->pid, 101);

    driver->send_late_pids();
    EXPECT_EQ(error_of(first.get()), zentrova::tests::fakes::kCancelledText);
    // The late run has cancelled itself with 100 and replied, so neither its arrival nor its end
    // may have touched the entry for 101.
    EXPECT_EQ(h.active_queries->get("c1")->pid, 101);
    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, true);
    EXPECT_EQ(error_of(second.get()), zentrova::tests::fakes::kCancelledText);
}
