#include "application/commands/query_execution/preemption.hpp"

#include "application/commands/mod.hpp"
#include "application/commands/query_execution/bounded_cancel.hpp"
#include "base/logging.hpp"

namespace zentrova::application::commands::query_execution {

namespace log = base::log;

void preempt_connection(const QueryState& state, const std::string& connection_id) {
    if (auto running = state.cancel_tokens->remove(connection_id)) running->token.cancel();

    auto active = state.active_queries->remove(connection_id);
    if (!active) return;

    std::shared_ptr<domain::repositories::DatabaseRepository> driver;
    try {
        driver = get_repo(*state.pool, connection_id);
    } catch (const CommandError&) {
        // The lookup has logged it; the pause below still lets a server-side end settle.
    }
    if (driver) {
        auto outcome = request_cancel(std::move(driver), active->pid, state.timing.cancel_limit);
        if (outcome.kind == CancelOutcome::Kind::timed_out)
            base::log::warn(kQueryCommandsTarget, "Cancel query timed out (pid={}), pool connection likely stale",
                      active->pid);
    }
    state.timing.pause(state.timing.preempt_pause);
}

}  // namespace zentrova::application::commands::query_execution
