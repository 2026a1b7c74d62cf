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

// Grades of the statements prepared earlier in the same text, by prepared name.
using PreparedGrades = std::map<std::string, QueryAnalysis>;

// `tokens` may hold comments; they are passed over.
QueryAnalysis grade_statement_tokens(std::span<const SqlToken> tokens, const PreparedGrades& prepared);

// The name a PREPARE statement gives its statement, or none for any other statement.
std::optional<std::string> prepared_name(std::span<const SqlToken> tokens);

// The same tokens with every word that holds Unicode white space (which the engines read
// as part of a word) cut into words at it, or none when no word holds any. Grading both
// readings keeps a Unicode space from making a statement look milder than its plain form.
std::optional<std::vector<SqlToken>> split_words_at_unicode_spaces(std::span<const SqlToken> tokens);

}  // namespace zentrova::domain::services
