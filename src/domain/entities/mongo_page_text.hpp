// A keyset page written straight to its JSON text, as dump_json(Json(page)) writes it (same
// keys, order and number forms): a page of large documents would otherwise be held as cells,
// as a tree and as text at once.
#pragma once

#include "domain/entities/mongo.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace zentrova::domain::entities {

// Appends the page's JSON object to `out`. With `rows_to_follow`, the object also names how
// many of its documents' rows are not in its result but follow it as events.
void append_mongo_cursor_page_json(std::string& out, const MongoCursorPage& page,
                                   std::optional<std::size_t> rows_to_follow = std::nullopt);

}  // namespace zentrova::domain::entities
