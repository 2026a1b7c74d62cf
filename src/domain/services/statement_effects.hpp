// What a statement does to existing data and objects, in the few words the gate grades by,
// and the one table that turns each of them into its grade and texts. The engines' readers
// (PostgreSQL's parse tree, SQLite's authorizer, and the token rules for texts no engine
// reader can read) say which effects a statement has; the grade and the dialog's texts of an
// effect are written only in statement_effect_table.json, which the page reads too, so a
// statement reads alike whichever reader found it and on either side.
#pragma once

#include "domain/services/query_validator.hpp"

#include <span>
#include <string>
#include <string_view>

namespace zentrova::domain::services {

enum class StatementEffect {
    drops_database,
    drops_schema_cascade,
    drops_table,
    drops_schema,
    truncates,
    drops_column,
    drops_constraint,
    alters_table,
    removes_every_row,              // DELETE without a filter on the rows
    removes_filtered_rows,          // DELETE ... WHERE on the rows
    removes_filtered_rows_limited,  // the same with a LIMIT
    changes_every_row,              // UPDATE without a filter on the rows
    changes_filtered_rows,          // UPDATE ... WHERE on the rows
    drops_index,
    drops_view,
    drops_function,
    drops_procedure,
    drops_trigger,
    drops_sequence,
    drops_type,
    drops_owned,                    // DROP OWNED BY
    drops_named_object,             // DROP of another kind, whose kind and name are known
    drops_object,                   // the same, kind or name unknown
    grants,                         // GRANT
    revokes,                        // REVOKE
    creates_or_replaces,            // CREATE OR REPLACE
    inserts,                        // a plain INSERT, which changes no existing row
    upserts_rows,                   // INSERT ... ON CONFLICT DO UPDATE
    replaces_rows,                  // SQLite's REPLACE and INSERT OR REPLACE
    merge_removes_rows,             // MERGE ... THEN DELETE
    merge_changes_rows,             // MERGE ... THEN UPDATE
    creates_trigger,                // a trigger that runs its action whenever the table changes
    creates_rule,                   // a rule that rewrites statements on the table
    creates_policy,
    creates_publication,
    creates_subscription,
    runs_block,                     // DO
    runs_procedure,                 // CALL
    executes_unknown_prepared,      // EXECUTE of a statement prepared elsewhere
    copies_in,                      // COPY FROM a file or the client
    copies_to_server_file,          // COPY TO a file of the server
    runs_server_program,            // COPY ... PROGRAM
    reads_run_server_program,       // a foreign table whose every read runs a shell command
    vacuums_into_file,              // VACUUM INTO
    discards_temp,                  // DISCARD TEMP
    discards_all,                   // DISCARD ALL
    empties_materialized_view,      // REFRESH ... WITH NO DATA
    hides_with_temporary,           // a temporary relation named as an existing one, looked up first
    hides_with_new,                 // a relation in a schema searched before an existing one's of the name
    attaches_database,              // ATTACH
    commits_prepared,               // COMMIT PREPARED
    rolls_back_prepared,            // ROLLBACK PREPARED
    notifies,                       // NOTIFY
    pragma_switches_off_check,
    pragma_changes_file,
    pragma_changes_setting,
    psql_meta_command,
    unrecognised_statement,
    may_change_anything,            // a statement kind the readers know nothing more of
    reported_write,                 // the engine reports that a statement read as a query writes
};

// One effect as a reader found it: what the texts name, and the modifiers the table reads.
struct Effect {
    StatementEffect kind;
    bool cascade = false;            // the statement says CASCADE
    bool without_if_exists = false;  // a DROP that says no IF EXISTS
    // What the texts' placeholders take: {kind} (and {kindLower}), {name}, {operation},
    // {word}, {command}, {pragma}.
    std::string object_kind;
    std::string name;
    std::string operation;
    std::string word;
    std::string command;
    std::string pragma;
};

// The grade, operation type, message, details, estimate and suggestions of one effect.
QueryAnalysis grade_of(StatementEffect effect);
QueryAnalysis grade_of(const Effect& effect);

// The table's key of an effect ("drops_table").
std::string_view effect_name(StatementEffect effect);

// Every effect, in declaration order.
std::span<const StatementEffect> all_statement_effects();

// The names of the table's rows, in the file's order.
std::vector<std::string> effect_table_rows();

}  // namespace zentrova::domain::services
