// A keyset page of the document browser sent in pieces. The reply carries what the page needs
// first (the columns, ids, absent fields and cursor of every document, and the rows of the
// first piece); the other rows follow as events "mongo-page-{streamId}", one StreamChunk of
// about kPagePieceBytes of documents each, the last marked done. So no message is much larger
// than one piece, and the page reads and draws each between frames.
//
// Each event waits in the page's bounded outbox like a streamed query's chunks, so a page
// that reads slowly holds the sender back instead of piling text up. A stream stops early
// when its page cancels it (mongo_cancel_page_stream) or when an event cannot be delivered.
#pragma once

#include "application/commands/mod.hpp"
#include "application/state/shared_state.hpp"
#include "infrastructure/database/mongodb/keyset_pages.hpp"
#include "infrastructure/database/mongodb/page_pieces.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zentrova::application::commands {

std::string mongo_page_event(const std::string& stream_id);

// The reply of a page whose rows after its first piece go out as events on a task of its own.
CommandResult stream_cursor_page(const platform::AppHandle& app, std::shared_ptr<state::CancelTokens> tokens,
                                 const std::string& stream_id, infrastructure::database::mongodb::KeysetPageRead read,
                                 std::size_t piece_bytes = infrastructure::database::mongodb::kPagePieceBytes);

// Stops the page stream; false when none of that id is running.
bool cancel_page_stream(state::CancelTokens& tokens, const std::string& stream_id);

}  // namespace zentrova::application::commands
