// Where PostgreSQL ends the statements of a text, by the server's own lexical rules (the
// tokens of pg_sql_lexer: standard and E'...' strings, U&'...', quoted identifiers, dollar
// quotes, nested block comments), so that the safety gate grades what the server will run.
//
// A ";" ends a statement only outside parentheses and outside the BEGIN ... END body of a
// CREATE [OR REPLACE] FUNCTION or PROCEDURE, as psql reads a script: the server parses the
// whole text before it runs any of it, so a ";" in those places either belongs to the one
// statement (a rule's action list, a function body) or makes the whole text fail to parse.
// The server reads a query text up to its first NUL byte, and so does the splitter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

// Each statement trimmed of white space and kept when not empty; comments stay inside the
// statement they stand in.
std::vector<std::string> split_postgres_statements(std::string_view text);

// Where each ";" stands that ends a statement by the same reading, in order.
std::vector<std::size_t> postgres_statement_ends(std::string_view text);

// The bytes the splitter has read since the process started, on every thread: lets a test
// pin how often the gate reads a long text for its statements' ends.
std::uint64_t postgres_split_bytes();

// split_postgres_statements of a text whose ends (postgres_statement_ends of it) are known.
std::vector<std::string> split_postgres_statements_at(std::string_view text, const std::vector<std::size_t>& ends);

}  // namespace zentrova::infrastructure::database
