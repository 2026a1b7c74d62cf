#include "application/commands/query_execution/stream_forwarder.hpp"

#include "application/commands/query_execution/query_state.hpp"
#include "domain/entities/stream_chunk_text.hpp"
#include "base/logging.hpp"
#include "platform/memory.hpp"

namespace zentrova::application::commands::query_execution {

namespace log = base::log;

namespace {
// How often a forwarder waiting for its next chunk looks whether its page is still there.
constexpr std::chrono::milliseconds kPageCheck{250};
}  // namespace

void forward_stream_chunks(const platform::AppHandle& app, const std::string& event,
                           base::Receiver<domain::entities::StreamChunk>& chunks,
                           const std::function<void()>& stop_run) {
    domain::entities::StreamChunkWriter writer;
    // One buffer for every chunk of the stream: after the first large chunk it no longer grows.
    std::string envelope;
    for (;;) {
        bool waited_out = false;
        auto chunk = chunks.recv_for(kPageCheck, &waited_out);
        if (waited_out) {
            if (!app.caller_gone()) continue;
            base::log::info(kQueryCommandsTarget, "Stopping a stream whose page is gone: {}", event);
            stop_run();
            break;
        }
        if (!chunk) break;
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
                            base::Receiver<domain::entities::StreamChunk> chunks, std::function<void()> stop_run) {
    // The task must be copyable; the receiver is not.
    auto receiver = std::make_shared<base::Receiver<domain::entities::StreamChunk>>(std::move(chunks));
    base::spawn([app = std::move(app), event = std::move(event), receiver, stop_run = std::move(stop_run)] {
        forward_stream_chunks(app, event, *receiver, stop_run);
    });
}

}  // namespace zentrova::application::commands::query_execution
