// execute_query_stream against the fault-injecting driver: the first result, the chunk
// events, the gate, the errors, Stop, and the per-run entries of back-to-back streams.
#include "application/fake_query_fixture.hpp"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;

namespace {

// Adds an argument builder to the shared fixture. The tests call the command through h, script the
// rows through driver and read what reached the page from h.sink. A run keeps entries under its
// connection id in h.active_queries and h.cancel_tokens until it ends, which is why the tests poll
// maps_empty().
class StreamQueryTest : public FakeQueryTest {
protected:
    // Each call names connection c1, so streams started from here compete for the same map
    // entries. The stream id picks the event name: qs-1 gives query-stream-qs-1.
    static Json stream_args(const std::string& query, const std::string& stream_id = "qs-1") {
        return Json{{"connectionId", "c1"}, {"query", query}, {"streamId", stream_id}};
    }
};

}  // namespace

TEST_F(StreamQueryTest, FirstResultIsTheReplyAndLaterRowsArriveAsOrderedChunks) {
    // The reply takes rows 1 to 50, which leaves 950: nine chunks of 100 and a last one of 50,
    // hence the ten events below.
    driver->set_stream({.total_rows = 1000, .chunk_rows = 100});
    LogCapture log;
    auto args = stream_args("SELECT n FROM big");
    args["database"] = "analytics";
    auto reply = h.call("execute_query_stream", args);
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    ASSERT_TRUE(h.sink->wait_for_done());
    ASSERT_TRUE(eventually([&] { return maps_empty(); }));
    auto messages = log.messages();

    EXPECT_EQ(reply.value["rows"].size(), 50u);
    EXPECT_TRUE(saw("stream:SELECT n FROM big first=50/100"));
    EXPECT_EQ(driver->databases_seen(), (std::vector<std::optional<std::string>>{"analytics"}));
    auto events = h.sink->events();
    ASSERT_EQ(events.size(), 10u);
    // Rows are numbered from 1 and the reply held the first 50, so the chunks go on at 51. The
    // counter runs across chunks, so a lost, repeated or reordered row breaks the comparison.
    std::int64_t next = 51;
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "query-stream-qs-1");
        const auto& chunk = events[i].payload;
        EXPECT_EQ(chunk["chunkIndex"], i);
        EXPECT_EQ(chunk["done"], i + 1 == events.size());
        for (const auto& row : chunk["rows"]) EXPECT_EQ(row, (Json{{"n", next++}}));
        // The running total counts the reply's rows as well: 150 after chunk 0, 1000 after chunk
        // 9.
        EXPECT_EQ(chunk["totalRowsSoFar"], next - 1);
    }
    EXPECT_EQ(next, 1001);
    EXPECT_TRUE(has_message(messages, "INFO 🔍 Streaming query on connection: c1"));
    EXPECT_TRUE(has_message(messages, "DEBUG Query: SELECT n FROM big"));
    EXPECT_TRUE(has_message(messages, "INFO ✅ Stream first chunk: 50 rows, 7ms"));
}

TEST_F(StreamQueryTest, ShortResultComesWholeAndAnEmptyDoneChunkEndsIt) {
    // Ten rows fit below the 50 of a first result, so nothing is left to stream, yet the page
    // still gets one event to learn that the stream is over.
    driver->set_stream({.total_rows = 10});
    auto reply = h.call("execute_query_stream", stream_args("SELECT 1"));
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["rows"].size(), 10u);
    ASSERT_TRUE(h.sink->wait_for_done());
    auto events = h.sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].payload["rows"].empty());
    EXPECT_TRUE(eventually([&] { return maps_empty(); }));
}

TEST_F(StreamQueryTest, GateRefusesAfterPreemptingAndWritesNoWarning) {
    struct Case {
        const char* query;
        bool confirmed;
        const char* error;
    } cases[] = {
        {"DELETE FROM t", false, "This DELETE operation requires confirmation."},
        {"SELECT 1; TRUNCATE t", false, "This TRUNCATE operation requires confirmation."},
        {"DROP DATABASE d", true, "Dropping a database is not allowed through this interface"},
    };
    for (const auto& c : cases) {
        // A run with pid 77 is already active, so each refused call has something to pre-empt: the
        // refusal comes after that run was cancelled.
        h.active_queries->insert("c1", {999, 77});
        auto before = driver->events().size();
        auto args = stream_args(c.query);
        args["confirmed"] = c.confirmed;
        LogCapture log;
        auto reply = h.call("execute_query_stream", args);
        auto messages = log.messages();
        EXPECT_EQ(error_of(reply), c.error) << c.query;
        auto events = driver->events();
        // The match is exact, so a stream event here would fail it: the refused statement must not
        // reach the driver.
        EXPECT_EQ(std::vector<std::string>(events.begin() + before, events.end()),
                  (std::vector<std::string>{"cancel:77", "pause:50"}))
            << c.query;
        for (const auto& message : messages) EXPECT_NE(message.rfind("WARN", 0), 0u) << message;
        EXPECT_TRUE(maps_empty());
    }
    auto confirmed = stream_args("DELETE FROM t");
    confirmed["confirmed"] = true;
    EXPECT_TRUE(h.call("execute_query_stream", confirmed).ok);
}

TEST_F(StreamQueryTest, FailuresBeforeTheFirstResult) {
    struct Case {
        const char* name;
        Fake::StreamScript script;
        const char* error;
        const char* log_line;
    } cases[] = {
        {"statement error", {.first_error = "relation \"nope\" does not exist"}, "relation \"nope\" does not exist",
         "ERROR Stream query failed: relation \"nope\" does not exist"},
        {"lost stream", {.lose_first = true},
         "Connection lost: the query stream was closed unexpectedly. This usually happens after prolonged "
         "inactivity. Please try running the query again.",
         ""},
    };
    for (const auto& c : cases) {
        driver->set_stream(c.script);
        LogCapture log;
        auto reply = h.call("execute_query_stream", stream_args("SELECT * FROM nope"));
        auto messages = log.messages();
        EXPECT_EQ(error_of(reply), c.error) << c.name;
        if (*c.log_line) {
            EXPECT_TRUE(has_message(messages, c.log_line)) << c.name;
        }
        EXPECT_TRUE(eventually([&] { return maps_empty(); })) << c.name;
        EXPECT_TRUE(h.sink->events().empty()) << c.name;
    }
    EXPECT_EQ(error_of(h.call("execute_query_stream",
                              Json{{"connectionId", "gone"}, {"query", "SELECT 1"}, {"streamId", "qs-2"}})),
              "Not connected to database");
}

TEST_F(StreamQueryTest, StopCancelsTheTokenAndTheProcessIdAndLeavesNothingBehind) {
    // With no end to the rows, the stream can return only because it was stopped, so
    // streams_returned() == 1 below shows that the cancellation worked.
    driver->set_stream({.chunk_rows = 100, .endless = true});
    driver->set_pids({100});
    ASSERT_TRUE(h.call("execute_query_stream", stream_args("SELECT * FROM generate_series(1, 1e9)")).ok);
    ASSERT_TRUE(eventually([&] { return h.sink->events().size() >= 3; }));
    EXPECT_EQ(h.active_queries->get("c1")->pid, 100);
    ASSERT_TRUE(h.cancel_tokens->get("c1").has_value());

    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, true);
    EXPECT_TRUE(saw("cancel:100"));
    ASSERT_TRUE(eventually([&] { return driver->streams_returned() == 1; }));
    EXPECT_TRUE(saw_prefix("stream-cancelled:"));
    EXPECT_TRUE(eventually([&] { return maps_empty(); }));
    // Chunks already queued when the driver stopped may still be relaying; once the channel
    // is closed and drained the page hears nothing more.
    auto settled = h.sink->events().size();
    // Two equal readings 10 ms apart count as settled. The loop gives up after 100 rounds, about a
    // second, and the final check then allows another 30 ms for a late event.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto now = h.sink->events().size();
        if (now == settled) break;
        settled = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(h.sink->events().size(), settled);
}

TEST_F(StreamQueryTest, SecondStreamPreemptsTheFirstAndStaysCancellable) {
    driver->set_stream({.chunk_rows = 100, .endless = true});
    // Process ids are handed out in order, 100 to the first stream and 101 to the second, so the
    // cancelled run and the surviving entry can be told apart.
    driver->set_pids({100, 101});
    ASSERT_TRUE(h.call("execute_query_stream", stream_args("SELECT 'first'", "qs-a")).ok);
    ASSERT_TRUE(h.call("execute_query_stream", stream_args("SELECT 'second'", "qs-b")).ok);

    // The old process is cancelled, then comes the pause, and only then does the new statement
    // start.
    EXPECT_LT(position("cancel:100"), position("pause:50"));
    EXPECT_LT(position("pause:50"), position("stream:SELECT 'second' first=50/100"));
    ASSERT_TRUE(eventually([&] { return saw("stream-returned:SELECT 'first'"); }));
    // The first stream's clean-up has run and must have left the second's entries alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(h.active_queries->get("c1").has_value());
    // Both streams use the key c1, so a clean-up that removed by connection id alone would take
    // the second's entries with it and put that stream out of Stop's reach.
    EXPECT_EQ(h.active_queries->get("c1")->pid, 101);
    ASSERT_TRUE(h.cancel_tokens->get("c1").has_value());

    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, true);
    ASSERT_TRUE(eventually([&] { return driver->streams_returned() == 2; }));
    EXPECT_TRUE(saw("stream-cancelled:SELECT 'second'"));
    EXPECT_TRUE(eventually([&] { return maps_empty(); }));
}

TEST_F(StreamQueryTest, ATokenRegisteredAfterThePreemptionIsCancelledWhenReplaced) {
    // A run that registers between this stream's pre-emption and its own registration (here:
    // during the pause) must not be left running unreachable.
    base::CancellationToken slipped_in;
    // The hook runs in place of the pause, when the pre-emption has already done its cancelling.
    // What it inserts can therefore be cancelled only when this stream's own token replaces it.
    // Copies of a token share one state, so slipped_in shows the result.
    h.timing->sleep = [&](std::chrono::milliseconds) { h.cancel_tokens->insert("c1", {1, slipped_in}); };
    h.active_queries->insert("c1", {1, 77});
    driver->set_stream({.total_rows = 5});
    ASSERT_TRUE(h.call("execute_query_stream", stream_args("SELECT 1")).ok);
    EXPECT_TRUE(slipped_in.is_cancelled());
    EXPECT_TRUE(eventually([&] { return maps_empty(); }));
}

TEST_F(StreamQueryTest, EmitFailureStopsTheForwarderAndTheDriver) {
    driver->set_stream({.chunk_rows = 10, .endless = true});
    // The sink takes events 0 and 1 and fails from the third on, so exactly two are recorded.
    h.sink->fail_from(2);
    LogCapture log;
    ASSERT_TRUE(h.call("execute_query_stream", stream_args("SELECT * FROM endless")).ok);
    ASSERT_TRUE(eventually([&] { return driver->streams_returned() == 1; }));
    auto messages = log.messages();
    EXPECT_EQ(h.sink->events().size(), 2u);
    EXPECT_TRUE(has_message(messages, "ERROR Failed to emit stream chunk: the page went away"));
    // The driver ended because the receiving side was dropped, not through the cancel token, which
    // would be recorded as stream-cancelled.
    EXPECT_TRUE(saw("stream-receiver-gone:SELECT * FROM endless"));
    EXPECT_TRUE(eventually([&] { return maps_empty(); }));
}

TEST_F(StreamQueryTest, StopWhileTheFirstResultIsStillAwaited) {
    // A slow first result: Stop reaches the statement before anything was handed over.
    driver->set_stream({.hold_before_first = true});
    driver->set_pids({100});
    // The call does not return before the first result, so it has to run aside while this thread
    // sends the Stop.
    auto stream = h.call_async("execute_query_stream", stream_args("SELECT pg_sleep(30)"));
    ASSERT_TRUE(driver->wait_until_held(1));
    // Waiting for the entry as well as the hold makes sure that Stop finds pid 100 to cancel.
    ASSERT_TRUE(eventually([&] { return h.active_queries->get("c1").has_value(); }));
    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "c1"}}).value, true);
    EXPECT_EQ(error_of(stream.get()), zentrova::tests::fakes::kCancelledText);
    EXPECT_TRUE(eventually([&] { return maps_empty(); }));
}
