// The gate's read-only policy, for callers that may run a text only when it reads (the
// assistant's read tools): any effect beyond reading rows is refused, even one the editor's
// gate lets run unasked (an INSERT, a CREATE, a SET, a sequence's nextval).
//
// A statement reads when the gate grades it safe and the engine's reader says what it is: a
// query without INTO or a row lock whose every part is a query, SHOW, or an EXPLAIN that only
// plans (or EXPLAIN ANALYZE of such a query). Where the engine has a parse tree of the
// statement, the tree says it (EngineParse::Statement::reads); otherwise the engine's tokens
// say it and the engine itself must not report a write.
#pragma once

#include "domain/services/sql_token.hpp"
#include "domain/services/statement_reader.hpp"

#include <span>
#include <string_view>

namespace zentrova::domain::services {

// True when every statement of `sql`, as `engine` reads it, only reads. A text with no
// statement reads (it runs nothing).
bool only_reads(std::string_view sql, const StatementReader& engine);

// The tokens' reading of one statement (comments may be among them): whether its kind is one
// that only reads. Used where no parse tree read the statement.
bool tokens_only_read(std::span<const SqlToken> tokens);

}  // namespace zentrova::domain::services
