// Writing of the query result records.
#include "domain/entities/query_result.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentrova::domain::entities {
namespace {

std::string dump(const Json& j) { return dump_json(j); }

// Every column built here is nullable and not a primary key, which is why the expected texts carry
// isNullable true and isPrimaryKey false.
Column col(std::string name, std::string type = "int4") { return Column{std::move(name), std::move(type), true, false}; }

// The whole text is compared, so the order of the keys counts as well as their values: renaming or
// reordering a written field fails here.
TEST(QueryResultJson, KeysInDeclaredOrderAndRowsAsObjects) {
    QueryResult r;
    r.columns = {col("a"), col("b", "text")};
    // Cells carry no names; a row is matched to the columns by position, so cell 0 goes under "a"
    // and cell 1 under "b".
    r.rows = {{CellValue::integer(1), CellValue::text("x")}, {CellValue::integer(2), CellValue::null()}};
    r.affected_rows = 2;
    r.execution_time_ms = 7;
    r.query = "SELECT a, b FROM t";
    EXPECT_EQ(dump(Json(r)),
              R"({"columns":[{"name":"a","dataType":"int4","isNullable":true,"isPrimaryKey":false},)"
              R"({"name":"b","dataType":"text","isNullable":true,"isPrimaryKey":false}],)"
              R"("rows":[{"a":1,"b":"x"},{"a":2,"b":null}],"affectedRows":2,"executionTimeMs":7,)"
              R"("query":"SELECT a, b FROM t"})");
}

// A default-constructed result must already have zero counts, and its empty lists must be written
// as [] rather than null or left out.
TEST(QueryResultJson, EmptyResultWritesEmptyLists) {
    QueryResult r;
    EXPECT_EQ(dump(Json(r)), R"({"columns":[],"rows":[],"affectedRows":0,"executionTimeMs":0,"query":""})");
}

// The column list keeps all three entries, but a JSON object has one place per key. Cell 0 puts 1
// under "id" and cell 2 replaces it with 2, so the row has two keys.
TEST(QueryResultJson, DuplicateColumnNamesGiveOneKeyWithTheLaterValue) {
    QueryResult r;
    r.columns = {col("id"), col("name", "text"), col("id")};
    r.rows = {{CellValue::integer(1), CellValue::text("n"), CellValue::integer(2)}};
    Json j = r;
    ASSERT_EQ(j["columns"].size(), 3u);
    const Json& row = j["rows"][0];
    EXPECT_EQ(row.size(), 2u);
    EXPECT_EQ(row["id"], 2);
    EXPECT_EQ(row["name"], "n");
}

// keys() holds each distinct name once (2), while column_count() counts duplicates too (3),
// because cells are still laid out by column. "id" stands at 0 and 2, and the lookup gives 2, in
// step with the later value winning in a row.
TEST(RowKeys, ColumnOfNameIsTheLastColumnOfThatName) {
    RowKeys keys(std::vector<std::string>{"id", "name", "id"});
    EXPECT_EQ(keys.keys().size(), 2u);
    EXPECT_EQ(keys.column_count(), 3u);
    EXPECT_EQ(keys.column_of("id"), 2u);
    EXPECT_EQ(keys.column_of("name"), 1u);
    // An unknown name gives an empty optional, so a caller must check before using the result as
    // an index.
    EXPECT_EQ(keys.column_of("missing"), std::nullopt);
}

// A row may hold fewer cells than there are keys. Cell 0 fills "a"; "b" has no cell, yet its key
// is still written, so a reader finds the same keys in each row.
TEST(QueryResultJson, ShortRowWritesMissingCellsAsNull) {
    RowKeys keys(std::vector<std::string>{"a", "b"});
    EXPECT_EQ(dump(keys.row_json(Row{CellValue::integer(1)})), R"({"a":1,"b":null})");
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only; json is the exact text expected.
struct CellCase {
    const char* label;
    CellValue cell;
    const char* json;
};

class CellValueJson : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellValueJson, WrittenBare) { EXPECT_EQ(dump(Json(GetParam().cell)), GetParam().json); }

// Doubles hold each whole number only up to 2^53, so 2^53 + 1 would come out as 9007199254740992
// if an integer passed through one. NaN and the infinities have no JSON number and are written as
// null. A json cell is written as the value it holds, so an object stays an object and is not
// quoted as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellValueJson,
    ::testing::Values(
        CellCase{"null", CellValue::null(), "null"}, CellCase{"true", CellValue::boolean(true), "true"},
        CellCase{"false", CellValue::boolean(false), "false"},
        CellCase{"int", CellValue::integer(-42), "-42"},
        CellCase{"int_2_60", CellValue::integer(std::int64_t{1} << 60), "1152921504606846976"},
        CellCase{"int_2_53_plus_1", CellValue::integer((std::int64_t{1} << 53) + 1), "9007199254740993"},
        CellCase{"int_min", CellValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        CellCase{"int_max", CellValue::integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        CellCase{"float_0_1", CellValue::floating(0.1), "0.1"},
        CellCase{"float_1_5", CellValue::floating(1.5), "1.5"},
        CellCase{"float_third", CellValue::floating(1.0 / 3.0), "0.3333333333333333"},
        CellCase{"float_nan", CellValue::floating(std::nan("")), "null"},
        CellCase{"float_inf", CellValue::floating(std::numeric_limits<double>::infinity()), "null"},
        CellCase{"float_neg_inf", CellValue::floating(-std::numeric_limits<double>::infinity()), "null"},
        CellCase{"text", CellValue::text("h\"i"), R"("h\"i")"},
        CellCase{"json_object", CellValue::json(Json::parse(R"({"k":[1,2,{"z":null}]})")), R"({"k":[1,2,{"z":null}]})"},
        CellCase{"json_null", CellValue::json(Json(nullptr)), "null"},
        CellCase{"json_string", CellValue::json(Json("s")), R"("s")"}),
    [](const auto& info) { return std::string(info.param.label); });

// The written digits must be enough to restore the double exactly, hence the plain == with no
// tolerance. 0.2 + 0.1 is 0.30000000000000004, which shorter output would turn into 0.3, and
// 5e-324 is the smallest positive double.
TEST(CellValueJson, FloatsReadBackAsTheSameDouble) {
    for (double d : {0.1, 0.2 + 0.1, 1e300, 5e-324, -2.5e-8, 123456789.125, 1e21, 2.0}) {
        std::string text = dump(Json(CellValue::floating(d)));
        EXPECT_EQ(Json::parse(text).get<double>(), d) << text;
    }
}

TEST(CellValue, KindsFollowVariantOrder) {
    EXPECT_EQ(CellValue::null().kind(), CellValue::Kind::Null);
    EXPECT_EQ(CellValue::boolean(true).kind(), CellValue::Kind::Bool);
    EXPECT_EQ(CellValue::integer(1).kind(), CellValue::Kind::Int);
    EXPECT_EQ(CellValue::floating(1).kind(), CellValue::Kind::Float);
    EXPECT_EQ(CellValue::text("").kind(), CellValue::Kind::Text);
    EXPECT_EQ(CellValue::json(Json::array()).kind(), CellValue::Kind::Json);
    EXPECT_EQ(CellValue::integer(3), CellValue::integer(3));
    // Equality takes the kind into account: an integer 3 and a floating 3 differ though the
    // numbers are the same.
    EXPECT_FALSE(CellValue::integer(3) == CellValue::floating(3));
}

// The chunk's rows hold cells only; the names come from the keys object it points to. The values
// after the rows fill chunkIndex, totalRowsSoFar and done, in that order.
TEST(StreamChunkJson, RowsUseTheSharedKeys) {
    auto keys = RowKeys::shared({col("x"), col("y")});
    StreamChunk c{keys, {{CellValue::integer(1), CellValue::boolean(true)}}, 3, 551, false};
    EXPECT_EQ(dump(Json(c)), R"({"rows":[{"x":1,"y":true}],"chunkIndex":3,"totalRowsSoFar":551,"done":false})");
}

// No keys are set here, so a chunk without rows must be writable without them. The unset error is
// left out of the text, unlike in a transaction result, where it is written as null.
TEST(StreamChunkJson, LastChunkWithoutRows) {
    StreamChunk c;
    c.done = true;
    c.total_rows_so_far = 12;
    EXPECT_EQ(dump(Json(c)), R"({"rows":[],"chunkIndex":0,"totalRowsSoFar":12,"done":true})");
}

TEST(TransactionResultJson, SuccessWritesNullErrorAndIndex) {
    TransactionResult t;
    t.success = true;
    t.queries_executed = 2;
    t.total_rows_affected = 3;
    t.execution_time_ms = 9;
    // Each entry is the query, its affected rows and its time in ms. The totals are set by hand
    // above and not summed from these entries by the test.
    t.results = {{"INSERT 1", 1, 4}, {"UPDATE 2", 2, 5}};
    EXPECT_EQ(dump(Json(t)),
              R"({"success":true,"queriesExecuted":2,"totalRowsAffected":3,"executionTimeMs":9,)"
              R"("results":[{"query":"INSERT 1","rowsAffected":1,"executionTimeMs":4},)"
              R"({"query":"UPDATE 2","rowsAffected":2,"executionTimeMs":5}],"error":null,"failedAtIndex":null})");
}

// success is not set, so this also checks that a new result counts as failed until told otherwise.
TEST(TransactionResultJson, FailureWritesErrorAndIndex) {
    TransactionResult t;
    t.error = "syntax error";
    t.failed_at_index = 1;
    EXPECT_EQ(dump(Json(t)),
              R"({"success":false,"queriesExecuted":0,"totalRowsAffected":0,"executionTimeMs":0,)"
              R"("results":[],"error":"syntax error","failedAtIndex":1})");
}

}  // namespace
}  // namespace zentrova::domain::entities
