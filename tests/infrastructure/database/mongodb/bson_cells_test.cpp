// Cells, the nested JSON form and the type names of every BSON type, over documents built
// in memory (the test server drops its connection on several of these types).
#include "infrastructure/database/mongodb/bson_cells.hpp"
#include "infrastructure/database/mongodb/document_results.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zentrova::tests::mongo {
namespace {

using domain::entities::CellValue;
using domain::entities::Json;
using infrastructure::database::mongodb::bson_document_json;
using infrastructure::database::mongodb::bson_to_cell;
using infrastructure::database::mongodb::bson_type_name;
using infrastructure::database::mongodb::BsonDoc;
using infrastructure::database::mongodb::date_cell_text;
using infrastructure::database::mongodb::docs_to_result;

// One document holding a field of every type, in this order.
BsonDoc every_type() {
    BsonDoc doc;
    // This pointer only borrows the document that doc holds; doc is what gets returned.
    bson_t* d = doc.get();
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "507f1f77bcf86cd799439011");
    // The other thirteen bytes are zero, which gives the long run of A in the base64 text expected
    // further down.
    const std::uint8_t bytes[16] = {1, 2, 3};
    bson_decimal128_t dec;
    BSON_APPEND_DOUBLE(d, "double", 2.5);
    BSON_APPEND_UTF8(d, "string", "héllo");
    bson_t child;
    // The child writes straight into the parent's buffer, so nothing else may be appended to the
    // parent until the matching end call. After that the same variable can be used for the next
    // child. An array is stored as a document whose keys are its indexes, so they are written out
    // here as "0", "1" and "2".
    BSON_APPEND_ARRAY_BEGIN(d, "array", &child);
    BSON_APPEND_INT32(&child, "0", 1);
    BSON_APPEND_UTF8(&child, "1", "two");
    BSON_APPEND_DATE_TIME(&child, "2", 1704164645500);
    bson_append_array_end(d, &child);
    BSON_APPEND_DOCUMENT_BEGIN(d, "document", &child);
    BSON_APPEND_OID(&child, "id", &oid);
    // NaN has no form in JSON, so the nested text is expected to hold null in its place.
    BSON_APPEND_DOUBLE(&child, "nan", std::nan(""));
    BSON_APPEND_INT64(&child, "big", 5000000000);
    // A double without a fraction must stay a double: the nested text shows 2.0, not 2.
    BSON_APPEND_DOUBLE(&child, "whole", 2.0);
    bson_append_document_end(d, &child);
    BSON_APPEND_BOOL(d, "bool", true);
    BSON_APPEND_NULL(d, "null");
    BSON_APPEND_UNDEFINED(d, "undefined");
    BSON_APPEND_REGEX(d, "regex", "^a.*", "i");
    BSON_APPEND_CODE(d, "code", "function() { return 1; }");
    // The scope is a document of its own; appending copies it, so it is destroyed right after.
    bson_t scope;
    bson_init(&scope);
    BSON_APPEND_INT32(&scope, "x", 1);
    BSON_APPEND_CODE_WITH_SCOPE(d, "codews", "x + 1", &scope);
    bson_destroy(&scope);
    BSON_APPEND_INT32(d, "int32", -5);
    // This is 2^53 + 1, which a double cannot hold: a detour through floating point would turn the
    // last digit into 2.
    BSON_APPEND_INT64(d, "int64", 9007199254740993);
    BSON_APPEND_TIMESTAMP(d, "timestamp", 1700000000, 7);
    BSON_APPEND_BINARY(d, "binary", BSON_SUBTYPE_UUID, bytes, 16);
    BSON_APPEND_OID(d, "oid", &oid);
    BSON_APPEND_DATE_TIME(d, "date", 1704164645500);
    BSON_APPEND_SYMBOL(d, "symbol", "sym");
    bson_decimal128_from_string("1.23E+5", &dec);
    BSON_APPEND_DECIMAL128(d, "decimal", &dec);
    // The variable can be reused because the append above has already copied its value.
    bson_decimal128_from_string("NaN", &dec);
    BSON_APPEND_DECIMAL128(d, "decimal_nan", &dec);
    BSON_APPEND_MINKEY(d, "minkey");
    BSON_APPEND_MAXKEY(d, "maxkey");
    BSON_APPEND_DBPOINTER(d, "dbpointer", "db.coll", &oid);
    return doc;
}

CellValue cell_of(const BsonDoc& doc, const char* key) {
    bson_iter_t it;
    EXPECT_TRUE(bson_iter_init_find(&it, doc.get(), key)) << key;
    return bson_to_cell(it);
}

TEST(BsonCells, EveryTypeAsACell) {
    BsonDoc doc = every_type();
    // Arrays and documents become compact JSON text in one cell. Types with no cell kind of their
    // own become descriptive text and are mostly named "mixed". An undefined value is treated as
    // null in both cell and type name, and the decimal 1.23E+5 becomes the number 123000.0.
    struct Case {
        const char* key;
        CellValue cell;
        const char* type;
    } cases[] = {
        {"double", CellValue::floating(2.5), "float"},
        {"string", CellValue::text("héllo"), "string"},
        {"array", CellValue::text(R"([1,"two",{"$date":{"$numberLong":"1704164645500"}}])"), "array"},
        {"document", CellValue::text(R"({"id":{"$oid":"507f1f77bcf86cd799439011"},"nan":null,"big":5000000000,"whole":2.0})"),
         "object"},
        {"bool", CellValue::boolean(true), "boolean"},
        {"null", CellValue::null(), "null"},
        {"undefined", CellValue::null(), "null"},
        {"regex", CellValue::text("/^a.*/i"), "mixed"},
        {"code", CellValue::text("function() { return 1; }"), "mixed"},
        {"codews", CellValue::text("x + 1"), "mixed"},
        {"int32", CellValue::integer(-5), "integer"},
        {"int64", CellValue::integer(9007199254740993), "integer"},
        {"timestamp", CellValue::text("Timestamp(1700000000, 7)"), "mixed"},
        {"binary", CellValue::text("<binary 16 bytes>"), "binary"},
        {"oid", CellValue::text("507f1f77bcf86cd799439011"), "objectId"},
        {"date", CellValue::text("2024-01-02 3:04:05.5 +00:00:00"), "date"},
        {"symbol", CellValue::text("Symbol(\"sym\")"), "mixed"},
        {"decimal", CellValue::floating(123000.0), "float"},
        {"minkey", CellValue::text("MinKey"), "mixed"},
        {"maxkey", CellValue::text("MaxKey"), "mixed"},
        {"dbpointer", CellValue::text("DbPointer(db.coll, 507f1f77bcf86cd799439011)"), "mixed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(cell_of(doc, c.key), c.cell);
        // The type name is looked up from the raw BSON type, not from the cell, since several
        // types share the text kind.
        bson_iter_t it;
        bson_iter_init_find(&it, doc.get(), c.key);
        EXPECT_EQ(bson_type_name(bson_iter_type(&it)), c.type);
    }
    // NaN is not equal even to itself, so it cannot stand in the table above and is checked by
    // kind and by isnan.
    CellValue nan = cell_of(doc, "decimal_nan");
    ASSERT_EQ(nan.kind(), CellValue::Kind::Float);
    EXPECT_TRUE(std::isnan(nan.as_float()));
    EXPECT_EQ(Json(nan).dump(), "null");
}

TEST(BsonCells, NestedFormOfEveryType) {
    // The temporary document lives until the end of this statement, so the pointer taken from it
    // stays valid during the call.
    Json nested = bson_document_json(every_type().get());
    // This form keeps what the cells lose: undefined stays apart from null, and a decimal keeps
    // its text "1.23E+5". A decimal NaN therefore survives as text, while the double NaN inside
    // "document" becomes null.
    Json expected = Json::parse(R"j({
      "double": 2.5, "string": "héllo",
      "array": [1, "two", {"$date": {"$numberLong": "1704164645500"}}],
      "document": {"id": {"$oid": "507f1f77bcf86cd799439011"}, "nan": null, "big": 5000000000, "whole": 2.0},
      "bool": true, "null": null, "undefined": {"$undefined": true},
      "regex": {"$regularExpression": {"pattern": "^a.*", "options": "i"}},
      "code": {"$code": "function() { return 1; }"},
      "codews": {"$code": "x + 1", "$scope": {"x": 1}},
      "int32": -5, "int64": 9007199254740993,
      "timestamp": {"$timestamp": {"t": 1700000000, "i": 7}},
      "binary": {"$binary": {"base64": "AQIDAAAAAAAAAAAAAAAAAA==", "subType": "04"}},
      "oid": {"$oid": "507f1f77bcf86cd799439011"},
      "date": {"$date": {"$numberLong": "1704164645500"}},
      "symbol": {"$symbol": "sym"},
      "decimal": {"$numberDecimal": "1.23E+5"}, "decimal_nan": {"$numberDecimal": "NaN"},
      "minkey": {"$minKey": 1}, "maxkey": {"$maxKey": 1},
      "dbpointer": {"$dbPointer": {"$ref": "db.coll", "$id": {"$oid": "507f1f77bcf86cd799439011"}}}
    })j");
    EXPECT_EQ(nested, expected);
    // Key order is the document's, and the indented form is two spaces per level.
    EXPECT_EQ(nested.begin().key(), "double");
    BsonDoc small = bson_from(R"({"a": {"b": [1]}})");
    EXPECT_EQ(bson_document_json(small.get()).dump(2), "{\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}");
}

TEST(BsonCells, DateTexts) {
    // The hour has no leading zero, and the fraction drops its trailing zeros: 500 milliseconds
    // give ".5" and 120 give ".12", but a whole second keeps ".0".
    EXPECT_EQ(date_cell_text(1704164645500), "2024-01-02 3:04:05.5 +00:00:00");
    EXPECT_EQ(date_cell_text(0), "1970-01-01 0:00:00.0 +00:00:00");
    EXPECT_EQ(date_cell_text(120), "1970-01-01 0:00:00.12 +00:00:00");
    // A time before 1970 is rounded down to its second, so -1 is 999 milliseconds into the last
    // second of 1969, not a negative fraction.
    EXPECT_EQ(date_cell_text(-1), "1969-12-31 23:59:59.999 +00:00:00");
    // The last millisecond of the year 9999 is still written as a date. One millisecond later the
    // plain number is returned, and so it is for a time thousands of years before year 0.
    EXPECT_EQ(date_cell_text(253402300799999), "9999-12-31 23:59:59.999 +00:00:00");
    EXPECT_EQ(date_cell_text(253402300800000), "253402300800000");
    EXPECT_EQ(date_cell_text(-400000000000000), "-400000000000000");
}

// Neither document has an "_id", yet that column comes first and is the primary key. Then "a"
// follows from the first document and "b" from the second, although "b" stands before "a" there.
TEST(DocumentResults, ColumnsFromTheDocumentsInFirstAppearanceOrder) {
    std::vector<BsonDoc> docs;
    docs.push_back(bson_from(R"({"a": 1})"));
    docs.push_back(bson_from(R"({"b": "x", "a": 2.5})"));
    auto result = docs_to_result(docs, "db.t.find({})", 3, 0);
    ASSERT_EQ(result.columns.size(), 3u);
    const char* names[] = {"_id", "a", "b"};
    // The type of "a" comes from the first document, where it is 1; the 2.5 in the second does not
    // change it. With no value to judge by, "_id" is "mixed".
    const char* types[] = {"mixed", "integer", "string"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.columns[i].name, names[i]);
        EXPECT_EQ(result.columns[i].data_type, types[i]);
        EXPECT_TRUE(result.columns[i].is_nullable);
        EXPECT_EQ(result.columns[i].is_primary_key, i == 0);
    }
    ASSERT_EQ(result.rows.size(), 2u);
    // A field the document lacks is filled with null, so each row is as wide as the column list.
    EXPECT_EQ(result.rows[0], (domain::entities::Row{CellValue::null(), CellValue::integer(1), CellValue::null()}));
    // The cell keeps the kind of its own value: 2.5 stays a float under a column named integer.
    EXPECT_EQ(result.rows[1], (domain::entities::Row{CellValue::null(), CellValue::floating(2.5), CellValue::text("x")}));
    EXPECT_EQ(result.query, "db.t.find({})");

    // With no documents at all, the "_id" column is still there, so the result has a heading to
    // show.
    auto empty = docs_to_result({}, "q", 0, 0);
    ASSERT_EQ(empty.columns.size(), 1u);
    EXPECT_EQ(empty.columns[0].name, "_id");
    EXPECT_EQ(empty.columns[0].data_type, "mixed");
    EXPECT_TRUE(empty.rows.empty());
}

}  // namespace
}  // namespace zentrova::tests::mongo
