// Pure logic of the document browser's commands over BSON built in memory: index names,
// sort directions and tie-breakers, cursor texts, statistics and the schema walk.
#include "infrastructure/database/mongodb/bson_display.hpp"
#include "infrastructure/database/mongodb/collection_admin.hpp"
#include "infrastructure/database/mongodb/keyset_pages.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"
#include "infrastructure/database/mongodb/schema_analysis.hpp"

#include <gtest/gtest.h>

namespace zentrova::tests {
namespace {

namespace m = infrastructure::database::mongodb;
using mongo::bson_from;

TEST(MongoCommandLogic, IndexNamesSortKeysCursorsAndStats) {
    EXPECT_EQ(m::default_index_name(bson_from(R"({"a":1,"b":-1})").get()), "a_1_b_-1");
    EXPECT_EQ(m::default_index_name(bson_from(R"({"a":{"$numberDouble":"-1.0"},"s":"text"})").get()), "a_-1_s_text");
    auto sort = m::ensure_id_tiebreaker(bson_from(R"({"age":{"$numberDouble":"-1.0"}})").get());
    EXPECT_EQ(m::bson_sort_display(sort.get()), R"({ "age": -1, "_id": 1 })");
    auto keys = m::sort_keys_of(sort.get(), "x");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].descending);
    EXPECT_FALSE(keys[1].descending);
    EXPECT_THROW(m::sort_keys_of(bson_from(R"({"a":"asc"})").get(), "{a: 'asc'}"), std::runtime_error);
    EXPECT_EQ(m::build_cursor_object(keys, bson_from(R"({"_id":{"$oid":"0123456789abcdef01234567"},"n":1})").get()),
              R"({"age":null,"_id":{"$oid":"0123456789abcdef01234567"}})");
    auto stats = m::stats_from_reply("c", bson_from(R"({"count":{"$numberLong":"5"},"avgObjSize":{"$numberDouble":"12.7"}})").get());
    EXPECT_EQ(stats.document_count, 5);
    EXPECT_EQ(stats.avg_document_size, 12);
    EXPECT_EQ(stats.storage_size, 0);
}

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

}  // namespace
}  // namespace zentrova::tests
