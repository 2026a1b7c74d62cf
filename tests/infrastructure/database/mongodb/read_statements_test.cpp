// Which MongoDB editor statements the read-only path lets run: reads in any spelling the
// parser takes, and every write, database command and writing aggregation refused, comments
// before them or not.
#include "infrastructure/database/mongodb/read_statements.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::database::mongodb {
namespace {

TEST(MongoReadStatements, ReadsRunAndEverythingElseIsRefused) {
    const std::pair<const char*, bool> cases[] = {
        {"db.t.find({})", true},
        {"  // look\n db.t.find({a: 1}).limit(5)", true},
        {"db.getCollection('t').countDocuments({})", true},
        {"db.t.aggregate([{$group: {_id: '$a'}}])", true},
        {"SHOW Collections", true},
        {"db.getCollectionNames()", true},
        {"db.t.aggregate([{$match: {}}, {$out: 'copy'}])", false},
        {"db.t.aggregate([{\"$merge\": {into: 'copy'}}])", false},
        // Escapes the JSON reader turns into the stage names.
        {R"(db.t.aggregate([{"\u0024out": 'copy'}]))", false},
        {R"(db.t.aggregate([{'$m\u0065rge': {into: 'copy'}}]))", false},
        {R"(db.t.aggregate([{$match: {}}], {"\u0024out": 1}))", false},
        {R"(db.t.aggregate([{$match: {note: {$ne: "\u0024out"}}}]))", true},
        {"db.t.deleteMany({})", false},
        {"/* c */ db.t.drop()", false},
        {"db.dropDatabase()", false},
        {"db.t.insertOne({a: 1})", false},
        {"db.t.updateMany({}, {$set: {a: 1}})", false},
        {"db.runCommand({drop: 't'})", false},
        {"db.runCommand({find: 't'})", false},
        {"{dropDatabase: 1}", false},
        {"db.t.find({}); db.t.drop()", false},
        {"db.t.find({a: 'x;y'});", true},
        {"not mongo at all", false},
    };
    for (const auto& [text, read] : cases) EXPECT_EQ(is_known_read_statement(text), read) << text;
}

}  // namespace
}  // namespace zentrova::infrastructure::database::mongodb
