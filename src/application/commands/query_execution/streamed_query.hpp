// One editor statement whose rows reach the page as they are read.
#pragma once

#include "application/commands/query_execution/query_state.hpp"
#include "application/commands/query_execution/single_query.hpp"
#include "domain/entities/query_result.hpp"
#include "platform/bridge.hpp"

#include <string>

namespace zentrova::application::commands::query_execution {

// The driver hands over its first result once this many rows were read or this much time
// passed, whichever comes first.
inline constexpr std::uint64_t kFirstResultRows = 50;
inline constexpr std::uint64_t kFirstResultMs = 100;
inline constexpr std::size_t kChunkChannelCapacity = 32;
// The chunk channel is also full once its queued rows hold this much memory: 32 chunks of
// 20,000 wide rows would otherwise be hundreds of megabytes while the page falls behind.
inline constexpr std::size_t kChunkChannelBytes = std::size_t{4} << 20;

// Pre-empts the connection, grades the whole text and starts the stream: a producer task
// runs the driver's streaming operation, and once the first result is in, a forwarder task
// emits the later chunks as "query-stream-{stream_id}". Replies with the first result.
// The token and process id registered for Stop are this run's own: a replaced token is
// cancelled, and the producer removes only this run's entries when the driver returns.
domain::entities::QueryResult execute_query_stream(const QueryState& state, const platform::AppHandle& app,
                                                   const QueryRequest& request, const std::string& stream_id);

}  // namespace zentrova::application::commands::query_execution
