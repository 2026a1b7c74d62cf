// A statement's text as the query commands' log lines show it. A text may set a password
// (ALTER ROLE ... PASSWORD '...', Redis AUTH or CONFIG SET requirepass, a MongoDB pwd field):
// every SQL string constant is masked, and so is every Redis argument and MongoDB value that
// carries a password. The text is
// read both ways whatever its engine, since a log line only needs to hide more, never less.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::application::commands::query_execution {

std::string statement_for_log(std::string_view text);

}  // namespace zentrova::application::commands::query_execution
