// Comment removal for MongoDB shell texts: "//" line comments and "/* */" block comments
// outside string literals. A line comment keeps its line feed, so statements on the
// following lines keep their line structure.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb::parser {

std::string strip_comments(std::string_view text);

}  // namespace zentrova::infrastructure::database::mongodb::parser
