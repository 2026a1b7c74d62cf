// Pre-emption, Stop marks, and the registration of process ids that arrive late.
#include "application/commands/query_execution/preemption.hpp"

#include "application/commands/mod.hpp"
#include "application/commands/query_execution/bounded_cancel.hpp"
#include "application/commands/query_execution/run_id.hpp"
#include "domain/repositories/database_repository.hpp"
#include "base/logging.hpp"

#include <mutex>
#include <unordered_map>

namespace zentrova::application::commands::query_execution {

namespace log = base::log;

namespace {

// Connection id → the newest run id that took the connection over or was stopped there.
// Run ids only grow, so an old mark never counts against a newer run.
class TakeoverMarks {
public:
    void mark(const std::string& connection_id, std::uint64_t run_id) {
        std::lock_guard lock(mutex_);
        auto& newest = marks_[connection_id];
        if (run_id > newest) newest = run_id;
    }
    bool newer_than(const std::string& connection_id, std::uint64_t run_id) const {
        std::lock_guard lock(mutex_);
        auto it = marks_.find(connection_id);
        return it != marks_.end() && it->second > run_id;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> marks_;
};

TakeoverMarks& takeover_marks() {
    static TakeoverMarks marks;
    return marks;
}

// Connection id → the arrival of the newest Stop call there (a separate order from run ids,
// which runs take only as they start).
TakeoverMarks& stop_call_marks() {
    static TakeoverMarks marks;
    return marks;
}

// A cancel asked on the way to something else (a new run, a close, a run superseded): its
// answer is not waited for beyond the limit, and one that did not come is said in the log.
CancelOutcome cancel_in_passing(const QueryState& state, std::shared_ptr<domain::repositories::DatabaseRepository> driver,
                                std::int32_t pid) {
    auto outcome = request_cancel(std::move(driver), pid, state.timing.cancel_limit);
    if (outcome.kind == CancelOutcome::Kind::timed_out)
        base::log::warn(kQueryCommandsTarget, "Cancel query timed out (pid={}), pool connection likely stale", pid);
    return outcome;
}

}  // namespace

void preempt_connection(const QueryState& state, const std::string& connection_id, std::uint64_t run_id) {
    // Marked before anything is taken, so that a run registering meanwhile sees the mark
    // once its entry is in place (and this pre-emption takes that entry), or sees it at once.
    takeover_marks().mark(connection_id, run_id);
    if (auto running = state.cancel_tokens->remove(connection_id)) running->token.cancel();

    auto active = state.active_queries->remove(connection_id);
    if (!active) return;

    std::shared_ptr<domain::repositories::DatabaseRepository> driver;
    try {
        driver = get_repo(*state.pool, connection_id);
    } catch (const CommandError&) {
        // The lookup has logged it; the pause below still lets a server-side end settle.
    }
    if (driver) cancel_in_passing(state, std::move(driver), active->pid);
    state.timing.pause(state.timing.preempt_pause);
}

void mark_stopped(const std::string& connection_id) { takeover_marks().mark(connection_id, next_run_id()); }

void mark_stopped_calls(const std::string& connection_id, std::uint64_t arrival) {
    if (arrival != 0) stop_call_marks().mark(connection_id, arrival);
}

bool stopped_before_start(const std::string& connection_id, std::uint64_t sent) {
    return sent != 0 && stop_call_marks().newer_than(connection_id, sent);
}

void stop_runs_before_close(const QueryState& state, const std::string& connection_id) {
    mark_stopped(connection_id);
    if (auto running = state.cancel_tokens->remove(connection_id)) running->token.cancel();
    auto active = state.active_queries->remove(connection_id);
    if (!active) return;
    auto driver = state.pool->get(connection_id);
    if (!driver) return;
    base::log::info(kQueryCommandsTarget, "Cancelling the query still running on a connection being closed (pid={})",
                    active->pid);
    auto outcome = cancel_in_passing(state, std::move(driver), active->pid);
    if (outcome.kind == CancelOutcome::Kind::failed)
        base::log::warn(kQueryCommandsTarget, "Failed to cancel query (pid={}): {}", active->pid, outcome.error);
}

bool superseded(const std::string& connection_id, std::uint64_t run_id) {
    return takeover_marks().newer_than(connection_id, run_id);
}

bool register_process_id(const QueryState& state, const std::string& connection_id, std::uint64_t run_id,
                         std::int32_t pid) {
    const bool registered = state.active_queries->insert_if(
        connection_id, state::ActiveQuery{run_id, pid},
        [run_id](const state::ActiveQuery& existing) { return existing.run_id < run_id; });
    if (registered && !superseded(connection_id, run_id)) return true;
    // Superseded before the id came. A pre-emption that has already taken the entry cancels
    // it itself; otherwise the entry is taken back and the caller stops its statement.
    if (registered && !state.active_queries->remove_if(connection_id, [run_id](const state::ActiveQuery& entry) {
            return entry.run_id == run_id;
        }))
        return true;
    base::log::info(kQueryCommandsTarget, "Cancelling a superseded query whose process id came late (pid={})", pid);
    return false;
}

void cancel_superseded(const QueryState& state, std::shared_ptr<domain::repositories::DatabaseRepository> driver,
                       std::int32_t pid) {
    cancel_in_passing(state, std::move(driver), pid);
}

}  // namespace zentrova::application::commands::query_execution
