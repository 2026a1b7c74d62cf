// The rows of a statement sent in single-row mode, read only up to a limit: a result larger
// than the limit is never held, and its statement does not run on once it is known too large.
#pragma once

#include "domain/entities/query_result.hpp"
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/pg_statement.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zentrova::infrastructure::database {

// Every row of the statement in flight on `conn`, or none when it has more than `max_rows`:
// then the statement is cancelled on the server and its remaining results are dropped. A
// failure (the server's error, a row that cannot be read) is thrown once the statement has
// stopped. Either way the session is idle afterwards, or discarded (`conn` empty) when it
// could not be brought back in time.
std::optional<std::vector<domain::entities::Row>> read_rows_up_to(PooledConnection& conn,
                                                                  const PgStatementShape& shape,
                                                                  std::uint64_t max_rows);

}  // namespace zentrova::infrastructure::database
