/*
 * Takes pauses through a replaceable sleep function and finds the timings in the state registry.
 */
#include "application/commands/query_execution/query_timing.hpp"

#include "platform/state.hpp"

#include <thread>

namespace zentrova::application::commands::query_execution {

void QueryTiming::pause(std::chrono::milliseconds duration) const {
    // Calling an empty std::function would throw, hence the test.
    if (sleep)
        sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

QueryTiming query_timing(const platform::StateRegistry& state) {
    if (auto registered = state.try_get<QueryTiming>()) return *registered;
    return QueryTiming{};
}

}  // namespace zentrova::application::commands::query_execution
