// The rows of a statement sent in single-row mode, read one at a time while watching a
// cancellation token: a wait on the server socket also wakes when the token fires.
#pragma once

#include "infrastructure/database/pg_connection.hpp"
#include "infrastructure/database/pg_statement.hpp"
#include "infrastructure/database/row_stream_pump.hpp"
#include "infrastructure/database/pg_wake_signal.hpp"
#include "base/runtime.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace zentrova::infrastructure::database {

class PgRowStream : public StreamRowSource {
public:
    // The statement must have been sent with single_row.
    PgRowStream(PgConnection& conn, const PgStatementShape& shape, const base::CancellationToken& token);

    const std::vector<domain::entities::Column>& columns() const override { return shape_.columns; }
    Event next() override;
    std::optional<std::uint64_t> command_rows() const override { return command_rows_; }

private:
    struct Shared {
        std::atomic<bool> cancelled{false};
        PgWakeSignal wake;
    };

    PgConnection& conn_;
    const PgStatementShape& shape_;
    std::shared_ptr<Shared> shared_;
    PgResultHandle failure_;
    std::optional<std::uint64_t> command_rows_;
    bool cancel_seen_ = false;
    PgClock::time_point cancel_deadline_;
};

}  // namespace zentrova::infrastructure::database
