// The statement parser, the comment pass, the constructor rewrites and the relaxed JSON
// reader, as tables of texts and what they must become.
#include "infrastructure/database/mongodb/parser/bson_constructors.hpp"
#include "infrastructure/database/mongodb/parser/comments.hpp"
#include "infrastructure/database/mongodb/parser/iso_dates.hpp"
#include "infrastructure/database/mongodb/parser/mql.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zentrova::tests::mongo {
namespace {

using namespace infrastructure::database::mongodb::parser;
using Op = MqlOperation;
using U = std::optional<std::uint64_t>;

// An empty expected value means the parser must refuse the text, not return a partly filled query.
struct ParseCase {
    const char* text;
    std::optional<MqlQuery> expected;
};

// Builds the expected query. A limit or skip that is left out stays unset, which is not the same
// as 0; an unset collection marks a statement on the database itself, unlike the empty name that
// "db..find()" yields.
MqlQuery q(Op op, std::optional<std::string> collection, std::vector<std::string> args, U limit = {}, U skip = {}) {
    MqlQuery query;
    query.operation = op;
    query.collection = std::move(collection);
    query.args = std::move(args);
    query.limit = limit;
    query.skip = skip;
    return query;
}

TEST(MqlParser, StatementsAndWhatTheyParseTo) {
    // The cases fix these rules. Only the first statement is read and text after it is ignored.
    // Limit and skip may come in either order and the last limit wins, so limit(5).limit(7) gives
    // 7. A limit that is negative, fractional, missing or too large for 64 bits is dropped while
    // the find still parses. Several names share one operation: replaceOne is an UpdateOne, remove
    // a DeleteOne, listIndexes a GetIndexes.
    const std::vector<ParseCase> cases = {
        {"db.users.find({age: {$gt: 30}}).limit(5).skip(10)", q(Op::Find, "users", {"{age: {$gt: 30}}"}, 5, 10)},
        {"db.users.find({age: {$gt: 30}}).skip(10).limit(5)", q(Op::Find, "users", {"{age: {$gt: 30}}"}, 5, 10)},
        {"  db.users.find()  ", q(Op::Find, "users", {})},
        {"db.c.find().limit(-1)", q(Op::Find, "c", {})},
        {"db.c.find().limit(5.5)", q(Op::Find, "c", {})},
        {"db.c.find().limit()", q(Op::Find, "c", {})},
        {"db.c.find().limit( 7 )", q(Op::Find, "c", {}, 7)},
        {"db.c.find().limit(+7)", q(Op::Find, "c", {}, 7)},
        {"db.c.find().limit(5).limit(7)", q(Op::Find, "c", {}, 7)},
        {"db.c.find().limit(99999999999999999999)", q(Op::Find, "c", {})},
        {"db.users.find({}) db.orders.find({})", q(Op::Find, "users", {"{}"})},
        {"db.users.find({});\ndb.orders.find({})", q(Op::Find, "users", {"{}"})},
        {"db.users.find().pretty()", q(Op::Find, "users", {})},
        {"db.users.find().limit(2).toArray()", q(Op::Find, "users", {}, 2)},
        // A collection named by a JSON string is taken as data, whatever it holds.
        {"db.getCollection('x').find()", q(Op::Find, "x", {})},
        {R"q(db.getCollection("a.b").countDocuments({}))q", q(Op::Count, "a.b", {"{}"})},
        {R"q(db.getCollection("t.deleteMany({})").estimatedDocumentCount())q", q(Op::EstimatedDocumentCount, "t.deleteMany({})", {})},
        {R"q(db.getCollection( "q\"x" ) .aggregate([]))q", q(Op::Aggregate, "q\"x", {"[]"})},
        {R"q(db.getCollection("a", "b").find())q", std::nullopt},
        {R"q(db.getCollection(5).find())q", std::nullopt},
        {R"q(db.getCollection("a")find())q", std::nullopt},
        {"db..find()", q(Op::Find, "", {})},
        {"db.stats()", q(Op::Stats, std::nullopt, {})},
        {"db.stats(", q(Op::Stats, std::nullopt, {})},
        {"db.stats().x", q(Op::Stats, std::nullopt, {})},
        {"db.runCommand({ping: 1})", q(Op::RunCommand, std::nullopt, {"{ping: 1}"})},
        {"db.listCollections()", q(Op::ListCollections, std::nullopt, {})},
        {"db.getCollectionNames()", q(Op::GetCollectionNames, std::nullopt, {})},
        {"db.createCollection('logs')", q(Op::CreateCollection, std::nullopt, {"\"logs\""})},
        {"db.dropDatabase()", q(Op::DropDatabase, std::nullopt, {})},
        {"db.items.insertOne({tags: ['a,b', 'c']})", q(Op::InsertOne, "items", {"{tags: [\"a,b\", \"c\"]}"})},
        {R"(db.people.find({name: 'O\'Brien'}))", q(Op::Find, "people", {R"({name: "O'Brien"})"})},
        {R"(db.people.find({name: "a\"b"}))", q(Op::Find, "people", {R"({name: "a\"b"})"})},
        // A single-quoted string becomes the JSON string of the same value: escapes are kept
        // for the JSON reader, an inner double quote is escaped.
        {R"(db.t.insertOne({p: 'C:\\temp'}))", q(Op::InsertOne, "t", {R"({p: "C:\\temp"})"})},
        {R"(db.t.insertOne({k: 'x", "y'}))", q(Op::InsertOne, "t", {R"({k: "x\", \"y"})"})},
        {"db.c.find(, {a: 1})", q(Op::Find, "c", {"{a: 1}"})},
        {"db.c.find({}, {name: 1})", q(Op::Find, "c", {"{}", "{name: 1}"})},
        {"db.c.countDocuments({})", q(Op::Count, "c", {"{}"})},
        {"db.c.count()", q(Op::Count, "c", {})},
        {"db.c.replaceOne({_id: 1}, {a: 2})", q(Op::UpdateOne, "c", {"{_id: 1}", "{a: 2}"})},
        {"db.c.remove({a: 1})", q(Op::DeleteOne, "c", {"{a: 1}"})},
        {"db.c.listIndexes()", q(Op::GetIndexes, "c", {})},
        {"db.c.getIndexSpecs()", q(Op::GetIndexes, "c", {})},
        {"db.c.distinct('a', {b: 1})", q(Op::Distinct, "c", {"\"a\"", "{b: 1}"})},
        {"db.c.aggregate([{$match: {}}, {$limit: 2}])", q(Op::Aggregate, "c", {"[{$match: {}}, {$limit: 2}]"})},
        // Not of the grammar.
        {"DB.users.find()", std::nullopt},
        {"db.users.find ()", std::nullopt},
        {"db.users.Find()", std::nullopt},
        {"db.users.find({a: 1}", std::nullopt},
        {"db.system.users.find()", std::nullopt},
        {"db.users", std::nullopt},
        {"db.users.createIndex({a: 1})", std::nullopt},
        {"show collections;", std::nullopt},
        {"{ping: 1}", std::nullopt},
        // A chained call that would change the result is not silently dropped.
        {"db.users.find({}).sort({name: 1}).limit(5)", std::nullopt},
        {"db.users.find().sort({a: 1})", std::nullopt},
        {"db.users.find().limit(5).sort({a: 1})", std::nullopt},
        {"db.users.find().projection({a: 1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_mql(c.text);
        // Compares only whether there is a result, and leaves the test on a mismatch. Past this
        // line a parsed query implies an expected one, so both can be dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

// The text starts just after the opening bracket of a call, so the scan begins at depth 1.
// Arguments come back trimmed, with single-quoted strings turned into double-quoted ones, and
// empty arguments between commas are skipped.
TEST(MqlParser, SplitCallArgsFindsTheClosingBracketOutsideStrings) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::string>> args;
        // Counts the characters up to and including the closing bracket, so the caller can go on
        // from there: "a, b) rest" gives 5. In the second case the bracket inside the string is
        // passed over and the count is 17. The 0 of the refused texts is not compared, as the loop
        // moves on first.
        std::size_t consumed;
    } cases[] = {
        {"a, b) rest", std::vector<std::string>{"a", "b"}, 5},
        {"{a: ')'}, [1, 2]) x", std::vector<std::string>{"{a: \")\"}", "[1, 2]"}, 17},
        {"{a: 1}} tail", std::vector<std::string>{"{a: 1}"}, 7},  // any closer ends the list at depth 1
        {")", std::vector<std::string>{}, 1},
        {" , ,)", std::vector<std::string>{}, 5},
        {"{a: 1}", std::nullopt, 0},
        {"'unterminated)", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto split = split_call_args(c.text);
        ASSERT_EQ(split.has_value(), c.args.has_value());
        if (!split) continue;
        EXPECT_EQ(split->first, *c.args);
        EXPECT_EQ(split->second, c.consumed);
    }
}

// A line comment goes up to its line break, which stays, so the next statement keeps its own line.
// A block comment leaves the spaces on both sides, hence two in "{a:  1}", and one that is never
// closed takes the rest of the text. An escaped quote does not end a string, otherwise the //
// after it would be cut out of the value.
TEST(RelaxedJson, CommentsGoOutsideStringsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"{a: 1} // note", "{a: 1} "},
        {"{a: /* x */ 1}", "{a:  1}"},
        {"// all users\ndb.users.find()", "\ndb.users.find()"},
        {"{path: \"a//b\"}", "{path: \"a//b\"}"},
        {"{path: 'a/*b*/'}", "{path: 'a/*b*/'}"},
        {"{s: \"x\\\"//y\"} // z", "{s: \"x\\\"//y\"} "},
        {"a /* never closed", "a "},
        {"a / b", "a / b"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_comments(c.in), c.out) << c.in;
}

// Normalising only rewrites text and does not judge it. What it cannot turn into JSON, such as a
// numeric key, a name with a hyphen, bare words in an array or an ObjectId of the wrong length,
// passes through for the JSON reader to refuse. Spaces are kept, so "[1, 2, ]" loses its comma but
// not the blank.
TEST(RelaxedJson, NormalisedTexts) {
    // Dates are completed to full timestamps: a bare day gets midnight and Z, a blank between day
    // and time becomes T, and .25 is padded to .250. An offset already given is kept. Date(1500)
    // counts milliseconds and becomes 1.5 seconds after the epoch, while a number too large for 64
    // bits becomes the epoch itself.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"{name: 'Ann', age: 30,}", "{\"name\": \"Ann\", \"age\": 30}"},
        {"{ $set: { \"a.b\": 1, c.d: 2 } }", "{ \"$set\": { \"a.b\": 1, \"c.d\": 2 } }"},
        {"{1: \"x\"}", "{1: \"x\"}"},
        {"{first-name: 1}", "{first-name: 1}"},
        {"[1, 2, ]", "[1, 2 ]"},
        {"{a: [x, y]}", "{\"a\": [x, y]}"},
        {"{größe: 1}", "{\"größe\": 1}"},
        {"{'k': 'say \"hi\"'}", "{\"k\": \"say \\\"hi\\\"\"}"},
        {"{k: 'it\\'s'}", "{\"k\": \"it's\"}"},
        {"{_id: ObjectId('507f1f77bcf86cd799439011')}", "{\"_id\": {\"$oid\":\"507f1f77bcf86cd799439011\"}}"},
        {"{x: ObjectId('abc')}", "{\"x\": ObjectId(\"abc\")}"},
        {"{n: NumberLong(5)}", "{\"n\": {\"$numberLong\":\"5\"}}"},
        {"{n: NumberLong(\"5\")}", "{\"n\": {\"$numberLong\":\"5\"}}"},
        {"{n: NumberInt(7)}", "{\"n\": {\"$numberInt\":\"7\"}}"},
        {"{d: NumberDecimal('1.5')}", "{\"d\": {\"$numberDecimal\":\"1.5\"}}"},
        {"{at: ISODate(\"2024-01-15\")}", "{\"at\": {\"$date\":\"2024-01-15T00:00:00Z\"}}"},
        {"{at: ISODate(\"2024-01-15 10:30:00\")}", "{\"at\": {\"$date\":\"2024-01-15T10:30:00Z\"}}"},
        {"{at: ISODate(\"2024-01-15T10:30:00.25\")}", "{\"at\": {\"$date\":\"2024-01-15T10:30:00.250Z\"}}"},
        {"{at: ISODate('2024-01-15T10:30:00+02:00')}", "{\"at\": {\"$date\":\"2024-01-15T10:30:00+02:00\"}}"},
        {"{at: ISODate('yesterday')}", "{\"at\": {\"$date\":\"yesterday\"}}"},
        {"{at: new Date(0)}", "{\"at\": {\"$date\":\"1970-01-01T00:00:00+00:00\"}}"},
        {"{at: Date(1500)}", "{\"at\": {\"$date\":\"1970-01-01T00:00:01.500+00:00\"}}"},
        {"{at: Date(99999999999999999999)}", "{\"at\": {\"$date\":\"1970-01-01T00:00:00+00:00\"}}"},
        {"{u: UUID('123e4567-e89b-12d3-a456-426614174000')}",
         "{\"u\": {\"$uuid\":\"123e4567-e89b-12d3-a456-426614174000\"}}"},
        {"{t: Timestamp(5, 1)}", "{\"t\": {\"$timestamp\":{\"t\":5,\"i\":1}}}"},
        {"{b: BinData(0, 'AQID')}", "{\"b\": {\"$binary\":{\"base64\":\"AQID\",\"subType\":\"00\"}}}"},
        {"{b: BinData(4, 'AQID')}", "{\"b\": {\"$binary\":{\"base64\":\"AQID\",\"subType\":\"04\"}}}"},
        {"{lo: MinKey(), hi: new MaxKey()}", "{\"lo\": {\"$minKey\":1}, \"hi\": {\"$maxKey\":1}}"},
        // Constructors inside string literals are text, not calls.
        {"{note: \"NumberLong(7)\"}", "{\"note\": \"NumberLong(7)\"}"},
        {"{note: 'call ObjectId() later'}", "{\"note\": \"call ObjectId() later\"}"},
        {"{a: \"x\\\"ISODate()\"}", "{\"a\": \"x\\\"ISODate()\"}"},
        {"{a: \"q\", n: NumberInt(1)}", "{\"a\": \"q\", \"n\": {\"$numberInt\":\"1\"}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_relaxed_json(c.in), c.out) << c.in;
}

// The current time and a fresh object id differ on each run, so only their shape can be matched.
// The fraction may be absent or have 3, 6 or 9 digits. The first date is checked in full, the
// other two only for their +00:00 ending.
TEST(RelaxedJson, ConstructorsThatMakeValuesOfTheirOwn) {
    std::string now = normalize_relaxed_json("{a: ISODate(), b: Date.now(), c: new Date(), id: ObjectId()}");
    std::regex shape(R"(\{"a": \{"\$date":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"\}, )"
                     R"("b": \{"\$date":"[^"]+\+00:00"\}, "c": \{"\$date":"[^"]+\+00:00"\}, "id": \{"\$oid":"[0-9a-f]{24}"\}\})");
    EXPECT_TRUE(std::regex_match(now, shape)) << now;
    // Every rewrite of "now" reads back as a date.
    auto doc = parse_relaxed_doc("{at: ISODate()}");
    bson_iter_t it;
    // The iterator has a type to read only when the key was found, so a miss must end the test. It
    // also points into doc, which has to outlive it.
    ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "at"));
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_DATE_TIME);
}

// Plain numbers take the narrowest fitting type: 1 is an int, 5000000000 passes 32 bits and is a
// long, and a point or an exponent makes a double. 18446744073709551615 passes even 64 signed bits
// and becomes a double, which rounds it up to ...616. Field order is kept, as z, a, m shows.
TEST(RelaxedJson, DocumentsAndTheirExactTypes) {
    struct Case {
        const char* in;
        // Null means the text must be refused: {"$date": 1} reads as a date, and a date is no
        // document. A wrapper counts as one only when it stands alone, so {$date: 5, x: 1} stays
        // an ordinary document. In dates, the offset is applied and digits below the millisecond
        // are cut: 10:30:00.123456+02:00 is 08:30:00.123 UTC.
        const char* canonical;
    } cases[] = {
        {"{n: NumberLong(5), note: \"NumberLong(7)\", p: 'C:\\\\temp'}",
         R"j({ "n" : { "$numberLong" : "5" }, "note" : "NumberLong(7)", "p" : "C:\\temp" })j"},
        {"{n: NumberInt(5)}", R"j({ "n" : { "$numberInt" : "5" } })j"},
        {"{a: 1, b: 5000000000, c: 1.0, d: 1e3, e: 18446744073709551615}",
         R"j({ "a" : { "$numberInt" : "1" }, "b" : { "$numberLong" : "5000000000" }, "c" : { "$numberDouble" : "1.0" }, "d" : { "$numberDouble" : "1000.0" }, "e" : { "$numberDouble" : "18446744073709551616.0" } })j"},
        {"{z: 1, a: 2, m: 3}",
         R"j({ "z" : { "$numberInt" : "1" }, "a" : { "$numberInt" : "2" }, "m" : { "$numberInt" : "3" } })j"},
        {R"j({"$date": 1} )j", nullptr},
        {R"j({at: {"$date":"2024-01-15T10:30:00.123456+02:00"}})j",
         R"j({ "at" : { "$date" : { "$numberLong" : "1705307400123" } } })j"},
        {R"j({at: {"$date":"2024-01-15T10:30:00+00:00"}})j", R"j({ "at" : { "$date" : { "$numberLong" : "1705314600000" } } })j"},
        {R"j({at: {"$date": {"$numberLong": "-5"}}})j", R"j({ "at" : { "$date" : { "$numberLong" : "-5" } } })j"},
        {"{at: ISODate(\"2024-01-15\")}", R"j({ "at" : { "$date" : { "$numberLong" : "1705276800000" } } })j"},
        {"{_id: ObjectId('507f1f77bcf86cd799439011')}", R"j({ "_id" : { "$oid" : "507f1f77bcf86cd799439011" } })j"},
        {"{b: BinData(0, 'AQID')}", R"j({ "b" : { "$binary" : { "base64" : "AQID", "subType" : "00" } } })j"},
        {"{u: UUID('123e4567-e89b-12d3-a456-426614174000')}",
         R"j({ "u" : { "$binary" : { "base64" : "Ej5FZ+ibEtOkVkJmFBdAAA==", "subType" : "04" } } })j"},
        {"{t: Timestamp(5, 1)}", R"j({ "t" : { "$timestamp" : { "t" : 5, "i" : 1 } } })j"},
        {"{d: NumberDecimal('1.5')}", R"j({ "d" : { "$numberDecimal" : "1.5" } })j"},
        // Query operators are documents, not type wrappers.
        {"{a: {$type: 2}}", R"j({ "a" : { "$type" : { "$numberInt" : "2" } } })j"},
        {"{a: {$regex: '^A', $options: 'i'}}", R"j({ "a" : { "$regex" : "^A", "$options" : "i" } })j"},
        {"{a: {$date: 5, x: 1}}", R"j({ "a" : { "$date" : { "$numberInt" : "5" }, "x" : { "$numberInt" : "1" } } })j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        if (!c.canonical) {
            EXPECT_THROW(parse_relaxed_doc(c.in), RelaxedJsonError);
            continue;
        }
        EXPECT_EQ(canonical(parse_relaxed_doc(c.in)), c.canonical);
    }
}

// The start of a message tells which step refused the text: the JSON reader, the conversion to
// BSON, or the check that the result is a document. ObjectId('abc') fails in the first because it
// was never rewritten; ISODate("yesterday") is rewritten, so it gets as far as the second.
TEST(RelaxedJson, FailureMessages) {
    struct Case {
        const char* in;
        // Only the beginning is compared, since the JSON reader's own wording follows it.
        const char* message_start;
    } cases[] = {
        {"{ping: }", "JSON parse error: "},
        {"{1: \"x\"}", "JSON parse error: "},
        {"{name: /^A/}", "JSON parse error: "},
        {"{a: 1} {b: 2}", "JSON parse error: "},
        {"{x: ObjectId('abc')}", "JSON parse error: "},
        {"{n: new NumberLong(5)}", "JSON parse error: "},
        {"{at: ISODate(\"yesterday\")}", "BSON conversion error: invalid $date value \"yesterday\""},
        {"{n: NumberInt(99999999999)}", "BSON conversion error: invalid $numberInt value"},
        {"[1]", "Expected a JSON object, got a non-object value"},
        {"5", "Expected a JSON object, got a non-object value"},
        {"{\"$oid\": \"507f1f77bcf86cd799439011\"}", "Expected a JSON object, got a non-object value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        try {
            parse_relaxed_doc(c.in);
            // Reached only when the text was read without a throw, which is the failure this loop
            // looks for.
            ADD_FAILURE() << "read";
        } catch (const RelaxedJsonError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message_start)) << error.what();
        }
    }
    try {
        parse_relaxed_doc("{ping: }");
    } catch (const RelaxedJsonError& error) {
        // The message also carries the text after rewriting, with ping now in quotes. The JSON
        // reader saw that form, so its complaint is about this text and not the one typed.
        EXPECT_NE(std::string(error.what()).find(" — normalized: {\"ping\": }"), std::string::npos) << error.what();
    }
}

TEST(RelaxedJson, ArrayArguments) {
    // The array keeps both elements, but array_documents picks out only those that are documents,
    // so the 5 is left behind: one document from two elements.
    EXPECT_EQ(array_documents(arg_array({"[{a: 1}, 5]"}, 0)).size(), 1u);
    EXPECT_EQ(bson_count_keys(arg_array({"[{a: 1}, 5]"}, 0).get()), 2u);
    // A missing argument reads as an empty array, not as an error; an argument that is there but
    // is no array throws below.
    EXPECT_EQ(bson_count_keys(arg_array({}, 0).get()), 0u);
    for (const char* bad : {"{}", "5"}) {
        try {
            arg_array({bad}, 0);
            ADD_FAILURE() << bad;
        } catch (const RelaxedJsonError& error) {
            EXPECT_STREQ(error.what(), "Expected a JSON array, got a non-array value");
        }
    }
    try {
        arg_array({"[{at: ISODate('nope')}]"}, 0);
        ADD_FAILURE();
    } catch (const RelaxedJsonError& error) {
        // This prefix is "BSON conversion: ", without the word "error" that parse_relaxed_doc puts
        // in for the same kind of failure. Code or tests that match on the text have to tell the
        // two apart.
        EXPECT_TRUE(std::string(error.what()).starts_with("BSON conversion: ")) << error.what();
    }
}

TEST(IsoDates, TextsBothWays) {
    EXPECT_EQ(rfc3339_from_millis(0), "1970-01-01T00:00:00+00:00");
    // Times before the epoch must round down to the second: -1 is 999 milliseconds into the last
    // second of 1969, not a negative fraction of 1970. The fraction is written only when it is not
    // zero.
    EXPECT_EQ(rfc3339_from_millis(-1), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(rfc3339_from_millis(1704164645500), "2024-01-02T03:04:05.500+00:00");
    // A moment too far off to be written as a date gives no value, so callers must check the
    // result before using it.
    EXPECT_EQ(rfc3339_from_millis(INT64_MAX), std::nullopt);
    // An offset or Z is required and the time cannot be left out; the shorter forms that ISODate
    // takes are completed by the normaliser before they get here. A blank or a lower-case t and z
    // are accepted. Digits below the millisecond are cut, so .0019 is 1, and 29 February exists in
    // 2024 but not in 2023.
    struct Case {
        const char* text;
        std::optional<std::int64_t> millis;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00+00:00", 0},
        {"1970-01-01 01:00:00+01:00", 0},
        {"1970-01-01t00:00:00.0019z", 1},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-01-15", std::nullopt},
        {"2024-01-15T10:30:00", std::nullopt},
        {"2024-01-15T25:30:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_millis(c.text), c.millis) << c.text;
    // Writing and reading back must return the same number at both ends of the four-digit years,
    // the first millisecond of year 1 and the last of 9999. The 42 checks that a small fraction
    // keeps its leading zero, as .042.
    for (std::int64_t millis : {std::int64_t{-62135596800000}, std::int64_t{253402300799999}, std::int64_t{42}})
        EXPECT_EQ(parse_rfc3339_millis(*rfc3339_from_millis(millis)), millis);
}

}  // namespace
}  // namespace zentrova::tests::mongo
