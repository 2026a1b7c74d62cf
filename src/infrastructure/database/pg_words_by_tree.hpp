// What the token rules' reading of a statement's words (sql_risk_rules.hpp) answers, told from
// PostgreSQL's parse tree of it: for the kinds whose words the rules read by clauses the tree
// shows, the same effect, and so the same grade and texts, without reading the words again.
#pragma once

#include "domain/services/query_validator.hpp"
#include "domain/services/sql_risk_rules.hpp"
#include "infrastructure/database/pg_parser.hpp"

#include <optional>
#include <string_view>

namespace zentrova::infrastructure::database {

// The rules' grade of `text`, whose tree is `tree`; none for a kind the tree does not tell
// alike, and wherever the words may read otherwise than the tree: a common table expression
// (graded part by part), a backslash (read two ways), a byte outside ASCII (a word cut at a
// Unicode space), or a keyword the words may find where the tree has a name. `prepared`: the
// statements the text prepares before this one, which an EXECUTE runs.
std::optional<domain::services::QueryAnalysis> words_grade_by_tree(const PgJsonTree& tree, std::string_view text,
                                                                   const domain::services::PreparedGrades& prepared);

}  // namespace zentrova::infrastructure::database
