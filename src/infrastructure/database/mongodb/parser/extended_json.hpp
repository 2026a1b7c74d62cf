// MongoDB Extended JSON (version 2, canonical and relaxed forms) read into BSON.
//
// Our own reader rather than libbson's: libbson 1.23 refuses "$date" texts with a "+00:00"
// offset or more than three fraction digits (every date the shell constructors write),
// takes the query operator {$type: 2} for a legacy binary wrapper, and accepts a top-level
// array as a document. Here an object is a type wrapper only when its keys are exactly
// those of one wrapper form; any other object, "$" keys or not, stays a document, so query
// and update operators pass through. Key order is kept. Numbers follow their lexical form:
// an integer literal becomes int32 when it fits, else int64 when it fits, else a double;
// a literal with a fraction or exponent (1.0, 1e3) is always a double.
#pragma once

#include "domain/entities/json.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <stdexcept>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb::parser {

// A value that cannot become BSON (a malformed wrapper, a key with a NUL byte...).
class BsonConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends one JSON value under `key`.
void append_extended_json(bson_t* parent, std::string_view key, const domain::entities::Json& value);

// Whether an object is one of the type wrappers ({"$oid": ...}), i.e. a value, not a document.
bool is_type_wrapper(const domain::entities::Json& value);

// A JSON object as a document, or a JSON array as a BSON array (keys "0", "1", ...).
BsonDoc extended_json_to_bson(const domain::entities::Json& value);

}  // namespace zentrova::infrastructure::database::mongodb::parser
