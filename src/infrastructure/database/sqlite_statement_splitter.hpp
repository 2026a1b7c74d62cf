// Where SQLite ends the statements of a text, told by SQLite itself: sqlite3_complete is
// asked at each ";" whether the text since the last boundary is a whole statement. Its
// tokenizer is the library's own, so quoting with "...", `...`, [...] and '...', comments,
// and CREATE TRIGGER ... BEGIN ... END bodies are read exactly as the library will read them
// when it runs the text. sqlite3_complete alone misses one thing the library's tokenizer
// does: a named parameter's "(...)" suffix, which may hold quotes and ";"; those names are
// read by the SQLite lexer of the gate and hidden from sqlite3_complete.
//
// sqlite3_complete rather than walking sqlite3_prepare_v2 tails: preparing needs a
// connection and the schema as it will be when each statement runs, so a script that
// creates a table and then uses it cannot be prepared ahead, and a statement that fails to
// prepare gives no reliable tail to go on from. sqlite3_complete needs neither.
//
// The library reads a query text up to its first NUL byte, and so does the splitter.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

// Each statement trimmed of white space (without its closing ";") and kept when not empty;
// comments stay inside the statement they stand in.
std::vector<std::string> split_sqlite_statements(std::string_view text);

// Whether the library, preparing `statement` on `db`, reports that it can change the
// database (sqlite3_stmt_readonly false). A statement that does not prepare (it may use a
// table an earlier statement of the text creates) counts as writing when an INSERT, UPDATE,
// DELETE or REPLACE keyword stands outside its quotes and comments.
bool sqlite_statement_writes(sqlite3* db, std::string_view statement);

}  // namespace zentrova::infrastructure::database
