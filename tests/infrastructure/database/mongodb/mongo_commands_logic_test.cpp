// Pure logic of the document browser's commands over BSON built in memory: index names,
// sort directions and tie-breakers, cursor texts, statistics and the schema walk.
#include "infrastructure/database/mongodb/bson_display.hpp"
#include "infrastructure/database/mongodb/collection_admin.hpp"
#include "infrastructure/database/mongodb/document_writes.hpp"
#include "infrastructure/database/mongodb/keyset_pages.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"
#include "infrastructure/database/mongodb/page_pieces.hpp"
#include "infrastructure/database/mongodb/schema_analysis.hpp"
#include "domain/entities/mongo_page_text.hpp"

#include <gtest/gtest.h>

namespace zentrova::tests {
namespace {

namespace m = infrastructure::database::mongodb;
using mongo::bson_from;

// Documents whose BSON sizes are exactly these.
std::vector<m::BsonDoc> documents_of_sizes(const std::vector<int>& sizes) {
    std::vector<m::BsonDoc> out;
    for (int size : sizes) {
        // An empty document is 5 bytes; one string field of n characters adds 1 + 2 + 4 + n + 1.
        m::BsonDoc doc;
        // The subtraction holds only for sizes of 13 or more: below that it goes negative and the
        // cast turns it into a huge length. A size of 30 gives 17 characters, 50 gives 37.
        std::string text(static_cast<std::size_t>(size - 5 - 8), 'x');
        bson_append_utf8(doc.get(), "s", 1, text.c_str(), static_cast<int>(text.size()));
        // Proves the byte arithmetic itself, so a wrong piece boundary in a test cannot come from
        // a document of another size. The length has to be read before the document is moved into
        // the list.
        EXPECT_EQ(static_cast<int>(doc.get()->len), size);
        out.push_back(std::move(doc));
    }
    return out;
}

// Pieces are half-open index ranges, so {0, 2} holds documents 0 and 1 and the next piece starts
// at 2. With a budget of 100, two documents of 50 fill a piece exactly and the third opens a new
// one. A document of 150 still gets a piece, but shares it with neither neighbour, which turns
// {30, 150, 30, 30} into three pieces.
TEST(MongoCommandLogic, PagePiecesCoverEveryDocumentOnceWithinTheBudget) {
    struct Case {
        const char* name;
        std::vector<int> sizes;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
    };
    const std::vector<Case> cases = {
        {"no documents, no pieces", {}, {}},
        {"small ones share a piece", {30, 30, 30}, {{0, 3}}},
        {"the budget exactly fills a piece", {50, 50, 50}, {{0, 2}, {2, 3}}},
        {"one over the budget is alone", {30, 150, 30, 30}, {{0, 1}, {1, 2}, {2, 4}}},
        {"every one over the budget", {120, 130}, {{0, 1}, {1, 2}}},
    };
    for (const auto& c : cases) {
        auto pieces = m::page_pieces(documents_of_sizes(c.sizes), 100);
        std::vector<std::pair<std::size_t, std::size_t>> got;
        // Copied into pairs because pairs bring their own equality and can be printed when a case
        // fails.
        for (auto piece : pieces) got.emplace_back(piece.from, piece.to);
        EXPECT_EQ(got, c.pieces) << c.name;
    }
}

// The appending writer has to give the same bytes as dumping the whole page as a Json value. The
// page is filled with what could drive the two apart: quotes in a column name, a non-ASCII letter,
// a line break, a fraction and a null.
TEST(MongoCommandLogic, APageIsWrittenAsItsRecordWouldBe) {
    domain::entities::MongoCursorPage page;
    page.result.columns = {{"_id", "int", true, true}, {"name \"q\"", "string", true, false}};
    page.result.rows = {{domain::entities::CellValue::integer(1), domain::entities::CellValue::text("é\n")},
                        {domain::entities::CellValue::floating(2.5), domain::entities::CellValue::null()}};
    page.result.query = "db.c.find()";
    page.result.execution_time_ms = 7;
    page.ids = {R"({"$numberInt":"1"})", R"({"$numberDouble":"2.5"})"};
    // One list per row. The first row lacks nothing; the second names the column whose cell is
    // null above, so a reader can tell a field that is not there from one that holds null.
    page.absent = {{}, {"name \"q\""}};
    // Runs once without a next cursor and once with one, as both forms of that member must match
    // the dump.
    for (auto cursor : {std::optional<std::string>(), std::optional<std::string>(R"({"_id":2})")}) {
        page.next_cursor = cursor;
        std::string text;
        domain::entities::append_mongo_cursor_page_json(text, page);
        EXPECT_EQ(text, domain::entities::dump_json(domain::entities::Json(page)));
        std::string streamed;
        // The third argument adds a rowsToFollow member with that number. The text is parsed and
        // the member taken out before comparing, so its place in the text is left open while the
        // rest must still equal the plain page.
        domain::entities::append_mongo_cursor_page_json(streamed, page, 3);
        auto read = domain::entities::Json::parse(streamed);
        EXPECT_EQ(read["rowsToFollow"], 3);
        read.erase("rowsToFollow");
        EXPECT_EQ(read, domain::entities::Json::parse(text));
    }
}

// Numbers that arrive as doubles must count as whole directions: -1.0 gives "a_-1" in an index
// name and -1 in a displayed sort. An index kind such as "text" goes into the name as it stands.
TEST(MongoCommandLogic, IndexNamesSortKeysCursorsAndStats) {
    EXPECT_EQ(m::default_index_name(bson_from(R"({"a":1,"b":-1})").get()), "a_1_b_-1");
    EXPECT_EQ(m::default_index_name(bson_from(R"({"a":{"$numberDouble":"-1.0"},"s":"text"})").get()), "a_-1_s_text");
    // The sort does not mention _id, so it is added at the end, ascending even though age is
    // descending. Without a unique last key, documents of equal age would have no fixed order
    // between pages.
    auto sort = m::ensure_id_tiebreaker(bson_from(R"({"age":{"$numberDouble":"-1.0"}})").get());
    EXPECT_EQ(m::bson_sort_display(sort.get()), R"({ "age": -1, "_id": 1 })");
    auto keys = m::sort_keys_of(sort.get(), "x");
    // Stops the test here on a wrong count, since the next lines index both keys.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].descending);
    EXPECT_FALSE(keys[1].descending);
    // A string is fine as an index kind but not as a sort direction, so it throws instead of being
    // read as ascending.
    EXPECT_THROW(m::sort_keys_of(bson_from(R"({"a":"asc"})").get(), "{a: 'asc'}"), std::runtime_error);
    // The cursor follows the sort keys, not the document: age is missing and becomes null, _id
    // keeps its type, and n is left out because nothing sorts by it.
    EXPECT_EQ(m::build_cursor_object(keys, bson_from(R"({"_id":{"$oid":"0123456789abcdef01234567"},"n":1})").get()),
              R"({"age":null,"_id":{"$oid":"0123456789abcdef01234567"}})");
    // A fractional average is cut, not rounded: 12.7 becomes 12. The reply has no storage size,
    // which reads as 0 instead of failing.
    auto stats = m::stats_from_reply("c", bson_from(R"({"count":{"$numberLong":"5"},"avgObjSize":{"$numberDouble":"12.7"}})").get());
    EXPECT_EQ(stats.document_count, 5);
    EXPECT_EQ(stats.avg_document_size, 12);
    EXPECT_EQ(stats.storage_size, 0);
}

// Fields come out ordered by path, not as first met: age, name, tags, although name is first in
// both documents. The age values are one integer and one string, so each type has 50 percent, and
// tags is in one document of two, a coverage of 50.
TEST(MongoCommandLogic, SchemaWalkOrdersPathsAndCountsCoverage) {
    std::vector<m::BsonDoc> docs;
    docs.push_back(bson_from(R"({"name":"a","age":3})"));
    docs.push_back(bson_from(R"({"name":"b","age":"x","tags":[1]})"));
    auto analysis = m::analyze_documents("c", docs);
    ASSERT_EQ(analysis.fields.size(), 3u);
    EXPECT_EQ(analysis.fields[0].path, "age");
    EXPECT_EQ(analysis.fields[0].types[0].type_name, "integer");
    EXPECT_DOUBLE_EQ(analysis.fields[0].types[0].percentage, 50.0);
    EXPECT_EQ(analysis.fields[2].path, "tags");
    EXPECT_DOUBLE_EQ(analysis.fields[2].coverage, 50.0);
}

// A field's place in the tree comes from the documents that hold it, not from the dots of its
// name: an empty name, a name of dots or one holding a dot is a field of its own level.
TEST(MongoCommandLogic, SchemaFieldsWithDotsOrNoNameStayAtTheirLevel) {
    // Both documents reach the text "a.b", one through the field b inside a, the other through a
    // top-level field of that very name. They must stay two fields.
    std::vector<m::BsonDoc> docs;
    docs.push_back(bson_from(R"({"": 1, "a": {"b": 2, "": "x"}})"));
    docs.push_back(bson_from(R"({".": true, "a.b": "literal", "$x": null})"));
    auto analysis = m::analyze_documents("c", docs);
    struct Row {
        std::string path;
        int depth;
        double coverage;
        std::string types;
    };
    std::vector<Row> rows;
    // A lambda cannot name itself, so it is handed itself as the first argument to recurse. A
    // field is recorded before its children, which keeps a subtree directly below its parent.
    auto flatten = [&](auto& self, const std::vector<domain::entities::MongoSchemaField>& fields, int depth) -> void {
        for (const auto& field : fields) {
            std::string types;
            for (const auto& t : field.types) types += (types.empty() ? "" : ",") + t.type_name;
            rows.push_back({field.path, depth, field.coverage, types});
            self(self, field.children, depth + 1);
        }
    };
    flatten(flatten, analysis.fields, 0);
    std::vector<std::string> got;
    // The brackets make an empty path visible, and the depth tells apart fields whose paths are
    // spelled the same.
    for (const auto& r : rows) got.push_back(std::to_string(r.depth) + " [" + r.path + "] " + r.types + " " + std::to_string(static_cast<int>(r.coverage)));
    // Siblings are in byte order: empty, "$x", ".", "a", "a.b". The nameless child of a has the
    // path "a.", parent and dot with nothing after. Coverage is a share of all the documents: b is
    // in the only document that has a, yet shows 50, not 100.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "0 [] integer 50",
                       "0 [$x] null 50",
                       "0 [.] boolean 50",
                       "0 [a] object 50",
                       "1 [a.] string 50",
                       "1 [a.b] integer 50",
                       "0 [a.b] string 50",
                   }));

    // Nested 100 deep: one field per level, each below the one before.
    m::BsonDoc deep;
    bson_append_int32(deep.get(), "f", 1, 1);
    // Built from the inside out. The innermost document already counts as one level, so 99
    // wrappings make 100. Appending copies the bytes, which is why deep can be replaced right
    // after.
    for (int i = 1; i < 100; ++i) {
        m::BsonDoc outer;
        bson_append_document(outer.get(), "f", 1, deep.get());
        deep = std::move(outer);
    }
    std::vector<m::BsonDoc> one;
    one.push_back(std::move(deep));
    auto nested = m::analyze_documents("c", one);
    // Points into nested, which has to stay alive and unchanged during the walk down.
    const auto* level = &nested.fields;
    std::string path = "f";
    for (int i = 0; i < 100; ++i) {
        // Must be an ASSERT: front() on an empty list is undefined, so a tree cut short has to end
        // the test here.
        ASSERT_EQ(level->size(), 1u) << i;
        EXPECT_EQ(level->front().path, path);
        level = &level->front().children;
        path += ".f";
    }
}

// The id a page names for a document reads back as that very _id, type and all, so a write by it
// reaches that document and no other (which the servers under test cannot show for every type).
TEST(MongoCommandLogic, PageIdsReadBackAsTheSameId) {
    // Chosen so that a lost type or a reformatted value shows: 5 as long, int and double, the same
    // hex digits as object id and as plain string, a decimal whose last zero counts, negative
    // zeros, and a string that starts with a NUL, which code relying on C string ends would cut.
    // The later of the two dates is the first millisecond of year 10000, past four-digit years.
    const char* ids[] = {
        R"({"$numberDecimal": "1.10"})",
        R"({"$numberDecimal": "-0"})",
        R"({"$numberDecimal": "NaN"})",
        R"({"$numberLong": "9223372036854775807"})",
        R"({"$numberLong": "-9223372036854775808"})",
        R"({"$numberLong": "5"})",
        R"({"$numberInt": "5"})",
        R"({"$numberDouble": "5.0"})",
        R"({"$numberDouble": "0.1"})",
        R"({"$numberDouble": "-0.0"})",
        R"({"$numberDouble": "Infinity"})",
        R"({"$date": {"$numberLong": "-62135596800000"}})",
        R"({"$date": {"$numberLong": "253402300800000"}})",
        R"({"$binary": {"base64": "8LVh9KNBTc6jmZq1WTPKLQ==", "subType": "04"}})",
        R"({"$binary": {"base64": "8LVh9KNBTc6jmZq1WTPKLQ==", "subType": "03"}})",
        R"({"$binary": {"base64": "", "subType": "80"}})",
        R"({"$timestamp": {"t": 1, "i": 2}})",
        R"({"$minKey": 1})",
        R"({"$maxKey": 1})",
        R"({"$oid": "507f1f77bcf86cd799439011"})",
        R"("507f1f77bcf86cd799439011")",
        R"({"$symbol": "s"})",
        R"({"$code": "f"})",
        R"({"k": {"$numberLong": "1"}, "a": [{"$numberInt": "1"}, null]})",
        R"({"x": {"$oid": "507f1f77bcf86cd799439011"}})",
        R"([])",
        R"("\u0000x")",
    };
    for (const char* id : ids) {
        m::BsonDoc document = bson_from(std::string(R"({"_id": )") + id + "}");
        std::string named = m::canonical_id_json(document.get());
        m::BsonDoc filter;
        // A throw is recorded with the id that caused it and the loop goes on, so one unreadable
        // type does not hide the results of the others.
        try {
            filter = m::read_id_filter(named);
        } catch (const std::exception& error) {
            ADD_FAILURE() << id << " named " << named << ": " << error.what();
            continue;
        }
        // Canonical text spells out the type, so a long 5 that came back as an int 5 fails here.
        // It also shows that the filter holds _id and nothing else.
        EXPECT_EQ(mongo::canonical(filter), mongo::canonical(document)) << id << " named " << named;
    }
}

// Each clause says "strictly after the cursor value" in the server's order across types.
TEST(MongoCommandLogic, KeysetPredicatesFollowTheTypeBrackets) {
    auto keys = [](const char* sort) { return m::sort_keys_of(m::ensure_id_tiebreaker(bson_from(sort).get()).get(), sort); };
    // The server's $gt and $lt compare only within one type bracket, so later brackets need a
    // $type clause. For the sort {"a": 1} after a = 5, _id = 2 the alternatives are: a above 5; a
    // of a later type; a equal to 5 with _id above 2; a equal to 5 with _id of a later type. Regex
    // is the last bracket listed, so after a regex _id no $type clause follows.
    struct Case {
        const char* sort;
        // A sort key the cursor lacks counts as null: {"_id": 1} under {"a": -1} leaves only the
        // ties on a null a, and {} under two descending keys leaves nothing at all.
        const char* cursor;
        const char* predicate;  // canonical, compact
    } cases[] = {
        {R"({"a": 1})", R"({"a": 5, "_id": 2})",
         R"({"$or":[{"a":{"$gt":{"$numberInt":"5"}}},{"a":{"$type":["string","object","array","binData","objectId","bool","date","timestamp","regex"]}},)"
         R"({"a":{"$numberInt":"5"},"_id":{"$gt":{"$numberInt":"2"}}},{"a":{"$numberInt":"5"},"_id":{"$type":["string","object","array","binData","objectId","bool","date","timestamp","regex"]}}]})"},
        {R"({"a": -1})", R"({"a": "s", "_id": 2})",
         R"({"$or":[{"a":{"$lt":"s"}},{"a":{"$type":["number"]}},{"a":null},)"
         R"({"a":"s","_id":{"$gt":{"$numberInt":"2"}}},{"a":"s","_id":{"$type":["string","object","array","binData","objectId","bool","date","timestamp","regex"]}}]})"},
        // After null ascending: every other bracket; descending: nothing below null but the tie.
        {R"({"a": 1, "_id": -1})", R"({"a": null, "_id": true})",
         R"({"$or":[{"a":{"$type":["number","string","object","array","binData","objectId","bool","date","timestamp","regex"]}},)"
         R"({"a":null,"_id":{"$lt":true}},{"a":null,"_id":{"$type":["number","string","object","array","binData","objectId"]}},{"a":null,"_id":null}]})"},
        {R"({"a": -1})", R"({"_id": 1})",
         R"({"$or":[{"a":null,"_id":{"$gt":{"$numberInt":"1"}}},{"a":null,"_id":{"$type":["string","object","array","binData","objectId","bool","date","timestamp","regex"]}}]})"},
        // Nothing sorts after null descending: a clause that matches no document, as the server refuses an empty $or.
        {R"({"_id": -1})", R"({"_id": null})", R"({"$or":[{"_id":{"$in":[]}}]})"},
        {R"({"a": -1, "_id": -1})", R"({})", R"({"$or":[{"_id":{"$in":[]}}]})"},
        // A document or a regular expression as a tie is compared by $eq, not read as operators or a pattern.
        {R"({"a": 1})", R"({"a": {"$gt": 1}, "_id": {"$regularExpression": {"pattern": "x", "options": ""}}})",
         R"({"$or":[{"a":{"$gt":{"$gt":{"$numberInt":"1"}}}},{"a":{"$type":["array","binData","objectId","bool","date","timestamp","regex"]}},)"
         R"({"a":{"$eq":{"$gt":{"$numberInt":"1"}}},"_id":{"$gt":{"$regularExpression":{"pattern":"x","options":""}}}}]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m::compact_canonical_json(m::build_keyset_predicate(keys(c.sort), bson_from(c.cursor).get()).get()), c.predicate)
            << c.sort << " after " << c.cursor;
    // With no sort keys there is nothing to be after, so this is an error and not a predicate that
    // would match everything or nothing.
    EXPECT_THROW(m::build_keyset_predicate({}, bson_from("{}").get()), std::runtime_error);
}

TEST(MongoCommandLogic, CursorTextsForEveryKindOfSortValue) {
    // The dotted key "n.v" is looked up as v inside n but stays one dotted name in the cursor.
    // Where n is the string "flat" there is no v to reach, and null is written. Values keep their
    // exact type, so 1.5 becomes a $numberDouble, and _id comes last as in the sort, though the
    // documents have it first.
    auto keys = m::sort_keys_of(bson_from(R"({"v": 1, "n.v": -1, "_id": 1})").get(), "s");
    struct Case {
        const char* document;
        const char* cursor;
    } cases[] = {
        {R"({"_id": {"$oid": "0123456789abcdef01234567"}, "v": {"$numberLong": "7"}, "n": {"v": 1.5}})",
         R"({"v":{"$numberLong":"7"},"n.v":{"$numberDouble":"1.5"},"_id":{"$oid":"0123456789abcdef01234567"}})"},
        {R"({"_id": "k", "v": {"$date": {"$numberLong": "86400000"}}, "n": "flat"})",
         R"({"v":{"$date":{"$numberLong":"86400000"}},"n.v":null,"_id":"k"})"},
        {R"({"_id": {"$numberInt": "3"}, "v": {"$timestamp": {"t": 5, "i": 1}}, "n": {"v": {"$binary": {"base64": "AQI=", "subType": "00"}}}})",
         R"({"v":{"$timestamp":{"t":5,"i":1}},"n.v":{"$binary":{"base64":"AQI=","subType":"00"}},"_id":{"$numberInt":"3"}})"},
        {R"({"_id": true, "v": {"$numberDecimal": "1.10"}, "n": {"v": {"k": [1]}}})",
         R"({"v":{"$numberDecimal":"1.10"},"n.v":{"k":[{"$numberInt":"1"}]},"_id":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(m::build_cursor_object(keys, bson_from(c.document).get()), c.cursor) << c.document;
}

}  // namespace
}  // namespace zentrova::tests
