// Relays a stream's chunks to the page as events, in the order the driver sent them.
#pragma once

#include "domain/entities/query_result.hpp"
#include "platform/bridge.hpp"
#include "base/runtime.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zentrova::application::commands::query_execution {

// Emits each chunk under `event` until one is marked done, the channel closes or an emit
// fails (logged). Dropping the receiver at the end makes the driver's later sends fail, so
// a stream nobody listens to stops producing. When the page that made the call goes while
// the next chunk is still being read, `stop_run` is called (it stops the statement as Stop
// would): a statement whose rows trickle would otherwise run on until it had a chunk to fail
// to send.
void forward_stream_chunks(const platform::AppHandle& app, const std::string& event,
                           base::Receiver<domain::entities::StreamChunk>& chunks,
                           const std::function<void()>& stop_run);

// The same on a task of its own.
void spawn_stream_forwarder(platform::AppHandle app, std::string event,
                            base::Receiver<domain::entities::StreamChunk> chunks, std::function<void()> stop_run);

}  // namespace zentrova::application::commands::query_execution
