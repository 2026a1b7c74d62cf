// RAII owners of libpq's two resources: each is released by exactly one call.
#pragma once

#include <libpq-fe.h>

#include <memory>

namespace zentrova::infrastructure::database {

struct PgConnDeleter {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
struct PgCancelDeleter {
    void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};

using PgConnHandle = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResultHandle = std::unique_ptr<PGresult, PgResultDeleter>;
using PgCancelHandle = std::unique_ptr<PGcancel, PgCancelDeleter>;

}  // namespace zentrova::infrastructure::database
