// The risk grade of a MongoDB query text, by the same rules the page's statement checks use
// for MongoDB shell text (the SQL rules mean nothing for it).
//
// The statement is read for its shape: the collection, the method and its arguments, with
// comments and the blanks between tokens left out, so `db["t"].drop()`,
// `db.getCollection("t") . drop ()` and `db.t.drop()` grade alike. A bare document is a
// database command, named by its first key. What the driver's own parser reads from the
// text is graded too, and the graver of the two readings wins, so nothing the driver runs
// escapes the rules whatever the shape reader makes of it.
#pragma once

#include "domain/services/query_validator.hpp"

#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

// One query text. A text without a statement (empty, only comments) is safe.
domain::services::QueryAnalysis analyze_mongo_text(std::string_view text);

// `text` without comments and without the blanks outside quoted text: the form the rules
// read. Exposed for the tests.
std::string compact_mongo_text(std::string_view text);

}  // namespace zentrova::infrastructure::database::mongodb
