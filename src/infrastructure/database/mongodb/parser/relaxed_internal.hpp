// Shared between the document reader and the array-argument reader of the parser module.
#pragma once

#include "domain/entities/json.hpp"

#include <string>

namespace zentrova::infrastructure::database::mongodb::parser {

// One strict JSON value (surrounding white space allowed, nothing after it), or
// RelaxedJsonError "JSON parse error: {} — normalized: {}".
domain::entities::Json read_strict_json(const std::string& normalized);

}  // namespace zentrova::infrastructure::database::mongodb::parser
