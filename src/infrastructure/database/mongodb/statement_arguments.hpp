// What each shell statement applies of its arguments. A statement that would drop an
// argument or an option (a hint, a sort given as an option, a write concern, a filter given
// to listCollections) is refused before anything is sent, so that what runs is what was
// written.
#pragma once

#include "infrastructure/database/mongodb/bson_doc.hpp"
#include "infrastructure/database/mongodb/parser/mql.hpp"

#include <optional>

namespace zentrova::infrastructure::database::mongodb {

// Fails with "{method}() takes at most {n} arguments" (or "takes no arguments") for an
// argument past those the method applies, and with "Unsupported option '{name}' for
// {method}()" for a key of its options document that is not applied; an options document
// that does not read fails with the reader's message.
void check_statement_arguments(const parser::MqlQuery& q);

// The applied options of the statement (`upsert` of the updates); empty when none was given.
struct StatementOptions {
    std::optional<bool> upsert;
};
StatementOptions statement_options(const parser::MqlQuery& q);

}  // namespace zentrova::infrastructure::database::mongodb
