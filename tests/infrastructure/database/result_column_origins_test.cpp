// Which table column each result column reads as it stands, on both SQL engines: an edit of a
// result is written back only through columns whose origin is the edited table's own column
// (the page compares the origin with the table's info), so an expression or another column
// given a key column's name must carry none, or another.
#include "infrastructure/database/postgres_catalog_test_support.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Json;
using domain::repositories::DatabaseRepository;

constexpr const char* kTables =
    "CREATE TABLE t (id integer PRIMARY KEY, name text, note text);"
    "CREATE TABLE t2 (id integer PRIMARY KEY, name text, note text);"
    "INSERT INTO t VALUES (1, 'a', 'x'); INSERT INTO t2 VALUES (1, 'b', 'y');"
    "CREATE VIEW v AS SELECT id, name FROM t;";

// Each result column's origin as "table#position", with `t` and `t2` standing for those tables'
// own origins (from their info); "-" for none.
std::vector<std::string> origins_of(DatabaseRepository& repo, const std::string& sql) {
    Json t = repo.get_table_info("t", std::nullopt);
    Json t2 = repo.get_table_info("t2", std::nullopt);
    std::vector<std::string> out;
    for (const auto& column : repo.execute_query(sql).columns) {
        if (!column.origin) {
            out.push_back("-");
            continue;
        }
        const std::string& table = column.origin->table;
        std::string name = table == t["origin"] ? "t" : table == t2["origin"] ? "t2" : "other";
        out.push_back(name + "#" + std::to_string(column.origin->column));
    }
    return out;
}

struct Case {
    const char* sql;
    std::vector<std::string> origins;
};

// What both engines agree on; a column position counts from 1 as the table's info does.
const std::vector<Case> kCases = {
    {"SELECT id, name FROM t", {"t#1", "t#2"}},
    {"SELECT id + 1 AS id, name FROM t", {"-", "t#2"}},
    {"SELECT name AS id, id AS name FROM t", {"t#2", "t#1"}},
    {"SELECT upper(name) AS name, 7 AS note FROM t", {"-", "-"}},
    {"SELECT id, name FROM t2", {"t2#1", "t2#2"}},
    {"SELECT x.note, x.id FROM t AS x", {"t#3", "t#1"}},
    {"SELECT * FROM (SELECT id + 1 AS id, name FROM t) s", {"-", "t#2"}},
};

void expect_cases(DatabaseRepository& repo) {
    for (const auto& c : kCases) EXPECT_EQ(origins_of(repo, c.sql), c.origins) << c.sql;
    // The info's column positions are those the origins give.
    Json info = repo.get_table_info("t", std::nullopt);
    std::vector<int> positions;
    for (const Json& column : info["columns"]) positions.push_back(column["ordinalPosition"].get<int>());
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3}));
}

TEST(ResultColumnOrigins, Sqlite) {
    tests::SqliteFile file(kTables);
    expect_cases(*file.repo);
    // SQLite names tables without regard to ASCII case: the info of "T" is still t's.
    EXPECT_EQ(Json(file.repo->get_table_info("T", std::nullopt))["origin"], Json(file.repo->get_table_info("t", std::nullopt))["origin"]);
}

TEST(ResultColumnOrigins, PostgreSql) {
    auto server = tests::PgServer::from_env();
    if (!server) GTEST_SKIP() << "ZENTROVA_TEST_PG_HOST/PORT/USER are not set (scripts/test starts a server)";
    tests::PgTestDatabase db(*server, kTables);
    expect_cases(db.repo());
    // A table of the same name in another schema is another table: after a search_path change
    // the editor's `t` is archive.t, whose rows are not public.t's.
    db.run("CREATE SCHEMA archive; CREATE TABLE archive.t (id integer PRIMARY KEY, name text); INSERT INTO archive.t VALUES (1, 'old')");
    Json archived = db.repo().get_table_info("t", std::string("archive"));
    EXPECT_NE(archived["origin"], Json(db.repo().get_table_info("t", std::nullopt))["origin"]);
    auto archive_id = db.repo().execute_query("SELECT id FROM archive.t").columns.at(0).origin;
    ASSERT_TRUE(archive_id);
    EXPECT_EQ(archive_id->table, archived["origin"]);
}

}  // namespace
}  // namespace zentrova::infrastructure::database
