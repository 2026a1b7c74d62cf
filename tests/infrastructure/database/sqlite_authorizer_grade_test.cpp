// The library's own reading of a statement, prepared under the authorizer on a real file:
// what each statement would do, where the library ends it, and that grading runs nothing.
#include "infrastructure/database/sqlite_authorizer_grade.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace zentrova;
using domain::services::QueryRiskLevel;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER);"
    "INSERT INTO t VALUES (1, 1), (2, 2);"
    "CREATE TABLE log (id INTEGER);"
    // Tables whose own constraints replace a conflicting row on a plain INSERT.
    "CREATE TABLE kept (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, x INTEGER);"
    "CREATE TABLE \"kept too\" (id INTEGER, x INTEGER, UNIQUE (id) ON CONFLICT REPLACE);"
    "CREATE TABLE said (id INTEGER, note TEXT DEFAULT 'ON CONFLICT REPLACE');"
    "CREATE VIEW v AS SELECT * FROM t;"
    "CREATE INDEX i ON t (x);"
    "CREATE TRIGGER keep_log AFTER INSERT ON t BEGIN DELETE FROM log; END;"
    // A contentless full-text table: only its index holds the rows.
    "CREATE VIRTUAL TABLE docs USING fts5(body, content='');"
    "INSERT INTO docs(rowid, body) VALUES (1, 'first'), (2, 'second');";

// Opened by the library directly, so the test reads the file and not the driver.
std::string file_state(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    infrastructure::database::SqliteDatabaseHandle db(raw);
    sqlite3_stmt* raw_statement = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT (SELECT group_concat(id || ':' || x) FROM t) || '|' ||"
                       " (SELECT group_concat(type || ':' || name) FROM sqlite_master) || '|' ||"
                       " (SELECT user_version FROM pragma_user_version)",
                       -1, &raw_statement, nullptr);
    infrastructure::database::SqliteStatementHandle statement(raw_statement);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return "unreadable";
    return reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
}

}  // namespace

TEST(SqliteAuthorizerGrade, GradesWhatTheLibraryReportsAndRunsNothing) {
    tests::TempDir dir;
    const auto path = dir.file("shop.db");
    tests::build_sqlite_file(path, kSchema);
    const std::string before = file_state(path);
    const std::string attached = dir.file("attached.db").string();

    sqlite3* raw = nullptr;
    // Allowed to create files, so that an ATTACH which ran would leave one behind.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    infrastructure::database::SqliteDatabaseHandle db(raw);

    struct Case {
        std::string text;
        std::optional<QueryRiskLevel> level;  // none: the library cannot prepare it
        std::string operation = "SELECT";
    };
    const std::vector<Case> cases = {
        {"SELECT replace(x, ' ', '') FROM t", QueryRiskLevel::safe},
        {"INSERT INTO t VALUES (3, 3)", QueryRiskLevel::safe},  // the trigger's DELETE was asked about when it was made
        {"INSERT INTO kept VALUES (1, 0)", QueryRiskLevel::warning, "REPLACE"},
        {"INSERT INTO \"kept too\" SELECT id, x FROM t", QueryRiskLevel::warning, "REPLACE"},
        {"INSERT OR ABORT INTO kept VALUES (1, 0)", QueryRiskLevel::safe},  // the statement's own choice wins
        {"INSERT INTO said VALUES (1, 'x')", QueryRiskLevel::safe},
        {"DELETE FROM t WHERE id = 1", QueryRiskLevel::warning, "DELETE"},
        {"WITH c AS (SELECT 1) UPDATE t SET x = 0", QueryRiskLevel::warning, "UPDATE"},
        {"INSERT INTO t VALUES (1, 0) ON CONFLICT(id) DO UPDATE SET x = 0", QueryRiskLevel::warning, "UPDATE"},
        // A WHERE that reads nothing of the rows is true for all of them or for none.
        {"DELETE FROM t WHERE true", QueryRiskLevel::dangerous, "DELETE"},
        {"UPDATE main.t AS r SET x = 0 WHERE 1 = 1 RETURNING id", QueryRiskLevel::dangerous, "UPDATE"},
        {"WITH c AS (SELECT 1) DELETE FROM t NOT INDEXED WHERE EXISTS (SELECT 1 FROM c, log WHERE log.id > 0)",
         QueryRiskLevel::dangerous, "DELETE"},
        {"DELETE FROM t WHERE \"x\" = 1", QueryRiskLevel::warning, "DELETE"},
        {"UPDATE t SET x = 0 WHERE rowid = 1 RETURNING 1", QueryRiskLevel::warning, "UPDATE"},
        {"DELETE FROM t WHERE EXISTS (SELECT 1 FROM log WHERE log.id = t.id)", QueryRiskLevel::warning, "DELETE"},
        // One that reads only the rows of UPDATE's FROM is true for every row of the table or for none.
        {"UPDATE t SET x = 0 FROM log WHERE log.id = 1", QueryRiskLevel::dangerous, "UPDATE"},
        {"UPDATE t AS k SET x = (SELECT 0 FROM log) FROM t JOIN log ON log.id = t.id WHERE t.x > 0",
         QueryRiskLevel::dangerous, "UPDATE"},
        {"UPDATE t SET x = 0 FROM log WHERE log.id = t.id", QueryRiskLevel::warning, "UPDATE"},
        {"UPDATE t SET x = 0 FROM t AS j WHERE t.x = j.x", QueryRiskLevel::warning, "UPDATE"},
        {"INSERT INTO t VALUES (1, 0) ON CONFLICT(id) DO UPDATE SET x = 0 WHERE true", QueryRiskLevel::warning,
         "UPDATE"},
        // So it is in a trigger's action, which runs each time the trigger fires.
        {"CREATE TRIGGER t3 AFTER INSERT ON log BEGIN SELECT 1; DELETE FROM t WHERE 1; END", QueryRiskLevel::dangerous,
         "DELETE"},
        {"CREATE TEMP TRIGGER t4 AFTER INSERT ON log BEGIN UPDATE t SET x = 0 WHERE true; END",
         QueryRiskLevel::dangerous, "UPDATE"},
        {"CREATE TRIGGER t5 AFTER INSERT ON log BEGIN DELETE FROM t WHERE id = NEW.id; END", QueryRiskLevel::warning,
         "CREATE TRIGGER"},
        // A CASE's END is not the action's, and the firing row's values are one value for the
        // whole statement.
        {"CREATE TRIGGER t7 AFTER INSERT ON log BEGIN DELETE FROM t WHERE CASE WHEN 1 THEN 1 END; END",
         QueryRiskLevel::dangerous, "DELETE"},
        {"CREATE TRIGGER t8 AFTER INSERT ON log BEGIN UPDATE t SET x = CASE x WHEN 1 THEN 0 END WHERE 1; END",
         QueryRiskLevel::dangerous, "UPDATE"},
        {"CREATE TRIGGER t9 AFTER INSERT ON log BEGIN DELETE FROM t WHERE NEW.id > 0; END", QueryRiskLevel::dangerous,
         "DELETE"},
        {"CREATE TRIGGER t10 AFTER UPDATE ON log BEGIN UPDATE t SET x = 0 WHERE old.\"id\" <> new.id; END",
         QueryRiskLevel::dangerous, "UPDATE"},
        {"CREATE TRIGGER t11 AFTER INSERT ON log BEGIN DELETE FROM t WHERE CASE WHEN t.x > 0 THEN 1 END; END",
         QueryRiskLevel::warning, "CREATE TRIGGER"},
        {"CREATE TRIGGER t12 AFTER INSERT ON log BEGIN DELETE FROM t WHERE x = NEW.id AND OLD.id IS NULL; END",
         QueryRiskLevel::warning, "CREATE TRIGGER"},
        // SQLite names the firing row however NEW and OLD are quoted.
        {"CREATE TRIGGER t13 AFTER INSERT ON log BEGIN DELETE FROM t WHERE \"new\".id > 0; END",
         QueryRiskLevel::dangerous, "DELETE"},
        {"CREATE TRIGGER t14 AFTER UPDATE ON log BEGIN UPDATE t SET x = 0 WHERE [Old].id = `NEW`.id; END",
         QueryRiskLevel::dangerous, "UPDATE"},

        // A table the text creates before is not there yet: the condition is read without it.
        {"CREATE TRIGGER t6 AFTER INSERT ON made_later BEGIN DELETE FROM made_too WHERE 1; END",
         QueryRiskLevel::dangerous, "DELETE"},
        {"DELETE FROM made_later WHERE 1 = 1", QueryRiskLevel::dangerous, "DELETE"},
        {"SELECT 1; UPDATE made_later SET x = 0 WHERE true", QueryRiskLevel::dangerous, "UPDATE"},
        {"DROP TABLE log", QueryRiskLevel::dangerous, "DROP TABLE"},
        {"DROP VIEW v", QueryRiskLevel::warning, "DROP VIEW"},
        {"DROP INDEX i", QueryRiskLevel::warning, "DROP INDEX"},
        {"DROP TRIGGER keep_log", QueryRiskLevel::warning, "DROP TRIGGER"},
        {"CREATE TRIGGER t2 AFTER UPDATE ON t BEGIN DELETE FROM t; END", QueryRiskLevel::warning, "CREATE TRIGGER"},
        {"ALTER TABLE t ADD COLUMN y", QueryRiskLevel::warning, "ALTER TABLE"},
        {"ATTACH '" + attached + "' AS other", QueryRiskLevel::warning, "ATTACH"},
        {"VACUUM INTO '" + attached + "'", QueryRiskLevel::safe},  // the token rules ask for it
        {"PRAGMA foreign_keys = ON", QueryRiskLevel::safe},
        {"PRAGMA wal_checkpoint(TRUNCATE)", QueryRiskLevel::safe},
        {"PRAGMA main.user_version = 7", QueryRiskLevel::warning, "PRAGMA"},
        {"PRAGMA writable_schema = 1", QueryRiskLevel::warning, "PRAGMA"},
        // With writable_schema on, rows deleted from the schema table take their objects out
        // of the file, as a DROP does; the library refuses them with it off.
        {"PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'log'", QueryRiskLevel::dangerous,
         "DELETE FROM sqlite_master"},
        {"PRAGMA writable_schema = ON; DELETE FROM main.\"SQLITE_SCHEMA\" WHERE type = 'index'",
         QueryRiskLevel::dangerous, "DELETE FROM sqlite_schema"},
        {"PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = sql WHERE name = 'log'", QueryRiskLevel::warning,
         "PRAGMA"},
        // So alone, which the library refuses while writable_schema is off: an earlier statement
        // of the script, graded on its own, may turn it on.
        {"DELETE FROM sqlite_master WHERE name = 'log'", QueryRiskLevel::dangerous, "DELETE FROM sqlite_master"},
        {"EXPLAIN DELETE FROM t", QueryRiskLevel::safe},
        // The library's own boundaries: a parameter's suffix ends at ")", and what follows it
        // is a statement of its own.
        {"SELECT $x(');DELETE FROM t;--'", QueryRiskLevel::warning, "DELETE"},
        {"SELECT 1; DROP TABLE t", QueryRiskLevel::dangerous, "DROP TABLE"},
        // A later statement the library cannot prepare is read by the token rules.
        {"SELECT 1; DELETE FROM missing", QueryRiskLevel::dangerous, "DELETE"},
        {"SELECT 1; SELECT 2 FROM missing; DROP TABLE t", QueryRiskLevel::dangerous, "DROP TABLE"},
        {"DELETE FROM missing", std::nullopt},
        // An INSERT naming the full-text table's own column is a command to its index.
        {"INSERT INTO docs(docs) VALUES ('delete-all')", QueryRiskLevel::dangerous, "DELETE"},
        {"INSERT INTO main.\"docs\"(DOCS) VALUES ('Delete-All') RETURNING rowid", QueryRiskLevel::dangerous, "DELETE"},
        {"INSERT INTO docs(docs, rowid, body) VALUES ('delete', 1, 'first')", QueryRiskLevel::warning, "DELETE"},
        {"INSERT INTO docs(rowid, docs, body) VALUES (1, 'delete', 'first')", QueryRiskLevel::warning, "DELETE"},
        {"INSERT INTO docs(docs) VALUES ('optimize')", QueryRiskLevel::safe},
        {"INSERT INTO docs(docs, rank) VALUES ('rank', 'bm25(10.0)')", QueryRiskLevel::safe},
        // A command the statement computes, or one of several rows, may be any of them.
        {"INSERT INTO docs(docs) SELECT 'delete-all'", QueryRiskLevel::dangerous, "DELETE"},
        {"INSERT INTO docs(docs) VALUES ('optimize'), (lower('DELETE-ALL'))", QueryRiskLevel::dangerous, "DELETE"},
        {"INSERT INTO docs(docs) VALUES (char(100, 101, 108, 101, 116, 101, 45, 97, 108, 108))",
         QueryRiskLevel::dangerous, "DELETE"},
        // A row whose text reads like a command is a row.
        {"INSERT INTO docs(rowid, body) VALUES (3, 'delete-all')", QueryRiskLevel::safe},
        {"INSERT INTO docs VALUES ('delete-all')", QueryRiskLevel::safe},
    };
    int quoted_strings = 0;
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, -1, &quoted_strings);
    for (const auto& c : cases) {
        auto grade = infrastructure::database::sqlite_authorizer_grade(db.get(), c.text);
        ASSERT_EQ(grade.has_value(), c.level.has_value()) << c.text;
        if (!grade) continue;
        EXPECT_EQ(grade->risk_level, *c.level) << c.text;
        EXPECT_EQ(grade->operation_type, c.operation) << c.text;
    }
    // Nothing was run or created, and the connection has no authorizer left behind, nor another
    // reading of double-quoted names.
    int quoted_strings_after = -1;
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, -1, &quoted_strings_after);
    EXPECT_EQ(quoted_strings_after, quoted_strings);
    EXPECT_EQ(file_state(path), before);
    EXPECT_FALSE(std::filesystem::exists(attached));
    infrastructure::database::execute_script(db.get(), "ATTACH '" + attached + "' AS other; DETACH other");
    EXPECT_TRUE(std::filesystem::exists(attached));
}

// Run, the command empties the contentless table, as DELETE FROM does: nothing of it can be
// found or read back afterwards.
TEST(SqliteAuthorizerGrade, TheDeleteAllCommandEmptiesAContentlessFullTextTable) {
    tests::TempDir dir;
    const auto path = dir.file("docs.db");
    tests::build_sqlite_file(path, "CREATE VIRTUAL TABLE docs USING fts5(body, content='');"
                                   "INSERT INTO docs(rowid, body) VALUES (1, 'first'), (2, 'second');");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    infrastructure::database::SqliteDatabaseHandle db(raw);
    auto count = [&](const char* sql) {
        sqlite3_stmt* raw_statement = nullptr;
        sqlite3_prepare_v2(db.get(), sql, -1, &raw_statement, nullptr);
        infrastructure::database::SqliteStatementHandle statement(raw_statement);
        return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int(statement.get(), 0) : -1;
    };
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE docs MATCH 'first'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 2);
    const std::string command = "INSERT INTO docs(docs) VALUES ('delete-all')";
    EXPECT_EQ(infrastructure::database::sqlite_authorizer_grade(db.get(), command)->risk_level, QueryRiskLevel::dangerous);
    ASSERT_EQ(sqlite3_exec(db.get(), command.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE docs MATCH 'first'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 0);
}

// The texts the gate reads as two statements are two statements to the library too: run
// unguarded, each empties or drops the table, so the gate's reading is the one that counts.
TEST(SqliteAuthorizerGrade, TheLibraryRunsTheStatementAfterAParametersSuffix) {
    struct Case {
        std::string text;
        std::string after;  // the tables left, and the rows of t when it is left
    };
    const std::vector<Case> cases = {
        {"SELECT $x(');DELETE FROM t;--'", "t|0"},
        {"SELECT :x(');DELETE FROM t;--'", "t|0"},
        {"SELECT @x(');DROP TABLE t;--'", ""},
        {"SELECT #x(');DROP TABLE t;--'", ""},
    };
    for (const auto& c : cases) {
        tests::TempDir dir;
        const auto path = dir.file("t.db");
        tests::build_sqlite_file(path, "CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1), (2);");
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        infrastructure::database::SqliteDatabaseHandle db(raw);
        ASSERT_EQ(sqlite3_exec(db.get(), c.text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.text;
        sqlite3_stmt* raw_statement = nullptr;
        sqlite3_prepare_v2(db.get(),
                           "SELECT coalesce(group_concat(name || '|' || (SELECT count(*) FROM t)), '') FROM sqlite_master",
                           -1, &raw_statement, nullptr);
        infrastructure::database::SqliteStatementHandle statement(raw_statement);
        if (c.after.empty()) {
            // With t gone the reading statement cannot even be prepared.
            EXPECT_EQ(statement, nullptr) << c.text;
            continue;
        }
        ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
        EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)), c.after) << c.text;
    }
}
