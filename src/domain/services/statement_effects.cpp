#include "domain/services/statement_effects.hpp"

namespace zentrova::domain::services {

QueryAnalysis grade_of(StatementEffect effect) {
    switch (effect) {
    case StatementEffect::removes_every_row:
        return QueryAnalysis::dangerous("DELETE", "DELETE without WHERE clause will remove ALL rows from the table")
            .with_estimated_rows("ALL rows")
            .with_details("This is equivalent to TRUNCATE but slower and can be rolled back.")
            .with_suggestion("Add a WHERE clause to limit the deletion: DELETE FROM table WHERE condition");
    case StatementEffect::removes_filtered_rows:
        return QueryAnalysis::warning("DELETE", "DELETE operation detected")
            .with_details("This will permanently remove matching rows from the table.")
            .with_suggestion("Consider adding LIMIT clause to prevent accidental mass deletion");
    case StatementEffect::removes_filtered_rows_limited:
        return QueryAnalysis::warning("DELETE", "DELETE operation with LIMIT")
            .with_details("Rows matching the WHERE condition will be deleted (limited).");
    case StatementEffect::changes_every_row:
        return QueryAnalysis::dangerous("UPDATE", "UPDATE without WHERE clause will modify ALL rows in the table")
            .with_estimated_rows("ALL rows")
            .with_details("Every single row in the table will be updated with the new values.")
            .with_suggestion("Add a WHERE clause to limit the update: UPDATE table SET column = value WHERE condition");
    case StatementEffect::changes_filtered_rows:
        return QueryAnalysis::warning("UPDATE", "UPDATE operation detected")
            .with_details("Rows matching the WHERE condition will be modified.");
    // An upsert changes existing rows, but only those whose key the new rows share, so it asks
    // without claiming that every row changes.
    case StatementEffect::upserts_rows:
        return QueryAnalysis::warning("UPSERT", "Rows that conflict with an existing key are updated instead of inserted")
            .with_details("An existing row whose key matches a new row is changed by the DO UPDATE clause; the other "
                          "rows are inserted.");
    case StatementEffect::merge_removes_rows:
        return QueryAnalysis::warning("MERGE", "MERGE will delete the rows it matches")
            .with_details("Rows of the target table that match the join condition will be permanently removed.");
    case StatementEffect::merge_changes_rows:
        return QueryAnalysis::warning("MERGE", "MERGE will modify the rows it matches")
            .with_details("Rows of the target table that match the join condition will be modified.");
    case StatementEffect::creates_trigger:
        return QueryAnalysis::warning("CREATE TRIGGER",
                                      "This creates a trigger that runs its action whenever the table changes")
            .with_details("Once it exists, statements that look harmless can change or remove data when it fires.");
    case StatementEffect::creates_rule:
        return QueryAnalysis::warning("CREATE RULE", "This creates a rule that rewrites statements on the table")
            .with_details("Once it exists, statements that look harmless can change or remove data when it applies.");
    case StatementEffect::grants:
        return QueryAnalysis::warning("GRANT", "GRANT will modify database permissions")
            .with_details("Permission changes may affect database security and access control.");
    case StatementEffect::revokes:
        return QueryAnalysis::warning("REVOKE", "REVOKE will modify database permissions")
            .with_details("Permission changes may affect database security and access control.");
    case StatementEffect::copies_in:
        return QueryAnalysis::warning("COPY FROM", "COPY FROM loads rows into the table")
            .with_details("Every row read from the source is added to the table.");
    case StatementEffect::copies_to_server_file:
        return QueryAnalysis::warning("COPY TO", "COPY TO writes a file on the database server")
            .with_details("The file is written by the database server, under its operating-system account.");
    case StatementEffect::runs_server_program:
        return QueryAnalysis::dangerous("COPY PROGRAM", "COPY ... PROGRAM runs a shell command on the database server")
            .with_details("The command runs under the database server's operating-system account.");
    case StatementEffect::executes_unknown_prepared:
        return QueryAnalysis::warning("EXECUTE", "EXECUTE runs a prepared statement whose text is not known here")
            .with_details("A prepared statement can change data; confirm only when you know what it runs.");
    }
    return QueryAnalysis::warning("UNKNOWN", "This statement may change data or database objects")
        .with_details("Only statements known to read run without confirmation.");
}

}  // namespace zentrova::domain::services
