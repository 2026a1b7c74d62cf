// Cells and type names of real PostgreSQL results, in both transfer forms: a statement
// whose columns are all natively read types comes in binary, one with any other column in
// text, and the common cells must not differ between the two.
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::CellValue;
using domain::entities::Json;
using domain::entities::QueryResult;

Json cells_json(const QueryResult& result) {
    Json out = Json::object();
    for (std::size_t i = 0; i < result.columns.size(); ++i) out[result.columns[i].name] = result.rows.at(0).at(i);
    return out;
}

std::vector<std::string> type_names(const QueryResult& result) {
    std::vector<std::string> out;
    for (const auto& c : result.columns) out.push_back(c.data_type);
    return out;
}

constexpr const char* kNativeColumns =
    "0.1::float4 AS f4, '2024-03-01 12:00:00.654321+02'::timestamptz AS ts, '\\x00ff'::bytea AS b, "
    "ARRAY[1,2,3]::int4[] AS arr, 1.50::numeric(10,2) AS n, '10.0.0.1'::inet AS ip, 'NaN'::float8 AS f8, "
    "'2001:db8::/64'::cidr AS net, '08:00:2b:01:02:03'::macaddr AS mac, "
    "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid AS id, '{\"b\": 1, \"a\": [true, null]}'::jsonb AS doc, "
    "'2024-02-29 23:59:59.999'::timestamp AS plain_ts, '2024-02-29'::date AS d, '13:14:15.5'::time AS t, "
    "ARRAY[1, NULL, 3]::int8[] AS holes, ARRAY['a b', 'NULL', 'x,y', '']::text[] AS texts, "
    "ARRAY[1.5, 1e20, 0.0001]::float8[] AS floats, 12345678901234567890123456789.000000000000000000000001 AS big, "
    "(-0.00012)::numeric AS small, 'NaN'::numeric AS nan_numeric, 'infinity'::timestamptz AS forever, "
    "'0044-03-15 BC'::date AS ides, 42::oid AS o, 'x'::name AS nm, 'pad'::char(5) AS padded";

TEST(PgCellValues, NativeTypesGiveTheSameCellsInBothForms) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    QueryResult binary = repo->execute_query(std::string("SELECT ") + kNativeColumns);
    QueryResult text = repo->execute_query(std::string("SELECT ") + kNativeColumns + ", '1 day'::interval AS span");

    EXPECT_EQ(type_names(binary),
              (std::vector<std::string>{"FLOAT4", "TIMESTAMPTZ", "BYTEA", "INT4[]", "NUMERIC", "INET", "FLOAT8", "CIDR",
                                        "MACADDR", "UUID", "JSONB", "TIMESTAMP", "DATE", "TIME", "INT8[]", "TEXT[]",
                                        "FLOAT8[]", "NUMERIC", "NUMERIC", "NUMERIC", "TIMESTAMPTZ", "DATE", "OID",
                                        "NAME", "CHAR"}));
    Json expected = Json::parse(R"json({
        "f4": 0.10000000149011612, "ts": "2024-03-01 10:00:00+00:00", "b": "\\x00ff", "arr": "{1,2,3}",
        "n": "1.50", "ip": "10.0.0.1/32", "f8": "NaN", "net": "2001:db8::/64", "mac": "08:00:2B:01:02:03",
        "id": "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "doc": {"a": [true, null], "b": 1},
        "plain_ts": "2024-02-29 23:59:59", "d": "2024-02-29", "t": "13:14:15", "holes": "{1,NULL,3}",
        "texts": "{\"a b\",\"NULL\",\"x,y\",\"\"}", "floats": "{1.5,1e+20,0.0001}",
        "big": "12345678901234567890123456789.000000000000000000000001", "small": "-0.00012",
        "nan_numeric": "NaN", "forever": "infinity", "ides": "-0043-03-15", "o": 42, "nm": "x", "padded": "pad  "
    })json");
    Json binary_cells = cells_json(binary);
    Json text_cells = cells_json(text);
    EXPECT_EQ(text_cells["span"], "1 day");
    text_cells.erase("span");
    EXPECT_EQ(binary_cells, expected);
    EXPECT_EQ(text_cells, expected);
}

// A float column holds NaN and the infinities, which no JSON number can carry: written as a
// number they came to the page as null, so the cell read NULL and a duplicated row inserted NULL
// in their place. They come as PostgreSQL writes them, as a NaN numeric already does.
TEST(PgCellValues, FloatsBeyondTheNumbersComeAsTheirText) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    for (const char* form : {"", ", '1 day'::interval AS text_form"}) {
        QueryResult r = repo->execute_query(std::string("SELECT 'NaN'::float8 AS a, 'Infinity'::float8 AS b, "
                                                        "'-Infinity'::float4 AS c, 'NaN'::real AS d, 1.5::float8 AS e") +
                                            form);
        const auto& row = r.rows.at(0);
        EXPECT_EQ(Json(row.at(0)), Json("NaN")) << form;
        EXPECT_EQ(Json(row.at(1)), Json("Infinity")) << form;
        EXPECT_EQ(Json(row.at(2)), Json("-Infinity")) << form;
        EXPECT_EQ(Json(row.at(3)), Json("NaN")) << form;
        ASSERT_EQ(row.at(4).kind(), CellValue::Kind::Float) << form;
        EXPECT_EQ(row.at(4).as_float(), 1.5) << form;
    }
}

TEST(PgCellValues, OtherTypesKeepPostgresTextForm) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TYPE mood AS ENUM ('happy', 'sad')");
    auto repo = PostgresRepository::connect(db.connection());
    QueryResult r = repo->execute_query(
        "SELECT '1 day 02:03:04'::interval AS span, 12.5::money AS cash, '12:00:00+02'::timetz AS tz, "
        "B'1010' AS bits, '(1,2)'::point AS pt, '[1,10)'::int4range AS r, 'happy'::mood AS m, "
        "ARRAY['sad']::mood[] AS ms, '08:00:2b:01:02:03:04:05'::macaddr8 AS mac8, ARRAY[1.5, NULL]::numeric[] AS ns, "
        "'{\"k\": 1}'::json AS j, ROW(1, 'a') AS rec, 'a b'::tsvector AS tv");
    Json expected = Json::parse(R"json({
        "span": "1 day 02:03:04", "cash": "$12.50", "tz": "12:00:00+02", "bits": "1010", "pt": "(1,2)",
        "r": "[1,10)", "m": "happy", "ms": "{sad}", "mac8": "08:00:2B:01:02:03:04:05", "ns": "{1.5,NULL}",
        "j": {"k": 1}, "rec": "(1,a)", "tv": "'a' 'b'"
    })json");
    EXPECT_EQ(cells_json(r), expected);
    EXPECT_EQ(type_names(r), (std::vector<std::string>{"INTERVAL", "MONEY", "TIMETZ", "BIT", "POINT", "INT4RANGE",
                                                       "mood", "_mood", "MACADDR8", "NUMERIC[]", "JSON", "RECORD",
                                                       "tsvector"}));
}

// A type of the catalog may be named like a built-in one, case and all: its values are still its
// own text, never read as the built-in type they are not (which would make them NULL).
TEST(PgCellValues, UserTypesNamedLikeBuiltInsKeepTheirText) {
    ZT_REQUIRE_PG(db);
    db.exec("CREATE TYPE \"INT4\" AS ENUM ('low', 'high')");
    db.exec("CREATE TYPE \"BOOL\" AS ENUM ('yes', 'no')");
    db.exec("CREATE TYPE \"JSONB\" AS (a int, b text)");
    auto repo = PostgresRepository::connect(db.connection());
    QueryResult r = repo->execute_query(
        "SELECT 'high'::\"INT4\" AS level, 'yes'::\"BOOL\" AS answer, ROW(1, 'x')::\"JSONB\" AS pair, "
        "7::int4 AS plain");
    Json expected = Json::parse(R"json({"level": "high", "answer": "yes", "pair": "(1,x)", "plain": 7})json");
    EXPECT_EQ(cells_json(r), expected);
    EXPECT_EQ(type_names(r), (std::vector<std::string>{"INT4", "BOOL", "JSONB", "INT4"}));
}

// A value nested deeper than any reader of the program walks is shown as its text.
TEST(PgCellValues, JsonNestedDeeperThanAHundredLevelsStaysText) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    for (const char* form : {"", ", '1'::money AS text_form"}) {
        QueryResult r = repo->execute_query(std::string("SELECT (repeat('[', 5000) || repeat(']', 5000))::jsonb AS deep, "
                                                        "'[[1]]'::json AS shallow") + form);
        EXPECT_EQ(r.rows.at(0).at(0), CellValue::text(std::string(5000, '[') + std::string(5000, ']'))) << form;
        EXPECT_EQ(Json(r.rows.at(0).at(1)), Json::parse("[[1]]")) << form;
    }
}

// Json rounds an integer beyond 64 bits to a double: such a document is shown, and so edited,
// as the server's text, digit for digit; one whose integers fit stays a JSON value.
TEST(PgCellValues, JsonWithIntegersBeyond64BitsStaysText) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    for (const char* form : {"", ", '1'::money AS text_form"}) {
        QueryResult r = repo->execute_query(
            std::string("SELECT '{\"id\": 123456789012345678901234567890, \"s\": \"99999999999999999999\"}'::jsonb AS big, "
                        "'[-9223372036854775809]'::json AS below, "
                        "'{\"max\": 18446744073709551615, \"min\": -9223372036854775808, \"f\": 2.5}'::jsonb AS fits") +
            form);
        EXPECT_EQ(r.rows.at(0).at(0), CellValue::text(R"({"s": "99999999999999999999", "id": 123456789012345678901234567890})"))
            << form;
        EXPECT_EQ(r.rows.at(0).at(1), CellValue::text("[-9223372036854775809]")) << form;
        Json fits = r.rows.at(0).at(2);
        EXPECT_EQ(fits["max"].get<std::uint64_t>(), 18446744073709551615ull) << form;
        EXPECT_EQ(fits["min"].get<std::int64_t>(), INT64_MIN) << form;
    }
}

// Json reads every number with a fraction or an exponent as a double: one that does not come
// back as itself, and a json value naming a key twice in one object (which json keeps and Json
// would not), is shown as the server's text; one Json cannot read at all is never a NULL.
TEST(PgCellValues, JsonThatJsonCannotHoldAsStoredStaysText) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    const std::string tiny = "[0." + std::string(399, '0') + "15]";
    for (const char* form : {"", ", '1'::money AS text_form"}) {
        QueryResult r = repo->execute_query(
            std::string("SELECT '{\"a\": 1, \"a\": 2}'::json AS twice, '{\"a\": 1e400}'::json AS huge, "
                        "'{\"a\": 123456789.123456789}'::jsonb AS precise, '[1.5e-400]'::jsonb AS tiny, "
                        "'{\"p\": 1.50, \"q\": 0.1, \"r\": -2.5e-3}'::jsonb AS plain, "
                        "'{\"a\": {\"x\": 1}, \"b\": {\"x\": 2}}'::json AS nested, "
                        "'{\"b\": 1, \"10\": 2}'::jsonb AS indexed") +
            form);
        const auto& row = r.rows.at(0);
        EXPECT_EQ(Json(row.at(0)), Json(R"({"a": 1, "a": 2})")) << form;
        EXPECT_EQ(Json(row.at(1)), Json(R"({"a": 1e400})")) << form;
        EXPECT_EQ(Json(row.at(2)), Json(R"({"a": 123456789.123456789})")) << form;
        EXPECT_EQ(Json(row.at(3)), Json(tiny)) << form;
        EXPECT_EQ(Json(row.at(4)), Json::parse(R"({"p": 1.5, "q": 0.1, "r": -0.0025})")) << form;
        EXPECT_EQ(Json(row.at(5)), Json::parse(R"({"a": {"x": 1}, "b": {"x": 2}})")) << form;
        // The page's objects would list "10" first; PostgreSQL lists the shorter key first.
        EXPECT_EQ(Json(row.at(6)), Json(R"({"b": 1, "10": 2})")) << form;
    }
}

TEST(PgCellValues, NullIsNullInEveryColumn) {
    ZT_REQUIRE_PG(db);
    auto repo = PostgresRepository::connect(db.connection());
    for (const char* sql : {"SELECT NULL::int4 AS a, NULL::text AS b, NULL::jsonb AS c",
                            "SELECT NULL::int4 AS a, NULL::interval AS b, NULL::jsonb AS c"}) {
        QueryResult r = repo->execute_query(sql);
        ASSERT_EQ(r.rows.size(), 1u);
        for (const auto& cell : r.rows[0]) EXPECT_TRUE(cell.is_null()) << sql;
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::database
