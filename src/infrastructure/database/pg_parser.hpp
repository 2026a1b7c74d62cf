// PostgreSQL's own parser (libpg_query, the server's grammar as a library): a text is read
// exactly as the server will read it, its statement boundaries, quoting, comments, U&
// names and all, instead of by rules written to imitate it.
#pragma once

#include "domain/entities/json.hpp"

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

// A statement's parse tree as read by the gate. Its objects keep their keys sorted rather
// than in the parser's order: reading a tree that way takes half the time, and what the gate
// finds in a node does not depend on the order of its fields.
using ParseTree = nlohmann::json;

// The major version whose grammar the parser knows; a newer server may accept syntax it
// cannot read.
int parser_major_version();

struct ParsedStatement {
    std::string text;       // as the server reads it, trimmed
    std::string tree_json;  // the statement's node as JSON, such as {"SelectStmt": {...}}

    // Whether the node holds one of `keys` (node kinds or field names, such as "FuncCall"). A
    // search of the JSON text: a key only matches outside string values, whose quotes are
    // escaped there.
    bool mentions(std::initializer_list<std::string_view> keys) const;
    bool mentions(std::span<const std::string_view> keys) const;
    // The names of every function the statement calls, read from the JSON text alone (the
    // last part of each FuncCall's name, as the parser decoded it).
    std::vector<std::string> called_names() const;
    // The node read into a tree, null when it cannot be read; costly for a huge statement,
    // so asked only when needed.
    ParseTree tree() const;
};

struct PostgresParse {
    std::vector<ParsedStatement> statements;  // empty statements left out
    std::optional<std::string> error;         // the parser's message when it could not read the text
};

// `standard_conforming_strings`: the session's setting; off, a backslash in '...' escapes.
// Like the server, the parser reads the text up to its first NUL byte.
PostgresParse parse_postgres(std::string_view text, bool standard_conforming_strings);

// PL/pgSQL's own parser over a CREATE FUNCTION statement in that language: the body's
// statements and expressions as JSON ([{"PLpgSQL_function": {...}}]), each SQL text in a
// {"PLpgSQL_expr": {"query": ...}}; none when it cannot read the body.
std::optional<std::string> parse_plpgsql_function(std::string_view create_function);

}  // namespace zentrova::infrastructure::database
