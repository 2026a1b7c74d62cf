/*
 * Answers whether a function name stands for an effect worth asking about, and words that effect
 * for a message. Two constant tables hold the knowledge: one of exact names and one of name
 * beginnings. A lookup walks the exact names first and turns to the beginnings only when none is
 * equal, so a function with its own wording keeps it even where a family would also match. The
 * tables are built at compile time and nothing writes to them, so lookups share no changing state
 * and need no set-up call.
 */
#include "domain/services/side_effect_functions.hpp"

#include <array>
#include <utility>

namespace zentrova::domain::services {

namespace {

// One row of either table. In kFunctions the name is compared whole, in kFamilies it is only the
// beginning of a name, so a row moved from one table to the other changes what it matches. Both
// views point at string literals, which live as long as the program.
struct Entry {
    std::string_view name;
    // Worded as a fragment with the function as its subject, without a capital or a full stop, so
    // that a caller can build a sentence around it. A new row should keep that form.
    std::string_view effect;
};

// Names are stored in lower case and without a schema, because the lookup compares bytes and folds
// nothing: a row spelt in capitals would not match a folded name. The array takes its size from
// the rows, so adding one needs no count changed. Some rows look covered by a family but are not:
// dblink lacks the underscore that dblink_ asks for, pg_stat_statements_reset does not begin with
// pg_stat_reset, and pg_logdir_ls does not begin with pg_ls_.
constexpr std::array kFunctions = {
    // Other sessions and the server itself.
    Entry{"pg_terminate_backend", "ends another session"},
    Entry{"pg_cancel_backend", "cancels another session's statement"},
    Entry{"pg_reload_conf", "reloads the server's configuration"},
    Entry{"pg_promote", "promotes a standby server"},
    Entry{"pg_switch_wal", "switches the server to a new write-ahead log file"},
    Entry{"pg_rotate_logfile", "rotates the server's log file"},
    Entry{"pg_create_restore_point", "writes a restore point to the write-ahead log"},
    Entry{"pg_log_backend_memory_contexts", "writes another session's memory use to the server log"},
    Entry{"set_config", "changes a setting, for the whole session unless it is local"},
    Entry{"pg_notify", "sends a notification to listening sessions"},
    Entry{"pg_backup_start", "starts an online backup of the server"},
    Entry{"pg_backup_stop", "ends an online backup of the server"},
    Entry{"pg_start_backup", "starts an online backup of the server"},
    Entry{"pg_stop_backup", "ends an online backup of the server"},
    Entry{"pg_wal_replay_pause", "pauses a standby server's recovery"},
    Entry{"pg_wal_replay_resume", "resumes a standby server's recovery"},
    Entry{"pg_stat_statements_reset", "discards the server's collected statement statistics"},
    Entry{"pg_import_system_collations", "adds a collation to the schema for each of the server's locales"},
    // Server files.
    Entry{"pg_file_write", "writes a file on the database server"},
    Entry{"pg_file_rename", "renames a file on the database server"},
    Entry{"pg_file_unlink", "removes a file on the database server"},
    Entry{"pg_file_sync", "flushes a file on the database server"},
    Entry{"pg_logdir_ls", "lists the server's log directory"},
    Entry{"pg_read_file", "reads a file on the database server"},
    Entry{"pg_read_binary_file", "reads a file on the database server"},
    Entry{"pg_stat_file", "reads a file's details on the database server"},
    Entry{"pg_ls_dir", "lists a directory on the database server"},
    Entry{"lo_export", "writes a large object to a file on the database server"},
    Entry{"lo_import", "reads a file on the database server into a new large object"},
    // Large objects, which no rollback of the caller's own rows brings back once committed.
    Entry{"lo_unlink", "removes a large object"},
    Entry{"lo_create", "creates a large object"},
    Entry{"lo_creat", "creates a large object"},
    Entry{"lo_from_bytea", "creates a large object"},
    Entry{"lo_put", "writes into a large object"},
    Entry{"lo_truncate", "truncates a large object"},
    Entry{"lo_truncate64", "truncates a large object"},
    Entry{"lowrite", "writes into a large object"},
    // Replication, which keeps what it makes whatever happens to the transaction.
    Entry{"pg_create_physical_replication_slot", "creates a replication slot that survives a rollback"},
    Entry{"pg_create_logical_replication_slot", "creates a replication slot that survives a rollback"},
    Entry{"pg_drop_replication_slot", "removes a replication slot"},
    Entry{"pg_copy_physical_replication_slot", "creates a replication slot that survives a rollback"},
    Entry{"pg_copy_logical_replication_slot", "creates a replication slot that survives a rollback"},
    Entry{"pg_replication_slot_advance", "moves a replication slot on, discarding what it kept"},
    Entry{"pg_logical_slot_get_changes", "consumes a replication slot's changes"},
    Entry{"pg_logical_slot_get_binary_changes", "consumes a replication slot's changes"},
    Entry{"pg_replication_origin_create", "creates a replication origin"},
    Entry{"pg_replication_origin_drop", "removes a replication origin"},
    Entry{"pg_logical_emit_message", "writes a message to the write-ahead log"},
    Entry{"pg_replication_origin_advance", "moves a replication origin on"},
    Entry{"pg_replication_origin_session_setup", "ties this session to a replication origin"},
    Entry{"pg_replication_origin_session_reset", "unties this session from its replication origin"},
    Entry{"pg_replication_origin_xact_setup", "sets the replication origin of this transaction's commit"},
    // Sequences, which no rollback moves back.
    Entry{"setval", "sets a sequence's value, which no rollback undoes"},
    Entry{"nextval", "advances a sequence, which no rollback undoes"},
    // dblink runs its text in a session of its own, outside this statement's transaction.
    Entry{"dblink", "runs a query in another session"},
    Entry{"dblink_exec", "runs a statement in another session, where it changes data on its own"},
    Entry{"dblink_connect", "opens a connection to another session"},
    Entry{"dblink_connect_u", "opens a connection to another session"},
    Entry{"dblink_send_query", "runs a query in another session"},
    Entry{"dblink_open", "opens a cursor in another session"},
    // Index upkeep: it writes the index's pages, not rows, so a read-only transaction allows it
    // and no rollback undoes it.
    Entry{"brin_summarize_new_values", "summarizes an index's new page ranges, which no rollback undoes"},
    Entry{"brin_summarize_range", "summarizes an index's page range, which no rollback undoes"},
    Entry{"brin_desummarize_range", "removes an index's summary of a page range, which no rollback undoes"},
    Entry{"gin_clean_pending_list", "moves an index's pending entries into it, which no rollback undoes"},
    // Surgery on table pages.
    Entry{"heap_force_kill", "marks table rows dead without any check"},
    Entry{"heap_force_freeze", "freezes table rows without any check"},
    Entry{"pg_truncate_visibility_map", "truncates a table's visibility map without any check"},
    // A query given as a string, where nothing of it can be seen before it runs.
    Entry{"query_to_xml", "runs a query given as text"},
    Entry{"query_to_xmlschema", "runs a query given as text"},
    Entry{"query_to_xml_and_xmlschema", "runs a query given as text"},
    Entry{"cursor_to_xml", "reads from a cursor"},
    Entry{"ts_stat", "runs a query given as text"},
    Entry{"ts_rewrite", "runs a query given as text"},
    Entry{"xpath_table", "runs a query built from the text it is given"},
    Entry{"crosstab", "runs a query given as text"},
    Entry{"crosstab2", "runs a query given as text"},
    Entry{"crosstab3", "runs a query given as text"},
    Entry{"crosstab4", "runs a query given as text"},
    Entry{"connectby", "runs a query built from the text it is given"},
};

// Whole families, by the start of the name.
constexpr std::array kFamilies = {
    Entry{"pg_advisory_", "takes an advisory lock that outlives the statement"},
    Entry{"pg_try_advisory_", "takes an advisory lock that outlives the statement"},
    Entry{"dblink_", "works with a session of dblink's own"},
    Entry{"pg_stat_reset", "discards the server's collected statistics"},
    Entry{"pg_ls_", "lists a directory on the database server"},
};

}  // namespace

// Matching looks at the name alone, so a user's own function that shares a listed name is reported
// as well, whatever its schema or arguments. The result owns copies of both texts, so it stays
// valid after the caller's name is gone. An empty name equals no row and begins with no family, so
// it gives none.
std::optional<SideEffectFunction> side_effect_function(std::string_view name) {
    // Must run before the families: dblink_exec also begins with dblink_, and would otherwise lose
    // the wording that says it changes data in another session.
    for (const auto& entry : kFunctions)
        if (name == entry.name) return SideEffectFunction{std::string(name), std::string(entry.effect)};
    // The name returned is the one asked for, not the family's beginning: pg_ls_waldir equals no
    // exact row, matches pg_ls_, and comes back as pg_ls_waldir with the text about listing a
    // directory. A beginning claims whatever name follows it, so a short one would catch unrelated
    // functions.
    for (const auto& family : kFamilies)
        if (name.starts_with(family.name)) return SideEffectFunction{std::string(name), std::string(family.effect)};
    // None means only that no row matched; it does not prove that the function has no effect.
    return std::nullopt;
}

}  // namespace zentrova::domain::services
