// Table pages against a real server: casts, the column-type cache, rejections, and the
// read-only transaction that keeps any filter from writing.
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include "support/error_of.hpp"
#include <gtest/gtest.h>

#include <set>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::QueryResult;

TEST(PostgresTableQuery, PagesCastEnumsAndIntervalsToText) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TYPE mood AS ENUM ('happy', 'sad');"
            "CREATE TABLE items (id int4, feeling mood, span interval, update_time timestamptz);"
            "INSERT INTO items VALUES (1, 'happy', '1 day', '2024-01-01 00:00:00+00'), (2, 'sad', '02:00:00', null)");
    auto repo = PostgresRepository::connect(db.connection());
    QueryResult page = repo->execute_table_query("items", "public", std::string("update_time IS NOT NULL"),
                                                 std::nullopt, 10, 0);
    EXPECT_EQ(page.query,
              "SELECT \"id\", \"feeling\"::text AS \"feeling\", \"span\"::text AS \"span\", \"update_time\" FROM "
              "\"public\".\"items\" WHERE update_time IS NOT NULL ORDER BY 1, ctid LIMIT 10 OFFSET 0");
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.columns[1].data_type, "TEXT");
    EXPECT_EQ(page.rows[0][1].as_text(), "happy");
    EXPECT_EQ(page.rows[0][2].as_text(), "1 day");
    EXPECT_EQ(page.rows[0][3].as_text(), "2024-01-01 00:00:00+00:00");

    EXPECT_EQ(error_of([&] { repo->execute_table_query("items", "public", std::string("Update = 1"), std::nullopt, 10, 0); }),
              kInvalidFilterMessage);
    EXPECT_EQ(error_of([&] {
                  repo->execute_table_query("items", "public", std::nullopt, std::string("ORDER BY pg_sleep(1)"), 10, 0);
              }),
              kInvalidSortMessage);

    // The column list was read once: a column added later is not seen by this driver.
    db.exec("ALTER TABLE items ADD COLUMN extra int");
    EXPECT_EQ(repo->execute_table_query("items", "public", std::nullopt, std::nullopt, 10, 0).columns.size(), 4u);
    // Past the end: no rows and so no columns.
    EXPECT_TRUE(repo->execute_table_query("items", "public", std::nullopt, std::nullopt, 10, 50).columns.empty());
}

TEST(PostgresTableQuery, AFilterCannotWriteEvenThroughAFunction) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE t (id int); INSERT INTO t VALUES (1);"
            "CREATE TABLE log (n int);"
            "CREATE FUNCTION sneaky() RETURNS boolean LANGUAGE sql AS 'INSERT INTO log VALUES (1) RETURNING true'");
    auto repo = PostgresRepository::connect(db.connection());
    EXPECT_EQ(error_of([&] { repo->execute_table_query("t", "public", std::string("sneaky()"), std::nullopt, 10, 0); }),
              "cannot execute INSERT in a read-only transaction");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM log"), "0");
}

// Columns named like keywords or holding a semicolon are filtered and sorted as any other:
// the page writes every name quoted.
TEST(PostgresTableQuery, ColumnsNamedLikeKeywordsAreFilteredAndSorted) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE grants (\"select\" text, \"update\" int, \"a;b\" text);"
            "INSERT INTO grants VALUES ('x', 1, 'p'), ('x', 2, 'q'), ('y', 3, 'r')");
    auto repo = PostgresRepository::connect(db.connection());
    QueryResult page = repo->execute_table_query("grants", "public", std::string("\"select\" = 'x' AND \"a;b\" IS NOT NULL"),
                                                 std::string("ORDER BY \"update\" DESC"), 10, 0);
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0][1].as_int(), 2);
    EXPECT_EQ(page.rows[1][2].as_text(), "p");
}

// Rows that tie on the sort keep one order from page to page, so paging through shows each
// row once: the server's bounded sort orders ties differently for each LIMIT and OFFSET.
TEST(PostgresTableQuery, PagesThroughTiesShowEachRowOnce) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TABLE keyed (k int, id int PRIMARY KEY);"
            "INSERT INTO keyed SELECT g % 3, g FROM generate_series(1, 60) g;"
            "CREATE TABLE heap (k int, id int);"
            "INSERT INTO heap SELECT CASE WHEN g % 4 = 0 THEN NULL ELSE g % 2 END, g FROM generate_series(1, 60) g;"
            "CREATE TABLE parted (k int, id int) PARTITION BY RANGE (id);"
            "CREATE TABLE parted_low PARTITION OF parted FOR VALUES FROM (0) TO (31);"
            "CREATE TABLE parted_high PARTITION OF parted FOR VALUES FROM (31) TO (100);"
            "INSERT INTO parted SELECT g % 2, g FROM generate_series(1, 60) g;");
    auto repo = PostgresRepository::connect(db.connection());
    struct Case {
        const char* table;
        std::optional<std::string> sort;
        std::optional<std::string> filter;
        std::size_t rows;
    };
    const Case cases[] = {
        {"keyed", std::string("ORDER BY \"k\" ASC"), std::nullopt, 60},
        {"keyed", std::string("ORDER BY \"k\" DESC"), std::string("id > 5"), 55},
        {"heap", std::string("ORDER BY \"k\" ASC"), std::nullopt, 60},
        {"heap", std::nullopt, std::nullopt, 60},  // column 1 is the tied k
        {"parted", std::string("ORDER BY \"k\" DESC"), std::nullopt, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.sort.value_or("ORDER BY 1"));
        std::multiset<std::int64_t> seen;
        for (std::int64_t offset = 0; offset < 70; offset += 7) {
            QueryResult page = repo->execute_table_query(c.table, "public", c.filter, c.sort, 7, offset);
            for (const auto& row : page.rows) seen.insert(row[1].as_int());
        }
        std::set<std::int64_t> distinct(seen.begin(), seen.end());
        EXPECT_EQ(seen.size(), c.rows);
        EXPECT_EQ(distinct.size(), c.rows);
    }
    // The key ends the sort as written; a view has no key nor row place and keeps its sort.
    EXPECT_NE(repo->execute_table_query("keyed", "public", std::nullopt, std::string("ORDER BY \"k\" ASC"), 7, 0)
                  .query.find("ORDER BY \"k\" ASC, \"id\" LIMIT 7"),
              std::string::npos);
    db.exec("CREATE TABLE pair (a int, b int, PRIMARY KEY (b, a))");
    EXPECT_NE(repo->execute_table_query("pair", "public", std::nullopt, std::nullopt, 7, 0)
                  .query.find("ORDER BY 1, \"b\", \"a\" LIMIT 7"),
              std::string::npos);
    db.exec("CREATE VIEW heap_view AS SELECT * FROM heap");
    QueryResult view = repo->execute_table_query("heap_view", "public", std::nullopt, std::nullopt, 7, 0);
    EXPECT_EQ(view.rows.size(), 7u);
    EXPECT_NE(view.query.find("ORDER BY 1 LIMIT 7"), std::string::npos);
}

// A column the page is sent as text (an interval, money, an enum) is sorted by its values,
// not by the text it is shown as: '10 days' before '2 days' and $1,000.00 before $9.00 would
// be the text's order, and the label's order is not the enum's.
TEST(PostgresTableQuery, ColumnsSentAsTextSortByTheirValues) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy');"
            "CREATE TABLE spans (id int PRIMARY KEY, d interval, m money, e mood, \"Odd \"\"x\" interval, a int[]);"
            "INSERT INTO spans VALUES (1, '2 days', 9, 'happy', '2 days', '{2}'), (2, '10 days', 10, 'sad', '10 days', '{10}'),"
            " (3, '1 day', 1000, 'ok', '1 day', '{1,5}')");
    auto repo = PostgresRepository::connect(db.connection());
    struct Case {
        const char* order_by;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"ORDER BY \"d\" ASC", {3, 1, 2}},
        {"ORDER BY \"d\" DESC", {2, 1, 3}},
        {"ORDER BY \"m\" ASC", {1, 2, 3}},
        {"ORDER BY \"e\" ASC", {2, 3, 1}},
        {"ORDER BY \"e\" DESC, \"d\" ASC", {1, 3, 2}},
        {"ORDER BY \"Odd \"\"x\" ASC", {3, 1, 2}},
        {"ORDER BY \"a\" DESC", {2, 1, 3}},
    };
    for (const auto& c : cases) {
        QueryResult page = repo->execute_table_query("spans", "public", std::nullopt, std::string(c.order_by), 10, 0);
        std::vector<std::int64_t> ids;
        for (const auto& row : page.rows) ids.push_back(row[0].as_int());
        EXPECT_EQ(ids, c.ids) << c.order_by;
    }
    // A view's columns of those types are sent as text alike.
    db.exec("CREATE VIEW spans_v AS SELECT id, d, e FROM spans");
    QueryResult view = repo->execute_table_query("spans_v", "public", std::string("\"e\" <> 'ok'"),
                                                 std::string("ORDER BY \"d\" DESC"), 10, 0);
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0][0].as_int(), 2);
    EXPECT_EQ(view.rows[1][0].as_int(), 1);
}

TEST(PostgresTableQuery, AMissingTableGivesTheServersError) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    EXPECT_EQ(error_of([&] { repo->execute_table_query("nope", "public", std::nullopt, std::nullopt, 10, 0); }),
              "relation \"public.nope\" does not exist");
}

}  // namespace
}  // namespace zentrova::infrastructure::database
