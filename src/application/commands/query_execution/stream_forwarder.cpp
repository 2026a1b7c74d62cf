#include "application/commands/query_execution/stream_forwarder.hpp"

#include "application/commands/query_execution/query_state.hpp"
#include "domain/entities/stream_chunk_text.hpp"
#include "base/logging.hpp"
#include "platform/memory.hpp"

namespace zentrova::application::commands::query_execution {

namespace log = base::log;

void forward_stream_chunks(const platform::AppHandle& app, const std::string& event,
                           base::Receiver<domain::entities::StreamChunk>& chunks) {
    domain::entities::StreamChunkWriter writer;
    // One buffer for every chunk of the stream: after the first large chunk it no longer grows.
    std::string envelope;
    while (auto chunk = chunks.recv()) {
        envelope.clear();
        platform::event_envelope_head(envelope, event);
        writer.write(*chunk, envelope);
        envelope += platform::kEventEnvelopeTail;
        const bool done = chunk->done;
        chunk.reset();  // the rows are written; free them before waiting on the page
        try {
            app.emit_envelope(envelope);
        } catch (const std::exception& error) {
            base::log::error(kQueryCommandsTarget, "Failed to emit stream chunk: {}", error.what());
            break;
        }
        if (done) break;
    }
    chunks.close();
    envelope = {};
    platform::release_free_memory();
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
