// Pre-empting a connection: whatever the previous editor query of a connection still runs
// is stopped before the next one starts there.
//
// A query's process id arrives only once its driver has started it, so a pre-emption (or a
// Stop) can come while an older run has nothing registered yet, and would find nothing to
// cancel. Each pre-emption and Stop therefore leaves a mark on the connection: a run that
// registers its process id after a newer mark cancels its own statement instead.
#pragma once

#include "application/commands/query_execution/query_state.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}

namespace zentrova::application::commands::query_execution {

// Marks the connection as taken over by run `run_id` (from next_run_id, taken when the run
// starts); cancels and removes the connection's token; takes its process id and, when there
// was one, asks the driver to cancel it (at most the cancel limit; the answer is ignored)
// and pauses. A connection with nothing registered returns at once.
void preempt_connection(const QueryState& state, const std::string& connection_id, std::uint64_t run_id);

// Marks the connection as stopped by the user: every run started before now is stopped.
void mark_stopped(const std::string& connection_id);

// Marks the connection as stopped by a Stop whose call came at `arrival`: a run whose call came
// before it, but that starts only now (it waited for a worker), is stopped as it starts.
void mark_stopped_calls(const std::string& connection_id, std::uint64_t arrival);

// Whether a Stop whose call came after the run's call (of arrival `sent`; 0 for none known)
// has marked the connection.
bool stopped_before_start(const std::string& connection_id, std::uint64_t sent);

// Stops what still runs on a connection that is being closed: marks it stopped, cancels its
// token and asks the driver (while the pool still holds it) to cancel its statement, without
// pausing. A closed connection's pool lets its driver go, but a statement in flight holds the
// driver, so the server would otherwise run it on to the end.
void stop_runs_before_close(const QueryState& state, const std::string& connection_id);

// Whether a newer run or a Stop has marked the connection since run `run_id` started.
bool superseded(const std::string& connection_id, std::uint64_t run_id);

// Stores the process id of run `run_id` and answers true. False when a newer run or a Stop
// has marked the connection since the run started and nobody else will stop it: the caller
// then cancels its own statement (see cancel_superseded). Never replaces the entry of a
// newer run.
bool register_process_id(const QueryState& state, const std::string& connection_id, std::uint64_t run_id,
                         std::int32_t pid);

// Asks the driver to cancel the statement of a superseded run (bounded by the cancel limit).
// The id can come just before the statement starts, when a cancel request finds nothing to
// stop: callers that can wait for the statement repeat it until the statement ends.
void cancel_superseded(const QueryState& state, std::shared_ptr<domain::repositories::DatabaseRepository> driver,
                       std::int32_t pid);

}  // namespace zentrova::application::commands::query_execution
