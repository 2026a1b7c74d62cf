// Whether a statement's parse tree shows nothing but reading rows, for the gate's read-only
// policy (read_only_policy.hpp): the kind of the statement, not what the functions it calls
// do, which the statement's grade says.
#pragma once

#include "infrastructure/database/pg_parser.hpp"

#include <optional>
#include <string_view>

namespace zentrova::infrastructure::database {

// A statement's node ({"SelectStmt": {...}}): a query (SELECT, VALUES, TABLE, set operations,
// WITH whose every part is a query) without INTO or a row lock, SHOW, or an EXPLAIN that only
// plans its statement or runs such a query.
bool tree_only_reads(const ParseTree& statement);

// The parser's reading of one statement's text: none when it cannot read it; false when it
// holds more than one statement or one that does more than read. A text with a backslash is
// read with either setting of standard_conforming_strings, and both readings must read.
std::optional<bool> statement_only_reads(std::string_view statement, bool standard_conforming_strings);

}  // namespace zentrova::infrastructure::database
