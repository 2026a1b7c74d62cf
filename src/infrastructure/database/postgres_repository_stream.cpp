// PostgresRepository::stream_query_rows: one statement on a session of its own, rows read
// in single-row mode and handed on by pump_stream (row_stream_pump.hpp).
#include "infrastructure/database/pg_log_target.hpp"
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_row_stream.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "base/logging.hpp"

namespace zentrova::infrastructure::database {

namespace log = base::log;
using domain::entities::StreamChunk;

namespace {

// Runs one query and hands its rows on as a stream. stream_query_rows calls stream_once, which
// takes a pooled session, reports its backend pid, describes and sends the statement, and lets
// pump_stream move the rows. A failure before the first result comes back as an exception_ptr; for
// a read-only query that lost its connection, stream_once then runs a second time. Both runs share
// the first-result slot and the pid slot by reference, so what the first run used up stays used.
// After a cancel, check_after_cancel decides whether the session may go back to the pool.
constexpr std::chrono::milliseconds kCancelCheckTimeout{2000};

// After a cancel the session still holds the abandoned statement's rows. They are read
// and dropped, then "SELECT 1" must answer, all within 2 s; a session that fails this is
// closed rather than handed to the next caller with unknown state.
bool check_after_cancel(PgConnection& conn, std::int32_t pid) {
    // One deadline covers all the steps together: when the drain takes 1.5 s, the ROLLBACK and the
    // SELECT 1 share the remaining 0.5 s.
    const auto deadline = PgClock::now() + kCancelCheckTimeout;
    auto timed_out = [&] {
        base::log::warn(kPostgresTarget, "Connection reset timed out (pid={}), discarding", pid);
        return false;
    };
    auto failed = [&](const std::string& why) {
        base::log::warn(kPostgresTarget, "Connection reset query failed (pid={}): {}", pid, why);
        return false;
    };
    // A false drain can mean either a passed deadline or a broken connection; the clock tells
    // which of the two to log.
    if (!conn.drain(deadline))
        return PgClock::now() >= deadline ? timed_out() : failed(pg_connection_message(conn.raw()));
    // A cancelled statement leaves an open transaction in the error state, where the server
    // rejects everything until it ends. Without the ROLLBACK the SELECT 1 would fail on a healthy
    // session.
    auto tx = PQtransactionStatus(conn.raw());
    if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
        if (!PQsendQuery(conn.raw(), "ROLLBACK") || !conn.drain(deadline))
            return PgClock::now() >= deadline ? timed_out() : failed(pg_connection_message(conn.raw()));
    }
    if (!PQsendQuery(conn.raw(), "SELECT 1")) return failed(pg_connection_message(conn.raw()));
    // The first error is kept instead of returned at once, so that the loop still reads up to the
    // empty result that ends the statement.
    std::optional<std::string> failure;
    try {
        for (;;) {
            bool late = false;
            PgResultHandle result = conn.next_result(deadline, late);
            if (late) return timed_out();
            if (!result) break;
            if (!pg_result_ok(result.get()) && !failure) failure = conn.error_of(result.get()).what();
        }
    } catch (const PgError& error) {
        return failed(error.what());
    }
    if (failure) return failed(*failure);
    base::log::debug(kPostgresTarget, "Connection reset after cancel (pid={})", pid);
    return true;
}

}  // namespace

// Returns null when the caller has nothing left to report: the stream finished, was cancelled,
// lost its page, or failed after its first result was sent. A non-null pointer means that no first
// result went out, which is what makes a second run possible.
std::exception_ptr PostgresRepository::stream_once(const std::string& query, std::uint64_t first_rows,
                                                   std::uint64_t first_ms, FirstResultSlot& first,
                                                   base::Sender<StreamChunk> chunks,
                                                   const base::CancellationToken& token,
                                                   std::optional<base::OneshotSender<std::int32_t>>& pid_slot,
                                                   Guard guard) {
    const auto start = PgClock::now();
    PooledConnection conn;
    std::int32_t pid = 0;
    PgStatementShape shape;
    // Declared after conn, so an early return destroys the registration first, while the session
    // it refers to is still held.
    PgRunningStatements::Registration running;
    try {
        conn = pool_->acquire(&token, PgSessionPreference::UserTouched);
        pid = conn->backend_pid();
        if (pid_slot) running = running_.add(pid, conn->raw());
    } catch (...) {
        return std::current_exception();
    }
    conn->note_user_statement();
    base::log::debug(kPostgresTarget, "Stream using backend PID: {}", pid);
    if (pid_slot) {
        // The pid goes out before the statement is sent, so the receiver can know it while the
        // query runs. Emptying the slot afterwards makes a later run skip this block, since a
        // oneshot sender serves once.
        pid_slot->send(pid);
        pid_slot.reset();
    }
    try {
        // In a READ ONLY transaction the server itself rejects writes, so repeating the statement
        // does not rest on the reading of its text alone.
        if (guard != Guard::None) conn->exec_simple("BEGIN READ ONLY");
        shape = describe_statement(*conn, query, type_names_);
        send_statement(*conn, query, shape, /*single_row=*/true);
    } catch (...) {
        // Given up after its cancel: the statement is cancelled, not a lost session to retry.
        if (running.abandoned())
            return std::make_exception_ptr(PgError(PgError::Kind::Cancelled, kGivenUpAfterCancelText));
        return std::current_exception();
    }

    PgRowStream rows(*conn, shape, token);
    StreamOptions options{query, first_rows, first_ms, start, [] { return PgClock::now(); }};
    bool keep_session = true;
    // pump_stream calls this on a cancel, while the session still belongs to this stream. The
    // verdict is only noted here; the session is discarded further down, once the registration is
    // gone.
    auto outcome = pump_stream(rows, options, first, chunks, [&] {
        base::log::info(kPostgresTarget, "Stream cancelled by user (pid={})", pid);
        keep_session = check_after_cancel(*conn, pid);
    });
    if (outcome.end == StreamOutcome::End::Failed && running.abandoned())
        outcome.error = std::make_exception_ptr(PgError(PgError::Kind::Cancelled, kGivenUpAfterCancelText));
    running = {};  // before its socket can be closed
    if (!keep_session) conn.discard();
    if (outcome.end == StreamOutcome::End::Failed) {
        // Sent already: the page got a done chunk naming the error.
        if (outcome.first_sent) base::log::error(kPostgresTarget, "Stream error: {}", stream_error_text(outcome.error));
        // After the first result the error is not returned, because a second run would send the
        // page the same rows again.
        return outcome.first_sent ? nullptr : outcome.error;
    }
    // COMMIT is sent only when the rows were read to their end. A cancelled run was already rolled
    // back by check_after_cancel, and conn tests false once discarded.
    if (conn && guard != Guard::None && outcome.end == StreamOutcome::End::Finished) {
        try {
            // A failed COMMIT loses nothing, since the transaction could not write. The session is
            // dropped because its state is unknown, and the stream still counts as successful.
            conn->exec_simple("COMMIT");
        } catch (const PgError&) {
            conn.discard();
        }
    }
    // A stream whose page went away leaves its statement running; giving the session back
    // closes it (a busy session is never handed out again).
    return nullptr;
}

void PostgresRepository::stream_query_rows(const std::string& query, std::uint64_t first_rows,
                                           std::uint64_t first_ms,
                                           base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                                           base::Sender<StreamChunk> chunk_sender,
                                           base::CancellationToken token,
                                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    FirstResultSlot first(std::move(first_sender));
    auto error = stream_once(query, first_rows, first_ms, first, chunk_sender, token, pid_sender, Guard::None);
    if (!error) return;

    bool retried = false;
    // Three conditions must hold for a second run: the first result is unsent, the query only
    // reads, and the error is a connection error. A syntax error, for example, is reported at
    // once.
    if (first && is_read_only_query(query)) {
        try {
            // Rethrowing is how the exception behind an exception_ptr can be examined; anything
            // not derived from std::exception leaves retried false.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (is_connection_error(e)) {
                base::log::warn(kPostgresTarget, "Recoverable stream error on read-only query, retrying once: {}", e.what());
                retried = true;
            }
        } catch (...) {
        }
    }
    if (retried) {
        // The new outcome replaces the old error, so when both runs fail the caller is told of the
        // second failure.
        error = stream_once(query, first_rows, first_ms, first, chunk_sender, token, pid_sender, Guard::ReadOnly);
        if (!error) return;
        base::log::error(kPostgresTarget, "Stream retry also failed: {}", stream_error_text(error));
    } else {
        base::log::error(kPostgresTarget, "Stream error: {}", stream_error_text(error));
    }
    // Whoever waits for the first result gets the error in its place; a slot already used is left
    // alone.
    if (first) first->send(error);
}

}  // namespace zentrova::infrastructure::database
