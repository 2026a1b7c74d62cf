#include "application/commands/query_execution/stream_forwarder.hpp"

#include "application/commands/query_execution/query_state.hpp"
#include "base/logging.hpp"

namespace zentrova::application::commands::query_execution {

namespace log = base::log;

void forward_stream_chunks(const platform::AppHandle& app, const std::string& event,
                           base::Receiver<domain::entities::StreamChunk>& chunks) {
    while (auto chunk = chunks.recv()) {
        try {
            app.emit(event, domain::entities::Json(*chunk));
        } catch (const std::exception& error) {
            base::log::error(kQueryCommandsTarget, "Failed to emit stream chunk: {}", error.what());
            break;
        }
        if (chunk->done) break;
    }
    chunks.close();
}

void spawn_stream_forwarder(platform::AppHandle app, std::string event,
                            base::Receiver<domain::entities::StreamChunk> chunks) {
    // The task must be copyable; the receiver is not.
    auto receiver = std::make_shared<base::Receiver<domain::entities::StreamChunk>>(std::move(chunks));
    base::spawn([app = std::move(app), event = std::move(event), receiver] {
        forward_stream_chunks(app, event, *receiver);
    });
}

}  // namespace zentrova::application::commands::query_execution
