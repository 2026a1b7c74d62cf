/*
 * Cuts documents greedily into index ranges in a single pass, adding up their BSON lengths.
 */
#include "infrastructure/database/mongodb/page_pieces.hpp"

namespace zentrova::infrastructure::database::mongodb {

std::vector<PagePiece> page_pieces(const std::vector<BsonDoc>& documents, std::size_t budget) {
    std::vector<PagePiece> pieces;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::size_t size = documents[i].get()->len;
        // With a budget of 100, sizes 60, 40 and 10 give {0, 2} and {2, 3}.
        if (pieces.empty() || bytes + size > budget) {
            pieces.push_back({i, i + 1});
            bytes = size;
        } else {
            pieces.back().to = i + 1;
            bytes += size;
        }
    }
    return pieces;
}

}  // namespace zentrova::infrastructure::database::mongodb
