// Documents written straight to the reply text against the cells-then-tree form they replace:
// for every BSON type (binary subtypes, dates out of the printable range, invalid UTF-8, long
// strings, nesting 100 deep) and for the awkward shapes of a result (columns that appear late,
// documents without _id, repeated keys, no documents), both must give the same bytes.
#include "domain/entities/json_text.hpp"
#include "infrastructure/database/mongodb/document_reply_text.hpp"
#include "infrastructure/database/mongodb/document_results.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zentrova::tests::mongo {
namespace {

using domain::entities::Json;
using infrastructure::database::mongodb::BsonDoc;
using infrastructure::database::mongodb::DocumentReplyWriter;
using infrastructure::database::mongodb::DocumentRowsBuilder;

// Sends the same BSON documents through two routes to reply text and requires identical bytes. One
// route collects rows in a builder, turns the result into a JSON tree and dumps it; the other
// writes text as documents are added. Both finish with the same statement and numbers, so a
// difference can only come from how the documents were handled. The documents come from Extended
// JSON, from direct libbson appends for values JSON cannot state, or from a loop that makes
// thousands of rows.
std::string tree_form(const std::vector<BsonDoc>& documents) {
    DocumentRowsBuilder builder;
    for (const auto& doc : documents) builder.add(doc.get());
    return domain::entities::dump_json(Json(builder.finish("db.c.find({})", 17, 0)));
}

// Beyond returning the text, this checks what the writer leaves in the result: columns and rows
// stay empty because the text replaces them, yet row_count() must still give the number of
// documents added.
std::string written_form(const std::vector<BsonDoc>& documents) {
    DocumentReplyWriter writer;
    for (const auto& doc : documents) writer.add(doc.get());
    EXPECT_EQ(writer.count(), documents.size());
    auto result = writer.finish("db.c.find({})", 17, 0);
    EXPECT_TRUE(result.columns.empty());
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(result.row_count(), documents.size());
    // The placeholder can never equal a JSON reply, so a result without text fails the comparison
    // instead of dereferencing an empty optional.
    return result.written ? *result.written : std::string("<not written>");
}

// Fields that libbson's JSON reader cannot state: invalid UTF-8, long and deep values.
BsonDoc hand_built(int depth) {
    BsonDoc doc;
    bson_t* d = doc.get();
    // 0xff never occurs in valid UTF-8, and 0xe6 0x97 are the first two bytes of a three-byte
    // character, so the string ends in the middle of one.
    const char bad[] = "bad \xff byte, cut \xe6\x97";
    // The length is passed explicitly, less the terminating NUL that sizeof counts.
    bson_append_utf8(d, "invalid", -1, bad, static_cast<int>(sizeof bad - 1));
    bson_append_utf8(d, "bad key \xfe", -1, "v", 1);
    // Length 3 takes in the embedded NUL; with -1 libbson would measure the string itself and stop
    // after "a".
    bson_append_utf8(d, "nul inside", -1, "a\0b", 3);
    std::string long_text(300000, 'x');
    // Characters that need escaping, and multi-byte ones, come only after 300000 plain bytes, so
    // handling that stops partway through a long string would show.
    long_text += "\"\\\n\x01 ünï";
    bson_append_utf8(d, "long", -1, long_text.c_str(), static_cast<int>(long_text.size()));
    BSON_APPEND_SYMBOL(d, "symbol", "sym \xff");
    // 0xc0 0xaf is an overlong encoding of "/", which UTF-8 forbids although it has the shape of a
    // two-byte character.
    BSON_APPEND_CODE(d, "code invalid", "x \xc0\xaf");
    BSON_APPEND_REGEX(d, "regex invalid", "\xff.*", "imx");
    const std::uint8_t bytes[5] = {0, 1, 2, 0xfe, 0xff};
    // For this old subtype libbson stores a second length in front of the five bytes, inside the
    // binary value, which both routes have to treat alike.
    BSON_APPEND_BINARY(d, "bin_old", BSON_SUBTYPE_BINARY_DEPRECATED, bytes, 5);
    // Nesting: documents and arrays in turn, `depth` levels, a value of each kind at the bottom.
    bson_t levels[128];  // bson_t is over-aligned: a plain array, not a vector
    // Each open level needs its own bson_t, with indexes running to depth - 1, so 128 is the
    // deepest that fits.
    EXPECT_LE(depth, 128);
    bson_t* parent = d;
    // Even levels are documents and odd ones arrays. With depth 3 the innermost is level 2, a
    // document; with depth 100 it is level 99, an array. The two depths used by the tests
    // therefore put the bottom values in both kinds of container.
    for (int i = 0; i < depth; ++i) {
        if (i % 2 == 0)
            bson_append_document_begin(parent, i == 0 ? "deep" : "0", -1, &levels[i]);
        else
            bson_append_array_begin(parent, "0", -1, &levels[i]);
        // While a child is open, libbson allows appends only to the child, so the next level must
        // hang from it and not from the document above.
        parent = &levels[i];
    }
    BSON_APPEND_DOUBLE(parent, "1", std::nan(""));
    BSON_APPEND_UTF8(parent, "2", "bottom \xff");
    BSON_APPEND_DATE_TIME(parent, "3", INT64_MIN);
    // Levels close innermost first, each with the end call that matches its begin. For depth 3,
    // level 2 closes into level 1, level 1 into level 0, and level 0 into the document itself.
    for (int i = depth - 1; i >= 0; --i) {
        bson_t* outer = i == 0 ? d : &levels[i - 1];
        if (i % 2 == 0)
            bson_append_document_end(outer, &levels[i]);
        else
            bson_append_array_end(outer, &levels[i]);
    }
    return doc;
}

// Every BSON type, several forms of each, in canonical Extended JSON so that the types are exact.
const char* const kEveryType = R"({
  "_id": {"$oid": "507f1f77bcf86cd799439011"},
  "double": {"$numberDouble": "2.5"}, "double_whole": {"$numberDouble": "2.0"},
  "double_neg_zero": {"$numberDouble": "-0.0"}, "double_nan": {"$numberDouble": "NaN"},
  "double_inf": {"$numberDouble": "Infinity"}, "double_minus_inf": {"$numberDouble": "-Infinity"},
  "double_tiny": {"$numberDouble": "5e-324"}, "double_big": {"$numberDouble": "1.7976931348623157e308"},
  "string": "héllo \"q\" \\ / \n\t 日本 🎉", "empty": "",
  "doc": {"a": {"$numberInt": "1"}, "b": {"c": [{"$numberLong": "5"}, null, true]}, "d": {}},
  "array": [{"$numberInt": "1"}, "two", {"$date": {"$numberLong": "1704164645500"}}, [], {"$minKey": 1}],
  "bin_generic": {"$binary": {"base64": "AQID", "subType": "00"}},
  "bin_function": {"$binary": {"base64": "AQID", "subType": "01"}},
  "bin_uuid_old": {"$binary": {"base64": "AAECAwQFBgcICQoLDA0ODw==", "subType": "03"}},
  "bin_uuid": {"$binary": {"base64": "AAECAwQFBgcICQoLDA0ODw==", "subType": "04"}},
  "bin_uuid_short": {"$binary": {"base64": "AAEC", "subType": "04"}},
  "bin_md5": {"$binary": {"base64": "AAECAwQFBgcICQoLDA0ODw==", "subType": "05"}},
  "bin_encrypted": {"$binary": {"base64": "AQID", "subType": "06"}},
  "bin_column": {"$binary": {"base64": "AQID", "subType": "07"}},
  "bin_sensitive": {"$binary": {"base64": "AQID", "subType": "08"}},
  "bin_user": {"$binary": {"base64": "AQID", "subType": "80"}},
  "bin_empty": {"$binary": {"base64": "", "subType": "00"}},
  "oid": {"$oid": "000000000000000000000000"},
  "true": true, "false": false, "null": null, "undefined": {"$undefined": true},
  "date": {"$date": {"$numberLong": "1704164645500"}},
  "date_epoch": {"$date": {"$numberLong": "0"}},
  "date_before_epoch": {"$date": {"$numberLong": "-1"}},
  "date_year_9999": {"$date": {"$numberLong": "253402300799999"}},
  "date_year_10000": {"$date": {"$numberLong": "253402300800000"}},
  "date_year_minus_9999": {"$date": {"$numberLong": "-377705116800000"}},
  "date_far_before": {"$date": {"$numberLong": "-377705116800001"}},
  "date_min": {"$date": {"$numberLong": "-9223372036854775808"}},
  "date_max": {"$date": {"$numberLong": "9223372036854775807"}},
  "regex": {"$regularExpression": {"pattern": "^a.*\"/", "options": "imsx"}},
  "regex_plain": {"$regularExpression": {"pattern": "", "options": ""}},
  "dbpointer": {"$dbPointer": {"$ref": "db.coll", "$id": {"$oid": "507f1f77bcf86cd799439011"}}},
  "code": {"$code": "function() { return \"1\"; }"},
  "symbol": {"$symbol": "sym"},
  "code_scope": {"$code": "x + 1", "$scope": {"x": {"$numberInt": "1"}, "d": {"$date": {"$numberLong": "5"}}}},
  "int32": {"$numberInt": "-5"}, "int32_min": {"$numberInt": "-2147483648"},
  "timestamp": {"$timestamp": {"t": 1700000000, "i": 7}}, "timestamp_max": {"$timestamp": {"t": 4294967295, "i": 4294967295}},
  "int64": {"$numberLong": "9007199254740993"}, "int64_min": {"$numberLong": "-9223372036854775808"},
  "decimal": {"$numberDecimal": "1.23E+5"}, "decimal_nan": {"$numberDecimal": "NaN"},
  "decimal_neg_inf": {"$numberDecimal": "-Infinity"}, "decimal_small": {"$numberDecimal": "-0.000000001"},
  "minkey": {"$minKey": 1}, "maxkey": {"$maxKey": 1},
  "nested_everything": {"b": {"$binary": {"base64": "AQID", "subType": "04"}}, "r": {"$regularExpression": {"pattern": "x", "options": "i"}},
    "t": {"$timestamp": {"t": 1, "i": 2}}, "dec": {"$numberDecimal": "2"}, "u": {"$undefined": true},
    "p": {"$dbPointer": {"$ref": "c", "$id": {"$oid": "507f1f77bcf86cd799439011"}}}, "s": {"$symbol": "s"},
    "cw": {"$code": "y", "$scope": {}}, "mk": {"$maxKey": 1}, "big": {"$numberLong": "-9223372036854775808"},
    "dd": {"$date": {"$numberLong": "-9223372036854775808"}}, "inf": {"$numberDouble": "-Infinity"}}
})";

TEST(DocumentReplyText, EveryBsonTypeMatchesTheTreeForm) {
    std::vector<BsonDoc> documents;
    documents.push_back(bson_from(kEveryType));
    documents.push_back(hand_built(100));
    documents.push_back(hand_built(3));
    // The first document again, after two with quite different fields: its row now has to fit
    // columns that did not exist when the first row was written.
    documents.push_back(bson_from(kEveryType));
    EXPECT_EQ(written_form(documents), tree_form(documents));
}

TEST(DocumentReplyText, ResultShapesMatchTheTreeForm) {
    struct Case {
        const char* label;
        std::vector<const char*> documents;
    };
    // In the late-column case the fields add up to _id, a, b, c and d, but the first document has
    // only _id and a, so its row needs three cells filled in afterwards.
    const std::vector<Case> cases = {
        {"no documents", {}},
        {"one empty document", {"{}"}},
        {"columns that appear late pad the rows before them",
         {R"({"_id": 1, "a": 1})", R"({"_id": 2})", R"({"_id": 3, "b": "x", "a": 2})", R"({"c": null})",
          R"({"_id": 5, "a": 3, "b": "y", "c": 1, "d": [1]})"}},
        {"no _id anywhere", {R"({"a": 1})", R"({"b": 2})"}},
        {"a later column first in its document", {R"({"_id": 1})", R"({"z": 1, "_id": 2, "y": 2})"}},
        {"repeated key, the later value wins", {R"({"_id": 1, "a": 1, "a": "two"})", R"({"a": 3})"}},
        {"type from the first document holding it", {R"({"_id": 1, "a": null})", R"({"_id": "s", "a": 1.5})"}},
        {"keys needing escapes", {R"({"q\"uote": 1, "back\\slash": 2, "ctl\u0001": 3, "ünï": 4, "": 5})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<BsonDoc> documents;
        for (const char* json : c.documents) documents.push_back(bson_from(json));
        // Both helpers build a fresh builder or writer on each call, so columns met in one case do
        // not carry over into the next.
        EXPECT_EQ(written_form(documents), tree_form(documents));
    }
}

TEST(DocumentReplyText, ManyRowsWithLateColumnsMatchTheTreeForm) {
    // Enough rows that the padding moves long stretches of text, columns added at several points.
    std::vector<BsonDoc> documents;
    // "seven" is there from row 0, "late" first appears at row 1000 and "last" only at row 2999,
    // so 1000 and then 2999 earlier rows need padding. "late" also alternates between whole and
    // fractional doubles, 500.0 and then 500.5.
    for (int i = 0; i < 3000; ++i) {
        BsonDoc doc;
        BSON_APPEND_INT32(doc.get(), "_id", i);
        if (i % 7 == 0) BSON_APPEND_UTF8(doc.get(), "seven", "s");
        if (i >= 1000) BSON_APPEND_DOUBLE(doc.get(), "late", i * 0.5);
        if (i == 2999) BSON_APPEND_BOOL(doc.get(), "last", true);
        documents.push_back(std::move(doc));
    }
    EXPECT_EQ(written_form(documents), tree_form(documents));
}

}  // namespace
}  // namespace zentrova::tests::mongo
