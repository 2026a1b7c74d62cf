/*
 * Plays a database for tests: setters script pids, errors, holds and streams, and the query
 * methods log events and return made-up rows of consecutive integers. A run can be parked at fixed
 * points while a test on another thread watches the event log or the held count, then releases or
 * cancels it. One mutex guards the script and the log, and one condition variable serves all the
 * waits. Cancellable runs and streams copy their script when they begin, so a later setter call
 * leaves that copy unchanged.
 */
#include "fakes/fake_database_repository.hpp"

#include <stdexcept>
#include <thread>

namespace zentrova::tests::fakes {

using domain::entities::CellValue;
using domain::entities::Column;
using domain::entities::QueryResult;
using domain::entities::StreamChunk;

// Cancellable runs and streams take one entry each, front first, and fall back to the default pid
// when the list is used up. With {11, nullopt} the first run gets 11, the second has no pid and
// the third gets the default.
void FakeDatabaseRepository::set_pids(std::deque<std::optional<std::int32_t>> pids) {
    std::lock_guard lock(mutex_);
    pids_ = std::move(pids);
}
void FakeDatabaseRepository::set_default_pid(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    default_pid_ = pid;
}
// Read once when a cancellable run begins, so turning it off does not let go a run already held;
// that takes release_all, release_query or a cancel. Streams follow hold_before_first in their own
// script instead.
void FakeDatabaseRepository::set_hold_queries(bool hold) {
    std::lock_guard lock(mutex_);
    hold_queries_ = hold;
}
void FakeDatabaseRepository::set_query_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    query_error_ = std::move(error);
}
void FakeDatabaseRepository::set_non_standard_failure(bool fail) {
    std::lock_guard lock(mutex_);
    non_standard_failure_ = fail;
}
// The answer is used only in deliver mode and the error only in fail mode; hang mode uses neither.
void FakeDatabaseRepository::set_cancel_mode(CancelMode mode, bool answer, std::string error) {
    std::lock_guard lock(mutex_);
    cancel_mode_ = mode;
    cancel_answer_ = answer;
    cancel_error_ = std::move(error);
}
void FakeDatabaseRepository::set_stream(StreamScript script) {
    std::lock_guard lock(mutex_);
    stream_ = std::move(script);
}
// Matched against the whole statement text, and only by the batch path, execute_query_with_db. The
// entry stays, so the statement fails each time it is run.
void FakeDatabaseRepository::fail_statement(const std::string& statement, const std::string& error) {
    std::lock_guard lock(mutex_);
    failing_statements_[statement] = error;
}
void FakeDatabaseRepository::set_transaction_result(domain::entities::TransactionResult result) {
    std::lock_guard lock(mutex_);
    transaction_result_ = std::move(result);
}
void FakeDatabaseRepository::set_transaction_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    transaction_error_ = std::move(error);
}
void FakeDatabaseRepository::set_table_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    table_error_ = std::move(error);
}

void FakeDatabaseRepository::record(const std::string& event) {
    std::lock_guard lock(mutex_);
    record_locked(event);
}

// The caller must already hold mutex_; record() is the variant that locks by itself. The
// notification is what lets wait_for_event look at the log again.
void FakeDatabaseRepository::record_locked(const std::string& event) {
    events_.push_back(event);
    changed_.notify_all();
}

std::vector<std::string> FakeDatabaseRepository::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Counts the runs inside hold() at this moment, not those held earlier, and not those parked at a
// late step. Returns false if the limit passes first.
bool FakeDatabaseRepository::wait_until_held(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
}

// Searches the whole log for the exact text, so an event recorded before the call counts at once,
// and a repeated event cannot be told from its first occurrence.
bool FakeDatabaseRepository::wait_for_event(const std::string& event, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& seen : events_)
            if (seen == event) return true;
        return false;
    });
}

// Two points where a run can be parked: before its pid is sent ("pid-waiting:") and, for
// cancellable runs only, after it is sent but before the statement starts ("pid-sent:").
void FakeDatabaseRepository::set_late_pids(bool late) { set_held(late_pids_, late); }
void FakeDatabaseRepository::send_late_pids() { take_step(late_pids_); }
void FakeDatabaseRepository::wait_to_send_pid(const std::string& query) { wait_at(late_pids_, "pid-waiting:" + query); }

void FakeDatabaseRepository::set_late_starts(bool late) { set_held(late_starts_, late); }
void FakeDatabaseRepository::start_statements() { take_step(late_starts_); }
void FakeDatabaseRepository::wait_to_start(const std::string& query) { wait_at(late_starts_, "pid-sent:" + query); }

// Clearing the flag lets later arrivals pass but does not wake a run already parked there; that
// needs take_step or release_all.
void FakeDatabaseRepository::set_held(HeldStep& step, bool held) {
    std::lock_guard lock(mutex_);
    step.held = held;
}

// Lets go every run parked at this step now and none that arrives later. If the generation is 4,
// the waiters noted 4 and leave when it becomes 5, while a later arrival notes 5 and waits.
void FakeDatabaseRepository::take_step(HeldStep& step) {
    std::lock_guard lock(mutex_);
    ++step.generation;
    changed_.notify_all();
}

// The event is recorded and the generations are read under one lock, which is given up only by the
// wait itself. A test that has seen the event can therefore take the step without the run missing
// it.
void FakeDatabaseRepository::wait_at(HeldStep& step, const std::string& event) {
    std::unique_lock lock(mutex_);
    if (!step.held) return;
    record_locked(event);
    const auto seen = step.generation;
    const auto released = release_generation_;
    changed_.wait(lock, [&] { return step.generation != seen || release_generation_ != released; });
}

// Ends what is waiting now: held queries and streams, parked late steps and hanging cancels. Runs
// that begin to wait afterwards need another call.
void FakeDatabaseRepository::release_all() {
    std::lock_guard lock(mutex_);
    ++release_generation_;
    changed_.notify_all();
}

// The release is kept until a hold on the same query text uses it up, so it may come before the
// query is held.
void FakeDatabaseRepository::release_query(const std::string& query) {
    std::lock_guard lock(mutex_);
    released_queries_.insert(query);
    changed_.notify_all();
}

std::vector<FakeDatabaseRepository::TableCall> FakeDatabaseRepository::table_calls() const {
    std::lock_guard lock(mutex_);
    return table_calls_;
}

std::vector<std::optional<std::string>> FakeDatabaseRepository::databases_seen() const {
    std::lock_guard lock(mutex_);
    return databases_;
}

std::size_t FakeDatabaseRepository::streams_returned() const {
    std::lock_guard lock(mutex_);
    return streams_returned_;
}

// Needs mutex_ held by the caller, since it changes the list.
std::optional<std::int32_t> FakeDatabaseRepository::take_pid() {
    if (pids_.empty()) return default_pid_;
    auto pid = pids_.front();
    pids_.pop_front();
    return pid;
}

// Parks a run until its pid is cancelled, its token is cancelled, release_all is called or its
// query is released. Cancellation is checked first, so it wins when a release arrives in the same
// interval. A null token means that only the pid can cancel.
FakeDatabaseRepository::HoldEnd FakeDatabaseRepository::hold(const std::string& query,
                                                             std::optional<std::int32_t> pid,
                                                             const base::CancellationToken* token) {
    std::unique_lock lock(mutex_);
    // The pid is registered before waiters are woken, so a test that returns from wait_until_held
    // can cancel it straight away.
    ++held_;
    if (pid) held_pids_.insert(*pid);
    changed_.notify_all();
    const auto generation = release_generation_;
    HoldEnd end = HoldEnd::released;
    for (;;) {
        if (pid) {
            auto it = cancelled_pids_.find(*pid);
            if (it != cancelled_pids_.end()) {
                // Uses up the mark, so one cancel ends one hold.
                cancelled_pids_.erase(it);
                end = HoldEnd::cancelled;
                break;
            }
        }
        if (token && token->is_cancelled()) {
            end = HoldEnd::cancelled;
            break;
        }
        if (release_generation_ != generation) break;
        if (auto it = released_queries_.find(query); it != released_queries_.end()) {
            released_queries_.erase(it);
            break;
        }
        // The token has no way to wake this wait, so it is looked at every few milliseconds.
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
    --held_;
    // Erasing through the iterator removes a single entry; erasing by value would remove all equal
    // pids, including those of other held runs.
    if (pid) held_pids_.erase(held_pids_.find(*pid));
    return end;
}

// Rows count up from first in a single column: first 4 with 2 rows gives 4 and 5. Zero rows still
// give the column, which the stream uses to build its row keys.
QueryResult FakeDatabaseRepository::numbers(const std::string& query, std::size_t first, std::size_t rows) {
    QueryResult result;
    result.columns = {Column{"n", "int4", true, false}};
    result.rows.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i)
        result.rows.push_back({CellValue::integer(static_cast<std::int64_t>(first + i))});
    result.execution_time_ms = 7;
    result.query = query;
    return result;
}

domain::entities::DatabaseCapabilities FakeDatabaseRepository::capabilities() const {
    {
        std::lock_guard lock(mutex_);
        capabilities_thread_ = std::this_thread::get_id();
    }
    return domain::entities::DatabaseCapabilities::for_driver(domain::entities::DatabaseDriver::PostgreSQL);
}

QueryResult FakeDatabaseRepository::execute_query(const std::string& query) {
    return execute_query_with_db(query, std::nullopt);
}

// The event and the database are recorded before the failure is looked up, so failing statements
// appear in the log too.
QueryResult FakeDatabaseRepository::execute_query_with_db(const std::string& query,
                                                          const std::optional<std::string>& database) {
    std::lock_guard lock(mutex_);
    record_locked("batch:" + query);
    databases_.push_back(database);
    auto failing = failing_statements_.find(query);
    if (failing != failing_statements_.end()) throw std::runtime_error(failing->second);
    return numbers(query, 1, 1);
}

// The whole list makes one event, joined with bars: {"a", "b"} is logged as "transaction:a|b". It
// is logged before the scripted error is thrown.
domain::entities::TransactionResult FakeDatabaseRepository::execute_transaction(
    const std::vector<std::string>& queries) {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& query : queries) joined += (joined.empty() ? "" : "|") + query;
    record_locked("transaction:" + joined);
    if (transaction_error_) throw std::runtime_error(*transaction_error_);
    return transaction_result_;
}

// Returns two rows whatever the limit, numbered from the offset so that pages can be told apart:
// offset 50 gives 51 and 52. The filter, order and limit are only recorded in table_calls_.
QueryResult FakeDatabaseRepository::execute_table_query(const std::string& table, const std::string& schema,
                                                        const std::optional<std::string>& where_clause,
                                                        const std::optional<std::string>& order_by,
                                                        std::int64_t limit, std::int64_t offset) {
    std::lock_guard lock(mutex_);
    record_locked("table:" + schema + "." + table);
    table_calls_.push_back(TableCall{table, schema, where_clause, order_by, limit, offset});
    if (table_error_) throw std::runtime_error(*table_error_);
    return numbers("SELECT * FROM " + schema + "." + table, static_cast<std::size_t>(offset) + 1, 2);
}

domain::entities::TableInfo FakeDatabaseRepository::get_table_info(const std::string&,
                                                                   const std::optional<std::string>&) {
    return {};
}

QueryResult FakeDatabaseRepository::execute_query_cancellable(const std::string& query,
                                                              base::OneshotSender<std::int32_t> pid_sender) {
    return execute_query_cancellable_with_db(query, std::nullopt, std::move(pid_sender));
}

// Goes through the pid step, the pid itself, the start step, the hold and then the error or the
// rows. The script is copied in a short locked block because the later steps lock mutex_
// themselves.
QueryResult FakeDatabaseRepository::execute_query_cancellable_with_db(const std::string& query,
                                                                      const std::optional<std::string>& database,
                                                                      base::OneshotSender<std::int32_t> pid_sender) {
    std::optional<std::int32_t> pid;
    bool hold_it = false, odd_failure = false;
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        pid = take_pid();
        hold_it = hold_queries_;
        odd_failure = non_standard_failure_;
        error = query_error_;
        databases_.push_back(database);
        run_thread_ = std::this_thread::get_id();
        record_locked("run:" + query);
    }
    wait_to_send_pid(query);
    // Without a pid the sender is moved into a local that dies at once, so it is gone before the
    // run can be parked or held.
    if (pid)
        pid_sender.send(*pid);
    else
        base::OneshotSender<std::int32_t> dropped(std::move(pid_sender));

    // Throws an int, which a handler for std::exception does not catch; the pid has been dealt
    // with by then.
    if (odd_failure) throw 7;
    wait_to_start(query);
    // No token is passed, so a run without a pid can only be released, not cancelled. A released
    // run goes on to the scripted error, if there is one.
    if (hold_it && hold(query, pid, nullptr) == HoldEnd::cancelled) {
        record("cancelled:" + query);
        throw std::runtime_error(kCancelledText);
    }
    if (error) throw std::runtime_error(*error);
    record("done:" + query);
    return numbers(query, 1, 3);
}

std::thread::id FakeDatabaseRepository::last_capabilities_thread() const {
    std::lock_guard lock(mutex_);
    return capabilities_thread_;
}

std::thread::id FakeDatabaseRepository::last_run_thread() const {
    std::lock_guard lock(mutex_);
    return run_thread_;
}

// In deliver mode the answer is returned whether or not a run was held under the pid, so tests can
// script an answer that differs from the effect.
bool FakeDatabaseRepository::cancel_query(std::int32_t pid) {
    std::unique_lock lock(mutex_);
    record_locked("cancel:" + std::to_string(pid));
    switch (cancel_mode_) {
    case CancelMode::deliver:
        // Marks the pid only while more runs are held under it than are already marked, so a
        // cancel that comes too early or too late cannot end a later run.
        if (held_pids_.count(pid) > cancelled_pids_.count(pid)) cancelled_pids_.insert(pid);
        changed_.notify_all();
        return cancel_answer_;
    case CancelMode::fail:
        throw std::runtime_error(cancel_error_);
    case CancelMode::hang: {
        const auto generation = release_generation_;
        // Only release_all ends this wait. The wait gives up the mutex, so other calls carry on
        // meanwhile.
        changed_.wait(lock, [&] { return release_generation_ != generation; });
        record_locked("cancel-returned:" + std::to_string(pid));
        return false;
    }
    }
    return false;
}

void FakeDatabaseRepository::stream_query_rows(const std::string& query, std::uint64_t first_rows,
                                               std::uint64_t first_ms,
                                               base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                                               base::Sender<StreamChunk> chunk_sender,
                                               base::CancellationToken token,
                                               std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    stream_query_rows_with_db(query, std::nullopt, first_rows, first_ms, std::move(first_sender),
                              std::move(chunk_sender), std::move(token), std::move(pid_sender));
}

// Sends a first result, then the remaining rows in chunks. Scripted failures and cancellation
// before the first result travel through first_sender as exceptions and are not thrown to the
// caller.
void FakeDatabaseRepository::stream_query_rows_with_db(
    const std::string& query, const std::optional<std::string>& database, std::uint64_t first_rows,
    std::uint64_t first_ms, base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
    base::Sender<StreamChunk> chunk_sender, base::CancellationToken token,
    std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    std::optional<std::int32_t> pid;
    StreamScript script;
    {
        std::lock_guard lock(mutex_);
        pid = take_pid();
        script = stream_;
        databases_.push_back(database);
        record_locked("stream:" + query + " first=" + std::to_string(first_rows) + "/" + std::to_string(first_ms));
    }
    if (pid_sender) {
        wait_to_send_pid(query);
        if (pid) pid_sender->send(*pid);
        // Dropped whether or not a pid was sent, so the sender does not live on while the stream
        // is held.
        pid_sender.reset();
    }
    // Each return path below ends here. It locks mutex_, so it must not be called with the lock
    // held; the count and the event change together.
    auto returned = [&] {
        std::lock_guard lock(mutex_);
        ++streams_returned_;
        record_locked("stream-returned:" + query);
    };

    if (script.hold_before_first && hold(query, pid, &token) == HoldEnd::cancelled) {
        first_sender.send(std::make_exception_ptr(std::runtime_error(kCancelledText)));
        return returned();
    }
    if (script.first_error) {
        first_sender.send(std::make_exception_ptr(std::runtime_error(*script.first_error)));
        return returned();
    }
    // Leaves without sending anything, so first_sender is destroyed unused.
    if (script.lose_first) return returned();

    const std::size_t first_count =
        script.endless ? first_rows : std::min<std::size_t>(script.total_rows, static_cast<std::size_t>(first_rows));
    first_sender.send(numbers(query, 1, first_count));

    auto keys = domain::entities::RowKeys::shared(numbers(query, 1, 0).columns);
    std::size_t sent = first_count;
    std::uint32_t index = 0;
    bool done = false;
    // With 10 rows in total, 4 in the first result and chunks of 3, this sends 5 to 7 as chunk 0
    // and 8 to 10 as chunk 1, marked done. chunk_rows must be above zero, or a finite stream never
    // advances.
    while (!done && (script.endless || sent < script.total_rows)) {
        // Checked before each chunk; a cancelled stream ends without a chunk marked done.
        if (token.is_cancelled()) {
            record("stream-cancelled:" + query);
            return returned();
        }
        const std::size_t count = script.endless ? script.chunk_rows : std::min(script.chunk_rows, script.total_rows - sent);
        StreamChunk chunk;
        chunk.keys = keys;
        chunk.rows = numbers(query, sent + 1, count).rows;
        sent += count;
        chunk.chunk_index = index++;
        chunk.total_rows_so_far = sent;
        chunk.done = done = !script.endless && sent >= script.total_rows;
        // A false result is taken to mean that nobody receives any more, which also ends an
        // endless stream.
        if (!chunk_sender.send(std::move(chunk))) {
            record("stream-receiver-gone:" + query);
            return returned();
        }
        if (script.endless) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached when the first result already held all the rows, so the loop never ran. With 3 rows
    // in total and 10 asked for, the receiver still gets an empty chunk 0 marked done, with 3 rows
    // so far.
    if (!done) {
        StreamChunk last;
        last.chunk_index = index;
        last.total_rows_so_far = sent;
        last.done = true;
        chunk_sender.send(std::move(last));
    }
    returned();
}

}  // namespace zentrova::tests::fakes
