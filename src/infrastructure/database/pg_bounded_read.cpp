#include "infrastructure/database/pg_bounded_read.hpp"

#include "infrastructure/database/pg_log_target.hpp"
#include "infrastructure/database/pg_row_stream.hpp"
#include "base/logging.hpp"

#include <chrono>

namespace zentrova::infrastructure::database {

namespace {

// Rows the server had sent before the cancel reached it are read and dropped within this.
constexpr std::chrono::seconds kStopTimeout{5};

void stop_statement(PooledConnection& conn) {
    if (conn->cancel_and_drain(PgClock::now() + kStopTimeout)) return;
    base::log::warn(kPostgresTarget, "Could not stop a bounded read (pid={}), discarding the session",
                    PQbackendPID(conn->raw()));
    conn.discard();
}

}  // namespace

std::optional<std::vector<domain::entities::Row>> read_rows_up_to(PooledConnection& conn,
                                                                  const PgStatementShape& shape,
                                                                  std::uint64_t max_rows) {
    using Kind = StreamRowSource::Event::Kind;
    // Never cancelled: a Stop from outside reaches the statement on the server and arrives
    // here as its error.
    const base::CancellationToken token;
    PgRowStream source(*conn, shape, token);
    std::vector<domain::entities::Row> rows;
    try {
        for (;;) {
            auto event = source.next();
            if (event.kind == Kind::End) return rows;
            if (event.kind == Kind::Failed) std::rethrow_exception(event.error);
            if (event.kind == Kind::Cancelled) throw PgError(PgError::Kind::Cancelled, "the read was cancelled");
            if (rows.size() >= max_rows) {
                rows = {};
                stop_statement(conn);
                return std::nullopt;
            }
            rows.push_back(std::move(event.row));
        }
    } catch (...) {
        stop_statement(conn);
        throw;
    }
}

}  // namespace zentrova::infrastructure::database
