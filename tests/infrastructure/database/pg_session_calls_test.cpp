// Which calls an agent read refuses because their effect outlives its rolled-back transaction:
// plain and disguised forms of each family, and look-alikes that must still run.
#include "infrastructure/database/pg_session_calls.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::database {
namespace {

struct Case {
    const char* sql;
    // The expected name is in the finder's normal form: lower case, with schema, quotes and
    // escapes removed. Whole statements are reported by a label instead, such as SET, DO or COPY
    // FILE.
    const char* refused;  // nullptr: runs
};

// Spelling must not hide a call: in the U& case \0074 is the letter t, so the name reads
// pg_terminate_backend. Quoting can also make a different name, since quoted names keep their case
// and "PG_TERMINATE_BACKEND" is therefore not the built-in function. The match is by name and not
// by arguments: set_config is refused even with true as its last argument, whereas SET LOCAL runs.
// query_to_xml is refused because it executes the query text it is handed, which is otherwise only
// a string here.
TEST(PgSessionCalls, RefusedWhateverTheSpellingAndRunningOtherwise) {
    const Case cases[] = {
        {"SELECT pg_terminate_backend(123)", "pg_terminate_backend"},
        {"select PG_CANCEL_BACKEND (pid) from pg_stat_activity", "pg_cancel_backend"},
        {"SELECT pg_catalog.pg_terminate_backend(1)", "pg_terminate_backend"},
        {"SELECT pg_catalog . /* x */ \"pg_terminate_backend\" /* y */ (1)", "pg_terminate_backend"},
        {"SELECT U&\"pg_\\0074erminate_backend\"(1)", "pg_terminate_backend"},
        {"SELECT pg_advisory_lock(1)", "pg_advisory_lock"},
        {"SELECT pg_try_advisory_lock_shared(1, 2)", "pg_try_advisory_lock_shared"},
        {"SELECT pg_advisory_xact_lock(1)", "pg_advisory_xact_lock"},
        {"SELECT 1 FROM t WHERE set_config('statement_timeout', '1', false) IS NOT NULL", "set_config"},
        {"SELECT\n--c\nSet_Config('a.b','c',true)", "set_config"},
        {"SELECT pg_reload_conf()", "pg_reload_conf"},
        {"SELECT lo_import('/etc/passwd')", "lo_import"},
        {"SELECT lo_export(1, '/tmp/x')", "lo_export"},
        {"SELECT * FROM dblink('dbname=x', 'DELETE FROM t') AS r(x int)", "dblink"},
        {"SELECT dblink_exec('dbname=x', 'DELETE FROM t')", "dblink_exec"},
        {"SELECT pg_notify('c', 'x')", "pg_notify"},
        {"SET statement_timeout = 1", "SET"},
        {"/* c */ set session statement_timeout = 1", "SET"},
        {"DO $$ BEGIN PERFORM pg_advisory_lock(1); END $$", "DO"},
        {"SELECT query_to_xml('SELECT pg_terminate_backend(1)', true, false, '')", "query_to_xml"},
        {"SELECT pg_catalog.pg_switch_wal()", "pg_switch_wal"},
        {"COPY t TO PROGRAM 'id'", "COPY PROGRAM"},
        {"COPY t TO '/tmp/x'", "COPY FILE"},
        // Syntax newer than the parser's grammar leaves the COPY to the tokens.
        {"COPY (SELECT '1' IS JSON) TO PROGRAM 'id'", "COPY PROGRAM"},
        {"copy (SELECT '1' IS JSON, x FROM t) to '/tmp/x'", "COPY FILE"},
        {"COPY (SELECT '1' IS JSON) TO STDOUT", nullptr},
        // Look-alikes: names in strings, comments and columns, and transaction-scoped SET.
        {"SELECT 'pg_terminate_backend(1)'", nullptr},
        {"SELECT 1 -- pg_advisory_lock(1)", nullptr},
        {"SELECT lo_id, dblink_name FROM t", nullptr},
        {"SELECT \"PG_TERMINATE_BACKEND\"(1)", nullptr},
        {"SET LOCAL statement_timeout = 1", nullptr},
        {"SELECT offset_value FROM settings WHERE name = 'set_config'", nullptr},
        {"SELECT count(*) FROM t", nullptr},
    };
    // Both directions share one table, so a new refused form is best added together with a near
    // look-alike that must still run.
    for (const auto& c : cases) {
        auto found = find_session_acting_call(c.sql);
        if (c.refused) {
            // ASSERT leaves the test here when nothing was found, as the next line dereferences
            // the optional and may only do so when it holds a name.
            ASSERT_TRUE(found.has_value()) << c.sql;
            EXPECT_EQ(*found, c.refused) << c.sql;
        } else {
            // value_or keeps the failure text valid in either state and shows which name was
            // wrongly reported.
            EXPECT_FALSE(found.has_value()) << c.sql << " -> " << found.value_or("");
        }
    }
    // The refusal text starts with the name exactly as given, so the finder's result can be passed
    // straight in.
    EXPECT_EQ(session_acting_call_refusal("pg_notify"),
              "pg_notify is not allowed in read-only queries: its effect outlives the query's transaction.");
}

}  // namespace
}  // namespace zentrova::infrastructure::database
