// A driver's server-side cancel request, waited for at most a time limit. A stale pool
// connection can leave the request hanging; the caller must not hang with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}

namespace zentrova::application::commands::query_execution {

struct CancelOutcome {
    enum class Kind { answered, failed, timed_out };
    Kind kind = Kind::timed_out;
    bool delivered = false;  // answered: the driver's answer
    std::string error;       // failed: the error's outermost message
};

// Asks `driver` to cancel the statement of `pid` on a task of its own and waits at most
// `limit`. A request that outlives the limit is abandoned: its task keeps its own driver
// handle and ends whenever the driver returns.
CancelOutcome request_cancel(std::shared_ptr<domain::repositories::DatabaseRepository> driver, std::int32_t pid,
                             std::chrono::milliseconds limit);

}  // namespace zentrova::application::commands::query_execution
