// Where a page of documents is cut for the page to take it in pieces: a page of twenty large
// documents sent as one reply is one message of many megabytes, which the browser receives and
// reads in one task and so stops painting for as long.
#pragma once

#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <cstddef>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

// About this much of a page's documents (their BSON size) go into one piece.
inline constexpr std::size_t kPagePieceBytes = 256 * 1024;

struct PagePiece {
    std::size_t from = 0;  // the first document of the piece
    std::size_t to = 0;    // one past its last
};

// Consecutive runs covering every document once, in order, each of at most `budget` bytes of
// BSON, except that a document larger than the budget is a piece of its own. None for no
// documents.
std::vector<PagePiece> page_pieces(const std::vector<BsonDoc>& documents, std::size_t budget = kPagePieceBytes);

}  // namespace zentrova::infrastructure::database::mongodb
