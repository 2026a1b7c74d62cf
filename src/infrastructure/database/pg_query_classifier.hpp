// How the PostgreSQL driver treats a statement text before and after running it.
//
// Whether a statement returns rows is the server's answer, never the text's. Whether it may
// be run a second time after the connection broke is read from the text, and strictly: it
// must not be able to change data (is_read_only_query), and the error must be a real loss of
// the session (is_connection_error), never a time-out or a message that merely mentions "closed".
#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace zentrova::infrastructure::database {

// After leading white space and comments, the upper-cased text starts with "SELECT ",
// "SELECT\n", "SELECT\t", "WITH ", "WITH\n", "EXPLAIN ", "SHOW ", "TABLE ", "VALUES " or
// "VALUES(". A text that is nothing but a comment counts too.
bool has_read_only_prefix(std::string_view sql);

// has_read_only_prefix, and nothing in the statement can write: no INSERT, UPDATE, DELETE,
// MERGE or INTO keyword outside quotes and comments (writable CTEs, SELECT ... INTO, and
// locking clauses, to be safe), and an EXPLAIN that runs its statement (ANALYZE) only
// over a statement that is itself read-only.
bool is_read_only_query(std::string_view sql);

// Whether a statement can change data by what the server will parse: a data-changing
// keyword (INSERT, UPDATE other than a FOR [NO KEY] UPDATE lock, DELETE, MERGE, TRUNCATE,
// or INTO as in SELECT ... INTO) outside quotes and comments, or an EXPLAIN ANALYZE of such
// a statement. SHOW and a plain EXPLAIN only read.
bool statement_can_write(std::string_view sql);

// The text from its first token that is not a comment, by the server's rules (nested block
// comments), or none when there is nothing but comments and white space.
std::optional<std::string_view> after_postgres_comments(std::string_view sql);

// The session that ran the statement is gone (libpq reports it bad, or the server ended
// it with a FATAL error).
bool is_connection_error(const std::exception& error);

}  // namespace zentrova::infrastructure::database
