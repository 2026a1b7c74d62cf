#include "application/commands/query_execution/streamed_query.hpp"

#include "application/commands/mod.hpp"
#include "application/commands/query_execution/preemption.hpp"
#include "application/commands/query_execution/risk_grade.hpp"
#include "application/commands/query_execution/run_id.hpp"
#include "application/commands/query_execution/stream_forwarder.hpp"
#include "domain/repositories/database_repository.hpp"
#include "domain/services/query_validator.hpp"
#include "platform/logging.hpp"
#include "platform/runtime.hpp"

#include <exception>

namespace zentrova::application::commands::query_execution {

namespace log = platform::log;
using domain::repositories::StreamFirstResult;
using domain::services::QueryRiskLevel;

namespace {

void check_streamed_query(const QueryState& state, const QueryRequest& request) {
    auto analysis = grade_query(*state.pool, request.connection_id, request.query);
    switch (analysis.risk_level) {
    case QueryRiskLevel::safe:
        return;
    case QueryRiskLevel::warning:
    case QueryRiskLevel::dangerous:
        if (request.confirmed) return;
        throw CommandError(fmt::format("This {} operation requires confirmation.", analysis.operation_type));
    case QueryRiskLevel::blocked:
        throw CommandError(analysis.message.value_or("This operation is blocked"));
    }
}

struct Producer {
    std::shared_ptr<domain::repositories::DatabaseRepository> driver;
    QueryRequest request;
    std::uint64_t run_id = 0;
    std::shared_ptr<state::ActiveQueries> active_queries;
    std::shared_ptr<state::CancelTokens> cancel_tokens;
    platform::CancellationToken token;
    platform::OneshotSender<StreamFirstResult> first_tx;
    platform::Sender<domain::entities::StreamChunk> chunk_tx;
    platform::OneshotSender<std::int32_t> pid_tx;
    // Closed once the command has registered the process id (or knows there is none), so
    // that the clean-up below cannot run before the registration and leave it behind.
    std::shared_ptr<platform::OneshotReceiver<bool>> pid_recorded;

    void operator()() {
        try {
            driver->stream_query_rows_with_db(request.query, request.database, kFirstResultRows, kFirstResultMs,
                                              std::move(first_tx), std::move(chunk_tx), token, std::move(pid_tx));
        } catch (const std::exception& error) {
            // The driver reports the statement's own failure on the first-result channel;
            // this is a failure of the driver itself, and the command sees a lost stream.
            log::error(kQueryCommandsTarget, "Stream query failed: {}", error.what());
        } catch (...) {
            log::error(kQueryCommandsTarget, "Stream query failed: {}", "unknown error");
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

}  // namespace

domain::entities::QueryResult execute_query_stream(const QueryState& state, const platform::AppHandle& app,
                                                   const QueryRequest& request, const std::string& stream_id) {
    log::info(kQueryCommandsTarget, "🔍 Streaming query on connection: {}", request.connection_id);
    log::debug(kQueryCommandsTarget, "Query: {}", request.query);

    preempt_connection(state, request.connection_id);
    check_streamed_query(state, request);
    auto driver = get_repo(*state.pool, request.connection_id);

    const auto run_id = next_run_id();
    platform::CancellationToken token;
    // A token still registered belongs to a run that slipped past the pre-emption; replacing
    // it without cancelling would leave that stream running with no way to stop it.
    if (auto replaced = state.cancel_tokens->insert(request.connection_id, state::RunToken{run_id, token}))
        replaced->token.cancel();

    auto [pid_tx, pid_rx] = platform::oneshot_channel<std::int32_t>();
    auto [first_tx, first_rx] = platform::oneshot_channel<StreamFirstResult>();
    auto [chunk_tx, chunk_rx] = platform::bounded_channel<domain::entities::StreamChunk>(kChunkChannelCapacity);
    auto [recorded_tx, recorded_rx] = platform::oneshot_channel<bool>();

    platform::spawn(Producer{driver, request, run_id, state.active_queries, state.cancel_tokens, token,
                             std::move(first_tx), std::move(chunk_tx), std::move(pid_tx),
                             std::make_shared<platform::OneshotReceiver<bool>>(std::move(recorded_rx))});
    driver.reset();

    if (auto pid = pid_rx.recv())
        state.active_queries->insert(request.connection_id, state::ActiveQuery{run_id, *pid});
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
        log::error(kQueryCommandsTarget, "Stream query failed: {}", error.what());
        throw CommandError::from(error);
    }
    log::info(kQueryCommandsTarget, "✅ Stream first chunk: {} rows, {}ms", result.rows.size(),
              result.execution_time_ms);
    spawn_stream_forwarder(app, "query-stream-" + stream_id, std::move(chunk_rx));
    return result;
}

}  // namespace zentrova::application::commands::query_execution
