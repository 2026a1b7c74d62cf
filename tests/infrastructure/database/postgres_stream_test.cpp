// Streaming against a real server: chunk sizes, the time rules with rows that arrive apart,
// cancellation with the session check, and the retry before the first result.
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::QueryResult;
using domain::entities::StreamChunk;
using domain::repositories::StreamFirstResult;
using namespace std::chrono_literals;

struct StreamRun {
    base::CancellationToken token;
    base::OneshotReceiver<StreamFirstResult> first;
    base::Receiver<StreamChunk> chunks;
    base::OneshotReceiver<std::int32_t> pid;
    std::future<void> done;

    std::vector<StreamChunk> all_chunks() {
        std::vector<StreamChunk> out;
        while (auto c = chunks.recv_for(10s)) {
            bool last = c->done;
            out.push_back(std::move(*c));
            if (last) break;
        }
        return out;
    }
};

// `room`: the chunks the channel holds before the stream waits for the reader.
std::unique_ptr<StreamRun> start(const std::shared_ptr<PostgresRepository>& repo, const std::string& sql,
                                 std::size_t room = 32) {
    auto run = std::make_unique<StreamRun>();
    auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
    auto [chunk_tx, chunk_rx] = base::bounded_channel<StreamChunk>(room);
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    run->first = std::move(first_rx);
    run->chunks = std::move(chunk_rx);
    run->pid = std::move(pid_rx);
    run->done = std::async(std::launch::async, [repo, sql, token = run->token, f = std::move(first_tx),
                                                c = std::move(chunk_tx), p = std::move(pid_tx)]() mutable {
        repo->stream_query_rows(sql, 50, 100, std::move(f), std::move(c), token, std::move(p));
    });
    return run;
}

// Rows that leave the server one by one, `pause` seconds apart: the notice raised for each
// row flushes the server's output, which would otherwise hold small rows back.
void create_slow_rows(const tests::support::PgTestDatabase& db) {
    db.exec("CREATE FUNCTION zt_slow(g int, pause float8) RETURNS int LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE NOTICE 'row %', g; PERFORM pg_sleep(pause); RETURN g; END $$");
}

std::vector<std::size_t> sizes(const std::vector<StreamChunk>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.rows.size());
    return out;
}

TEST(PostgresStream, TenThousandRowsInGrowingChunks) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    auto run = start(repo, "SELECT g FROM generate_series(1, 10000) g");
    QueryResult first = domain::repositories::take_first_result(*run->first.recv());
    auto chunks = run->all_chunks();
    run->done.get();
    EXPECT_EQ(first.rows.size(), 50u);
    EXPECT_EQ(first.columns.at(0).data_type, "INT4");
    EXPECT_EQ(sizes(chunks), (std::vector<std::size_t>{500, 1000, 2000, 5000, 1450}));
    std::int64_t next = 1;
    for (const auto& row : first.rows) EXPECT_EQ(row[0].as_int(), next++);
    for (const auto& chunk : chunks)
        for (const auto& row : chunk.rows) ASSERT_EQ(row[0].as_int(), next++);
    EXPECT_TRUE(chunks.back().done);
    EXPECT_EQ(chunks.back().chunk_index, 4u);
    EXPECT_EQ(chunks.back().total_rows_so_far, 10000u);
}

TEST(PostgresStream, RowsArrivingApartFollowTheTimeRules) {
    ZT_REQUIRE_PG(db);
    create_slow_rows(db);
    auto repo = PostgresRepository::connect(db.connection());
    auto run = start(repo, "SELECT zt_slow(g, 0.25) AS g FROM generate_series(1, 3) g");
    QueryResult first = domain::repositories::take_first_result(*run->first.recv());
    auto chunks = run->all_chunks();
    run->done.get();
    // The second row came 100 ms or more after the first: both in the reply; the third came
    // 200 ms or more after that, so it went out alone.
    EXPECT_EQ(first.rows.size(), 2u);
    EXPECT_EQ(sizes(chunks), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(chunks.back().chunk_index, 1u);
}

TEST(PostgresStream, StatementsWithoutRowsAndErrors) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (n int)");
    auto repo = PostgresRepository::connect(db.connection());
    auto insert = start(repo, "INSERT INTO t VALUES (1)");
    QueryResult first = domain::repositories::take_first_result(*insert->first.recv());
    EXPECT_TRUE(first.columns.empty());
    // No rows streamed: the count is the command tag's.
    EXPECT_EQ(first.affected_rows, 1u);
    auto chunks = insert->all_chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks[0].done);
    insert->done.get();

    auto failing = start(repo, "SELECT * FROM missing");
    auto value = failing->first.recv();
    ASSERT_TRUE(value);
    EXPECT_THROW(
        {
            try {
                domain::repositories::take_first_result(std::move(*value));
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "relation \"missing\" does not exist");
                throw;
            }
        },
        std::exception);
    failing->done.get();
}

TEST(PostgresStream, CancellingMidStreamChecksTheSessionAndEndsWithADoneChunk) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    testing::internal::CaptureStderr();
    auto run = start(repo, "SELECT generate_series(1, 100000000) AS g");
    auto pid = run->pid.recv();
    ASSERT_TRUE(pid);
    domain::repositories::take_first_result(*run->first.recv());
    ASSERT_TRUE(run->chunks.recv_for(10s));
    // As the cancel command does: the token, then the server.
    run->token.cancel();
    repo->cancel_query(*pid);
    auto rest = run->all_chunks();
    run->done.get();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(rest.back().done);
    EXPECT_NE(log.find("Stream cancelled by user (pid=" + std::to_string(*pid) + ")"), std::string::npos) << log;
    // The session passed its check and serves the next caller.
    auto conn = repo->pool().acquire();
    auto second = repo->pool().acquire();
    std::set<std::int32_t> pids{conn->backend_pid(), second->backend_pid()};
    EXPECT_TRUE(pids.count(*pid)) << "the checked session should be back in the pool";
}

// A Stop can come after a writing statement has ended and committed while its last rows are
// still on their way: the stream then says it finished, with every row, for the rows are gone
// from the table; a cancelled one would say the statement did not happen.
TEST(PostgresStream, AStopAfterAWritingStatementCommittedEndsItAsFinished) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE zt_gone AS SELECT g AS n FROM generate_series(1, 3000) g");
    auto repo = PostgresRepository::connect(db.connection());
    // Room for one chunk: the stream waits on its second while the server sends on and commits.
    auto run = start(repo, "WITH d AS (DELETE FROM zt_gone RETURNING n) SELECT n FROM d", 1);
    auto pid = run->pid.recv();
    ASSERT_TRUE(pid);
    QueryResult first = domain::repositories::take_first_result(*run->first.recv());
    for (int i = 0; i < 500 && db.scalar("SELECT count(*) FROM zt_gone") != "0"; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(db.scalar("SELECT count(*) FROM zt_gone"), "0") << "the statement should have committed by now";
    run->token.cancel();
    repo->cancel_query(*pid);
    auto rest = run->all_chunks();
    run->done.get();
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(rest.back().done);
    EXPECT_FALSE(rest.back().error) << *rest.back().error;
    std::size_t total = first.rows.size();
    for (const auto& chunk : rest) total += chunk.rows.size();
    EXPECT_EQ(total, 3000u);
}

// A Stop before the end still cancels a writing statement, and nothing of it lands. (A writing
// statement's rows leave the server only once it has run to its end.)
TEST(PostgresStream, AStopBeforeAWritingStatementEndsCancelsIt) {
    ZT_REQUIRE_PG(db);
    create_slow_rows(db);
    db.exec("CREATE TABLE zt_kept AS SELECT g AS n FROM generate_series(1, 1000) g");
    auto repo = PostgresRepository::connect(db.connection());
    auto run = start(repo, "WITH d AS (DELETE FROM zt_kept RETURNING n) SELECT zt_slow(n, 0.01) FROM d");
    auto pid = run->pid.recv();
    ASSERT_TRUE(pid);
    std::this_thread::sleep_for(200ms);
    run->token.cancel();
    repo->cancel_query(*pid);
    domain::repositories::take_first_result(*run->first.recv());
    auto rest = run->all_chunks();
    run->done.get();
    ASSERT_FALSE(rest.empty());
    ASSERT_TRUE(rest.back().error);
    EXPECT_NE(rest.back().error->find("canceling statement due to user request"), std::string::npos);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM zt_kept"), "1000");
}

TEST(PostgresStream, ASessionThatFailsItsCheckAfterACancelIsClosed) {
    ZT_REQUIRE_PG(db);
    create_slow_rows(db);
    auto repo = PostgresRepository::connect(db.connection());
    testing::internal::CaptureStderr();
    auto run = start(repo, "SELECT zt_slow(g, 0.01) FROM generate_series(1, 100000) g");
    auto pid = run->pid.recv();
    domain::repositories::take_first_result(*run->first.recv());
    // The token first: the stream is then waiting for its check when the session dies.
    run->token.cancel();
    db.exec("SELECT pg_terminate_backend(" + std::to_string(*pid) + ")");
    auto rest = run->all_chunks();
    run->done.get();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rest.back().done);
    EXPECT_NE(log.find("Connection reset query failed (pid=" + std::to_string(*pid) + ")"), std::string::npos)
        << log;
    for (int i = 0; i < 3; ++i) {
        std::vector<PooledConnection> held;
        held.push_back(repo->pool().acquire());
        EXPECT_NE(held.back()->backend_pid(), *pid);
    }
}

TEST(PostgresStream, ALostSessionBeforeTheFirstResultIsRetriedForReadOnlyStatements) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (n int)");
    auto repo = PostgresRepository::connect(db.connection());

    testing::internal::CaptureStderr();
    auto select = start(repo, "SELECT 5 AS five FROM pg_sleep(0.3)");
    db.exec("SELECT pg_sleep(0.1), pg_terminate_backend(" + std::to_string(*select->pid.recv()) + ")");
    QueryResult first = domain::repositories::take_first_result(*select->first.recv());
    select->done.get();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.rows.at(0).at(0).as_int(), 5);
    EXPECT_NE(log.find("Recoverable stream error on read-only query, retrying once"), std::string::npos) << log;

    auto insert = start(repo, "INSERT INTO t SELECT 1 FROM pg_sleep(0.3)");
    db.exec("SELECT pg_sleep(0.1), pg_terminate_backend(" + std::to_string(*insert->pid.recv()) + ")");
    auto value = insert->first.recv();
    ASSERT_TRUE(value);
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(*value));
    insert->done.get();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
}

}  // namespace
}  // namespace zentrova::infrastructure::database
