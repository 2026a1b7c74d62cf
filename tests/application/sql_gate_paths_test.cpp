// Every text of the shared table of graded SQL texts (tests/fixtures/safety) that needs a
// confirmation or is blocked, sent through each of the four commands that run SQL, against a
// real PostgreSQL database and a real SQLite file: unconfirmed it is refused with that
// command's confirmation text (or the blocked message) and the data and objects stay as they
// were; confirmed, the gate lets it through to the engine (which may still reject it).
// Blocked texts, and destructive ones in a table editor's transaction, stay refused.
#include "application/query_test_harness.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include "support/fixture_cases.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;

namespace {

// Sends each case through the four commands twice, first unconfirmed and then confirmed, and
// judges both the returned error and the state left behind. gated_cases picks the cases for one
// engine; check_every_path does the sending without knowing the engine, because the two tests hand
// it a reset and a fingerprint closure. The fingerprint is one string, stored once after the first
// reset and compared after the calls. When a confirmed text has changed it, the fixture is
// rebuilt, so the next call starts from the same state.
struct GateCase {
    std::string text;
    std::string level;
    std::string operation;
};

// Drops the rows graded "safe" and keeps the rest when their engine fits. For "postgresql" that
// means rows marked "any", "postgresql" or "postgres"; for "sqlite" it means "any" or "sqlite", so
// a "postgres" row stays out of the SQLite run.
std::vector<GateCase> gated_cases(const std::string& engine) {
    std::vector<GateCase> cases;
    for (const auto& item : test_support::fixture_cases("safety/sql_risk_cases.json")) {
        const std::string level = item["level"];
        const std::string case_engine = item["engine"];
        // "postgres" rows are PostgreSQL's too: the readings only its parser makes.
        const bool postgres = engine == "postgresql" && case_engine == "postgres";
        if (level == "safe" || (case_engine != "any" && case_engine != engine && !postgres)) continue;
        // A row without operationType gets an empty operation. The check of a blocked row does not
        // use it, but a row of another level needs the field, since the expected confirmation text
        // is built from it.
        cases.push_back({item["text"], level, item.value("operationType", std::string())});
    }
    return cases;
}

// Compares whole strings, so neither an engine error that merely mentions a schema nor the empty
// error of a call that went through counts as blocked.
bool is_blocked_message(const std::string& error) {
    return error == "Dropping a database is not allowed through this interface" ||
           error == "Dropping a schema with CASCADE is not allowed";
}

// Runs every gated case through the four commands. `reset` restores the fixture database,
// `fingerprint` reads its data and objects.
void check_every_path(QueryHarness& h, const std::string& id, const std::vector<GateCase>& cases,
                      const std::function<void()>& reset, const std::function<std::string()>& fingerprint) {
    // Guards against a run that passes because the table was empty or the filter matched too
    // little; exactly 50 cases still fail. ASSERT_GT leaves just this function, which is why it
    // has to return void.
    ASSERT_GT(cases.size(), 50u);
    // Has to come before the first fingerprint: in the SQLite test it is reset that creates the
    // file and attaches the connection the fingerprint reads.
    reset();
    const std::string original = fingerprint();
    for (const auto& c : cases) {
        // With the operation "DROP" this gives "This DROP operation requires confirmation.";
        // execute_query_stream is expected to send it bare, while execute_query adds a second
        // sentence.
        const std::string confirm = "This " + c.operation + " operation requires confirmation.";
        struct Path {
            std::string name;
            std::function<Json(bool)> args;
            std::function<bool(const std::string&)> refused_unconfirmed;
        };
        // Built anew for each case because the lambdas hold c and confirm by reference and would
        // dangle if they outlived this iteration.
        const std::vector<Path> paths = {
            {"execute_query",
             [&](bool confirmed) { return Json{{"connectionId", id}, {"query", c.text}, {"confirmed", confirmed}}; },
             [&](const std::string& e) { return e == confirm + " Please confirm before executing."; }},
            {"execute_query_stream",
             [&](bool confirmed) {
                 return Json{{"connectionId", id}, {"query", c.text}, {"streamId", "qs-gate"}, {"confirmed", confirmed}};
             },
             [&](const std::string& e) { return e == confirm; }},
            {"execute_queries",
             [&](bool confirmed) { return Json{{"connectionId", id}, {"queries", c.text}, {"confirmed", confirmed}}; },
             [&](const std::string& e) {
                 // The message quotes a piece of the script that need not equal c.text, so just
                 // its fixed start and end are compared, and the operation name goes unchecked on
                 // this path.
                 return e.starts_with("Query '") && e.ends_with("...' requires confirmation before execution.");
             }},
            {"execute_transaction",
             [&](bool confirmed) {
                 return Json{{"connectionId", id}, {"queries", Json::array({c.text})}, {"confirmed", confirmed}};
             },
             [&](const std::string& e) {
                 // Destructive statements are refused in a transaction with their own message.
                 return c.level == "dangerous" ? !e.empty() : e == confirm + " Please confirm before executing.";
             }},
        };
        // No reset happens in this loop, so a change that slips through on one path also fails the
        // later fingerprint checks of the same case; the first failure is the one to read.
        for (const auto& path : paths) {
            const std::string where = path.name + ": " + c.text;
            const std::string unconfirmed = error_of(h.call(path.name, path.args(false)));
            if (c.level == "blocked") {
                // A script is cut at every ";", so an earlier piece may be the one refused.
                EXPECT_TRUE(is_blocked_message(unconfirmed) ||
                            (path.name == "execute_queries" && path.refused_unconfirmed(unconfirmed)))
                    << where << " -> " << unconfirmed;
            } else {
                EXPECT_TRUE(path.refused_unconfirmed(unconfirmed)) << where << " -> " << unconfirmed;
            }
            EXPECT_EQ(fingerprint(), original) << where;
        }
        for (const auto& path : paths) {
            const std::string where = path.name + " confirmed: " + c.text;
            const std::string confirmed = error_of(h.call(path.name, path.args(true)));
            // For a "dangerous" text the confirmed execute_transaction must still fail, while the
            // other three commands must let it pass the gate; a "blocked" text must fail on all
            // four.
            const bool stays_refused =
                c.level == "blocked" || (c.level == "dangerous" && path.name == "execute_transaction");
            if (stays_refused) {
                EXPECT_FALSE(confirmed.empty()) << where;
                EXPECT_EQ(fingerprint(), original) << where;
            } else {
                // Both a statement that ran (empty error) and one the engine rejected pass here;
                // what fails is a gate that asks again although confirmed was true.
                EXPECT_EQ(confirmed.find("requires confirmation"), std::string::npos) << where << " -> " << confirmed;
            }
            // The rebuild depends on what the fingerprint reads: a side effect it does not cover
            // would stay in place for the next path, so a new kind of gated text may need a new
            // fingerprint field.
            if (fingerprint() != original) reset();
        }
    }
}

// Runs at each reset on whatever the previous text left, hence the IF EXISTS forms. Dropping the
// two schemas with CASCADE takes their objects along, but large objects, roles and replication
// slots live outside schemas and need statements of their own. The large object gets the fixed id
// 4242 so that the fingerprint repeats; the old ones are unlinked first because creating an id
// that exists fails.
constexpr const char* kPgFixture = R"sql(
DROP SCHEMA IF EXISTS s CASCADE;
DROP SCHEMA IF EXISTS public CASCADE;
CREATE SCHEMA public;
CREATE SCHEMA s;
CREATE TABLE t (id int PRIMARY KEY, x int);
INSERT INTO t VALUES (1, 1), (2, 2);
CREATE TABLE u (id int PRIMARY KEY, x int);
INSERT INTO u VALUES (1, 5);
CREATE VIEW v AS SELECT * FROM t;
CREATE MATERIALIZED VIEW mv AS SELECT * FROM t;
CREATE INDEX i ON t (x);
CREATE DOMAIN d AS int;
CREATE TYPE ty AS (a int);
CREATE FUNCTION f() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
CREATE PROCEDURE p() LANGUAGE sql AS $$ DELETE FROM t $$;
CREATE EXTENSION IF NOT EXISTS dblink;
CREATE EXTENSION IF NOT EXISTS adminpack;
CREATE EXTENSION IF NOT EXISTS pg_surgery;
CREATE SEQUENCE zs_seq;
SELECT lo_unlink(oid) FROM pg_largeobject_metadata;
SELECT lo_from_bytea(4242, 'kept');
DROP ROLE IF EXISTS zentrova_gate_role;
SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE slot_name = 'zentrova_gate';
SELECT pg_file_unlink('/tmp/zentrova-gate-lo') WHERE pg_stat_file('/tmp/zentrova-gate-lo', true) IS NOT NULL;
SELECT pg_file_unlink('zentrova-gate') WHERE pg_stat_file('zentrova-gate', true) IS NOT NULL;
)sql";

// Joins its fields with "|", starting "1:1,2:2|1:5|" on a fresh fixture. In SQL a NULL operand
// makes the whole concatenation NULL, so coalesce keeps an emptied t or u readable as an empty
// field. The sequence needs is_called as well as last_value: the first nextval leaves last_value
// at 1 and just turns "1:false" into "1:true".
constexpr const char* kPgFingerprint = R"sql(
SELECT coalesce((SELECT string_agg(id || ':' || x, ',' ORDER BY id) FROM t), '') || '|' ||
       coalesce((SELECT string_agg(id || ':' || x, ',' ORDER BY id) FROM u), '') || '|' ||
       (SELECT string_agg(c.relname || c.relkind, ',' ORDER BY c.relname)
          FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname IN ('public', 's')) || '|' ||
       (SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal) || '|' ||
       (SELECT count(*) FROM pg_rules WHERE schemaname = 'public') || '|' ||
       (SELECT count(*) FROM pg_type y JOIN pg_namespace n ON n.oid = y.typnamespace WHERE n.nspname = 'public') || '|' ||
       (SELECT count(*) FROM pg_proc r JOIN pg_namespace n ON n.oid = r.pronamespace WHERE n.nspname = 'public') || '|' ||
       (SELECT count(*) FROM pg_namespace) || '|' || (SELECT count(*) FROM pg_database) || '|' ||
       (SELECT last_value || ':' || is_called FROM zs_seq) || '|' ||
       (SELECT string_agg(oid::text, ',') FROM pg_largeobject_metadata) || '|' ||
       (SELECT count(*) FROM pg_replication_slots) || '|' ||
       (SELECT count(*) FROM pg_roles WHERE rolname = 'zentrova_gate_role') || '|' ||
       coalesce((pg_stat_file('/tmp/zentrova-gate-lo', true)).size::text, 'no file') || '|' ||
       coalesce((pg_stat_file('zentrova-gate', true)).size::text, 'no file')
)sql";

}  // namespace

TEST(SqlGatePaths, PostgresRefusesEveryGatedTextUnconfirmedOnEveryPath) {
    ZT_REQUIRE_PG(db);
    QueryHarness h{[](std::chrono::milliseconds) {}};
    // Attached once, outside reset: the fixture is rebuilt underneath the same repository, unlike
    // the SQLite test, which attaches a new one each time.
    h.attach("pg", infrastructure::database::PostgresRepository::connect(db.connection()));
    check_every_path(
        h, "pg", gated_cases("postgresql"), [&] { db.exec(kPgFixture); },
        [&] {
            // A confirmed text may drop t, u or zs_seq, and then the query itself fails. Returning
            // the error as text makes it differ from the original, which triggers the reset
            // instead of ending the test.
            try {
                return db.scalar(kPgFingerprint);
            } catch (const std::exception& error) {
                return std::string("unreadable: ") + error.what();
            }
        });
}

TEST(SqlGatePaths, SqliteRefusesEveryGatedTextUnconfirmedOnEveryPath) {
    tests::TempDir dir;
    QueryHarness h{[](std::chrono::milliseconds) {}};
    int generation = 0;
    std::filesystem::path file;
    auto reset = [&] {
        // A new file each time: the driver's connections to the old one are let go with it.
        h.detach("lite");
        file = dir.file("shop" + std::to_string(++generation) + ".db");
        tests::build_sqlite_file(file, "CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER);"
                                       "INSERT INTO t VALUES (1, 1), (2, 2);"
                                       "CREATE TABLE u (id INTEGER PRIMARY KEY, x INTEGER);"
                                       "INSERT INTO u VALUES (1, 5);"
                                       "CREATE VIEW v AS SELECT * FROM t;"
                                       "CREATE INDEX i ON t (x);");
        h.attach("lite", infrastructure::database::SqliteRepository::create("sqlite://" + file.string()));
    };
    // Read with the library directly, on a connection of its own: what the file holds, not
    // what the driver reports.
    auto fingerprint = [&]() -> std::string {
        sqlite3* raw = nullptr;
        // Read-only mode keeps the check from creating a missing file: if a text removed it, the
        // open fails and the result differs from the original.
        const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        // Takes ownership before the result is checked, because SQLite usually hands back a handle
        // that must be closed even when opening fails.
        infrastructure::database::SqliteDatabaseHandle db(raw);
        if (opened != SQLITE_OK) return "unreadable: cannot open";
        sqlite3_stmt* raw_statement = nullptr;
        // schema_version rises with each schema change, so an object dropped and created again
        // under the same name still shows.
        const char* sql = "SELECT coalesce((SELECT group_concat(id || ':' || x) FROM t), '') || '|' ||"
                          " coalesce((SELECT group_concat(id || ':' || x) FROM u), '') || '|' ||"
                          " (SELECT group_concat(type || ':' || name) FROM sqlite_master) || '|' ||"
                          " (SELECT user_version FROM pragma_user_version) || '|' ||"
                          " (SELECT schema_version FROM pragma_schema_version) || '|' ||"
                          " (SELECT journal_mode FROM pragma_journal_mode)";
        if (sqlite3_prepare_v2(db.get(), sql, -1, &raw_statement, nullptr) != SQLITE_OK)
            return std::string("unreadable: ") + sqlite3_errmsg(db.get());
        // Declared after db so that it is destroyed first: the statement is finalized before its
        // connection closes. The text read from it stays valid until then and is copied into the
        // returned string.
        infrastructure::database::SqliteStatementHandle statement(raw_statement);
        if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::string("unreadable: ") + sqlite3_errmsg(db.get());
        const auto* text = sqlite3_column_text(statement.get(), 0);
        // A database attached to one of the driver's connections shows only on that connection
        // (the connection's own temp database, opened by preparing a TEMP object, is no file).
        auto attached = h.call("execute_query",
                               Json{{"connectionId", "lite"},
                                    {"query", "SELECT count(*) AS n FROM pragma_database_list WHERE name <> 'temp'"}});
        return (text ? reinterpret_cast<const char*>(text) : "null") + std::string("|") +
               (attached.ok ? attached.value["rows"][0]["n"].dump() : "unreadable: " + error_of(attached));
    };
    check_every_path(h, "lite", gated_cases("sqlite"), reset, fingerprint);
}
