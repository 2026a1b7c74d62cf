/*
 * Draws run ids from one atomic counter shared by all threads.
 */
#include "application/commands/query_execution/run_id.hpp"

#include <atomic>

namespace zentrova::application::commands::query_execution {

std::uint64_t next_run_id() {
    static std::atomic<std::uint64_t> last{0};
    // fetch_add returns the old value, so the first call gives 0 + 1 = 1.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace zentrova::application::commands::query_execution
