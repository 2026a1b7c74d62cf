#include "application/commands/query_execution/single_query.hpp"

#include "application/commands/mod.hpp"
#include "application/commands/query_execution/bounded_cancel.hpp"
#include "application/commands/query_execution/engine_gate.hpp"
#include "application/commands/query_execution/preemption.hpp"
#include "application/commands/query_execution/run_id.hpp"
#include "application/commands/query_execution/statement_log_text.hpp"
#include "application/commands/query_execution/statement_watch.hpp"
#include "domain/repositories/database_repository.hpp"
#include "domain/services/query_validator.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace zentrova::application::commands::query_execution {

namespace log = base::log;
using domain::services::QueryRiskLevel;

namespace {

using QueryOutcome = std::variant<domain::entities::QueryResult, std::exception_ptr>;

void check_editor_query(const QueryState& state, const QueryRequest& request) {
    // A read-only run refuses what it can never run, whether confirmed or not.
    if (request.read_only)
        if (auto driver = state.pool->get(request.connection_id))
            if (auto refusal = driver->read_only_refusal(request.query)) throw CommandError(*refusal);
    auto analysis = analyze_for_engine(*state.pool, request.connection_id, request.query);
    switch (analysis.risk_level) {
    case QueryRiskLevel::safe:
        return;
    case QueryRiskLevel::warning:
    case QueryRiskLevel::dangerous:
        if (request.confirmed) return;
        base::log::warn(kQueryCommandsTarget, "Unconfirmed dangerous query rejected: {}",
                  base::log::truncate_utf8(statement_for_log(request.query), 100));
        throw gate_refusal(fmt::format("This {} operation requires confirmation. Please confirm before executing.",
                                       analysis.operation_type),
                           analysis);
    case QueryRiskLevel::blocked:
        base::log::warn(kQueryCommandsTarget, "Blocked query rejected: {}",
                        base::log::truncate_utf8(statement_for_log(request.query), 100));
        throw gate_refusal(analysis.message.value_or("This operation is blocked"), analysis);
    }
}

}  // namespace

domain::entities::QueryResult execute_query(const QueryState& state, const QueryRequest& request) {
    base::log::info(kQueryCommandsTarget, "🔍 Executing {}query on connection: {}", request.read_only ? "read-only " : "",
                    request.connection_id);
    // A statement may set a password (ALTER ROLE ... PASSWORD '...'): its literals stay out of
    // the log. Masking reads the whole text, so it is done only when the line is written.
    if (base::log::enabled(base::log::Level::Debug, kQueryCommandsTarget))
        base::log::debug(kQueryCommandsTarget, "Query: {}", statement_for_log(request.query));

    // Before the grading, so that even a refused statement stops what ran before it.
    const auto run_id = next_run_id();
    // Its call waited for a worker while a Stop sent after it was answered: it never starts,
    // and stops nothing that runs (a run sent after the Stop may be running already). Looked
    // at after the run id is taken: a Stop that marks the connection between the two has
    // taken a newer id, and the run's registration then finds it superseded.
    if (request.preempts) {
        if (stopped_before_start(request.connection_id, request.sent)) throw CommandError(kStoppedBeforeStartText);
        preempt_connection(state, request.connection_id, run_id);
    }
    check_editor_query(state, request);
    auto driver = get_repo(*state.pool, request.connection_id);

    // The statement runs here, on the worker that graded it: handing it to a task of its own
    // would cost two more thread hand-offs per call. Its process id is registered the moment
    // the driver sends it (before the statement starts), so that a Stop on another task can
    // find it; a run beside the editor's leaves the connection's entry to the editor's run.
    // The id can come before the driver's own round trips (a transaction's BEGIN, the
    // statement's description), so a cancel request can reach the server before the
    // statement starts there and stop nothing: the watch repeats it until the statement ends,
    // for a run superseded before its id came (which cancels itself at once) and for one that a
    // Stop or a newer run marks while it runs.
    struct Run {
        std::mutex mutex;
        bool ended = false;
        StatementWatchHandle watch;
    };
    auto run = std::make_shared<Run>();
    auto pid_tx = base::OneshotSender<std::int32_t>::calling(
        [run, state, connection_id = request.connection_id, run_id, preempts = request.preempts,
         canceller = driver](std::int32_t pid) {
            if (!preempts) return;
            std::lock_guard lock(run->mutex);
            if (run->ended) return;
            const bool cancel_own = !register_process_id(state, connection_id, run_id, pid);
            run->watch = watch_statement(WatchedStatement{state, connection_id, run_id, pid, cancel_own, canceller});
        });

    std::optional<QueryOutcome> outcome;
    try {
        if (request.read_only)
            outcome = driver->execute_read_only_query_cancellable(request.query, kReadOnlyRunMaxRows, request.database,
                                                                   std::move(pid_tx));
        else
            outcome = driver->execute_query_cancellable_with_db(request.query, request.database, std::move(pid_tx));
    } catch (const domain::repositories::ReadLimitExceeded&) {
        outcome = std::make_exception_ptr(std::runtime_error(fmt::format(
            "The result holds more than {} rows: add a LIMIT to run it from the assistant.", kReadOnlyRunMaxRows)));
    } catch (...) {
        outcome = std::current_exception();
    }
    {
        std::lock_guard lock(run->mutex);
        run->ended = true;
        run->watch = {};
    }
    driver.reset();
    state.active_queries->remove_if(request.connection_id,
                                    [run_id](const state::ActiveQuery& entry) { return entry.run_id == run_id; });

    if (!outcome) throw CommandError("Query task failed: the query task ended without a result");
    if (auto* result = std::get_if<domain::entities::QueryResult>(&*outcome)) {
        base::log::info(kQueryCommandsTarget, "✅ Query executed: {} rows, {}ms", result->row_count(),
                  result->execution_time_ms);
        return std::move(*result);
    }
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(*outcome));
    } catch (const std::exception& error) {
        base::log::error(kQueryCommandsTarget, "Query failed: {}", error.what());
        throw CommandError::from(error);
    } catch (...) {
        throw CommandError("Query task failed: unknown error");
    }
}

bool cancel_query(const QueryState& state, const std::string& connection_id, std::uint64_t arrival) {
    base::log::info(kQueryCommandsTarget, "⛔ Cancelling query on connection: {}", connection_id);

    // Also stops a run whose process id has not arrived yet: it cancels itself when it does;
    // and a run sent before this Stop that has not started: it stops as it starts.
    mark_stopped_calls(connection_id, arrival);
    mark_stopped(connection_id);
    if (auto running = state.cancel_tokens->remove(connection_id)) running->token.cancel();
    auto active = state.active_queries->remove(connection_id);
    if (!active) {
        base::log::info(kQueryCommandsTarget, "No active query found for connection: {}", connection_id);
        return false;
    }

    auto driver = get_repo(*state.pool, connection_id);
    auto outcome = request_cancel(std::move(driver), active->pid, state.timing.cancel_limit);
    switch (outcome.kind) {
    case CancelOutcome::Kind::answered:
        base::log::info(kQueryCommandsTarget, "✅ Query cancel signal sent (pid={}, result={})", active->pid,
                  outcome.delivered);
        return outcome.delivered;
    case CancelOutcome::Kind::failed:
        base::log::error(kQueryCommandsTarget, "Failed to cancel query (pid={}): {}", active->pid, outcome.error);
        throw CommandError(outcome.error);
    case CancelOutcome::Kind::timed_out:
        break;
    }
    base::log::warn(kQueryCommandsTarget, "Cancel query timed out (pid={}), pool connection likely stale", active->pid);
    return false;
}

}  // namespace zentrova::application::commands::query_execution
