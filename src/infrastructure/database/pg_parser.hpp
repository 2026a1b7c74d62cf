// PostgreSQL's own parser (libpg_query, the server's grammar as a library): a text is read
// exactly as the server will read it, its statement boundaries, quoting, comments, U&
// names and all, instead of by rules written to imitate it.
#pragma once

#include "domain/entities/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

// The major version whose grammar the parser knows; a newer server may accept syntax it
// cannot read.
int parser_major_version();

struct ParsedStatement {
    std::string text;               // as the server reads it, trimmed
    domain::entities::Json tree;    // the statement's node, such as {"SelectStmt": {...}}
};

struct PostgresParse {
    std::vector<ParsedStatement> statements;  // empty statements left out
    std::optional<std::string> error;         // the parser's message when it could not read the text
};

// `standard_conforming_strings`: the session's setting; off, a backslash in '...' escapes.
// Like the server, the parser reads the text up to its first NUL byte.
PostgresParse parse_postgres(std::string_view text, bool standard_conforming_strings);

}  // namespace zentrova::infrastructure::database
