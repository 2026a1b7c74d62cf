// The shell's constructor calls (ObjectId(...), ISODate(...), NumberLong(...) and the rest)
// rewritten as MongoDB Extended JSON wrappers, so that the JSON reader can take them.
//
// Only calls outside string literals are rewritten: {note: "NumberLong(7)"} keeps its text.
// NumberLong gives "$numberLong" and NumberInt "$numberInt", so the typed width survives.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb::parser {

// Applies the fourteen rewrites in their fixed order to the whole text.
std::string rewrite_constructors(std::string_view text);

}  // namespace zentrova::infrastructure::database::mongodb::parser
