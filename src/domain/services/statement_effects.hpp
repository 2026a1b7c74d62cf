// What a statement does to existing data and objects, in the few words the gate grades by,
// and the one table that turns each of them into its grade and texts. The engines' readers
// (the token rules, PostgreSQL's parse tree) say which effects a statement has; the grade and
// the dialog's texts of an effect are written only here, so a statement found in a parse tree
// reads exactly like the same statement the token rules read.
#pragma once

#include "domain/services/query_validator.hpp"

namespace zentrova::domain::services {

enum class StatementEffect {
    removes_filtered_rows,       // DELETE ... WHERE on the rows
    removes_filtered_rows_limited,  // the same with a LIMIT
    removes_every_row,           // DELETE without a filter on the rows
    changes_filtered_rows,       // UPDATE ... WHERE on the rows
    changes_every_row,           // UPDATE without a filter on the rows
    upserts_rows,                // INSERT ... ON CONFLICT DO UPDATE
    merge_removes_rows,          // MERGE ... THEN DELETE
    merge_changes_rows,          // MERGE ... THEN UPDATE
    creates_trigger,             // a trigger that runs its action whenever the table changes
    creates_rule,                // a rule that rewrites statements on the table
    grants,                      // GRANT
    revokes,                     // REVOKE
    copies_in,                   // COPY FROM a file or the client
    copies_to_server_file,       // COPY TO a file of the server
    runs_server_program,         // COPY ... PROGRAM
    executes_unknown_prepared,   // EXECUTE of a statement prepared elsewhere
};

// The grade, operation type, message, details, estimate and suggestions of one effect.
QueryAnalysis grade_of(StatementEffect effect);

}  // namespace zentrova::domain::services
