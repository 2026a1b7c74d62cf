#include "infrastructure/database/pg_row_stream.hpp"

#include <cstdlib>

namespace zentrova::infrastructure::database {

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
        // The token is looked at first, before any row already received.
        if (shared_->cancelled.load()) return Event{Kind::Cancelled, {}, nullptr};
        while (!PQisBusy(c)) {
            PgResultHandle result(PQgetResult(c));
            if (!result) {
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
        if (conn_.wait_readable(std::nullopt, shared_->wake.fd()) == PgConnection::Wait::Woken) continue;
        if (!PQconsumeInput(c))
            return Event{Kind::Failed, {},
                         std::make_exception_ptr(PgError(PgError::Kind::ConnectionLost,
                                                         pg_connection_message(c)))};
    }
}

}  // namespace zentrova::infrastructure::database
