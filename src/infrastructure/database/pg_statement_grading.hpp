// The PostgreSQL driver's parse of a text for the gate: the parser's statements, each with
// the grade of its parse tree (pg_tree_grader.hpp).
#pragma once

#include "domain/services/statement_reader.hpp"
#include "infrastructure/database/pg_parser.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace zentrova::infrastructure::database {

// Whether a relation of `name` made now hides an existing table, view, sequence or the like of
// the name from the session's unqualified names, from the session's catalog: made `temporary`,
// one outside its temporary schema (which the session searches first); else made in `schema`
// (empty: the first schema of the search path that exists), one of a schema the session
// searches after that one, where that schema has none of the name yet. Empty where no session
// is at hand: a new relation is then graded by the statement alone.
using RelationLookup = std::function<bool(std::string_view name, std::string_view schema, bool temporary)>;

// `standard_conforming_strings`: the session's setting. A text with a backslash is also
// parsed with the other setting (a statement of the session may have changed it since it
// was read), and the graver reading counts. `server_major`: the server's major version when
// known, for the hint on a text the parser cannot read. `current_user`: the session's role when
// known, whose schema "$user" in the search path names. `relations`: the session's catalog,
// which a temporary relation of an existing relation's name hides.
domain::services::EngineParse parse_postgres_statements(std::string_view text, bool standard_conforming_strings,
                                                        std::optional<int> server_major,
                                                        std::string_view current_user = {},
                                                        const RelationLookup& relations = {});

// The same grade of a text already parsed (parse_postgres of `text` with the same setting).
domain::services::EngineParse grade_postgres_parse(std::string_view text, PostgresParse parse,
                                                   bool standard_conforming_strings, std::optional<int> server_major,
                                                   std::string_view current_user = {},
                                                   const RelationLookup& relations = {});

// The same parse, with each statement also graded as a text of its own from the one reading
// (domain::services::ScriptParse).
domain::services::ScriptParse parse_postgres_script(std::string_view text, bool standard_conforming_strings,
                                                    std::optional<int> server_major,
                                                    std::string_view current_user = {},
                                                    const RelationLookup& relations = {});

}  // namespace zentrova::infrastructure::database
