/*
 * Runs the driver's blocking cancel call on a spawned task and passes its outcome back through a
 * one-shot channel, the only thing the task and the waiting caller share.
 */
#include "application/commands/query_execution/bounded_cancel.hpp"

#include "domain/repositories/database_repository.hpp"
#include "base/runtime.hpp"

#include <exception>

namespace zentrova::application::commands::query_execution {

CancelOutcome request_cancel(std::shared_ptr<domain::repositories::DatabaseRepository> driver, std::int32_t pid,
                             std::chrono::milliseconds limit) {
    auto [answer_tx, answer_rx] = base::oneshot_channel<CancelOutcome>();
    // The task takes the driver handle and the sender by move, so both stay valid after a caller
    // that timed out has returned.
    base::spawn([driver = std::move(driver), pid, answer_tx = std::move(answer_tx)]() mutable {
        CancelOutcome outcome;
        try {
            outcome.delivered = driver->cancel_query(pid);
            outcome.kind = CancelOutcome::Kind::answered;
        } catch (const std::exception& error) {
            outcome.kind = CancelOutcome::Kind::failed;
            outcome.error = error.what();
        } catch (...) {
            outcome.kind = CancelOutcome::Kind::failed;
            outcome.error = "unknown error";
        }
        answer_tx.send(std::move(outcome));
    });

    bool timed_out = false;
    auto outcome = answer_rx.recv_for(limit, &timed_out);
    if (outcome) return std::move(*outcome);
    // An empty receive has two causes: the flag tells a limit that ran out from a channel that
    // ended with nothing sent, which counts as failed.
    if (timed_out) return CancelOutcome{CancelOutcome::Kind::timed_out, false, {}};
    return CancelOutcome{CancelOutcome::Kind::failed, false, "the cancel request ended without an answer"};
}

}  // namespace zentrova::application::commands::query_execution
