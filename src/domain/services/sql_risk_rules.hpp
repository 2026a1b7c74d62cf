// The risk rules over one statement's tokens, as the engine's lexer reads them: comments
// are gone, white space between tokens means nothing, quoted identifiers are names (never
// keywords) and string constants are opaque. So no comment, line break, tab, quote trick
// or case change can move a statement from one grade to another; only what the engine
// will parse counts.
//
// Every statement is read for its kind. The kinds the rule table names keep their grades;
// reads (SELECT, VALUES, TABLE, SHOW, a plain EXPLAIN, WITH whose every part reads, the
// reading PRAGMAs) and a short list of kinds that cannot change or remove existing data
// (CREATE, a plain INSERT, transaction control, SET, ANALYZE, ...) are safe; any other kind
// needs at least a confirmation.
#pragma once

#include "domain/services/query_validator.hpp"
#include "domain/services/sql_token.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentrova::domain::services {

// Grades of the statements prepared earlier in the same text, by the name the server knows
// each by (prepared_statement_name).
using PreparedGrades = std::map<std::string, QueryAnalysis>;

// `tokens` may hold comments; they are passed over.
QueryAnalysis grade_statement_tokens(std::span<const SqlToken> tokens, const PreparedGrades& prepared);

// The name PostgreSQL gives a prepared statement named by `token` (a word or a quoted
// identifier): a bare name folded to lower case, a quoted one as written, either cut to the 63
// bytes a name holds, never inside a UTF-8 character. "Q" and q are two names; Q and q one.
std::string prepared_statement_name(const SqlToken& token);

// What a statement does to the statements prepared before it in the same text: a PREPARE
// adds its own, graded `grade` (the statement's own grade); a DEALLOCATE of a name, or of ALL,
// and a DISCARD ALL end them. `tokens` may hold comments.
void note_prepared(std::span<const SqlToken> tokens, const QueryAnalysis& grade, PreparedGrades& prepared);

// The same tokens with every word that holds Unicode white space (which the engines read
// as part of a word) cut into words at it, or none when no word holds any. Grading both
// readings keeps a Unicode space from making a statement look milder than its plain form.
std::optional<std::vector<SqlToken>> split_words_at_unicode_spaces(std::span<const SqlToken> tokens);

}  // namespace zentrova::domain::services
