// Every MongoDB text of the shared risk table against the real MongoDB-wire server, through each
// query command that accepts MongoDB text: refused unconfirmed with its confirmation text, the
// documents and collections left as they were; confirmed, the drops and deletes run, and the
// blocked ones stay refused.
#include "application/query_test_harness.hpp"
#include "base/logging.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/mongo_risk_rules.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"
#include "infrastructure/database/mongodb/mongodb_repository.hpp"

#include "support/fixture_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zentrova::tests::application {
namespace {

namespace m = infrastructure::database::mongodb;
using mongo::bson_from;
using mongo::canonical;

Json shared_cases() { return test_support::fixture_cases("safety/mongodb_risk_cases.json"); }

class MongoRiskGate : public ::testing::Test {
protected:
    QueryHarness h{[](std::chrono::milliseconds) {}};
    std::string db = "zt_risk_" + std::to_string(std::random_device()() % 1000000);
    std::shared_ptr<m::MongoDBRepository> repo;
    int stream = 0;

    virtual std::string url() { return mongo::mongo_url(db); }
    void SetUp() override {
        ZT_REQUIRE_MONGO();
        repo = std::make_shared<m::MongoDBRepository>(m::MongoClientPool::create(url()), db);
        h.attach("m", repo);
    }
    void TearDown() override {
        if (!repo) return;
        auto lease = repo->lease();
        m::DatabaseHandle handle(mongoc_client_get_database(lease.get(), db.c_str()));
        mongoc_database_drop_with_opts(handle.get(), nullptr, nullptr);
    }

    platform::Reply call(const std::string& command, Json args) {
        args["connectionId"] = "m";
        args["database"] = db;
        if (command == "execute_query_stream") args["streamId"] = "risk-" + std::to_string(++stream);
        return h.call(command, args);
    }
    platform::Reply run(const std::string& text) { return call("execute_query", Json{{"query", text}, {"confirmed", true}}); }

    void seed() {
        auto lease = repo->lease();
        for (const char* name : {"t", "u"}) {
            m::CollectionHandle coll(mongoc_client_get_collection(lease.get(), db.c_str(), name));
            mongoc_collection_drop_with_opts(coll.get(), nullptr, nullptr);
            for (int i = 1; i <= (name[0] == 't' ? 3 : 1); ++i) {
                auto doc = bson_from(R"({"_id": )" + std::to_string(i) + R"(, "a": )" + std::to_string(i) + "}");
                bson_error_t error{};
                ASSERT_TRUE(mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error)) << error.message;
            }
        }
    }
    std::vector<std::string> stored(const std::string& collection) {
        auto lease = repo->lease();
        m::CollectionHandle coll(mongoc_client_get_collection(lease.get(), db.c_str(), collection.c_str()));
        m::BsonDoc filter, opts = bson_from(R"({"sort": {"_id": 1}})");
        m::CursorHandle cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
        std::vector<std::string> out;
        const bson_t* doc;
        while (mongoc_cursor_next(cursor.get(), &doc)) out.push_back(canonical(doc));
        return out;
    }
    std::vector<std::string> collections() {
        auto lease = repo->lease();
        m::DatabaseHandle handle(mongoc_client_get_database(lease.get(), db.c_str()));
        std::vector<std::string> out;
        bson_error_t error{};
        if (char** names = mongoc_database_get_collection_names_with_opts(handle.get(), nullptr, &error)) {
            for (char** name = names; *name; ++name) out.emplace_back(*name);
            bson_strfreev(names);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string state() {
        std::string out;
        for (const auto& name : collections()) {
            out += name + ":";
            for (const auto& doc : stored(name)) out += doc;
            out += "\n";
        }
        return out;
    }
};

TEST_F(MongoRiskGate, EveryGradedTextIsRefusedUnconfirmedOnEveryPathAndChangesNothing) {
    seed();
    const std::string before = state();
    ASSERT_NE(before.find("t:"), std::string::npos);
    int graded = 0;
    for (const auto& item : shared_cases()) {
        const std::string text = item["text"], level = item["level"], operation = item["operationType"];
        if (level == "safe") continue;
        ++graded;
        const bool blocked = level == "blocked";
        const std::string blocked_message = blocked ? m::analyze_mongo_text(text).message.value_or("") : "";
        EXPECT_EQ(error_of(call("execute_query", Json{{"query", text}})),
                  blocked ? blocked_message
                          : "This " + operation + " operation requires confirmation. Please confirm before executing.")
            << text;
        EXPECT_EQ(error_of(call("execute_query_stream", Json{{"query", text}})),
                  blocked ? blocked_message : "This " + operation + " operation requires confirmation.")
            << text;
        const std::string trimmed(domain::services::trim_unicode(text));
        EXPECT_EQ(error_of(call("execute_queries", Json{{"queries", text}})),
                  blocked ? blocked_message
                          : "Query '" + std::string(base::log::truncate_utf8(trimmed, 50)) + "...' requires confirmation before execution.")
            << text;
        if (level != "warning") {  // warnings in a transaction wait for its confirmation flag
            EXPECT_FALSE(call("execute_transaction", Json{{"queries", Json::array({text})}}).ok) << text;
        }
        if (blocked) {
            EXPECT_EQ(error_of(run(text)), blocked_message) << text;
        }
        EXPECT_EQ(state(), before) << text;
    }
    EXPECT_GT(graded, 25);
}

// A script is cut at every ";", quotes or not, and each piece runs as a statement of its own:
// a piece that drops is graded as a drop, whatever the whole text looked like.
TEST_F(MongoRiskGate, AScriptPieceCutOutOfAStringIsGradedAsWhatItRuns) {
    seed();
    const std::string before = state();
    EXPECT_EQ(error_of(call("execute_queries", Json{{"queries", "db.t.find({a: \"x;db.t.drop()\"})"}})),
              "Query 'db.t.drop()\"})...' requires confirmation before execution.");
    EXPECT_EQ(state(), before);
}

TEST_F(MongoRiskGate, ConfirmedTheDropsAndDeletesRun) {
    struct Case {
        std::string text;
        std::string t;  // what is left of t afterwards: "gone", "empty" or the number of documents
    };
    const Case cases[] = {
        {"db.t.drop()", "gone"},
        {"// note\ndb.t.drop()", "gone"},
        {"db.getCollection(\"t\").drop()", "gone"},
        {"db.runCommand({drop: \"t\"})", "gone"},
        {"{ \"drop\" : \"t\" }", "gone"},
        {"{\"\\u0064rop\": \"t\"}", "gone"},
        {"db.t.deleteMany({})", "0"},
        {"db.t.deleteMany({ })", "0"},
        {"db.t.deleteMany({a: 1})", "2"},
        {"db.t.deleteOne({a: 1})", "2"},
        {"db.t.remove({})", "2"},
        {"db.t.updateMany({}, {$set: {x: 1}})", "3"},
        {"{delete: \"t\", deletes: [{q: {}, limit: 0}]}", "0"},
        {"{delete: \"t\", deletes: [{q: {a: 1}, limit: 0}]}", "2"},
        // $comment annotates the query without restricting it.
        {"db.t.deleteMany({$comment: \"x\"})", "0"},
        {"db.t.deleteMany({$and: [{}, {$comment: \"y\"}]})", "0"},
        {"db.t.deleteMany({$or: [{a: 1}, {}]})", "0"},
        {"db.t.deleteMany({a: 1, $comment: \"x\"})", "2"},
        // A constant true expression, and an _id that every document has.
        {"db.t.deleteMany({$expr: true})", "0"},
        {"db.t.deleteMany({_id: {$exists: true}})", "0"},
        {"db.t.deleteMany({$expr: false})", "3"},
        // A $nor of filters that match nothing matches every document.
        {"db.t.deleteMany({$nor: [{$expr: false}]})", "0"},
        {"db.t.deleteMany({$nor: [{_id: {$exists: false}}, {$and: [{a: 1}, {$expr: 0}]}]})", "0"},
        {"db.t.deleteMany({$nor: [{$or: [{$expr: false}, {_id: {$exists: false}}]}]})", "0"},
        {"db.t.deleteMany({$nor: [{a: 1}]})", "1"},
        {"db.t.deleteMany({$nor: [{$expr: false}, {a: 1}]})", "1"},
        // A key written twice holds its last value.
        {"{delete: \"t\", deletes: [{q: {a: 1}, limit: 0, q: {}}]}", "0"},
        {"db.t.deleteMany({_id: 5, _id: {$exists: true}})", "0"},
        {"{delete: \"t\", deletes: [{q: {$comment: \"x\"}, limit: 0}]}", "0"},
    };
    for (const auto& c : cases) {
        seed();
        auto reply = run(c.text);
        EXPECT_TRUE(reply.ok) << c.text << ": " << reply.value.dump();
        auto names = collections();
        const bool present = std::find(names.begin(), names.end(), "t") != names.end();
        if (c.t == "gone") {
            EXPECT_FALSE(present) << c.text;
        } else {
            EXPECT_EQ(std::to_string(stored("t").size()), c.t) << c.text;
        }
        EXPECT_EQ(stored("u").size(), 1u) << c.text;
    }
    seed();
    ASSERT_TRUE(run("db.t.updateMany({}, {$set: {x: 1}})").ok);
    for (const auto& doc : stored("t")) EXPECT_NE(doc.find("\"x\""), std::string::npos) << doc;
}

// A delete or update command whose statement has an empty filter and no bound reaches every
// document, as deleteMany({}) and updateMany({}, ...) do, and so does a filter that only
// restricts nothing ($comment, {$expr: true}, _id's presence, an $and of such filters, an $or
// with one): a table editor transaction refuses each of them, confirmed or not, and the
// documents stay as they were.
TEST_F(MongoRiskGate, CommandsThatReachEveryDocumentAreRefusedInATransactionAsTheShellFormsAre) {
    seed();
    const std::string before = state();
    for (const std::string text :
         {"db.t.deleteMany({})", "{delete: \"t\", deletes: [{q: {}, limit: 0}]}",
          "db.runCommand({delete: \"t\", deletes: [{q: {a: 1}, limit: 0}, {limit: 0, q: {}}]})",
          "db.t.updateMany({}, {$set: {x: 1}})", "db.runCommand({update: \"t\", updates: [{q: {}, u: {$set: {x: 1}}, multi: true}]})",
          "db.t.deleteMany({$comment: \"x\"})", "db.t.deleteMany({$and: [{}, {$comment: \"y\"}]})",
          "{delete: \"t\", deletes: [{q: {$comment: \"x\"}, limit: 0}]}",
          "db.t.updateMany({$comment: \"x\"}, {$set: {x: 1}})", "db.t.deleteMany({$expr: true})",
          "db.t.deleteMany({_id: {$exists: true}})", "db.t.deleteMany({$nor: [{$expr: false}]})",
          "{delete: \"t\", deletes: [{q: {$nor: [{_id: {$exists: false}}]}, limit: 0}]}",
          "db.t.updateMany({$nor: [{$and: [{a: 1}, {$expr: 0}]}]}, {$set: {x: 1}})"}) {
        const auto analysis = m::analyze_mongo_text(text);
        EXPECT_EQ(analysis.risk_level, domain::services::QueryRiskLevel::dangerous) << text;
        auto reply = call("execute_transaction", Json{{"queries", Json::array({text})}, {"confirmed", true}});
        EXPECT_EQ(error_of(reply), analysis.message.value_or("")) << text;
        EXPECT_EQ(state(), before) << text;
    }
}

// renameCollection with dropTarget drops the collection it renames onto, with its documents,
// as drop() does: a confirmed transaction refuses it as it refuses drop(), and confirmed on
// its own it replaces u by t. Without dropTarget the server refuses to rename onto u.
// CongoDB runs dropTarget, which FerretDB does not implement.
class MongoRiskGateOnCongo : public MongoRiskGate {
protected:
    std::string url() override { return mongo::congo_url(db); }
    void SetUp() override {
        if (mongo::congo_port().empty())
            FAIL() << "ZENTROVA_TEST_CONGO_PORT is unset: no CongoDB test server (`start_congo`)";
        MongoRiskGate::SetUp();
    }
};

TEST_F(MongoRiskGateOnCongo, ARenameThatDropsItsTargetIsAsGraveAsADrop) {
    seed();
    const std::string before = state();
    const std::string onto = "db.adminCommand({renameCollection: \"" + db + ".t\", to: \"" + db + ".u\"";
    for (const std::string& text : {std::string("db.u.drop()"), onto + ", dropTarget: true})"}) {
        const auto analysis = m::analyze_mongo_text(text);
        EXPECT_EQ(analysis.risk_level, domain::services::QueryRiskLevel::dangerous) << text;
        auto reply = call("execute_transaction", Json{{"queries", Json::array({text})}, {"confirmed", true}});
        EXPECT_EQ(error_of(reply), analysis.message.value_or("")) << text;
        EXPECT_EQ(state(), before) << text;
    }
    EXPECT_EQ(m::analyze_mongo_text(onto + "})").risk_level, domain::services::QueryRiskLevel::warning);
    EXPECT_FALSE(run(onto + "})").ok);
    EXPECT_EQ(state(), before);
    auto renamed = run(onto + ", dropTarget: true})");
    ASSERT_TRUE(renamed.ok) << renamed.value.dump();
    EXPECT_EQ(collections(), std::vector<std::string>{"u"});
    EXPECT_EQ(stored("u").size(), 3u);
}

// The reading commands run without a confirmation and leave everything as it was (a command
// this server lacks fails with its own error, never with a request to confirm).
TEST_F(MongoRiskGate, ReadCommandsRunUnconfirmedAndAdminCommandRunsOnTheAdminDatabase) {
    seed();
    const std::string before = state();
    for (const std::string text :
         {"db.runCommand({explain: {count: \"t\"}})", "db.runCommand({validate: \"t\"})",
          "db.runCommand({profile: -1})", "db.adminCommand({replSetGetStatus: 1})", "db.adminCommand({top: 1})",
          "db.adminCommand({lockInfo: 1})", "db.adminCommand({connPoolStats: 1})", "db.adminCommand({serverStatus: 1})",
          "db.runCommand({dbStats: 1})", "db.runCommand({collStats: \"t\"})", "db.adminCommand({buildInfo: 1})",
          "db.adminCommand({ping: 1})", "db.runCommand({listCollections: 1})"}) {
        for (const char* path : {"execute_query", "execute_query_stream"}) {
            auto reply = call(path, Json{{"query", text}});
            EXPECT_EQ(error_of(reply).find("requires confirmation"), std::string::npos) << path << ": " << text;
        }
        EXPECT_EQ(state(), before) << text;
    }
    // dbStats names the database it ran on.
    auto admin = call("execute_query", Json{{"query", "db.adminCommand({dbStats: 1})"}});
    ASSERT_TRUE(admin.ok) << admin.value.dump();
    EXPECT_EQ(admin.value["rows"][0]["db"], "admin") << admin.value.dump();
    auto own = call("execute_query", Json{{"query", "db.runCommand({dbStats: 1})"}});
    ASSERT_TRUE(own.ok) << own.value.dump();
    EXPECT_EQ(own.value["rows"][0]["db"], db) << own.value.dump();
}

}  // namespace
}  // namespace zentrova::tests::application
