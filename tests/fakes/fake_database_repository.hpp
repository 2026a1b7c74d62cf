// A scriptable driver for the query commands' tests: it reports process ids, holds
// statements until they are cancelled, answers, fails or hangs on cancel requests, streams
// a given number of rows in chunks and fails where it is told to. Everything it is asked
// to do is written to one ordered event log, which the tests' pause hook also writes to,
// so a test can check the order of cancel, pause and the next statement without timing.
#pragma once

#include "domain/repositories/database_repository.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::tests::fakes {

// The error text of a statement stopped by a cancel request, as the PostgreSQL server words it.
inline constexpr const char* kCancelledText = "canceling statement due to user request";

class FakeDatabaseRepository : public domain::repositories::DatabaseRepository {
public:
    enum class CancelMode { deliver, fail, hang };

    struct StreamScript {
        std::size_t total_rows = 0;
        std::size_t chunk_rows = 500;
        bool endless = false;                    // chunks until the token is cancelled
        std::optional<std::string> first_error;  // the statement fails before its first result
        bool lose_first = false;                 // returns without any first result
        bool hold_before_first = false;          // waits for cancel or release before anything
    };

    struct TableCall {
        std::string table, schema;
        std::optional<std::string> where_clause, order_by;
        std::int64_t limit = 0, offset = 0;
    };

    // --- script (set before the calls it affects) ---
    void set_pids(std::deque<std::optional<std::int32_t>> pids);  // per run; then `default_pid`
    void set_default_pid(std::optional<std::int32_t> pid);
    void set_hold_queries(bool hold);
    // A statement sends its process id only at send_late_pids() (or release_all), after
    // recording "pid-waiting:" and its text.
    void set_late_pids(bool late);  // execute_query_cancellable waits for cancel or release
    // A statement sends its process id at once but starts on the "server" only at
    // start_statements() (or release_all), after recording "pid-sent:" and its text: a cancel
    // request in between finds nothing running and is lost, as a real server's would be.
    void set_late_starts(bool late);
    void set_query_error(std::optional<std::string> error);
    void set_non_standard_failure(bool fail);  // throws something that is not a std::exception
    void set_cancel_mode(CancelMode mode, bool answer = true, std::string error = "cancel request refused");
    void set_stream(StreamScript script);
    void fail_statement(const std::string& statement, const std::string& error);
    void set_transaction_result(domain::entities::TransactionResult result);
    void set_transaction_error(std::optional<std::string> error);
    void set_table_error(std::optional<std::string> error);

    // --- control ---
    void record(const std::string& event);
    std::vector<std::string> events() const;
    // Blocks until `count` statements are held (running and waiting), at most `limit`.
    bool wait_until_held(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool wait_for_event(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(5));
    void send_late_pids();
    void start_statements();
    void release_all();  // held statements finish normally, hung cancels return
    void release_query(const std::string& query);  // the held statements of this text finish
    std::vector<TableCall> table_calls() const;
    std::vector<std::optional<std::string>> databases_seen() const;
    // The threads of the last capabilities() call (the gate reads them to grade a statement)
    // and of the last statement run.
    std::thread::id last_capabilities_thread() const;
    std::thread::id last_run_thread() const;
    std::size_t streams_returned() const;

    // --- DatabaseRepository ---
    domain::entities::DatabaseCapabilities capabilities() const override;
    domain::entities::QueryResult execute_query(const std::string& query) override;
    domain::entities::QueryResult execute_query_with_db(const std::string& query,
                                                        const std::optional<std::string>& database) override;
    domain::entities::TransactionResult execute_transaction(const std::vector<std::string>& queries) override;
    domain::entities::QueryResult execute_table_query(const std::string& table, const std::string& schema,
                                                      const std::optional<std::string>& where_clause,
                                                      const std::optional<std::string>& order_by,
                                                      std::int64_t limit, std::int64_t offset) override;
    std::vector<domain::entities::SchemaInfo> get_schemas() override { return {}; }
    std::vector<domain::entities::DatabaseObject> get_objects(const std::optional<std::string>&) override { return {}; }
    domain::entities::TableInfo get_table_info(const std::string&, const std::optional<std::string>&) override;
    std::vector<domain::entities::ColumnInfo> get_columns(const std::string&, const std::optional<std::string>&) override {
        return {};
    }
    domain::entities::TableColumnsMap get_all_columns(const std::optional<std::string>&) override { return {}; }
    domain::entities::ERDiagramData get_er_diagram(const std::optional<std::string>&) override { return {}; }
    std::string get_table_ddl(const std::string&, const std::optional<std::string>&) override { return {}; }
    std::string get_function_ddl(const std::string&, const std::optional<std::string>&) override { return {}; }
    domain::entities::QueryResult execute_query_cancellable(const std::string& query,
                                                            base::OneshotSender<std::int32_t> pid_sender) override;
    domain::entities::QueryResult execute_query_cancellable_with_db(
        const std::string& query, const std::optional<std::string>& database,
        base::OneshotSender<std::int32_t> pid_sender) override;
    bool cancel_query(std::int32_t pid) override;
    void stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                           base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                           base::Sender<domain::entities::StreamChunk> chunk_sender,
                           base::CancellationToken token,
                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) override;
    void stream_query_rows_with_db(const std::string& query, const std::optional<std::string>& database,
                                   std::uint64_t first_rows, std::uint64_t first_ms,
                                   base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                                   base::Sender<domain::entities::StreamChunk> chunk_sender,
                                   base::CancellationToken token,
                                   std::optional<base::OneshotSender<std::int32_t>> pid_sender) override;
    bool test_connection() override { return true; }
    std::string current_database() override { return "fake"; }
    std::string server_version() override { return "fake 1.0"; }

    // A result of `rows` rows of one integer column "n", counting from `first`.
    static domain::entities::QueryResult numbers(const std::string& query, std::size_t first, std::size_t rows);

private:
    enum class HoldEnd { released, cancelled };

    std::optional<std::int32_t> take_pid();
    void wait_to_send_pid(const std::string& query);
    void wait_to_start(const std::string& query);
    // A point where a statement waits, while held, until the test takes the next step.
    struct HeldStep {
        bool held = false;
        std::uint64_t generation = 0;
    };
    void set_held(HeldStep& step, bool held);
    void take_step(HeldStep& step);
    // While held: records `event`, then waits for the next step or for release_all.
    void wait_at(HeldStep& step, const std::string& event);
    void record_locked(const std::string& event);
    // Waits until the pid is cancelled, the token fires or everything is released.
    HoldEnd hold(const std::string& query, std::optional<std::int32_t> pid, const base::CancellationToken* token);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    mutable std::thread::id capabilities_thread_;
    std::thread::id run_thread_;
    std::vector<std::string> events_;
    std::deque<std::optional<std::int32_t>> pids_;
    std::optional<std::int32_t> default_pid_ = 42;
    bool hold_queries_ = false;
    HeldStep late_pids_;
    HeldStep late_starts_;
    std::optional<std::string> query_error_;
    bool non_standard_failure_ = false;
    CancelMode cancel_mode_ = CancelMode::deliver;
    bool cancel_answer_ = true;
    std::string cancel_error_;
    StreamScript stream_;
    std::map<std::string, std::string> failing_statements_;
    domain::entities::TransactionResult transaction_result_;
    std::optional<std::string> transaction_error_;
    std::optional<std::string> table_error_;
    std::vector<TableCall> table_calls_;
    std::vector<std::optional<std::string>> databases_;
    std::multiset<std::int32_t> held_pids_;       // of the statements holding now
    std::multiset<std::int32_t> cancelled_pids_;  // delivered cancels not yet taken by a holder
    std::multiset<std::string> released_queries_;
    std::size_t held_ = 0;
    std::uint64_t release_generation_ = 0;
    std::size_t streams_returned_ = 0;
};

}  // namespace zentrova::tests::fakes
