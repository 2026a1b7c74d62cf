// The interface's defaults: the three *_with_db operations ignore the database
// and forward; as_any reaches the concrete driver type.
#include "domain/repositories/database_repository.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentrova::domain::repositories {
namespace {

using namespace entities;

// A driver with canned answers and no database behind it. It overrides neither the *_with_db
// operations nor as_any, so the tests run the interface's own versions of them, and these end up
// in the overrides below. Most members return empty values; only the query, cancellable and
// streaming ones do something a test can observe.
class FakeDriver : public DatabaseRepository {
public:
    DatabaseCapabilities capabilities() const override { return DatabaseCapabilities::for_driver(DatabaseDriver::SQLite); }
    QueryResult execute_query(const std::string& query) override {
        // The one query text that fails. The streaming test compares the message word for word, so
        // the two must change together.
        if (query == "bad") throw std::runtime_error("near \"bad\": syntax error");
        QueryResult r;
        r.query = query;
        r.affected_rows = 5;
        return r;
    }
    TransactionResult execute_transaction(const std::vector<std::string>&) override { return {}; }
    QueryResult execute_table_query(const std::string&, const std::string&, const std::optional<std::string>&,
                                    const std::optional<std::string>&, std::int64_t, std::int64_t) override {
        return {};
    }
    std::vector<SchemaInfo> get_schemas() override { return {}; }
    std::vector<DatabaseObject> get_objects(const std::optional<std::string>&) override { return {}; }
    TableInfo get_table_info(const std::string&, const std::optional<std::string>&) override { return {}; }
    std::vector<ColumnInfo> get_columns(const std::string&, const std::optional<std::string>&) override { return {}; }
    TableColumnsMap get_all_columns(const std::optional<std::string>&) override { return {}; }
    ERDiagramData get_er_diagram(const std::optional<std::string>&) override { return {}; }
    std::string get_table_ddl(const std::string&, const std::optional<std::string>&) override { return ""; }
    std::string get_function_ddl(const std::string&, const std::optional<std::string>&) override { return ""; }
    // The pid goes out before the query runs, so a receiver has it even if execute_query throws.
    QueryResult execute_query_cancellable(const std::string& query,
                                          base::OneshotSender<std::int32_t> pid_sender) override {
        pid_sender.send(0);
        return execute_query(query);
    }
    bool cancel_query(std::int32_t) override { return false; }
    // Sends the pid if one was asked for, then the first result or the error, then a single
    // closing chunk. It all happens on the caller's thread before returning. The senders are taken
    // by value and die with the call, which is what closes the chunk channel.
    void stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t,
                           base::OneshotSender<StreamFirstResult> first_sender,
                           base::Sender<StreamChunk> chunk_sender, base::CancellationToken,
                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) override {
        if (pid_sender) pid_sender->send(0);
        try {
            QueryResult r = execute_query(query);
            // Replaces the 5 from execute_query with the argument, so that a test can read back
            // which number arrived as first_rows.
            r.affected_rows = first_rows;
            first_sender.send(std::move(r));
        } catch (...) {
            // The failure is passed on as a value instead of leaving this method, so the caller
            // learns of it only by reading the first channel. std::current_exception must be
            // called inside the handler, while the exception is still being handled.
            first_sender.send(std::current_exception());
        }
        StreamChunk last;
        // The closing chunk is sent after a failure too, so a reader waiting for done gets it
        // either way.
        last.done = true;
        chunk_sender.send(std::move(last));
    }
    bool test_connection() override { return true; }
    std::string current_database() override { return "main"; }
    std::string server_version() override { return "3.40"; }
};

// Adds nothing; it is a more derived type for as_any to refuse when the object is only a
// FakeDriver.
class OtherDriver : public FakeDriver {};

TEST(DatabaseRepository, ExecuteQueryWithDbForwards) {
    FakeDriver d;
    DatabaseRepository& repo = d;
    EXPECT_EQ(repo.execute_query_with_db("SELECT 1", "other").query, "SELECT 1");
    // A missing database name and a given one must lead to the same result; the 5 shows that the
    // driver's own result came through.
    EXPECT_EQ(repo.execute_query_with_db("SELECT 1", std::nullopt).affected_rows, 5u);
    EXPECT_THROW(repo.execute_query_with_db("bad", "x"), std::runtime_error);
}

TEST(DatabaseRepository, CancellableWithDbForwardsAndSendsPid) {
    FakeDriver d;
    DatabaseRepository& repo = d;
    auto [tx, rx] = base::oneshot_channel<std::int32_t>();
    EXPECT_EQ(repo.execute_query_cancellable_with_db("SELECT 2", "db", std::move(tx)).query, "SELECT 2");
    // The value was sent during the call above and waits in the channel, so one thread is enough
    // to send and then receive.
    EXPECT_EQ(rx.recv(), 0);
}

TEST(DatabaseRepository, StreamWithDbForwardsEverySender) {
    FakeDriver d;
    DatabaseRepository& repo = d;
    auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
    // Nothing reads until the call has returned, so whatever the driver sends must fit in the 32
    // places; it sends one chunk.
    auto [chunk_tx, chunk_rx] = base::bounded_channel<StreamChunk>(32);
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    // 50 and 100 differ so that swapped arguments would show: affected_rows would then be 100
    // instead of 50.
    repo.stream_query_rows_with_db("SELECT 3", "db", 50, 100, std::move(first_tx), std::move(chunk_tx),
                                   base::CancellationToken(), std::move(pid_tx));
    EXPECT_EQ(pid_rx.recv(), 0);
    auto first = first_rx.recv();
    ASSERT_TRUE(first.has_value());
    // The first message holds either a result or an exception. take_first_result returns the one
    // and throws the other, as the next test shows.
    QueryResult r = take_first_result(std::move(*first));
    EXPECT_EQ(r.query, "SELECT 3");
    EXPECT_EQ(r.affected_rows, 50u);
    auto chunk = chunk_rx.recv();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_TRUE(chunk->done);
    EXPECT_FALSE(chunk_rx.recv().has_value());  // the driver dropped its sender
}

TEST(DatabaseRepository, StreamErrorTravelsOnFirstSender) {
    FakeDriver d;
    auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
    auto [chunk_tx, chunk_rx] = base::bounded_channel<StreamChunk>(32);
    // Without a pid sender the driver must skip that step. The call itself must not throw, since
    // the error is expected on the first channel.
    d.stream_query_rows_with_db("bad", std::nullopt, 50, 100, std::move(first_tx), std::move(chunk_tx),
                                base::CancellationToken(), std::nullopt);
    auto first = first_rx.recv();
    ASSERT_TRUE(first.has_value());
    try {
        take_first_result(std::move(*first));
        FAIL() << "expected the driver's error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "near \"bad\": syntax error");
    }
}

TEST(DatabaseRepository, AsAnyReachesTheConcreteType) {
    std::shared_ptr<DatabaseRepository> repo = std::make_shared<FakeDriver>();
    EXPECT_NE(repo->as_any<FakeDriver>(), nullptr);
    // The object is a FakeDriver and not an OtherDriver, so the request for the derived type gives
    // null; an unchecked cast would return a pointer here.
    EXPECT_EQ(repo->as_any<OtherDriver>(), nullptr);
    // Through a const reference the const form of as_any is the one called, so both forms are
    // covered.
    const DatabaseRepository& cref = *repo;
    EXPECT_NE(cref.as_any<FakeDriver>(), nullptr);
    EXPECT_EQ(repo->capabilities().editor_language, "sql");
}

}  // namespace
}  // namespace zentrova::domain::repositories
