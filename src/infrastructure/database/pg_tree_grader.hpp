// Grades one statement from PostgreSQL's parse tree (pg_parser.hpp): every statement nested
// in it that runs with it (a common table expression, CREATE TABLE AS's query, a CREATE
// SCHEMA element, EXPLAIN ANALYZE's statement, COPY's query), COPY's program and server file,
// role options that hand out power, and every function it calls by the name the server looks
// up (side_effect_functions.hpp). What the tree shows is graded as the plain statement of the
// same kind would be, with the same texts.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/services/query_validator.hpp"
#include "infrastructure/database/pg_parser.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::database {

// A table, view or sequence a statement creates: its kind as CREATE names it, its name without
// schema, and whether it goes to the session's temporary schema, which the session searches
// before any other (pg_catalog's included) for a name without schema; else the schema it names,
// empty for none (the first schema of the search path that exists).
struct NewRelation {
    std::string kind;
    std::string name;
    bool temporary = false;
    std::string schema;
};

// The relation a statement's tree creates, if it creates one.
std::optional<NewRelation> new_relation(const PgJsonTree& tree);

// The schema a CREATE SCHEMA statement's tree makes: its name, or, made without one, its
// owner's; `owner_is_session` when that owner is the session's own role (CURRENT_USER and the
// like), whose name the session knows.
struct NewSchema {
    std::string name;
    bool owner_is_session = false;
};

std::optional<NewSchema> new_schema(const PgJsonTree& tree);

// A function the statement creates, with the grade of what its body runs when called and the
// functions the body calls in turn (which a later statement of the script may create).
struct CreatedFunction {
    std::string name;  // without schema, as the server looks it up
    // The schema, name and argument types as written: another function of the same name
    // (an overload, or one of another schema) is another function, not a replacement.
    std::string signature;
    domain::services::QueryAnalysis body;
    std::vector<std::string> calls;  // names without schema
    std::vector<CreatedFunction> creates;  // the functions its body creates each time it runs
    std::vector<std::string> later_calls;  // those the triggers, rules and the like it makes call later
    std::vector<std::string> fills;  // the tables its body adds rows to, whose defaults then run
    // The temporary relations its body makes each time it runs, which may hide the session's tables.
    std::vector<NewRelation> temporary_relations;
    // The schemas its body makes each time it runs, which may come first in the role's search path.
    std::vector<NewSchema> schemas;
    // IMMUTABLE or STABLE: the planner runs it to fold or estimate a call, with no statement run.
    bool runs_when_planned = false;
};

struct PgTreeReading {
    // The gravest of what the tree shows, the first found on equal levels; safe when nothing.
    domain::services::QueryAnalysis grade = domain::services::QueryAnalysis::safe();
    std::vector<std::string> called_functions;  // names without schema, as the server looks them up
    // Of those, the ones an object the statement makes (a trigger, rule, default, operator, cast
    // ...) calls each time it is used, with the body the function has by then.
    std::vector<std::string> later_called_functions;
    bool copy_program = false;                  // COPY ... PROGRAM
    bool copy_server_file = false;              // COPY ... TO or FROM a file of the server
    bool session_setting = false;               // SET (not SET LOCAL), which outlives a transaction
    bool do_block = false;                      // DO, whose code is a string the tree does not show
    // Every part of the statement was read and graded here, so a reading of its words adds
    // nothing (a DO block whose PL/pgSQL only computes values).
    bool read_whole = false;
    std::optional<CreatedFunction> created_function;  // CREATE FUNCTION or PROCEDURE, with its body's grade
    // Those a DO block creates as it runs, in order; the functions the triggers, rules and the
    // like it makes call later are among later_called_functions.
    std::vector<CreatedFunction> created_in_block;
    // ALTER FUNCTION, PROCEDURE or ROUTINE ... RENAME TO: the old name and the new one, without schema.
    std::optional<std::pair<std::string, std::string>> renamed_function;
    // ALTER FUNCTION or ROUTINE ... IMMUTABLE, STABLE or VOLATILE: the name, without schema, and
    // whether the planner may run it from now on.
    std::optional<std::pair<std::string, bool>> revolatilized_function;
    // CREATE TABLE: the new table's name (without schema) and the gravest effect of a function
    // its defaults call, which each later insert into the table runs.
    std::string created_table;
    std::optional<domain::services::QueryAnalysis> default_effect;
    // The types (names without schema) of the new table's columns that have no default of their
    // own: a domain's default fills them.
    std::vector<std::string> defaultless_column_types;
    // The types of all its columns: a table made LIKE it without its defaults takes those of
    // the domains among them.
    std::vector<std::string> column_types;
    // The tables whose defaults it takes (LIKE ... INCLUDING DEFAULTS or ALL, INHERITS, PARTITION
    // OF), and those whose column types only it takes (a plain LIKE), names without schema.
    std::vector<std::string> defaults_from;
    std::vector<std::string> types_from;
    // CREATE VIEW: the new view's name and the relations its query reads (names without
    // schema), whose defaults a row inserted through the view takes.
    std::string created_view;
    std::vector<std::string> view_relations;
    // CREATE DOMAIN: the new domain's name and the type it is made over (names without schema),
    // and whether it has a default of its own (whose effect is default_effect); without one it
    // takes that type's.
    std::string created_domain;
    std::string domain_base;
    bool domain_has_default = false;
    // The tables a DO block's statements add rows to, as it runs.
    std::vector<std::string> filled_tables;
    // The temporary relations a DO block's or a function body's statements make, as it runs.
    std::vector<NewRelation> made_temporary;
    // The schemas they make.
    std::vector<NewSchema> made_schemas;
    // Prepared statements by the name the server knows each by (folded, cut to 63 bytes).
    std::optional<std::string> prepared;        // the name a PREPARE gives its statement
    std::vector<std::string> executed;          // the prepared statements it EXECUTEs, by name
    // The one a DEALLOCATE ends; empty for all of them (DEALLOCATE ALL, DISCARD ALL), as no
    // prepared statement has an empty name.
    std::optional<std::string> deallocated;
    // The functions an EXPLAIN without ANALYZE calls in the statement it only plans (names
    // without schema): those of them the planner runs as it plans.
    std::vector<std::string> planned_calls;
};

// The grade of calling `name` (as the server looks it up, without schema): a warning naming
// the function and its effect when it is one of the side-effect functions, else none.
std::optional<domain::services::QueryAnalysis> side_effect_call_grade(const std::string& name);

// Reads the tree of a statement that mentions anything graded but calls; the calls alone are
// taken in the order of the text, which for a huge plain INSERT is all there is. `tree` is
// the statement's own, read once by the caller (ParsedStatement::tree).
PgTreeReading read_statement_tree(const ParsedStatement& statement, const PgJsonTree& tree);
PgTreeReading read_statement_tree(const ParsedStatement& statement);

// The tables (names without schema) a statement's tree adds rows to: INSERT, COPY FROM and
// MERGE, whose new rows take the tables' defaults.
std::vector<std::string> filled_table_names(const PgJsonTree& tree);

// The last names of the qualified column references (t.f) of a statement's tree: where t has
// no column f, the server reads t.f as the call f(t).
std::vector<std::string> qualified_column_names(const PgJsonTree& tree);

}  // namespace zentrova::infrastructure::database
