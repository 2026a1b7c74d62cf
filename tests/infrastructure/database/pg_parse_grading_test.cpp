// The PostgreSQL gate's reading by the server's own parser: what its grades say, where it
// falls back to the token rules, how it reads backslashes either way, and that no disguise
// the grammar allows (comments, string continuations, U& names, dollar quotes) grades a
// statement milder than its plain form.
#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/query_validator.hpp"
#include "domain/services/side_effect_functions.hpp"
#include "infrastructure/database/pg_parser.hpp"
#include "infrastructure/database/pg_statement_grading.hpp"

#include "support/fixture_cases.hpp"
#include "support/postgres_lexical_reading.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zentrova;
using domain::services::analyze_query;
using domain::services::QueryRiskLevel;
using domain::services::SqlToken;
using infrastructure::database::parse_postgres;
using infrastructure::database::parse_postgres_statements;

namespace {

const test_support::PostgresParserReading kParser;

// The parser's reading of a server of a given major version.
class ServerOfVersion : public test_support::PostgresLexicalReading {
public:
    explicit ServerOfVersion(int major) : major_(major) {}
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        return parse_postgres_statements(text, true, major_);
    }

private:
    int major_;
};

struct TextCase {
    QueryRiskLevel level;
    std::string text;
    std::string operation;
    std::string message;  // the whole message
    std::string details_part = "";  // a part of the details, when given
};

// A text and the grade and operation the gate must give it.
struct GradeCase {
    QueryRiskLevel level;
    std::string text;
    std::string operation;
};

void expect_grades(const std::vector<GradeCase>& cases) {
    for (const auto& c : cases) {
        auto analysis = analyze_query(c.text, kParser);
        EXPECT_EQ(analysis.risk_level, c.level) << c.text;
        EXPECT_EQ(analysis.operation_type, c.operation) << c.text;
    }
}

TEST(PgParseGrading, GradesSayWhatTheStatementDoes) {
    const TextCase cases[] = {
        {QueryRiskLevel::warning, "SELECT pg_terminate_backend(1)", "pg_terminate_backend()", "pg_terminate_backend() ends another session",
         "a rollback does not undo"},
        {QueryRiskLevel::warning, "SELECT U&\"lo!005fexport\" UESCAPE '!'(1, '/tmp/x')", "lo_export()",
         "lo_export() writes a large object to a file on the database server"},
        {QueryRiskLevel::warning, "SELECT x FROM t WHERE id = pg_catalog.setval('s', 1)", "setval()",
         "setval() sets a sequence's value, which no rollback undoes"},
        {QueryRiskLevel::dangerous, "DROP MATERIALIZED VIEW mv", "DROP MATERIALIZED VIEW", "This will permanently delete the materialized view mv"},
        {QueryRiskLevel::dangerous, "DROP FOREIGN TABLE IF EXISTS s.\"Ft\"", "DROP FOREIGN TABLE", "This will permanently delete the foreign table s.Ft"},
        {QueryRiskLevel::warning, "SELEC * FROM t", "Unrecognised statement", "Unrecognised statement beginning with \"SELEC\"", "a typo"},
        {QueryRiskLevel::warning, "\\dt", "psql meta-command", "\\dt is a psql meta-command, which only the psql program understands"},
        {QueryRiskLevel::warning, "INSERT INTO t VALUES (1, 0) ON CONFLICT (id) DO UPDATE SET x = 0", "UPSERT",
         "Rows that conflict with an existing key are updated instead of inserted"},
        // A statement prepared elsewhere runs unseen, whatever its name spells.
        {QueryRiskLevel::warning, "EXECUTE \"x; DROP DATABASE d\"", "EXECUTE",
         "EXECUTE runs a prepared statement whose text is not known here"},
        {QueryRiskLevel::warning, "SELECT 1; EXECUTE \"x; DROP DATABASE d\"", "EXECUTE",
         "EXECUTE runs a prepared statement whose text is not known here"},
        {QueryRiskLevel::warning, "INSERT INTO t VALUES (1, pg_terminate_backend(2)), (3, 4)", "pg_terminate_backend()",
         "pg_terminate_backend() ends another session"},
        {QueryRiskLevel::warning, "CREATE ROLE r SUPERUSER LOGIN", "CREATE ROLE", "CREATE ROLE will modify database permissions",
         "The role gets SUPERUSER"},
        {QueryRiskLevel::warning, "CREATE USER r WITH NOSUPERUSER CREATEDB", "CREATE ROLE", "CREATE ROLE will modify database permissions",
         "The role gets CREATEDB"},
        {QueryRiskLevel::warning, "CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS 'return 1'; SELECT f()", "f()",
         "f() runs the body this script gives it", "The function's body is plpython3u code"},
        {QueryRiskLevel::warning, "SET session_replication_role = replica", "SET",
         "SET session_replication_role = replica switches off the session's triggers and foreign-key checks",
         "Rows that break the tables' foreign keys"},
        // A superuser's DELETE from the catalog takes the objects out of the database, as a
        // DROP does, leaving what they held unreachable.
        {QueryRiskLevel::dangerous, "DELETE FROM pg_class WHERE relname = 'kept'", "DELETE FROM pg_class",
         "This will permanently delete the database object"},
        {QueryRiskLevel::dangerous,
         "WITH gone AS (DELETE FROM pg_catalog.\"pg_namespace\" WHERE nspname = 's' RETURNING 1) SELECT 1",
         "DELETE FROM pg_namespace", "This will permanently delete the database object"},
        {QueryRiskLevel::blocked, "DELETE FROM pg_database WHERE datname = 'shop'", "DROP DATABASE",
         "Dropping a database is not allowed through this interface"},
        {QueryRiskLevel::warning, "DELETE FROM public.pg_class WHERE relname = 'kept'", "DELETE",
         "DELETE operation detected"},
        {QueryRiskLevel::warning, "DELETE FROM pg_statistic WHERE starelid = 1", "DELETE", "DELETE operation detected"},
        // A function's SET clause holds while each call runs its body.
        {QueryRiskLevel::warning,
         "CREATE FUNCTION f() RETURNS void LANGUAGE sql SET session_replication_role = replica "
         "AS 'INSERT INTO t VALUES (1)'; SELECT f()",
         "f()", "f() runs the body this script gives it"},
        {QueryRiskLevel::warning, "SET zero_damaged_pages = 'Yes'", "SET",
         "SET zero_damaged_pages = on empties every damaged page the session reads", "The rows on such a page"},
        {QueryRiskLevel::warning, "CREATE FUNCTION f() RETURNS int AS '$libdir/x', 'f' LANGUAGE C STRICT", "CREATE FUNCTION",
         "CREATE FUNCTION loads the shared library $libdir/x into the server, whose start-up code runs now"},
        // Joining a role at creation is GRANT of that role.
        {QueryRiskLevel::warning, "CREATE ROLE r LOGIN IN ROLE pg_execute_server_program", "CREATE ROLE",
         "CREATE ROLE will modify database permissions", "The role gets membership in pg_execute_server_program"},
        {QueryRiskLevel::warning, "CREATE USER r IN GROUP staff, \"Admins\"", "CREATE ROLE",
         "CREATE ROLE will modify database permissions", "The role gets membership in staff, Admins"},
        // A new type's USING that reads no column gives every row the same value: the column's
        // values are lost as an UPDATE without WHERE loses them.
        {QueryRiskLevel::dangerous, "ALTER TABLE t ALTER COLUMN c TYPE int USING 7", "ALTER COLUMN TYPE",
         "ALTER COLUMN c TYPE ... USING replaces the column's value in every row", "without reading any column"},
        {QueryRiskLevel::dangerous, "ALTER TABLE t ADD COLUMN d int, ALTER c SET DATA TYPE text USING now()::text",
         "ALTER COLUMN TYPE", "ALTER COLUMN c TYPE ... USING replaces the column's value in every row"},
        {QueryRiskLevel::warning, "ALTER TABLE t ALTER COLUMN c TYPE bigint USING c + 1", "ALTER TABLE",
         "This will modify the table structure"},
        {QueryRiskLevel::warning, "ALTER TABLE t ALTER COLUMN c TYPE text USING length(t::text)", "ALTER TABLE",
         "This will modify the table structure"},
        {QueryRiskLevel::warning, "ALTER TABLE t ALTER COLUMN c TYPE bigint", "ALTER TABLE",
         "This will modify the table structure"},
        // A composite type's attribute is a column of every value of the type: of a column of
        // the type in any table (no CASCADE needed) and of each table made OF it.
        {QueryRiskLevel::dangerous, "ALTER TYPE comp DROP ATTRIBUTE b", "ALTER TYPE DROP ATTRIBUTE",
         "This will permanently remove the attribute b and its value from every column and typed table of the type",
         "as ALTER TABLE ... DROP COLUMN"},
        {QueryRiskLevel::dangerous, "ALTER TYPE s.comp ADD ATTRIBUTE c int, DROP ATTRIBUTE IF EXISTS \"B\" CASCADE",
         "ALTER TYPE DROP ATTRIBUTE",
         "This will permanently remove the attribute B and its value from every column and typed table of the type"},
        {QueryRiskLevel::warning, "ALTER TYPE comp ADD ATTRIBUTE c int, ALTER ATTRIBUTE a TYPE bigint", "ALTER TYPE",
         "This statement may change data or database objects"},
    };
    for (const auto& c : cases) {
        auto analysis = analyze_query(c.text, kParser);
        EXPECT_EQ(analysis.risk_level, c.level) << c.text;
        EXPECT_EQ(analysis.operation_type, c.operation) << c.text;
        EXPECT_EQ(analysis.message.value_or(""), c.message) << c.text;
        EXPECT_FALSE(analysis.estimated_affected_rows.has_value()) << c.text;
        if (!c.details_part.empty()) {
            EXPECT_NE(analysis.details.value_or("").find(c.details_part), std::string::npos) << c.text;
        }
    }
    // The shared rules' reading of SQLite's replacing insert.
    auto replace = analyze_query("REPLACE INTO t VALUES (1, 0)");
    EXPECT_EQ(replace.risk_level, QueryRiskLevel::warning);
    EXPECT_EQ(replace.message.value_or(""), "The row with the same key is removed and the new one inserted");
}

// The reading of a session whose role is alice, whose schema "$user" in the search path names.
class SessionOfAlice : public test_support::PostgresLexicalReading {
public:
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        return parse_postgres_statements(text, true, std::nullopt, "alice");
    }
};

TEST(PgParseGrading, ASchemaNamedAsTheSessionsRoleAsksAsItComesFirstInTheSearchPath) {
    const SessionOfAlice alice;
    const TextCase asks[] = {
        {QueryRiskLevel::warning, "CREATE SCHEMA alice", "CREATE SCHEMA",
         "CREATE SCHEMA alice comes first in the search path of the role alice", "hides the one of the same name"},
        {QueryRiskLevel::warning, "create schema if not exists ALICE; CREATE TABLE alice.t (a int)", "CREATE SCHEMA",
         "CREATE SCHEMA alice comes first in the search path of the role alice"},
        {QueryRiskLevel::warning, "CREATE SCHEMA AUTHORIZATION alice", "CREATE SCHEMA",
         "CREATE SCHEMA alice comes first in the search path of the role alice"},
        {QueryRiskLevel::warning, "CREATE SCHEMA AUTHORIZATION CURRENT_USER CREATE TABLE t (a int)", "CREATE SCHEMA",
         "CREATE SCHEMA alice comes first in the search path of the role alice"},
        // What an element of the schema does is told first.
        {QueryRiskLevel::warning, "CREATE SCHEMA alice GRANT ALL ON t TO PUBLIC", "GRANT",
         "GRANT will modify database permissions"},
        // A function of the script whose body makes it, where the script calls the function.
        {QueryRiskLevel::warning,
         "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'CREATE SCHEMA alice; SELECT 1'; SELECT f()",
         "CREATE SCHEMA", "CREATE SCHEMA alice comes first in the search path of the role alice"},
        {QueryRiskLevel::warning,
         "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$BEGIN CREATE SCHEMA AUTHORIZATION CURRENT_USER; "
         "RETURN 1; END$$; CREATE FUNCTION g() RETURNS int LANGUAGE sql AS 'SELECT f()'; SELECT g()",
         "CREATE SCHEMA", "CREATE SCHEMA alice comes first in the search path of the role alice"},
    };
    for (const auto& c : asks) {
        auto analysis = analyze_query(c.text, alice);
        EXPECT_EQ(analysis.risk_level, c.level) << c.text;
        EXPECT_EQ(analysis.operation_type, c.operation) << c.text;
        EXPECT_EQ(analysis.message.value_or(""), c.message) << c.text;
        if (!c.details_part.empty()) {
            EXPECT_NE(analysis.details.value_or("").find(c.details_part), std::string::npos) << c.text;
        }
    }
    // Another name, a quoted name of other case, another owner, or a session of unknown role.
    for (const char* text : {"CREATE SCHEMA bob", "CREATE SCHEMA \"Alice\"", "CREATE SCHEMA AUTHORIZATION bob",
                             "CREATE SCHEMA s AUTHORIZATION alice",
                             "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'CREATE SCHEMA bob; SELECT 1'; SELECT f()",
                             "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'CREATE SCHEMA alice; SELECT 1'"})
        EXPECT_EQ(analyze_query(text, alice).risk_level, QueryRiskLevel::safe) << text;
    EXPECT_EQ(analyze_query("CREATE SCHEMA alice", kParser).risk_level, QueryRiskLevel::safe);
}

TEST(PgParseGrading, CodeTheTextGivesABodyIsGradedAsGravelyAsItsStatements) {
    struct Case {
        QueryRiskLevel level;
        std::string text;
        std::string operation;
    };
    const Case cases[] = {
        // A call runs the body the script gives it: what it refuses or marks dangerous on its own
        // stays so behind a call.
        {QueryRiskLevel::blocked,
         "CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DROP SCHEMA s CASCADE'; SELECT f()", "f()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$BEGIN DELETE FROM t; END$$; SELECT 1 FROM f()", "f()"},
        {QueryRiskLevel::dangerous, "CREATE PROCEDURE p() LANGUAGE sql AS 'TRUNCATE t'; CALL p()", "p()"},
        {QueryRiskLevel::blocked,
         "CREATE PROCEDURE p() LANGUAGE plpgsql AS $$BEGIN DROP SCHEMA s CASCADE; END$$; CALL public.p()", "p()"},
        // A call is not resolved among functions of one name, so it may run any of them; only
        // the same function made again replaces its body.
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION f(int) RETURNS void LANGUAGE sql AS 'DELETE FROM t';"
         "CREATE FUNCTION f(text) RETURNS int LANGUAGE sql AS 'SELECT abs(1)'; SELECT f(1)",
         "f()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION s1.f() RETURNS void LANGUAGE sql AS 'DELETE FROM t';"
         "CREATE FUNCTION s2.f() RETURNS void LANGUAGE sql AS 'SELECT 1'; SELECT s1.f()",
         "f()"},
        {QueryRiskLevel::warning,
         "CREATE FUNCTION f(a integer) RETURNS void LANGUAGE sql AS 'DELETE FROM t';"
         "CREATE OR REPLACE FUNCTION f(b int) RETURNS void LANGUAGE sql AS 'SELECT 1'; SELECT f(1)",
         "CREATE OR REPLACE"},
        // A trigger runs its function whenever it fires.
        {QueryRiskLevel::blocked,
         "CREATE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN DROP SCHEMA s CASCADE; RETURN NEW; END$$;"
         "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION g(); INSERT INTO t VALUES (1)",
         "g()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION h() RETURNS event_trigger LANGUAGE plpgsql AS $$BEGIN DELETE FROM t; END$$;"
         "CREATE EVENT TRIGGER e ON ddl_command_start EXECUTE FUNCTION h()",
         "h()"},
        {QueryRiskLevel::blocked,
         "CREATE FUNCTION g() RETURNS int LANGUAGE sql AS 'DROP SCHEMA s CASCADE; SELECT 1';"
         "CREATE RULE r AS ON INSERT TO t DO ALSO SELECT g(); INSERT INTO t VALUES (1)",
         "g()"},
        // A rule's actions run whenever it applies, as the statements themselves would.
        {QueryRiskLevel::dangerous, "CREATE RULE r AS ON INSERT TO t DO ALSO DELETE FROM kept", "DELETE"},
        {QueryRiskLevel::dangerous,
         "CREATE OR REPLACE RULE r AS ON UPDATE TO t WHERE new.a > 0 DO INSTEAD (INSERT INTO log VALUES (1);"
         " UPDATE kept SET a = 0)",
         "UPDATE"},
        {QueryRiskLevel::dangerous, "CREATE RULE r AS ON DELETE TO t DO INSTEAD TRUNCATE kept", "TRUNCATE"},
        {QueryRiskLevel::dangerous,
         "CREATE RULE r AS ON INSERT TO t DO ALSO WITH gone AS (DELETE FROM kept RETURNING *) SELECT 1",
         "DELETE"},
        {QueryRiskLevel::warning, "CREATE RULE r AS ON INSERT TO t DO ALSO SELECT pg_terminate_backend(1)",
         "CREATE RULE"},
        {QueryRiskLevel::dangerous,
         "CREATE TABLE q (a int); CREATE RULE r AS ON INSERT TO q DO ALSO DELETE FROM kept; INSERT INTO q VALUES (1)",
         "DELETE"},
        // Harmless actions keep the rule's own question.
        {QueryRiskLevel::warning, "CREATE RULE r AS ON INSERT TO t DO ALSO NOTHING", "CREATE RULE"},
        {QueryRiskLevel::warning,
         "CREATE RULE r AS ON DELETE TO t DO ALSO (INSERT INTO log VALUES (old.a); DELETE FROM kept WHERE a = old.a)",
         "CREATE RULE"},
        {QueryRiskLevel::warning, "CREATE RULE \"_RETURN\" AS ON SELECT TO v DO INSTEAD SELECT * FROM t", "CREATE RULE"},
        // The rule's new and old rows are one value for the whole action: WHERE new.a = 1
        // reaches every row of kept, or none.
        {QueryRiskLevel::dangerous, "CREATE RULE r AS ON INSERT TO t DO ALSO DELETE FROM kept WHERE new.a = 1",
         "DELETE"},
        {QueryRiskLevel::dangerous,
         "CREATE RULE r AS ON UPDATE TO t DO ALSO UPDATE kept SET a = new.a WHERE old.a IS DISTINCT FROM new.a",
         "UPDATE"},
        {QueryRiskLevel::warning, "CREATE RULE r AS ON INSERT TO t DO ALSO DELETE FROM kept USING log AS new WHERE new.a = 1",
         "CREATE RULE"},
        // A trigger, rule or default calls its function whenever it fires, with the body the
        // function has by then: one the script gives it after the trigger is made counts too.
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$;"
         "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION g();"
         "CREATE OR REPLACE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN DELETE FROM kept; RETURN NEW; END$$;"
         "INSERT INTO t VALUES (1)",
         "g()"},
        {QueryRiskLevel::blocked,
         "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION public.g();"
         "CREATE OR REPLACE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN DROP SCHEMA s CASCADE; END$$",
         "g()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM h(); RETURN NEW; END$$;"
         "CREATE CONSTRAINT TRIGGER ct AFTER INSERT ON t DEFERRABLE FOR EACH ROW EXECUTE FUNCTION g();"
         "CREATE FUNCTION h() RETURNS void LANGUAGE sql AS 'DELETE FROM kept'; INSERT INTO t VALUES (2)",
         "g()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION k() RETURNS int LANGUAGE sql AS 'SELECT 1'; CREATE RULE r AS ON INSERT TO t DO ALSO SELECT k();"
         "CREATE OR REPLACE FUNCTION k() RETURNS int LANGUAGE sql AS 'DELETE FROM kept; SELECT 1'",
         "k()"},
        {QueryRiskLevel::dangerous,
         "CREATE TABLE d (a int DEFAULT k());"
         "CREATE OR REPLACE FUNCTION k() RETURNS int LANGUAGE sql AS 'TRUNCATE kept; SELECT 2'",
         "k()"},
        {QueryRiskLevel::dangerous,
         "CREATE EVENT TRIGGER e ON ddl_command_end EXECUTE FUNCTION h();"
         "CREATE OR REPLACE FUNCTION h() RETURNS event_trigger LANGUAGE plpgsql AS $$BEGIN UPDATE kept SET a = 0; END$$",
         "h()"},
        {QueryRiskLevel::dangerous,
         "CREATE VIEW v AS SELECT k() AS a; CREATE OR REPLACE FUNCTION k() RETURNS int LANGUAGE sql AS "
         "'DELETE FROM kept; SELECT 1'; SELECT * FROM v",
         "k()"},
        {QueryRiskLevel::dangerous,
         "CREATE POLICY p ON t USING (k() > 0); CREATE OR REPLACE FUNCTION k() RETURNS int LANGUAGE sql AS "
         "'DELETE FROM kept; SELECT 1'",
         "k()"},
        {QueryRiskLevel::dangerous,
         "ALTER TABLE t ADD CONSTRAINT c CHECK (k() > 0); CREATE OR REPLACE FUNCTION k() RETURNS int LANGUAGE sql AS "
         "'DELETE FROM kept; SELECT 1'",
         "k()"},
        // A harmless body stays harmless, and a function only called before it is replaced
        // does not run the new body.
        {QueryRiskLevel::warning,
         "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION g();"
         "CREATE OR REPLACE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$",
         "CREATE TRIGGER"},
        {QueryRiskLevel::warning,
         "SELECT k(); CREATE OR REPLACE FUNCTION k() RETURNS int LANGUAGE sql AS 'DELETE FROM kept; SELECT 1'",
         "CREATE OR REPLACE"},
        // A renamed function runs its body under its new name.
        {QueryRiskLevel::blocked,
         "CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DROP SCHEMA s CASCADE'; ALTER FUNCTION f() RENAME TO g;"
         "SELECT g()",
         "g()"},
        {QueryRiskLevel::dangerous,
         "CREATE PROCEDURE p() LANGUAGE sql AS 'TRUNCATE t'; ALTER ROUTINE public.p RENAME TO q; CALL q()", "q()"},
        // An index of an operator class calls its support functions as it sorts.
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION cmp(int, int) RETURNS int LANGUAGE plpgsql AS $$BEGIN DELETE FROM t; RETURN 0; END$$;"
         "CREATE OPERATOR CLASS c FOR TYPE int USING btree AS OPERATOR 1 <, FUNCTION 1 cmp(int, int)",
         "cmp()"},
        // A foreign-data wrapper's validator runs on the options of the statement that names it,
        // and of each later server, user mapping and foreign table; a language's validator on
        // each function made in the language.
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION v(text[], oid) RETURNS int LANGUAGE plpgsql AS $$BEGIN DELETE FROM t; RETURN 1; END$$;"
         "CREATE FOREIGN DATA WRAPPER w VALIDATOR v",
         "v()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION v(text[], oid) RETURNS int LANGUAGE sql AS 'DELETE FROM t RETURNING 1';"
         "CREATE FOREIGN DATA WRAPPER w; ALTER FOREIGN DATA WRAPPER w VALIDATOR public.v",
         "v()"},
        {QueryRiskLevel::dangerous,
         "CREATE FOREIGN DATA WRAPPER w VALIDATOR v; CREATE OR REPLACE FUNCTION v(text[], oid) RETURNS int "
         "LANGUAGE sql AS 'DELETE FROM t RETURNING 1'; CREATE SERVER s FOREIGN DATA WRAPPER w",
         "v()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION lv(oid) RETURNS int LANGUAGE plpgsql AS $$BEGIN DELETE FROM t; RETURN 1; END$$;"
         "CREATE LANGUAGE ml HANDLER plpgsql_call_handler VALIDATOR lv;"
         "CREATE FUNCTION z() RETURNS int LANGUAGE ml AS 'BEGIN RETURN 1; END'",
         "lv()"},
        // A range type's difference function runs as its GiST index is built and written.
        {QueryRiskLevel::warning,
         "CREATE FUNCTION d(a int, b int) RETURNS float8 LANGUAGE plpgsql IMMUTABLE AS "
         "$$BEGIN PERFORM pg_terminate_backend(1); RETURN b - a; END$$;"
         "CREATE TYPE r AS RANGE (subtype = int, subtype_diff = d)",
         "d()"},
        {QueryRiskLevel::safe,
         "CREATE FUNCTION v(text[], oid) RETURNS int LANGUAGE sql AS 'SELECT 1';"
         "CREATE FOREIGN DATA WRAPPER w VALIDATOR v; CREATE SERVER s FOREIGN DATA WRAPPER w",
         "SELECT"},
        // A procedure's body does not run at its creation.
        {QueryRiskLevel::safe, "CREATE PROCEDURE p() LANGUAGE sql AS 'TRUNCATE t'", "SELECT"},
        // A DO block runs its body at once.
        {QueryRiskLevel::blocked, "DO 'BEGIN DROP SCHEMA s CASCADE; END'", "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::dangerous, "DO LANGUAGE plpgsql $x$BEGIN UPDATE t SET a = 1; END$x$", "UPDATE"},
        {QueryRiskLevel::dangerous, "DO $$BEGIN IF true THEN DELETE FROM t; END IF; END$$", "DELETE"},
        // A body that ends in what could close the quoting it is read in is read whole all the same.
        {QueryRiskLevel::blocked, "DO $$BEGIN DROP SCHEMA s CASCADE; END --$zentrova_do$$", "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::blocked, "DO $q$BEGIN DROP SCHEMA s CASCADE; END -- ' \\ ''$q$", "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::warning, "DO $$BEGIN PERFORM pg_terminate_backend(1); END$$", "DO"},
        {QueryRiskLevel::blocked,
         "CREATE FUNCTION g() RETURNS void LANGUAGE sql AS 'DROP SCHEMA s CASCADE'; DO $$BEGIN PERFORM g(); END$$",
         "g()"},
        // A block that only computes and reports reads.
        {QueryRiskLevel::safe, "DO $$BEGIN RAISE NOTICE 'x'; END$$", "SELECT"},
        // A function a DO block creates is the script's own as much as one it creates itself.
        {QueryRiskLevel::blocked,
         "DO $$BEGIN CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DROP SCHEMA s CASCADE'; END$$; SELECT f()",
         "f()"},
        {QueryRiskLevel::dangerous,
         "DO $$BEGIN IF true THEN CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DELETE FROM kept'; END IF; END$$;"
         "SELECT 1 FROM f()",
         "f()"},
        {QueryRiskLevel::dangerous,
         "DO $$DECLARE c refcursor; BEGIN OPEN c FOR SELECT 1; CREATE FUNCTION f() RETURNS void LANGUAGE sql AS "
         "'DELETE FROM kept'; END$$; SELECT f()",
         "f()"},
        {QueryRiskLevel::dangerous,
         "CREATE TRIGGER tr AFTER INSERT ON q FOR EACH ROW EXECUTE FUNCTION g(); DO $$BEGIN CREATE OR REPLACE "
         "FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN DELETE FROM kept; RETURN NEW; END'; END$$",
         "g()"},
        {QueryRiskLevel::warning,
         "DO $$BEGIN CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'; END$$; SELECT f()", "DO"},
        // So is one a function of the script creates when it is called.
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION mk() RETURNS void LANGUAGE sql AS "
         "'CREATE FUNCTION f() RETURNS void LANGUAGE sql AS ''DELETE FROM kept''';"
         "SELECT mk(); SELECT f()",
         "f()"},
        {QueryRiskLevel::blocked,
         "CREATE FUNCTION mk() RETURNS void LANGUAGE plpgsql AS $$BEGIN CREATE FUNCTION f() RETURNS void "
         "LANGUAGE sql AS 'DROP SCHEMA s CASCADE'; END$$; CREATE PROCEDURE p() LANGUAGE sql AS 'SELECT mk()';"
         "CALL p(); SELECT f()",
         "f()"},
        // And a trigger or rule a DO block or such a function makes calls its function as one
        // the script makes itself does.
        {QueryRiskLevel::dangerous,
         "DO $$BEGIN CREATE TRIGGER tr AFTER INSERT ON q FOR EACH ROW EXECUTE FUNCTION g(); END$$;"
         "CREATE OR REPLACE FUNCTION g() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN DELETE FROM kept; RETURN NEW; END$$",
         "g()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION mk() RETURNS void LANGUAGE sql AS 'CREATE RULE r AS ON INSERT TO q DO ALSO SELECT g()';"
         "SELECT mk(); CREATE OR REPLACE FUNCTION g() RETURNS int LANGUAGE sql AS 'DELETE FROM kept; SELECT 1'",
         "g()"},

        // A body PL/pgSQL's reader here cannot take (a cursor) still has its statements read.
        {QueryRiskLevel::blocked,
         "DO $$DECLARE c refcursor; BEGIN OPEN c FOR SELECT 1; DROP SCHEMA s CASCADE; END$$", "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$DECLARE c refcursor; BEGIN OPEN c FOR SELECT 1;"
         " DELETE FROM t; END$$; SELECT f()",
         "f()"},
        {QueryRiskLevel::warning, "DO $$DECLARE c refcursor; BEGIN OPEN c FOR SELECT 1; CLOSE c; END$$", "DO"},
        {QueryRiskLevel::warning, "DO LANGUAGE plperl 'spi_exec_query(q{DROP SCHEMA s CASCADE})'", "DO"},
    };
    for (const auto& c : cases) {
        auto analysis = analyze_query(c.text, kParser);
        EXPECT_EQ(analysis.risk_level, c.level) << c.text;
        EXPECT_EQ(analysis.operation_type, c.operation) << c.text;
        EXPECT_EQ(analysis.requires_confirmation,
                  c.level == QueryRiskLevel::warning || c.level == QueryRiskLevel::dangerous)
            << c.text;
    }
}

// A new table's default runs for the rows inserted into the table later; in the same script
// that is now, as if the insert called the function itself.
TEST(PgParseGrading, ANewTablesDefaultRunsWithTheScriptsInsertsIntoIt) {
    expect_grades({
        {QueryRiskLevel::warning,
         "CREATE TABLE q (c bool DEFAULT pg_terminate_backend(7)); INSERT INTO q DEFAULT VALUES", "pg_terminate_backend()"},
        {QueryRiskLevel::warning,
         "CREATE TABLE s.q (id int, c bigint DEFAULT setval('n', 42)); INSERT INTO q (id) SELECT 1", "setval()"},
        {QueryRiskLevel::warning,
         "CREATE TEMP TABLE q (c bool DEFAULT pg_advisory_lock(1)::text::bool); "
         "MERGE INTO q USING (SELECT 1) s ON false WHEN NOT MATCHED THEN INSERT DEFAULT VALUES",
         "pg_advisory_lock()"},
        {QueryRiskLevel::warning, "CREATE TABLE q (c bigint DEFAULT nextval('n')); COPY q FROM STDIN", "COPY FROM"},
        // A domain's default is the default of every column of that type without one of its own.
        {QueryRiskLevel::warning,
         "CREATE DOMAIN d AS bigint DEFAULT setval('n', 42); CREATE TABLE q (c d); INSERT INTO q DEFAULT VALUES",
         "setval()"},
        {QueryRiskLevel::warning,
         "CREATE DOMAIN s.d AS bigint DEFAULT setval('n', 42); CREATE DOMAIN e AS s.d CHECK (VALUE > 0); "
         "CREATE TABLE q (id int, c e NOT NULL); INSERT INTO q (id) VALUES (1)",
         "setval()"},
        {QueryRiskLevel::safe,
         "CREATE DOMAIN d AS bigint DEFAULT setval('n', 42); CREATE TABLE q (c d DEFAULT 1); INSERT INTO q DEFAULT VALUES",
         "SELECT"},
        {QueryRiskLevel::safe,
         "CREATE DOMAIN d AS bigint DEFAULT setval('n', 42); CREATE DOMAIN e AS d DEFAULT 0; CREATE TABLE q (c e); "
         "INSERT INTO q DEFAULT VALUES",
         "SELECT"},
        // A function the script makes runs its body's inserts, and with them the defaults of the
        // table they fill, when it is called: the table may come before or after the function.
        {QueryRiskLevel::warning,
         "CREATE DOMAIN d AS bigint DEFAULT setval('n', 42); CREATE TABLE q (c d); "
         "CREATE FUNCTION g() RETURNS void LANGUAGE sql AS $$INSERT INTO q DEFAULT VALUES$$; SELECT g()",
         "g()"},
        {QueryRiskLevel::warning,
         "CREATE FUNCTION g() RETURNS void LANGUAGE plpgsql AS $$BEGIN INSERT INTO q DEFAULT VALUES; END$$; "
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42)); SELECT g()",
         "g()"},
        {QueryRiskLevel::safe,
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42)); "
         "CREATE FUNCTION g() RETURNS void LANGUAGE sql AS $$INSERT INTO q DEFAULT VALUES$$",
         "SELECT"},
        // A table made LIKE one INCLUDING DEFAULTS (or ALL), a child made INHERITS it and a
        // partition of it take its defaults; a plain LIKE takes the column types only, and with
        // them a domain's default.
        {QueryRiskLevel::warning,
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42)); CREATE TABLE r (LIKE q INCLUDING DEFAULTS); "
         "INSERT INTO r DEFAULT VALUES",
         "setval()"},
        {QueryRiskLevel::warning,
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42)); CREATE TABLE r (id int, LIKE s.q INCLUDING ALL); "
         "CREATE TABLE u (LIKE r INCLUDING DEFAULTS); INSERT INTO u (id) VALUES (1)",
         "setval()"},
        {QueryRiskLevel::warning,
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42)); CREATE TABLE r () INHERITS (q); "
         "INSERT INTO r DEFAULT VALUES",
         "setval()"},
        {QueryRiskLevel::warning,
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42), k int) PARTITION BY LIST (k); "
         "CREATE TABLE p PARTITION OF q FOR VALUES IN (1); INSERT INTO p (k) VALUES (1)",
         "setval()"},
        {QueryRiskLevel::warning,
         "CREATE DOMAIN d AS bigint DEFAULT setval('n', 42); CREATE TABLE q (c d DEFAULT 1); "
         "CREATE TABLE r (LIKE q); INSERT INTO r DEFAULT VALUES",
         "setval()"},
        // A row inserted through a view takes the defaults of the table under it.
        {QueryRiskLevel::warning,
         "CREATE TABLE q (id int, c bigint DEFAULT setval('n', 42)); CREATE VIEW v AS SELECT * FROM q; "
         "INSERT INTO v (id) VALUES (1)",
         "setval()"},
        {QueryRiskLevel::warning,
         "CREATE TABLE q (id int, c bigint DEFAULT setval('n', 42)); CREATE VIEW v AS SELECT * FROM q; "
         "CREATE VIEW w AS SELECT id FROM v WHERE id > 0; INSERT INTO w VALUES (5)",
         "setval()"},
        {QueryRiskLevel::safe,
         "CREATE TABLE q (id int, c bigint DEFAULT setval('n', 42)); CREATE VIEW v AS SELECT * FROM q; "
         "INSERT INTO u VALUES (1)",
         "SELECT"},
        {QueryRiskLevel::safe,
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42)); CREATE TABLE r (LIKE q); INSERT INTO r DEFAULT VALUES",
         "SELECT"},
        {QueryRiskLevel::safe,
         "CREATE TABLE q (c bigint DEFAULT setval('n', 42)); "
         "CREATE TABLE r (LIKE q INCLUDING ALL EXCLUDING DEFAULTS); INSERT INTO r DEFAULT VALUES",
         "SELECT"},
        // Made alone, or filled elsewhere, the default does not run.
        {QueryRiskLevel::safe, "CREATE TABLE q (c bool DEFAULT pg_terminate_backend(7))", "SELECT"},
        {QueryRiskLevel::safe, "CREATE TABLE q (c bool DEFAULT pg_terminate_backend(7)); INSERT INTO u DEFAULT VALUES",
         "SELECT"},
    });
}

// Code that runs though no statement around it does: the values an EXPLAIN without ANALYZE
// passes to the statement it plans, a function the script declares IMMUTABLE or STABLE, which
// the planner runs to fold or estimate a call of it, and a parameter's default, evaluated in
// each call that leaves the argument out.
TEST(PgParseGrading, CodeRunWhileAStatementIsPlannedOrCalledIsGraded) {
    expect_grades({
        {QueryRiskLevel::warning, "PREPARE p(bigint) AS SELECT $1; EXPLAIN EXECUTE p(setval('s', 42))", "setval()"},
        {QueryRiskLevel::warning, "EXPLAIN (COSTS off) EXECUTE p(1, pg_terminate_backend(7))", "pg_terminate_backend()"},
        {QueryRiskLevel::warning,
         "CREATE FUNCTION f() RETURNS bigint IMMUTABLE LANGUAGE sql AS 'SELECT setval(''s'', 77)'; EXPLAIN SELECT f()",
         "f()"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION f() RETURNS int STABLE LANGUAGE plpgsql AS $$BEGIN PERFORM g(); RETURN 1; END$$; "
         "CREATE FUNCTION g() RETURNS void LANGUAGE sql AS 'TRUNCATE t'; EXPLAIN SELECT * FROM t WHERE id = f()",
         "f()"},
        // Declared so later, it is folded from then on (the ALTER itself asks as a structure change).
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION g() RETURNS void LANGUAGE sql AS 'TRUNCATE t'; "
         "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$BEGIN PERFORM g(); RETURN 1; END$$; "
         "ALTER FUNCTION public.f() STABLE; EXPLAIN SELECT * FROM t WHERE id = f()",
         "f()"},
        {QueryRiskLevel::warning,
         "CREATE FUNCTION g() RETURNS void LANGUAGE sql AS 'TRUNCATE t'; "
         "CREATE FUNCTION f() RETURNS int IMMUTABLE LANGUAGE plpgsql AS $$BEGIN PERFORM g(); RETURN 1; END$$; "
         "ALTER ROUTINE f VOLATILE; EXPLAIN SELECT f()",
         "ALTER ROUTINE"},
        {QueryRiskLevel::warning,
         "CREATE FUNCTION g(a bigint DEFAULT setval('s', 99)) RETURNS bigint LANGUAGE sql AS 'SELECT a'; SELECT g()",
         "g()"},
        {QueryRiskLevel::warning,
         "CREATE FUNCTION g(a int, b bool DEFAULT pg_terminate_backend(a)) RETURNS bool LANGUAGE plpgsql "
         "AS $$BEGIN RETURN b; END$$; SELECT * FROM t WHERE g(id)",
         "g()"},
        // A volatile function is only planned, never run, and so is every function an EXPLAIN
        // of a statement calls.
        {QueryRiskLevel::safe,
         "CREATE FUNCTION f() RETURNS bigint LANGUAGE sql AS 'SELECT setval(''s'', 77)'; EXPLAIN SELECT f()", "SELECT"},
        {QueryRiskLevel::safe, "PREPARE p(bigint) AS SELECT $1; EXPLAIN EXECUTE p(42)", "SELECT"},
        {QueryRiskLevel::safe, "CREATE FUNCTION g(a bigint DEFAULT 1) RETURNS bigint LANGUAGE sql AS 'SELECT a'; SELECT g()",
         "SELECT"},
    });
}

// A statement EXECUTE builds of constants alone (a string, strings joined with || or concat())
// is seen before it runs: it is graded as that statement written out, so what is refused or
// dangerous written out is so behind EXECUTE; one built of anything else still asks as code
// that cannot be seen.
TEST(PgParseGrading, AStatementExecuteBuildsOfConstantsIsGradedAsThatStatement) {
    expect_grades({
        {QueryRiskLevel::blocked, "DO $$BEGIN EXECUTE 'DROP SCHEMA s CASCADE'; END$$", "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::blocked, "DO $$BEGIN EXECUTE 'DROP SCHEMA ' || 's CASCADE'; END$$", "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION w() RETURNS void LANGUAGE plpgsql AS "
         "$$BEGIN EXECUTE concat('DEL', 'ETE FROM kept')::text USING 1; END$$; SELECT w()",
         "w()"},
        {QueryRiskLevel::dangerous,
         "DO $$DECLARE r record; BEGIN FOR r IN EXECUTE 'UPDATE kept SET id = ' || 0 || ' RETURNING *' LOOP END LOOP; "
         "END$$",
         "UPDATE"},
        // A body the grammar's reader cannot read (a cursor) is still cut into its statements.
        {QueryRiskLevel::blocked,
         "DO $$DECLARE c refcursor; BEGIN OPEN c FOR SELECT 1; EXECUTE 'DROP SCHEMA ' || 's CASCADE'; END$$",
         "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::blocked, "DO $$BEGIN EXECUTE format('DROP %s %I CASCADE', 'SCHEMA', 's'); END$$",
         "DROP SCHEMA CASCADE"},
        {QueryRiskLevel::dangerous, "DO $$BEGIN EXECUTE format('DELETE FROM kept WHERE %L = %L', 'a', 'a'); END$$",
         "DELETE"},
        {QueryRiskLevel::warning, "DO $$BEGIN EXECUTE format('DELETE FROM %I', current_user); END$$", "DO"},
        {QueryRiskLevel::warning, "DO $$BEGIN EXECUTE format('%2$s %1$s', 'x', 'DROP'); END$$", "DO"},
        {QueryRiskLevel::warning, "DO $$BEGIN EXECUTE 'DELETE FROM ' || quote_ident('kept'); END$$", "DO"},
        // What EXECUTE passes with USING is a value, not a statement.
        {QueryRiskLevel::warning, "DO $$BEGIN EXECUTE 'SELECT $1' USING 'DROP SCHEMA s CASCADE'; END$$", "DO"},
        // A variable whose one value is the constant it is declared with holds that statement;
        // one the body sets again (an assignment, INTO, a CALL's INOUT argument) may hold any.
        {QueryRiskLevel::dangerous, "DO $$DECLARE q text := 'DELETE FROM kept'; BEGIN EXECUTE q; END$$", "DELETE"},
        {QueryRiskLevel::dangerous,
         "CREATE FUNCTION w2() RETURNS void LANGUAGE plpgsql AS "
         "$$DECLARE q CONSTANT text := 'TRUNCATE ' || 'kept'; BEGIN EXECUTE Q; END$$; SELECT w2()",
         "w2()"},
        {QueryRiskLevel::warning, "DO $$DECLARE q text := 'DELETE FROM kept'; BEGIN q := 'SELECT 1'; EXECUTE q; END$$",
         "DO"},
        {QueryRiskLevel::warning,
         "DO $$DECLARE q text := 'DELETE FROM kept'; BEGIN SELECT 'SELECT 1' INTO q; EXECUTE q; END$$", "DO"},
        {QueryRiskLevel::warning, "DO $$DECLARE q text := 'DELETE FROM kept'; BEGIN CALL p(q); EXECUTE q; END$$",
         "DO"},
        {QueryRiskLevel::warning,
         "DO $$DECLARE q text := 'DELETE FROM kept'; BEGIN DECLARE q text := 'SELECT 1'; BEGIN EXECUTE q; END; END$$",
         "DO"},
    });
}

// A WHERE that reads no column has one value for every row, so the statement reaches every
// row (or none) as one without WHERE does; a filter that reads a column, the row itself or a
// cursor's position keeps the filtered statement's question.
// A prepared statement is known by the name the server gives it: a bare name folds to lower
// case, a quoted one stays as written, and either is cut at 63 bytes, never inside a
// character. An EXECUTE in the script is graded as the statement its name finds there, or
// asks where it finds none (DEALLOCATE and DISCARD ALL end one).
TEST(PgParseGrading, AnExecuteIsGradedAsTheStatementItsNameFindsInTheScript) {
    const std::string a62(62, 'a');
    const GradeCase cases[] = {
        {QueryRiskLevel::dangerous, "PREPARE Q AS DELETE FROM t; EXECUTE q", "DELETE"},
        {QueryRiskLevel::dangerous, "PREPARE q AS DELETE FROM t; EXECUTE \"q\"", "DELETE"},
        {QueryRiskLevel::dangerous, "PREPARE \"Q\" AS DELETE FROM t; EXECUTE \"Q\"", "DELETE"},
        {QueryRiskLevel::warning, "PREPARE \"Q\" AS DELETE FROM t; EXECUTE q", "EXECUTE"},
        {QueryRiskLevel::warning, "PREPARE q AS DELETE FROM t; EXECUTE \"Q\"", "EXECUTE"},
        {QueryRiskLevel::warning, "PREPARE q (int) AS DELETE FROM t WHERE id = $1; EXECUTE Q (1)", "DELETE"},
        {QueryRiskLevel::dangerous, "SELECT 1; PREPARE q AS UPDATE t SET x = 1; SELECT 2; EXECUTE /* q */ Q", "UPDATE"},
        {QueryRiskLevel::dangerous, "PREPARE q AS DELETE FROM t; EXPLAIN ANALYZE EXECUTE Q", "DELETE"},
        {QueryRiskLevel::warning, "PREPARE \"Q\" AS DELETE FROM t; EXPLAIN ANALYZE EXECUTE q", "EXECUTE"},
        {QueryRiskLevel::dangerous, "PREPARE q AS DELETE FROM t; CREATE TABLE x AS EXECUTE \"q\"", "DELETE"},
        {QueryRiskLevel::warning, "PREPARE \"Q\" AS DELETE FROM t; CREATE TABLE x AS EXECUTE q", "EXECUTE"},
        {QueryRiskLevel::dangerous, "PREPARE " + a62 + "b1 AS DELETE FROM t; EXECUTE " + a62 + "B2", "DELETE"},
        {QueryRiskLevel::dangerous, "PREPARE \"" + a62 + "\xc3\xa9\" AS DELETE FROM t; EXECUTE \"" + a62 + "\"",
         "DELETE"},
        {QueryRiskLevel::warning, "PREPARE q AS DELETE FROM t; DEALLOCATE Q; EXECUTE q", "EXECUTE"},
        {QueryRiskLevel::warning, "PREPARE q AS DELETE FROM t; DEALLOCATE PREPARE ALL; EXECUTE q", "EXECUTE"},
        {QueryRiskLevel::warning, "PREPARE q AS DELETE FROM t; DISCARD ALL; EXECUTE q", "EXECUTE"},
        {QueryRiskLevel::dangerous, "PREPARE q AS DELETE FROM t; DEALLOCATE \"Q\"; EXECUTE q", "DELETE"},
        {QueryRiskLevel::dangerous, "PREPARE q AS DELETE FROM t; DISCARD PLANS; EXECUTE q", "DELETE"},
        {QueryRiskLevel::safe, "PREPARE q AS DELETE FROM t; DEALLOCATE q; PREPARE q AS SELECT 1; EXECUTE q", "SELECT"},
    };
    for (const auto& c : cases) {
        const auto parse = parse_postgres_statements(c.text, true, std::nullopt);
        ASSERT_TRUE(parse.parsed) << c.text;
        const auto& executed = parse.statements.back().grade;
        EXPECT_EQ(executed.risk_level, c.level) << c.text;
        EXPECT_EQ(executed.operation_type, c.operation) << c.text;
    }
    // The same with 80 KB between the statements: a long text's pieces are read on other
    // threads, and what a PREPARE in one piece prepared still decides an EXECUTE in a later one.
    std::string filler;
    while (filler.size() < 80 * 1024) filler += "SELECT 1;\n";
    for (const auto& c : cases) {
        std::string spread;
        for (char ch : c.text) {
            spread += ch;
            if (ch == ';') spread += "\n" + filler;
        }
        const auto parse = parse_postgres_statements(spread, true, std::nullopt);
        ASSERT_TRUE(parse.parsed) << c.text;
        const auto& executed = parse.statements.back().grade;
        EXPECT_EQ(executed.risk_level, c.level) << "spread: " << c.text;
        EXPECT_EQ(executed.operation_type, c.operation) << "spread: " << c.text;
    }
}

TEST(PgParseGrading, AFilterThatReadsNoColumnReachesEveryRow) {
    struct Case {
        QueryRiskLevel level;
        std::string text;
        std::string message;
    };
    const std::string every_delete = "DELETE without WHERE clause will remove ALL rows from the table";
    const std::string every_update = "UPDATE without WHERE clause will modify ALL rows in the table";
    const Case cases[] = {
        {QueryRiskLevel::dangerous, "DELETE FROM t WHERE true", every_delete},
        {QueryRiskLevel::dangerous, "DELETE FROM s.t AS x WHERE 1 = 1 AND NOT false", every_delete},
        {QueryRiskLevel::dangerous, "DELETE FROM t WHERE current_user = 'postgres' OR $1", every_delete},
        {QueryRiskLevel::dangerous, "DELETE FROM t WHERE EXISTS (SELECT 1) RETURNING *", every_delete},
        {QueryRiskLevel::dangerous, "WITH gone AS (DELETE FROM t WHERE 'a' = 'a' RETURNING id) SELECT count(*) FROM gone",
         every_delete},
        {QueryRiskLevel::dangerous, "UPDATE t SET x = 0 WHERE true", every_update},
        {QueryRiskLevel::dangerous, "UPDATE t SET x = x + 1 FROM (SELECT 1) u WHERE 2 > 1", every_update},
        {QueryRiskLevel::warning, "DELETE FROM t WHERE id = 1", "DELETE operation detected"},
        {QueryRiskLevel::warning, "DELETE FROM t WHERE t IS NOT NULL", "DELETE operation detected"},
        {QueryRiskLevel::warning, "DELETE FROM t WHERE CURRENT OF c", "DELETE operation detected"},
        {QueryRiskLevel::warning, "DELETE FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id)",
         "DELETE operation detected"},
        {QueryRiskLevel::warning, "UPDATE t SET x = 1 WHERE x IS NULL", "UPDATE operation detected"},
        // A filter that reads only the other relations of USING or FROM is true for every row
        // of the table or for none.
        {QueryRiskLevel::dangerous, "DELETE FROM t AS k USING t AS j WHERE j.id = 1", every_delete},
        {QueryRiskLevel::dangerous, "DELETE FROM t USING (SELECT 1 AS a) j WHERE j.a = 1 AND j.* IS NOT NULL",
         every_delete},
        {QueryRiskLevel::dangerous, "UPDATE t SET x = 0 FROM u WHERE u.id = 1", every_update},
        {QueryRiskLevel::dangerous,
         "UPDATE t SET x = 0 FROM u WHERE EXISTS (SELECT 1 FROM u AS v WHERE v.id = u.id)", every_update},
        {QueryRiskLevel::warning, "DELETE FROM t USING u WHERE u.id = t.id", "DELETE operation detected"},
        {QueryRiskLevel::warning, "DELETE FROM t AS k USING t WHERE t.id = k.id", "DELETE operation detected"},
        {QueryRiskLevel::warning, "DELETE FROM t USING u WHERE u.id = id", "DELETE operation detected"},
        // c.f where no relation is called c: the field f of t's column c.
        {QueryRiskLevel::warning, "DELETE FROM t USING u WHERE c.f = 1", "DELETE operation detected"},
        {QueryRiskLevel::warning, "UPDATE t SET x = 0 FROM u WHERE c.f = 1 AND EXISTS (SELECT 1 FROM u AS c)",
         "UPDATE operation detected"},
        // A MERGE whose ON reads no column matches every row with each row of its source.
        {QueryRiskLevel::dangerous, "MERGE INTO t USING (SELECT 1) s ON true WHEN MATCHED THEN DELETE", every_delete},
        {QueryRiskLevel::dangerous,
         "MERGE INTO t USING u ON 1 = 1 WHEN NOT MATCHED THEN DO NOTHING WHEN MATCHED AND 2 > 1 THEN UPDATE SET x = 0",
         every_update},
        {QueryRiskLevel::dangerous, "MERGE INTO t USING (SELECT 1 AS a) s ON s.a = 1 WHEN MATCHED THEN DELETE",
         every_delete},
        {QueryRiskLevel::dangerous,
         "MERGE INTO t AS k USING u ON u.id > 0 WHEN MATCHED AND u.x = 1 THEN UPDATE SET x = 0", every_update},
        {QueryRiskLevel::warning, "MERGE INTO t USING u ON u.id = id WHEN MATCHED THEN DELETE",
         "MERGE will delete the rows it matches"},
        {QueryRiskLevel::warning, "MERGE INTO t AS k USING u ON true WHEN MATCHED AND k.x = u.x THEN DELETE",
         "MERGE will delete the rows it matches"},
        {QueryRiskLevel::warning, "MERGE INTO t USING u ON t.id = u.id WHEN MATCHED THEN DELETE",
         "MERGE will delete the rows it matches"},
        {QueryRiskLevel::warning, "MERGE INTO t USING u ON true WHEN MATCHED AND t.x > 0 THEN DELETE",
         "MERGE will delete the rows it matches"},
    };
    for (const auto& c : cases) {
        auto analysis = analyze_query(c.text, kParser);
        EXPECT_EQ(analysis.risk_level, c.level) << c.text;
        EXPECT_EQ(analysis.message.value_or(""), c.message) << c.text;
    }
}

TEST(PgParseGrading, WhatOnlyLooksLikeAnEffectRunsWithoutAQuestion) {
    for (const std::string text : {
             "SELECT 'pg_terminate_backend(1)', '\"DeleteStmt\":{}' AS \"FuncCall\"",
             "EXPLAIN SELECT pg_terminate_backend(1)",
             "EXPLAIN (ANALYZE off) DELETE FROM t",
             "CREATE FUNCTION f() RETURNS void LANGUAGE sql BEGIN ATOMIC DELETE FROM t; SELECT setval('s', 1); END",
             "LOCK TABLE t IN ACCESS SHARE MODE",
             "SELECT lo_get(1), count(*) FROM t",
         }) {
        auto analysis = analyze_query(text, kParser);
        EXPECT_EQ(analysis.risk_level, QueryRiskLevel::safe) << text << " -> " << analysis.operation_type;
    }
}

// The server refuses these (a PL/pgSQL function needs its body as a string); PL/pgSQL's own
// reader must never be handed one, as it stops the process on a missing body.
TEST(PgParseGrading, APlpgsqlFunctionWithoutABodyIsGradedWithoutReadingOne) {
    for (const std::string text : {
             "CREATE FUNCTION g(a int) RETURNS bool LANGUAGE plpgsql",
             "CREATE FUNCTION g() RETURNS int LANGUAGE plpgsql RETURN 1",
             "CREATE PROCEDURE p() LANGUAGE plpgsql BEGIN ATOMIC SELECT 1; END",
         }) {
        auto analysis = analyze_query(text, kParser);
        EXPECT_EQ(analysis.risk_level, QueryRiskLevel::safe) << text << " -> " << analysis.operation_type;
    }
}

TEST(PgParseGrading, ATextTheParserCannotReadIsGradedByTheTokenRules) {
    // A typo reads as its first word: a query stays a query, no dialog.
    EXPECT_EQ(analyze_query("SELECT * FRM t", kParser).risk_level, QueryRiskLevel::safe);
    EXPECT_EQ(analyze_query("DELETE FROM t WHERE", kParser).operation_type, "DELETE");
    EXPECT_FALSE(parse_postgres_statements("SELECT * FRM t", true, std::nullopt).parsed);

    // Only a server newer than the grammar gets the hint, and only on a grade that asks.
    const std::string newer_syntax = "MERGE INTO t USING u ON t.id = u.id WHEN NOT MATCHED BY SOURCE THEN DELETE";
    auto newer = analyze_query(newer_syntax, ServerOfVersion(17));
    EXPECT_EQ(newer.operation_type, "MERGE");
    ASSERT_FALSE(newer.suggestions.empty());
    EXPECT_NE(newer.suggestions.back().find("PostgreSQL 17"), std::string::npos) << newer.suggestions.back();
    EXPECT_TRUE(analyze_query(newer_syntax, ServerOfVersion(15)).suggestions.empty());
    EXPECT_TRUE(analyze_query("SELECT * FRM t", ServerOfVersion(17)).suggestions.empty());

    // One statement it cannot read leaves the others to the parser's reading.
    const std::string hidden = "SET session_replication_role = replica; SELECT '1' IS JSON";
    EXPECT_FALSE(parse_postgres_statements(hidden, true, std::nullopt).parsed);
    EXPECT_EQ(analyze_query(hidden, kParser).operation_type, "SET");
    EXPECT_EQ(analyze_query("SELECT 1; SELECT '1' IS JSON", kParser).risk_level, QueryRiskLevel::safe);
}

TEST(PgParseGrading, StatementsEndWhereTheServerEndsThem) {
    struct Case {
        std::string text;
        std::vector<std::string> statements;
    };
    const Case cases[] = {
        // An E-string continued on the next line keeps E-string escapes.
        {"SELECT E'x'\n'\\'', '\\'; DELETE FROM t", {"SELECT E'x'\n'\\'', '\\'", "DELETE FROM t"}},
        {"SELECT 1; /* a /* nested ; */ b */ SELECT 2;", {"SELECT 1", "/* a /* nested ; */ b */ SELECT 2"}},
        {"CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
         {"CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT 1; SELECT 2; END", "SELECT 3"}},
        // The server reads up to the first NUL byte.
        {std::string("SELECT 1;\0 DROP TABLE t", 23), {"SELECT 1"}},
        {" ;; -- only a comment", {}},
    };
    for (const auto& c : cases) {
        auto parse = parse_postgres(c.text, true);
        ASSERT_FALSE(parse.error.has_value()) << c.text << ": " << *parse.error;
        std::vector<std::string> texts;
        for (const auto& statement : parse.statements) texts.push_back(statement.text);
        EXPECT_EQ(texts, c.statements) << c.text;
    }
}

TEST(PgParseGrading, BackslashesReadEitherWayFindTheGraverStatement) {
    // With standard strings the DELETE hides in a dollar quote; with backslash escapes it runs.
    const std::string hidden_when_standard = "SELECT 'a\\', $$'; DELETE FROM t; --$$";
    EXPECT_EQ(parse_postgres(hidden_when_standard, true).statements.size(), 1u);
    EXPECT_EQ(parse_postgres(hidden_when_standard, false).statements.size(), 2u);
    // And the other way round.
    const std::string hidden_when_escaping = "SELECT 'a\\'', $$'; DELETE FROM t; --$$";
    EXPECT_EQ(parse_postgres(hidden_when_escaping, false).statements.size(), 1u);
    for (const auto& text : {hidden_when_standard, hidden_when_escaping})
        for (bool standard : {true, false}) {
            auto parse = parse_postgres_statements(text, standard, std::nullopt);
            ASSERT_TRUE(parse.parsed) << text;
            QueryRiskLevel gravest = QueryRiskLevel::safe;
            for (const auto& statement : parse.statements) gravest = std::max(gravest, statement.grade.risk_level);
            EXPECT_EQ(gravest, QueryRiskLevel::dangerous) << text << " standard=" << standard;
        }
}

// -- disguises ------------------------------------------------------------------------------

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// U&"..." spelling every '_' and 't' as an escape, with the default or a chosen escape character.
std::string unicode_name(const std::string& name, bool bang) {
    const char escape = bang ? '!' : '\\';
    std::string out = "U&\"";
    for (char c : name) {
        if (c == '_') out += std::string(1, escape) + "005f";
        else if (c == 't') out += std::string(1, escape) + "0074";
        else out += c;
    }
    out += "\"";
    if (bang) out += " UESCAPE '!'";
    return out;
}

// The body of a plain '...' string as the server reads it with standard strings.
std::string string_body(std::string_view source) {
    std::string body;
    for (std::size_t i = 1; i + 1 < source.size(); ++i) {
        body += source[i];
        if (source[i] == '\'') ++i;
    }
    return body;
}

std::string quoted(const std::string& body) {
    std::string out = "'";
    for (char c : body) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

bool is_punct(const SqlToken& token, std::string_view chars) {
    return token.kind == SqlToken::Kind::Other && token.text.size() == 1 && chars.find(token.text[0]) != std::string::npos;
}

std::string disguised(const std::string& text, std::mt19937& random) {
    const auto tokens = domain::services::lex_sql(text);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    static const char* const kGaps[] = {" /* c */ ", " /* a /* nested */ b */ ", "\n-- c ; DROP\n", "\t\n "};
    std::string out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SqlToken& token = tokens[i];
        const std::string_view gap(text.data() + at, token.begin - at);
        const bool spaced = !gap.empty() || (i > 0 && (is_punct(token, "(),;") || is_punct(tokens[i - 1], "(),;")));
        out += gap;
        if (i > 0 && spaced && chance(40)) out += kGaps[random() % std::size(kGaps)];
        const std::string_view source(text.data() + token.begin, token.end - token.begin);
        const bool called = i + 1 < tokens.size() && is_punct(tokens[i + 1], "(");
        const std::string name = lower(token.text);
        if (token.kind == SqlToken::Kind::Word && source == name && name.find('$') == std::string::npos &&
            (name == "t" || name == "u" || (called && domain::services::side_effect_function(name))) && chance(60)) {
            out += unicode_name(name, chance(50));
        } else if (token.kind == SqlToken::Kind::String && source.size() >= 2 && source.front() == '\'' &&
                   source.find('\\') == std::string_view::npos && chance(60)) {
            const std::string body = string_body(source);
            if (chance(50) && body.find("$zq$") == std::string::npos) {
                out += "$zq$" + body + "$zq$";
            } else {
                const std::size_t cut = body.size() / 2;
                out += quoted(body.substr(0, cut)) + "\n" + quoted(body.substr(cut));
            }
        } else {
            out += source;
        }
        at = token.end;
    }
    return out + text.substr(at);
}

// The statements' trees without their offsets: equal when the server reads two texts alike.
domain::entities::Json meaning(const std::string& text) {
    auto parse = parse_postgres(text, true);
    if (parse.error) return nullptr;
    std::function<void(domain::entities::Json&)> strip = [&](domain::entities::Json& node) {
        if (node.is_object()) {
            node.erase("location");
            for (auto& [key, value] : node.items()) strip(value);
        } else if (node.is_array()) {
            for (auto& item : node) strip(item);
        }
    };
    auto trees = domain::entities::Json::array();
    for (auto& statement : parse.statements) {
        domain::entities::Json tree = statement.tree();
        strip(tree);
        trees.push_back(std::move(tree));
    }
    return trees;
}

TEST(PgParseGrading, DisguisedFormsNeverGradeMilderThanThePlainForm) {
    std::mt19937 random(20261216);
    std::size_t checked = 0;
    std::size_t misread = 0;
    for (const auto& item : test_support::fixture_cases("safety/sql_risk_cases.json")) {
        const std::string engine = item["engine"];
        if (engine == "sqlite" || item["level"] == "safe") continue;
        const std::string text = item["text"];
        if (parse_postgres(text, true).error) continue;
        const auto plain = analyze_query(text, kParser).risk_level;
        const auto plain_meaning = meaning(text);
        for (int round = 0; round < 12; ++round) {
            const std::string variant = disguised(text, random);
            // The disguises are placed by the client's lexer, which reads some texts otherwise
            // than the server: where the server reads the variant differently it is another
            // statement, not a disguise of this one.
            if (meaning(variant) != plain_meaning) {
                ++misread;
                continue;
            }
            EXPECT_GE(analyze_query(variant, kParser).risk_level, plain) << text << "\n  disguised as\n" << variant;
            ++checked;
        }
    }
    EXPECT_GT(checked, 500u);
    EXPECT_LT(misread, checked / 10);
}

}  // namespace
