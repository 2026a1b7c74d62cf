// Reading documents back exactly as stored: each page row's _id as canonical Extended JSON, and
// the stored document's own text, so that an edit saved from it changes no untouched type.
#include "domain/entities/json.hpp"
#include "infrastructure/database/mongodb/bson_display.hpp"
#include "infrastructure/database/mongodb/document_writes.hpp"
#include "infrastructure/database/mongodb/keyset_pages.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "mongo_test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zentrova::tests {
namespace {

namespace m = infrastructure::database::mongodb;
using domain::entities::Json;
using mongo::bson_from;

// Checks that a document's _id and its full text come out of MongoDB without losing a type. The id
// cases turn JSON into BSON in memory and need no server. The round trip inserts one document,
// reads its text, saves that text back and reads again, so each step depends on the one before,
// and its database is dropped at the end.
TEST(MongoDocumentRead, IdsAsCanonicalExtendedJson) {
    struct Case {
        const char* document;
        const char* id;
    } cases[] = {
        {R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "a": 1})", R"({"$oid":"65a1b2c3d4e5f60718293a4b"})"},
        {R"({"a": 1, "_id": "abc"})", R"("abc")"},
        {R"({"_id": {"$date": {"$numberLong": "1588748889000"}}})", R"({"$date":{"$numberLong":"1588748889000"}})"},
        {R"({"_id": {"k": {"$numberInt": "1"}, "j": "x"}})", R"({"k":{"$numberInt":"1"},"j":"x"})"},
        {R"({"_id": {"$numberLong": "9007199254740993"}})", R"({"$numberLong":"9007199254740993"})"},
        {R"({"a": 1})", "null"},
    };
    // A document without _id gives the text null, while a string id keeps its JSON quotes. The
    // long 9007199254740993 is 2^53 + 1, which a double cannot hold, so its digits have to travel
    // as text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(m::canonical_id_json(bson_from(c.document).get()), c.id);
    }
}

TEST(MongoDocumentRead, StoredTextRoundTripsEveryTypeAndPagesCarryIds) {
    ZT_REQUIRE_MONGO();
    mongoc_init();
    std::string db = "zt_read_" + std::to_string(std::random_device()() % 1000000);
    mongoc_client_t* client = mongoc_client_new(mongo::mongo_url(db).c_str());
    ASSERT_NE(client, nullptr);
    m::CollectionHandle coll(mongoc_client_get_collection(client, db.c_str(), "typed"));
    // Values that plain JSON would blur: 5.0 as a double beside 5 as a long, a string of digits, a
    // string that is itself JSON, and key "2" stored before "1".
    const char* stored = R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "2": "b", "1": "a", "s": "123", "o": "{\"a\":1}",
        "d": {"$numberDouble": "5.0"}, "l": {"$numberLong": "5"}, "big": {"$numberLong": "9007199254740993"},
        "i": {"$numberInt": "7"}, "bin": {"$binary": {"base64": "AAEC", "subType": "00"}},
        "n": {"when": {"$date": {"$numberLong": "1704164645500"}}}})";
    auto document = bson_from(stored);
    bson_error_t error{};
    ASSERT_TRUE(mongoc_collection_insert_one(coll.get(), document.get(), nullptr, nullptr, &error)) << error.message;

    auto filter = m::read_id_filter(R"({"$oid":"65a1b2c3d4e5f60718293a4b"})");
    auto text = m::find_document_json(coll.get(), filter.get());
    ASSERT_TRUE(text.has_value());
    // Two-space indented, keys in stored order (integer-like keys are not moved first).
    EXPECT_TRUE(text->starts_with("{\n  \"_id\": {\n    \"$oid\": \"65a1b2c3d4e5f60718293a4b\"\n  },\n  \"2\": \"b\",\n  \"1\": \"a\",")) << *text;
    // The text goes back unedited, so a type lost in reading or parsing would be stored and show
    // up in the second read.
    m::replace_document(coll.get(), filter.get(), m::read_document_json(*text).get());
    auto again = m::find_document_json(coll.get(), filter.get());
    EXPECT_EQ(*again, *text);
    // Equal texts alone could share the same loss on both reads, so the result is also held
    // against the document first inserted.
    EXPECT_EQ(Json::parse(*again), Json::parse(mongo::canonical(document)));

    // An id that matches nothing gives an empty optional on reading, but an exception on
    // replacing, so a save cannot silently miss.
    EXPECT_FALSE(m::find_document_json(coll.get(), m::read_id_filter(R"("nobody")").get()).has_value());
    EXPECT_THROW(m::replace_document(coll.get(), m::read_id_filter(R"("nobody")").get(), document.get()), std::runtime_error);

    auto page = m::cursor_page(client, db, "typed", std::nullopt, std::nullopt, 10, std::nullopt);
    EXPECT_EQ(page.ids, std::vector<std::string>{R"({"$oid":"65a1b2c3d4e5f60718293a4b"})"});
    // In the page's JSON each id is a string holding JSON text, not a nested object.
    Json j = page;
    EXPECT_EQ(j["ids"], Json::array({R"({"$oid":"65a1b2c3d4e5f60718293a4b"})"}));

    m::DatabaseHandle handle(mongoc_client_get_database(client, db.c_str()));
    mongoc_database_drop(handle.get(), nullptr);
    mongoc_client_destroy(client);
}

}  // namespace
}  // namespace zentrova::tests
