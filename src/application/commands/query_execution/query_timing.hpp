// The time limits of query pre-emption and cancellation, as one object so that tests can
// register their own and observe the pauses without waiting through them.
#pragma once

#include <chrono>
#include <functional>

namespace zentrova::platform {
class StateRegistry;
}

namespace zentrova::application::commands::query_execution {

struct QueryTiming {
    // After a running query was pre-empted, so that the server has let go of it before the
    // next statement arrives on the same connection.
    std::chrono::milliseconds preempt_pause{50};
    // How long a cancel request may take before the pool connection is taken for stale.
    std::chrono::milliseconds cancel_limit{5000};
    // How a pause is taken; empty means a real sleep.
    std::function<void(std::chrono::milliseconds)> sleep;

    void pause(std::chrono::milliseconds duration) const;
};

// The QueryTiming registered in `state`, or the standard one when none is.
QueryTiming query_timing(const platform::StateRegistry& state);

}  // namespace zentrova::application::commands::query_execution
