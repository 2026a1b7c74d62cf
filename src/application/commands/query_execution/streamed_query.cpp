#include "application/commands/query_execution/streamed_query.hpp"

#include "application/commands/mod.hpp"
#include "application/commands/query_execution/engine_gate.hpp"
#include "application/commands/query_execution/preemption.hpp"
#include "application/commands/query_execution/run_id.hpp"
#include "application/commands/query_execution/stream_forwarder.hpp"
#include "application/commands/query_execution/statement_log_text.hpp"
#include "domain/repositories/database_repository.hpp"
#include "domain/services/query_validator.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"

#include <exception>
#include <optional>

namespace zentrova::application::commands::query_execution {

namespace log = base::log;
using domain::repositories::StreamFirstResult;
using domain::services::QueryRiskLevel;

namespace {

void check_streamed_query(const QueryState& state, const QueryRequest& request) {
    auto analysis = analyze_for_engine(*state.pool, request.connection_id, request.query);
    switch (analysis.risk_level) {
    case QueryRiskLevel::safe:
        return;
    case QueryRiskLevel::warning:
    case QueryRiskLevel::dangerous:
        if (request.confirmed) return;
        throw gate_refusal(fmt::format("This {} operation requires confirmation.", analysis.operation_type), analysis);
    case QueryRiskLevel::blocked:
        throw gate_refusal(analysis.message.value_or("This operation is blocked"), analysis);
    }
}

struct Producer {
    std::shared_ptr<domain::repositories::DatabaseRepository> driver;
    QueryRequest request;
    std::uint64_t run_id = 0;
    std::shared_ptr<state::ActiveQueries> active_queries;
    std::shared_ptr<state::CancelTokens> cancel_tokens;
    base::CancellationToken token;
    base::OneshotSender<StreamFirstResult> first_tx;
    base::Sender<domain::entities::StreamChunk> chunk_tx;
    base::OneshotSender<std::int32_t> pid_tx;
    // Closed once the command has registered the process id (or knows there is none), so
    // that the clean-up below cannot run before the registration and leave it behind.
    std::shared_ptr<base::OneshotReceiver<bool>> pid_recorded;

    void operator()() {
        try {
            driver->stream_query_rows_with_db(request.query, request.database, kFirstResultRows, kFirstResultMs,
                                              std::move(first_tx), std::move(chunk_tx), token, std::move(pid_tx));
        } catch (const std::exception& error) {
            // The driver reports the statement's own failure on the first-result channel;
            // this is a failure of the driver itself, and the command sees a lost stream.
            base::log::error(kQueryCommandsTarget, "Stream query failed: {}", error.what());
        } catch (...) {
            base::log::error(kQueryCommandsTarget, "Stream query failed: {}", "unknown error");
        }
        pid_recorded->recv();
        const auto ours = run_id;
        active_queries->remove_if(request.connection_id,
                                  [ours](const state::ActiveQuery& entry) { return entry.run_id == ours; });
        cancel_tokens->remove_if(request.connection_id,
                                 [ours](const state::RunToken& entry) { return entry.run_id == ours; });
        driver.reset();
    }
};

// Ends this run as Stop would, when its page is gone: its token, and its statement on the
// server while the run still holds the connection's entry (a newer run's is left alone).
std::function<void()> stop_this_run(const QueryState& state, const std::string& connection_id, std::uint64_t run_id,
                                    base::CancellationToken token) {
    return [state, connection_id, run_id, token] {
        token.cancel();
        auto mine = state.active_queries->remove_if(
            connection_id, [run_id](const state::ActiveQuery& entry) { return entry.run_id == run_id; });
        if (!mine) return;
        if (auto driver = state.pool->get(connection_id)) cancel_superseded(state, std::move(driver), mine->pid);
    };
}

}  // namespace

domain::entities::QueryResult execute_query_stream(const QueryState& state, const platform::AppHandle& app,
                                                   const QueryRequest& request, const std::string& stream_id) {
    base::log::info(kQueryCommandsTarget, "🔍 Streaming query on connection: {}", request.connection_id);
    if (base::log::enabled(base::log::Level::Debug, kQueryCommandsTarget))
        base::log::debug(kQueryCommandsTarget, "Query: {}", statement_for_log(request.query));

    const auto run_id = next_run_id();
    // As for a single run (execute_query): after the run id, before anything is pre-empted.
    if (stopped_before_start(request.connection_id, request.sent)) throw CommandError(kStoppedBeforeStartText);
    preempt_connection(state, request.connection_id, run_id);
    check_streamed_query(state, request);
    auto driver = get_repo(*state.pool, request.connection_id);
    base::CancellationToken token;
    // A token still registered belongs to a run that slipped past the pre-emption; replacing
    // it without cancelling would leave that stream running with no way to stop it. A newer
    // run's token is never replaced: this run has been superseded and stops at once.
    std::optional<state::RunToken> replaced;
    const bool registered = state.cancel_tokens->insert_if(
        request.connection_id, state::RunToken{run_id, token}, [&](const state::RunToken& existing) {
            if (existing.run_id > run_id) return false;
            replaced = existing;
            return true;
        });
    if (replaced) replaced->token.cancel();
    if (!registered) token.cancel();

    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
    auto [chunk_tx, chunk_rx] = base::bounded_channel<domain::entities::StreamChunk>(
        kChunkChannelCapacity, kChunkChannelBytes, &domain::entities::approximate_heap_bytes);
    auto [recorded_tx, recorded_rx] = base::oneshot_channel<bool>();

    base::spawn(Producer{driver, request, run_id, state.active_queries, state.cancel_tokens, token,
                             std::move(first_tx), std::move(chunk_tx), std::move(pid_tx),
                             std::make_shared<base::OneshotReceiver<bool>>(std::move(recorded_rx))});

    // A newer run or a Stop that came before the token was in place found nothing to cancel.
    if (superseded(request.connection_id, run_id)) token.cancel();
    if (auto pid = pid_rx.recv(); pid && !register_process_id(state, request.connection_id, run_id, *pid))
        cancel_superseded(state, driver, *pid);
    driver.reset();
    recorded_tx.send(true);

    auto first = first_rx.recv();
    if (!first)
        throw CommandError(
            "Connection lost: the query stream was closed unexpectedly. This usually happens after prolonged "
            "inactivity. Please try running the query again.");
    domain::entities::QueryResult result;
    try {
        result = domain::repositories::take_first_result(std::move(*first));
    } catch (const std::exception& error) {
        base::log::error(kQueryCommandsTarget, "Stream query failed: {}", error.what());
        throw CommandError::from(error);
    }
    base::log::info(kQueryCommandsTarget, "✅ Stream first chunk: {} rows, {}ms", result.row_count(),
              result.execution_time_ms);
    spawn_stream_forwarder(app, "query-stream-" + stream_id, std::move(chunk_rx),
                           stop_this_run(state, request.connection_id, run_id, token));
    return result;
}

}  // namespace zentrova::application::commands::query_execution
