/*
 * Splits a keyset page already in memory: the first piece's rows go into the command's reply, the
 * other pieces go out as events from a spawned task. stream_cursor_page cuts the page, writes the
 * reply, registers a cancellation token and starts a PageSender, which holds what it needs and so
 * can outlive the command. The token map links the parts: a cancel request or a newer stream of
 * the same id cancels the token, and the sender looks at it before making and before emitting each
 * piece.
 */
#include "application/commands/mongo_page_stream.hpp"

#include "application/commands/query_execution/run_id.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "domain/entities/mongo_page_text.hpp"
#include "domain/entities/stream_chunk_text.hpp"
#include "infrastructure/database/mongodb/document_results.hpp"

namespace zentrova::application::commands {

namespace {

namespace mongo = infrastructure::database::mongodb;
using domain::entities::StreamChunk;

constexpr std::string_view kTarget = "zentrova_lib::application::commands::mongo_commands";

// Page streams share the token map with query runs (keyed by connection id) and assistant
// sessions ("ai-chat-…"); their own prefix keeps a page from reaching either.
std::string token_key(const std::string& stream_id) { return "mongo-page-" + stream_id; }

struct PageSender {
    platform::AppHandle app;
    std::shared_ptr<state::CancelTokens> tokens;
    std::string stream_id;
    std::uint64_t run_id = 0;
    base::CancellationToken token;
    std::shared_ptr<const mongo::KeysetPageRead> read;
    std::shared_ptr<const std::vector<domain::entities::Column>> columns;
    std::vector<mongo::PagePiece> pieces;  // those after the reply's
    std::size_t rows_before = 0;           // in the reply

    void operator()() const {
        send();
        // When a newer stream has taken over this id, the key now holds that stream's entry.
        // Comparing run_id leaves it in place, so the newer stream can still be cancelled.
        tokens->remove_if(token_key(stream_id), [this](const state::RunToken& entry) { return entry.run_id == run_id; });
    }

    void send() const {
        const std::string event = mongo_page_event(stream_id);
        const auto keys = domain::entities::RowKeys::shared(*columns);
        const mongo::ColumnRows rows(*columns);
        domain::entities::StreamChunkWriter writer;
        std::string envelope;
        std::size_t sent = rows_before;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // A cancelled stream just stops, without a chunk marked done, so whoever cancels must
            // not wait for one.
            if (token.is_cancelled()) return;
            StreamChunk chunk;
            chunk.keys = keys;
            chunk.chunk_index = static_cast<std::uint32_t>(i);
            chunk.done = i + 1 == pieces.size();
            try {
                chunk.rows = rows.rows(read->documents, pieces[i].from, pieces[i].to);
            } catch (const std::exception& error) {
                // The page must not wait for rows that will never come: the piece that could
                // not be made ends the stream and says why.
                chunk.rows.clear();
                chunk.done = true;
                chunk.error = error.what();
            }
            // Counts the reply's rows too. With pieces 0-100, 100-200 and 200-250 the reply has
            // 100 rows, chunk 0 reports 200 and chunk 1, marked done, reports 250. A failed piece
            // adds nothing, as its rows were cleared.
            sent += chunk.rows.size();
            chunk.total_rows_so_far = sent;
            envelope.clear();
            platform::event_envelope_head(envelope, event);
            writer.write(chunk, envelope);
            envelope += platform::kEventEnvelopeTail;
            if (token.is_cancelled()) return;
            try {
                app.emit_envelope(envelope);
            } catch (const std::exception& error) {
                base::log::error(kTarget, "Failed to emit page piece: {}", error.what());
                return;
            }
            if (chunk.done) return;
        }
    }
};

}  // namespace

std::string mongo_page_event(const std::string& stream_id) { return "mongo-page-" + stream_id; }

CommandResult stream_cursor_page(const platform::AppHandle& app, std::shared_ptr<state::CancelTokens> tokens,
                                 const std::string& stream_id, mongo::KeysetPageRead read, std::size_t piece_bytes) {
    auto pieces = mongo::page_pieces(read.documents, piece_bytes);
    const std::size_t first = pieces.empty() ? 0 : pieces.front().to;
    auto page = mongo::page_record(read, first);
    std::string text;
    domain::entities::append_mongo_cursor_page_json(text, page, read.documents.size() - first);
    if (pieces.size() <= 1) return CommandResult::written(std::move(text));

    PageSender sender{app};
    sender.tokens = tokens;
    sender.stream_id = stream_id;
    sender.run_id = query_execution::next_run_id();
    // The columns are moved out of page here and read is moved next, so the reply text has to be
    // written before this point. The pieces hold positions in the documents and stay valid after
    // the move.
    sender.columns = std::make_shared<const std::vector<domain::entities::Column>>(std::move(page.result.columns));
    sender.read = std::make_shared<const mongo::KeysetPageRead>(std::move(read));
    sender.pieces.assign(pieces.begin() + 1, pieces.end());
    sender.rows_before = first;
    // A stream of the same id still running belongs to a page that has moved on.
    if (auto previous = tokens->insert(token_key(stream_id), state::RunToken{sender.run_id, sender.token}))
        previous->token.cancel();
    // Spawned last: with the token already in the map, a cancel can find it at once, and a quick
    // sender cannot try to remove its entry before it is there.
    base::spawn(std::move(sender));
    return CommandResult::written(std::move(text));
}

bool cancel_page_stream(state::CancelTokens& tokens, const std::string& stream_id) {
    auto entry = tokens.remove(token_key(stream_id));
    if (!entry) return false;
    entry->token.cancel();
    return true;
}

}  // namespace zentrova::application::commands
