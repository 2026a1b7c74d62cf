// How the SQLite driver types result columns, reads stored values into cells, and decides
// whether a text is run for its rows or only for its effect.
#include "infrastructure/database/sqlite_cells.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Json;
using tests::SqliteFile;

struct KindCase {
    const char* sql;
    bool rows;               // the result carries the statement's rows (and their columns)
    long long affected;      // rows read, or rows changed; -1: some rows, as many as the engine gives
};

// A text is run for its rows whenever the statement SQLite prepares has result columns, and
// for its effect otherwise: how its text begins does not decide it.
TEST(SqliteStatementKind, TheStatementItselfSaysWhetherItReturnsRows) {
    const KindCase cases[] = {
        {"select\t1", true, 1},
        {"-- note\nSELECT 1", true, 1},
        {"  /* a */ -- b\n   select * from t", true, 2},
        {"SELECT(1)", true, 1},
        {"SELECT\r\n1", true, 1},
        {"WITH\tx AS (SELECT 1) SELECT 1", true, 1},
        {"EXPLAIN SELECT 1", true, -1},
        {"PRAGMA user_version", true, 1},
        {"VALUES(1)", true, 1},
        {"VALUES (1), (2)", true, 2},
        {"SELECT 1 WHERE 0", false, 0},
        {"INSERT INTO t (note) VALUES ('x') RETURNING id", true, 1},
        {"insert into t (note) values ('y') returning *", true, 1},
        {"DELETE FROM t WHERE note IN ('x', 'y') -- returning", false, 2},
        {"UPDATE t SET note = 'RETURNING'", false, 2},
        {"WITH x AS (SELECT 1) DELETE FROM t WHERE id > 5", false, 0},
        {"UPDATE t SET a = 1", false, 2},
        {"CREATE TABLE u (a)", false, 0},
        {"-- only a comment", false, 0},
        {"\xC5\xBF" "elect 1", false, 0},  // not a word SQLite reads: the run fails
    };
    SqliteFile file("CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, a INT); INSERT INTO t (note) VALUES ('p'), ('q');");
    for (const auto& c : cases) {
        domain::entities::QueryResult result;
        try {
            result = file.repo->execute_query(c.sql);
        } catch (const std::exception& error) {
            EXPECT_FALSE(c.rows) << c.sql << ": " << error.what();
            continue;
        }
        EXPECT_EQ(!result.columns.empty(), c.rows) << c.sql;
        if (c.affected < 0) continue;
        EXPECT_EQ(result.rows.size(), c.rows ? static_cast<std::size_t>(c.affected) : 0u) << c.sql;
        EXPECT_EQ(result.affected_rows, static_cast<std::uint64_t>(c.affected)) << c.sql;
    }
}

TEST(SqliteColumnTypeName, FollowsTheDeclaredType) {
    const std::pair<const char*, const char*> cases[] = {
        {"int4", "INTEGER"},      {"INT8", "INTEGER"},        {"bool", "BOOLEAN"},       {"Boolean", "BOOLEAN"},
        {"date", "DATE"},         {"TIME", "TIME"},           {"datetime", "DATETIME"},  {"timestamp", "DATETIME"},
        {"point", "INTEGER"},     {"BIGINT", "INTEGER"},      {"varchar(20)", "TEXT"},   {"CLOB", "TEXT"},
        {"text", "TEXT"},         {"blob", "BLOB"},           {"double precision", "REAL"}, {"FLOAT", "REAL"},
        {"real", "REAL"},         {"timestamptz", "NULL"},    {"numeric", "NULL"},       {"decimal(10,2)", "NULL"},
        {"json", "NULL"},         {"", "NULL"},
    };
    for (const auto& [declared, name] : cases) EXPECT_EQ(sqlite_column_type_name(declared), name) << declared;
    EXPECT_EQ(sqlite_column_type_name(nullptr), "NULL");
}

struct CellCase {
    const char* declared;  // column type; empty for a column without a type
    const char* stored;    // SQL literal inserted
    Json expected;
};

// Each case is its own table with one column and one row, read back through the driver.
TEST(SqliteCellValue, StoredValuesBecomeCells) {
    const std::vector<CellCase> cases = {
        {"BOOLEAN", "1", true},
        {"BOOLEAN", "5", true},
        {"BOOLEAN", "0", false},
        {"BOOLEAN", "'yes'", nullptr},
        {"BOOLEAN", "1.5", nullptr},
        {"BLOB", "x'00ff'", "\\x00ff"},
        {"BLOB", "x''", "\\x"},
        {"BLOB", "'ab'", "\\x6162"},
        {"TEXT", "'{\"a\":1}'", Json::parse("{\"a\":1}")},
        {"TEXT", "'[1,2'", "[1,2"},
        {"TEXT", "' {\"a\":1}'", " {\"a\":1}"},
        {"TEXT", "'plain'", "plain"},
        {"VARCHAR(5)", "12", "12"},
        {"INTEGER", "42", 42},
        {"INTEGER", "'abc'", "abc"},
        {"INTEGER", "x'01'", nullptr},
        {"INTEGER", "2.5", 2.5},
        {"REAL", "'n/a'", "n/a"},
        {"REAL", "1.25", 1.25},
        {"DATE", "'2024-01-31'", "2024-01-31"},
        {"DATETIME", "1700000000", 1700000000},
        {"JSON", "'{\"k\":[1]}'", Json::parse("{\"k\":[1]}")},
        {"NUMERIC", "x'00ff'", "\\x00ff"},
        {"", "NULL", nullptr},
        {"TEXT", "NULL", nullptr},
    };
    std::string script;
    for (std::size_t i = 0; i < cases.size(); ++i)
        script += fmt::format("CREATE TABLE t{0} (v {1}); INSERT INTO t{0} VALUES ({2});\n", i, cases[i].declared,
                              cases[i].stored);
    SqliteFile file(script);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto result = file.repo->execute_query(fmt::format("SELECT v FROM t{}", i));
        ASSERT_EQ(result.rows.size(), 1u);
        Json cell = result.rows[0][0];
        EXPECT_EQ(cell, cases[i].expected) << cases[i].declared << " holding " << cases[i].stored;
    }
}

TEST(SqliteCellValue, ComputedColumnsAreTypedNullAndReadByValue) {
    SqliteFile file("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);");
    auto count = file.repo->execute_query("SELECT COUNT(*) FROM t");
    ASSERT_EQ(count.columns.size(), 1u);
    EXPECT_EQ(count.columns[0].data_type, "NULL");
    EXPECT_EQ(Json(count.rows[0][0]), 2);

    auto blob = file.repo->execute_query("SELECT x'00ff' AS b, 1.5 AS r, 'txt' AS s, '[1]' AS j");
    EXPECT_EQ(tests::row_json(blob), Json::parse(R"({"b":"\\x00ff","r":1.5,"s":"txt","j":[1]})"));
}

TEST(SqliteCellValue, TextNestedDeeperThanAHundredLevelsStaysText) {
    SqliteFile file("CREATE TABLE t (a INTEGER);");
    auto result = file.repo->execute_query(
        "SELECT replace(hex(zeroblob(50000)), '00', '[') || replace(hex(zeroblob(50000)), '00', ']') AS deep, "
        "'[[1]]' AS shallow");
    EXPECT_EQ(result.rows.at(0).at(0).kind(), domain::entities::CellValue::Kind::Text);
    EXPECT_EQ(result.rows.at(0).at(0).as_text().size(), 100000u);
    EXPECT_EQ(Json(result.rows.at(0).at(1)), Json::parse("[[1]]"));
}

// An integer beyond 64 bits would come out of Json rounded: the text stays text, exact.
TEST(SqliteCellValue, JsonTextWithIntegersBeyond64BitsStaysText) {
    SqliteFile file(R"(CREATE TABLE t (big TEXT, fits TEXT);
        INSERT INTO t VALUES ('{"id": 123456789012345678901234567890}', '{"id": 18446744073709551615, "s": "123456789012345678901234567890"}');)");
    auto result = file.repo->execute_query("SELECT big, fits FROM t");
    EXPECT_EQ(result.rows.at(0).at(0), domain::entities::CellValue::text(R"({"id": 123456789012345678901234567890})"));
    Json fits = result.rows.at(0).at(1);
    EXPECT_EQ(fits["id"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(fits["s"], "123456789012345678901234567890");
}

// A JSON text Json would hold otherwise than stored stays the text: a number that does not read
// back as itself through a double, one beyond a double's range, a key named twice. Numbers a
// double keeps still make the text a JSON value.
TEST(SqliteCellValue, JsonTextThatJsonCannotHoldAsStoredStaysText) {
    const char* kept[] = {
        R"({"v": 123456789.123456789})",
        R"([1.5e-400])",
        R"({"v": 1e400})",
        R"({"a": 1, "a": 2})",
        R"([{"k": {"x": 1, "x": 1}}])",
        // The page's objects list keys that read as array indexes first, in their numeric order.
        R"({"b": 1, "10": 2})",
        R"([{"k": {"2": "x", "1": "y"}}])",
    };
    std::string script = "CREATE TABLE t (i INTEGER, j TEXT);";
    for (std::size_t i = 0; i < std::size(kept); ++i) script += fmt::format("INSERT INTO t VALUES ({}, '{}');", i, kept[i]);
    script += R"(INSERT INTO t VALUES (99, '{"v": 0.1, "w": [2.5, -3e10], "a": {"a": 1}}');)";
    SqliteFile file(script);
    auto result = file.repo->execute_query("SELECT j FROM t ORDER BY i");
    ASSERT_EQ(result.rows.size(), std::size(kept) + 1);
    for (std::size_t i = 0; i < std::size(kept); ++i)
        EXPECT_EQ(result.rows.at(i).at(0), domain::entities::CellValue::text(kept[i])) << kept[i];
    EXPECT_EQ(Json(result.rows.back().at(0)), Json::parse(R"({"v": 0.1, "w": [2.5, -3e10], "a": {"a": 1}})"));

    // Index keys already first and in order, and keys that are no index ("01", 2^32 - 1), are
    // listed as written: such documents stay values.
    SqliteFile ordered(R"(CREATE TABLE t (j TEXT); INSERT INTO t VALUES ('{"0": 1, "7": 2, "b": 3, "01": 4, "4294967295": 5}');)");
    Json held = ordered.repo->execute_query("SELECT j FROM t").rows.at(0).at(0);
    EXPECT_TRUE(held.is_object());
}

}  // namespace
}  // namespace zentrova::infrastructure::database
