// The chunking of a streamed result against a scripted row source and a hand-moved clock:
// when the first result goes out, how chunks grow, the 200 ms rule, cancellation and a
// failure after the first result.
#include "infrastructure/database/row_stream_pump.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::CellValue;
using domain::entities::Column;
using domain::entities::QueryResult;
using domain::entities::Row;
using domain::entities::StreamChunk;
using domain::repositories::StreamFirstResult;
using namespace std::chrono_literals;

// Each step moves the clock, then yields one event.
struct Step {
    std::chrono::milliseconds advance{0};
    StreamRowSource::Event::Kind kind = StreamRowSource::Event::Kind::Row;
};

// Plays a script of steps as a StreamRowSource. Time passes only inside next(), because it moves
// the same clock variable that the pump reads through its options, so no test has to sleep.
class ScriptedSource : public StreamRowSource {
public:
    ScriptedSource(std::deque<Step> steps, StreamTime::time_point& now) : steps_(std::move(steps)), now_(now) {}
    const std::vector<Column>& columns() const override { return columns_; }
    Event next() override {
        // A script that has run out reads as End, on this and any later call, so the tests spell
        // out a last step only for cancellation or failure.
        if (steps_.empty()) return Event{Event::Kind::End, {}, nullptr};
        Step step = steps_.front();
        steps_.pop_front();
        // The clock moves before the event is handed over, so the pump sees the row at its new
        // time.
        now_ += step.advance;
        Event event{step.kind, {}, nullptr};
        // Rows are numbered from 1 in the order produced, which lets a test detect a lost,
        // repeated or swapped row.
        if (step.kind == Event::Kind::Row) event.row = Row{CellValue::integer(++produced_)};
        if (step.kind == Event::Kind::Failed)
            event.error = std::make_exception_ptr(std::runtime_error("terminating connection"));
        return event;
    }

private:
    std::deque<Step> steps_;
    // A reference to the caller's clock, which must outlive the source.
    StreamTime::time_point& now_;
    std::vector<Column> columns_{Column{"n", "INT4", true, false}};
    std::int64_t produced_ = 0;
};

// The gap applies to the first row too: rows(4, 10ms) puts its rows at 10, 20, 30 and 40 ms.
std::deque<Step> rows(std::size_t count, std::chrono::milliseconds apart = 0ms) {
    return std::deque<Step>(count, Step{apart, StreamRowSource::Event::Kind::Row});
}

struct PumpRun {
    StreamOutcome outcome;
    std::optional<QueryResult> first;
    std::vector<StreamChunk> chunks;
    bool cancel_hook_ran = false;
};

// Runs one script to its end on the calling thread, then collects what was sent. A first that
// stays empty means that no first result went out.
PumpRun pump(std::deque<Step> steps) {
    StreamTime::time_point now{};
    ScriptedSource source(std::move(steps), now);
    auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
    // Nothing reads this channel until pump_stream has returned, so its capacity has to exceed the
    // number of chunks any script here yields.
    auto [chunk_tx, chunk_rx] = base::bounded_channel<StreamChunk>(1000);
    FirstResultSlot first(std::move(first_tx));
    // The start time is passed as a value but the clock as a function over the local variable, so
    // the pump sees each advance the source makes.
    StreamOptions options{"SELECT n", 50, 100, now, [&now] { return now; }};
    PumpRun run;
    run.outcome = pump_stream(source, options, first, chunk_tx, [&] { run.cancel_hook_ran = true; });
    // Both sending ends are dropped before anything is read, so that the recv calls below can come
    // to an end instead of waiting for more.
    chunk_tx.reset();
    first.reset();
    if (auto value = first_rx.recv()) run.first = domain::repositories::take_first_result(std::move(*value));
    while (auto chunk = chunk_rx.recv()) run.chunks.push_back(std::move(*chunk));
    return run;
}

std::vector<std::size_t> sizes(const std::vector<StreamChunk>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.rows.size());
    return out;
}

TEST(StreamChunking, TenThousandRowsGrowThroughTheBatchSizes) {
    PumpRun run = pump(rows(10'000));
    ASSERT_TRUE(run.first);
    EXPECT_EQ(run.first->rows.size(), 50u);
    EXPECT_EQ(run.first->affected_rows, 50u);
    EXPECT_EQ(run.first->columns.size(), 1u);
    // The first result takes 50 rows and the four full chunks 8500, which leaves 10000 - 8550 =
    // 1450 for the done chunk, short of the next limit.
    EXPECT_EQ(sizes(run.chunks), (std::vector<std::size_t>{500, 1000, 2000, 5000, 1450}));
    for (std::size_t i = 0; i < run.chunks.size(); ++i) {
        EXPECT_EQ(run.chunks[i].chunk_index, i);
        EXPECT_EQ(run.chunks[i].done, i + 1 == run.chunks.size());
    }
    // The running total includes the 50 rows of the first result, not just those sent in chunks.
    EXPECT_EQ(run.chunks.back().total_rows_so_far, 10'000u);
    // Every row is in exactly one place, in order.
    std::int64_t expected = 1;
    for (const auto& row : run.first->rows) EXPECT_EQ(row[0].as_int(), expected++);
    for (const auto& chunk : run.chunks)
        for (const auto& row : chunk.rows) EXPECT_EQ(row[0].as_int(), expected++);
    EXPECT_EQ(run.outcome.end, StreamOutcome::End::Finished);
}

// Each term of the sum fills the first result or one chunk exactly. The second 20000 shows that
// the limit stops growing, and the 7 rows left over go out with the done chunk.
TEST(StreamChunking, LimitsPastTheTableStayAtTwentyThousand) {
    PumpRun run = pump(rows(50 + 500 + 1000 + 2000 + 5000 + 10000 + 20000 + 20000 + 7));
    EXPECT_EQ(sizes(run.chunks), (std::vector<std::size_t>{500, 1000, 2000, 5000, 10000, 20000, 20000, 7}));
}

TEST(StreamChunking, FirstResultWaitsForTimeFromTheFirstRowOnly) {
    struct Case {
        const char* name;
        std::deque<Step> steps;
        std::size_t first_rows;
        std::vector<std::size_t> chunks;
    };
    std::vector<Case> cases;
    // 30 quick rows and the end: all of them in the reply, then an empty done chunk.
    cases.push_back({"short statement", rows(30, 1ms), 30, {0}});
    // A slow first row does not release an empty first result: time counts from it.
    {
        auto steps = rows(5, 10ms);
        steps.front().advance = 5s;
        cases.push_back({"slow first row", steps, 5, {0}});
    }
    // The fifth row 150 ms after the first releases all five; the rest go to chunks.
    {
        std::deque<Step> steps = rows(4, 10ms);
        // Only the advance is given, so the kind stays Row. The first row comes at 10 ms and this
        // one at 40 + 120 = 160 ms, hence the 150 ms between them.
        steps.push_back({120ms});
        for (auto s : rows(3)) steps.push_back(s);
        cases.push_back({"time releases the first result", steps, 5, {3}});
    }
    for (auto& c : cases) {
        PumpRun run = pump(c.steps);
        ASSERT_TRUE(run.first) << c.name;
        EXPECT_EQ(run.first->rows.size(), c.first_rows) << c.name;
        EXPECT_EQ(sizes(run.chunks), c.chunks) << c.name;
        EXPECT_TRUE(run.chunks.back().done) << c.name;
        EXPECT_EQ(run.chunks.back().chunk_index, 0u) << c.name;
    }
}

TEST(StreamChunking, RowsSlowerThanTheFlushIntervalGoOneByOneAndKeepTheLimit) {
    std::deque<Step> steps = rows(50);
    for (auto s : rows(3, 300ms)) steps.push_back(s);
    for (auto s : rows(600)) steps.push_back(s);
    PumpRun run = pump(steps);
    // Three time-driven chunks of one row, then a full chunk at the unchanged limit of 500;
    // that full chunk, the fourth sent, makes the limit 10000.
    EXPECT_EQ(sizes(run.chunks), (std::vector<std::size_t>{1, 1, 1, 500, 100}));
    EXPECT_EQ(run.chunks[4].chunk_index, 4u);
}

TEST(StreamChunking, AStatementWithoutRowsGivesAnEmptyFirstResultAndDoneChunk) {
    PumpRun run = pump({});
    ASSERT_TRUE(run.first);
    // The scripted source does declare a column n, so this checks that the pump leaves the columns
    // out when no row came.
    EXPECT_TRUE(run.first->columns.empty());
    EXPECT_TRUE(run.first->rows.empty());
    EXPECT_EQ(run.first->affected_rows, 0u);
    ASSERT_EQ(run.chunks.size(), 1u);
    EXPECT_TRUE(run.chunks[0].done);
    EXPECT_EQ(run.chunks[0].total_rows_so_far, 0u);
}

TEST(StreamChunking, CancellationSendsWhatWasReadThenADoneChunk) {
    std::deque<Step> steps = rows(1200);
    steps.push_back({0ms, StreamRowSource::Event::Kind::Cancelled});
    for (auto s : rows(10)) steps.push_back(s);  // never read
    PumpRun run = pump(steps);
    EXPECT_TRUE(run.cancel_hook_ran);
    EXPECT_EQ(run.outcome.end, StreamOutcome::End::Cancelled);
    // 1200 rows are 50 in the first result, a full chunk of 500, and 650 that were still gathering
    // towards the limit of 1000 when the cancellation came.
    EXPECT_EQ(sizes(run.chunks), (std::vector<std::size_t>{500, 650}));
    EXPECT_TRUE(run.chunks.back().done);
    EXPECT_EQ(run.chunks.back().total_rows_so_far, 1200u);
    // The scripted Cancelled event carries no error, so this text comes from the pump and not from
    // the source.
    EXPECT_EQ(run.chunks.back().error, std::optional<std::string>("canceling statement due to user request"));

    // Cancelled before the first result was due: it still goes out, with the rows so far.
    std::deque<Step> early = rows(3);
    early.push_back({0ms, StreamRowSource::Event::Kind::Cancelled});
    PumpRun short_run = pump(early);
    ASSERT_TRUE(short_run.first);
    EXPECT_EQ(short_run.first->rows.size(), 3u);
    EXPECT_EQ(sizes(short_run.chunks), (std::vector<std::size_t>{0}));
}

// Ten rows at one instant meet neither the row count nor the time that releases a first result.
// The rows read are dropped, and the failure is reported through the outcome alone.
TEST(StreamChunking, AFailureBeforeTheFirstResultSendsNothing) {
    std::deque<Step> steps = rows(10);
    steps.push_back({0ms, StreamRowSource::Event::Kind::Failed});
    PumpRun run = pump(steps);
    EXPECT_EQ(run.outcome.end, StreamOutcome::End::Failed);
    EXPECT_FALSE(run.outcome.first_sent);
    EXPECT_TRUE(run.outcome.error);
    EXPECT_FALSE(run.first);
    EXPECT_TRUE(run.chunks.empty());
}

TEST(StreamChunking, AFailureAfterTheFirstResultEndsWithADoneChunkNamingIt) {
    std::deque<Step> steps = rows(700);
    steps.push_back({0ms, StreamRowSource::Event::Kind::Failed});
    PumpRun run = pump(steps);
    EXPECT_EQ(run.outcome.end, StreamOutcome::End::Failed);
    EXPECT_TRUE(run.outcome.first_sent);
    // 700 rows are 50 in the first result, 500 in a full chunk and 150 that the failure cut short;
    // those are still delivered, in the chunk that carries the error.
    ASSERT_EQ(sizes(run.chunks), (std::vector<std::size_t>{500, 150}));
    const auto& last = run.chunks.back();
    EXPECT_TRUE(last.done);
    EXPECT_EQ(last.total_rows_so_far, 700u);
    domain::entities::Json json = last;
    ASSERT_TRUE(json.contains("error")) << json.dump();
    EXPECT_EQ(json["error"], "terminating connection");
    // A chunk without an error has no such key in its JSON at all, rather than a null one.
    domain::entities::Json ordinary = run.chunks.front();
    EXPECT_FALSE(ordinary.contains("error")) << ordinary.dump();
}

TEST(StreamChunking, AClosedChunkChannelEndsTheStreamQuietly) {
    StreamTime::time_point now{};
    ScriptedSource source(rows(2000), now);
    auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
    auto [chunk_tx, chunk_rx] = base::bounded_channel<StreamChunk>(4);
    // Closed before the pump starts, so the first chunk it tries to send is refused, while the
    // first result still has its receiver.
    chunk_rx.close();
    FirstResultSlot first(std::move(first_tx));
    StreamOptions options{"q", 50, 100, now, [&now] { return now; }};
    auto outcome = pump_stream(source, options, first, chunk_tx);
    EXPECT_EQ(outcome.end, StreamOutcome::End::ChannelClosed);
    // The total counts rows read, not delivered: 50 for the first result plus the 500 of the
    // refused chunk. The other 1450 are never asked for.
    EXPECT_EQ(outcome.total_rows, 550u);
}

}  // namespace
}  // namespace zentrova::infrastructure::database
