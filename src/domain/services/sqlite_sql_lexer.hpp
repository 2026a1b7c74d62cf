// A tokenizer for SQLite statement text, by the library's own lexical rules: '...' strings
// (a doubled quote stays inside, backslashes mean nothing), X'...' blobs, identifiers in
// "...", `...` and [...], "--" comments to a line feed, "/*" comments to the first "*/"
// (they do not nest), and $name, :name, @name, #name and ?NNN parameters. A named parameter
// takes "::" inside its name and a "(...)" suffix up to the first ")" or white space, so
// `$x(');DELETE FROM t;--'` is the parameter `$x(')` followed by a second statement. Letters, digits, "_",
// "$" and every non-ASCII character make up words, so a Unicode space inside a word is part
// of it, as the library reads it.
#pragma once

#include "domain/services/sql_token.hpp"

#include <string_view>
#include <vector>

namespace zentrova::domain::services {

std::vector<SqlToken> lex_sqlite_sql(std::string_view sql);

// Where the parameter that starts at `begin` (on its "$", ":", "@" or "#") ends.
std::size_t sqlite_parameter_end(std::string_view sql, std::size_t begin);

}  // namespace zentrova::domain::services
