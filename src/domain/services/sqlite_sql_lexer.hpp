// A tokenizer for SQLite statement text, by the library's own lexical rules: '...' strings
// (a doubled quote stays inside, backslashes mean nothing), X'...' blobs, identifiers in
// "...", `...` and [...], "--" comments to a line feed, "/*" comments to the first "*/"
// (they do not nest), and $name, :name, @name and ?NNN parameters. Letters, digits, "_",
// "$" and every non-ASCII character make up words, so a Unicode space inside a word is part
// of it, as the library reads it.
#pragma once

#include "domain/services/sql_token.hpp"

#include <string_view>
#include <vector>

namespace zentrova::domain::services {

std::vector<SqlToken> lex_sqlite_sql(std::string_view sql);

}  // namespace zentrova::domain::services
