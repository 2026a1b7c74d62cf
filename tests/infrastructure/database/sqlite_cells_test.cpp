// How the SQLite driver types result columns, reads stored values into cells, and decides
// whether a text is run for its rows or only for its effect.
#include "infrastructure/database/sqlite_cells.hpp"
#include "infrastructure/database/sqlite_statement_kind.hpp"
#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Json;
using tests::SqliteFile;

struct KindCase {
    const char* sql;
    bool mutation;
};

TEST(SqliteStatementKind, ReadsAndMutations) {
    const KindCase cases[] = {
        {"select\t1", false},
        {"-- note\nSELECT 1", false},
        {"  /* a */ -- b\n   select * from t", false},
        {"SELECT(1)", true},
        {"SELECT\r\n1", true},
        {"-- only a comment", false},
        {"/* never closed", false},
        {"WITH x AS (SELECT 1) DELETE FROM t", false},
        {"WITH\tx AS (SELECT 1) SELECT 1", true},
        {"EXPLAIN SELECT 1", false},
        {"PRAGMA user_version", false},
        {"VALUES(1)", false},
        {"VALUES (1)", false},
        {"INSERT INTO t VALUES (1) RETURNING id", false},
        {"insert into t values (1) returning *", false},
        {"DELETE FROM t -- returning", false},
        {"UPDATE t SET note = 'RETURNING'", false},
        {"UPDATE t SET a = 1", true},
        {"CREATE TABLE t (a)", true},
        // Full Unicode upper-casing turns the long s into S.
        {"\xC5\xBF" "elect 1", false},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mutation_without_returning(c.sql), c.mutation) << c.sql;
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

}  // namespace
}  // namespace zentrova::infrastructure::database
