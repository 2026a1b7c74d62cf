// The shallow statement layer of the classifier: a text becomes a list of statement heads.
// Only what decides a grade is parsed (the leading keywords, the WITH clause, the EXPLAIN
// options, the SHOW form, the DROP object type, the ALTER TABLE operations, whether an
// UPDATE or DELETE has a WHERE clause); expressions and the rest of a statement are skipped
// as balanced token runs.
//
// A text does not parse (SqlSyntaxError) when it cannot be tokenised, when its brackets do
// not balance within a statement, when a statement begins with a word that starts no
// statement of SQL, or when a head that is parsed is malformed (a WITH clause without a
// statement, EXPLAIN, SHOW or DROP with nothing to act on, ALTER TABLE without a table).
#pragma once

#include "infrastructure/ai/sql_parser/sql_tokenizer.hpp"

#include <string_view>
#include <vector>

namespace zentrova::infrastructure::ai::sql_parser {

enum class StatementKind {
    query,            // SELECT, VALUES, TABLE, WITH … SELECT, set operations, parenthesised
    select_into,      // SELECT … INTO name, which creates a table
    explain,          // EXPLAIN or DESCRIBE of a statement
    explain_table,    // EXPLAIN or DESCRIBE of a table name
    show_safe,        // SHOW of a named setting, SHOW CREATE, SHOW … COLUMNS, SHOW … TABLES
    show_other,       // SHOW DATABASES, SCHEMAS, VIEWS, FUNCTIONS, STATUS, VARIABLES, COLLATION, …
    truncate,
    update,
    delete_rows,
    insert,           // INSERT, REPLACE, MERGE
    alter_table,
    drop_container,   // DROP SCHEMA, DROP DATABASE
    drop_object,      // DROP TABLE, VIEW, INDEX, ROLE, SEQUENCE, TYPE and other object types
    drop_routine,     // DROP FUNCTION, PROCEDURE, TRIGGER, POLICY, SECRET
    other,            // every other statement: CREATE, GRANT, SET, COPY, …
};

struct ParsedStatement {
    StatementKind kind = StatementKind::other;
    bool has_where = false;        // update, delete_rows: a WHERE clause at the statement's own level
    bool drops_structure = false;  // alter_table: an operation drops a column, constraint or key
    bool analyze = false;          // explain: the explained statement is run (EXPLAIN ANALYZE)
    std::vector<ParsedStatement> explained;             // explain: the one statement explained
    std::vector<ParsedStatement> data_modifying_ctes;  // INSERT, UPDATE, DELETE, MERGE in WITH
};

// Every statement of the text, in order; empty statements (";;") are skipped. Throws
// SqlSyntaxError, whose message says what was expected and where.
std::vector<ParsedStatement> parse_sql(std::string_view sql);

}  // namespace zentrova::infrastructure::ai::sql_parser
