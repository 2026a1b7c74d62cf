#include "infrastructure/database/pg_row_stream.hpp"

#include <chrono>
#include <cstdlib>

namespace zentrova::infrastructure::database {

namespace {

// How long a cancelled statement's end is waited for before it counts as cancelled.
constexpr std::chrono::milliseconds kCancelledEndWait{2000};

}  // namespace

PgRowStream::PgRowStream(PgConnection& conn, const PgStatementShape& shape, const base::CancellationToken& token)
    : conn_(conn), shape_(shape), shared_(std::make_shared<Shared>()) {
    std::weak_ptr<Shared> weak = shared_;
    token.on_cancel([weak] {
        if (auto shared = weak.lock()) {
            shared->cancelled.store(true);
            shared->wake.notify();
        }
    });
}

StreamRowSource::Event PgRowStream::next() {
    using Kind = Event::Kind;
    PGconn* c = conn_.raw();
    for (;;) {
        // A cancelled statement may have ended, and committed what it wrote, before the cancel
        // reached the server: only its own end says which. Its rows are read on until then (the
        // server, told by the caller, stops it at once) or until the wait is over.
        if (shared_->cancelled.load() && !cancel_seen_) {
            cancel_seen_ = true;
            cancel_deadline_ = PgClock::now() + kCancelledEndWait;
        }
        if (cancel_seen_ && PgClock::now() >= cancel_deadline_) return Event{Kind::Cancelled, {}, nullptr};
        while (!PQisBusy(c)) {
            PgResultHandle result(PQgetResult(c));
            if (!result) {
                // Stopped short in any way after the Stop, it wrote nothing: that is a cancel.
                if (failure_ && cancel_seen_) return Event{Kind::Cancelled, {}, nullptr};
                if (failure_) return Event{Kind::Failed, {}, std::make_exception_ptr(conn_.error_of(failure_.get()))};
                return Event{Kind::End, {}, nullptr};
            }
            auto status = PQresultStatus(result.get());
            if (status == PGRES_SINGLE_TUPLE) return Event{Kind::Row, convert_row(result.get(), 0, shape_), nullptr};
            if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH)
                return Event{Kind::Failed, {},
                             std::make_exception_ptr(
                                 PgError(PgError::Kind::Server, "COPY to or from the client is not supported"))};
            // A statement that returns no rows tells in its command tag how many it wrote.
            if (status == PGRES_COMMAND_OK) {
                const char* tuples = PQcmdTuples(result.get());
                if (tuples && *tuples) command_rows_ = std::strtoull(tuples, nullptr, 10);
            }
            // The final, rowless result of a statement; an error is kept until the session
            // is idle, so that a lost connection is known as such.
            if (!pg_result_ok(result.get()) && !failure_) failure_ = std::move(result);
        }
        if (cancel_seen_) {
            if (conn_.wait_readable(cancel_deadline_) == PgConnection::Wait::TimedOut) continue;
        } else if (conn_.wait_readable(std::nullopt, shared_->wake.fd()) == PgConnection::Wait::Woken) {
            continue;
        }
        if (!PQconsumeInput(c)) {
            if (cancel_seen_) return Event{Kind::Cancelled, {}, nullptr};
            return Event{Kind::Failed, {},
                         std::make_exception_ptr(PgError(PgError::Kind::ConnectionLost,
                                                         pg_connection_message(c)))};
        }
    }
}

}  // namespace zentrova::infrastructure::database
