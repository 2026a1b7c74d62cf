// Splits a SQL text into statements at every ";" that stands outside quotes, comments and
// dollar quotes: the shared rules, which the page's editor also follows. They are no
// engine's own: the SQLite and PostgreSQL drivers split by their engine's rules
// (statement_reader.hpp), and these serve every other text.
//
// Recognised, in a single pass over the text:
//   -- comment   up to and including the next line feed (or the rest of the text)
//   /* comment   up to and including the next "*/" after the opening (or the rest)
//   '…' and "…"  up to the next lone matching quote; a doubled quote is part of the text
//                and backslashes mean nothing (or the rest when unclosed)
//   $tag$…$tag$  tag empty or a letter or "_" then letters, digits or "_" (ASCII); up to the
//                next occurrence of the same tag (or the rest); a "$" that opens no tag is
//                an ordinary character
// Each statement is trimmed of Unicode white space and kept when not empty. Comments stay
// inside the statement they stand in, so a trailing comment is a statement of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::services {

std::vector<std::string> split_sql_statements(std::string_view text);

}  // namespace zentrova::domain::services
