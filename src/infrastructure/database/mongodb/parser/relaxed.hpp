// Relaxed shell JSON (unquoted keys, single-quoted strings, trailing commas, comments and
// constructor calls) turned into strict JSON and then into one BSON document.
#pragma once

#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb::parser {

// A text that does not read; what() is the whole message shown to the user.
class RelaxedJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Comments removed, constructors rewritten, relaxed syntax made strict. Never fails: what
// it cannot repair is left for the JSON reader to report.
std::string normalize_relaxed_json(std::string_view text);

// One document, or RelaxedJsonError with "JSON parse error: {} — normalized: {}",
// "BSON conversion error: {}" or "Expected a JSON object, got a non-object value".
BsonDoc parse_relaxed_doc(std::string_view text);


}  // namespace zentrova::infrastructure::database::mongodb::parser
