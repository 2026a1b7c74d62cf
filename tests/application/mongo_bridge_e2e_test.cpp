// A MongoDB connection used the way the page uses it: through the running program's
// loopback bridge, against the test server (FerretDB, started by scripts/test).
#include "domain/entities/json.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"
#include "support/bridge_client.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <random>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using support::isolated_environment;
using support::ServeProcess;
using support::TempDir;

using Bridge = support::BridgeClient;

// Keeps the order of the reply's columns array, so the vector comparisons below check the order of
// the columns as well as their names.
std::vector<std::string> column_names(const Json& result) {
    std::vector<std::string> names;
    for (const auto& column : result["columns"]) names.push_back(column["name"]);
    return names;
}

std::uint16_t closed_port() {
    // Port 1 (tcpmux) is never served on these machines.
    return 1;
}

TEST(MongoBridgeEndToEnd, ConnectRunStatementsAndRefuseUnsafeWrites) {
    ZT_REQUIRE_MONGO();
    TempDir dir;
    // Locals are destroyed in reverse order, so the bridge goes first, then the program, and last
    // the directory its environment was built from. Keep the three declarations in this order.
    ServeProcess server(ZENTROVA_BINARY, isolated_environment(dir.path()));
    Bridge bridge(server);
    // A suffix from 0 to 999999 keeps leftovers of an earlier run out of the counts below, for a
    // failed ASSERT leaves the test before the drop at its end.
    std::string coll = "bridge_" + std::to_string(std::random_device()() % 1000000);
    auto port = static_cast<std::uint16_t>(std::stoi(mongo::mongo_port()));

    // The default user name and no password: the driver must not try to authenticate.
    Json config{{"name", "ferret"}, {"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", port},
                {"username", "root"}, {"database", "test"}, {"options", "directConnection=true"}};
    // The reply's id stands for this config in the later calls; only test_connection below is
    // given the config itself.
    Json created = bridge.ok("create_connection", Json{{"config", config}});
    std::string id = created["id"];
    bridge.ok("connect_to_database", Json{{"id", id}});
    EXPECT_TRUE(server.wait_for_output("✅ Connected to MongoDB (database: test)"));
    EXPECT_EQ(bridge.ok("test_connection", Json{{"config", config}}), true);

    auto query = [&](const std::string& text) {
        return bridge.ok("execute_query", Json{{"connectionId", id}, {"query", text}, {"confirmed", true}});
    };
    // Sent with confirmation as well, so that a failure here comes from the statement and not from
    // an unconfirmed write.
    auto refused = [&](const std::string& text) {
        return bridge.failure("execute_query", Json{{"connectionId", id}, {"query", text}, {"confirmed", true}});
    };

    // The raw string needs its own delimiter because the text holds )" after the 7. NumberLong is
    // a call outside quotes and plain text inside them. Both backslashes reach the program as
    // typed and are read as one, as the row check for p shows.
    Json inserted = query("db." + coll + R"j(.insertOne({a: 1, n: NumberLong(5), note: "NumberLong(7)", p: 'C:\\temp'}))j");
    EXPECT_EQ(column_names(inserted), std::vector<std::string>{"insertedId"});
    Json found = query("db." + coll + ".find({a: 1})");
    ASSERT_EQ(found["rows"].size(), 1u);
    EXPECT_EQ(column_names(found), (std::vector<std::string>{"_id", "a", "n", "note", "p"}));
    EXPECT_EQ(found["rows"][0]["n"], 5);
    EXPECT_EQ(found["rows"][0]["note"], "NumberLong(7)");
    EXPECT_EQ(found["rows"][0]["p"], "C:\\temp");
    EXPECT_EQ(found["rows"][0]["_id"], inserted["rows"][0]["insertedId"]);
    // JSON shows 5 alike for a 32-bit and a 64-bit integer, so the stored type is asked of the
    // server: the count is 1 only if NumberLong(5) was kept as a long.
    EXPECT_EQ(query("db." + coll + ".countDocuments({n: {$type: 'long'}})")["rows"][0]["count"], 1);
    // The page sends a read without confirmation, and no SQL rule stands in its way.
    EXPECT_EQ(bridge.ok("execute_query", Json{{"connectionId", id}, {"query", "db." + coll + ".find({a: 1})"}})["rows"].size(),
              1u);

    EXPECT_EQ(column_names(query("{ping: 1}")), (std::vector<std::string>{"_id", "ok"}));
    EXPECT_EQ(column_names(query("show dbs")), (std::vector<std::string>{"name", "sizeOnDisk", "empty"}));
    EXPECT_EQ(column_names(query("db.stats()"))[0], "_id");
    EXPECT_EQ(column_names(query("db." + coll + ".distinct('a')")), std::vector<std::string>{"a"});

    // Without an argument the delete is refused, not read as {}, which would match the whole
    // collection.
    EXPECT_EQ(refused("db." + coll + ".deleteMany()"), "deleteMany() requires a filter; use {} to match every document");
    EXPECT_TRUE(refused("db." + coll + ".updateOne({a: 1}, {})").starts_with("updateOne() failed: "));
    EXPECT_TRUE(refused("db." + coll + ".find().sort({a: 1})").starts_with("Cannot parse MongoDB query.\n\nSupported MongoDB query formats:"));
    // One row with n still 5 shows that the refused delete and update changed nothing.
    Json after = query("db." + coll + ".find()");
    ASSERT_EQ(after["rows"].size(), 1u);
    EXPECT_EQ(after["rows"][0]["n"], 5);

    // Databases are schemas, collections tables.
    bool listed = false;
    for (const auto& schema : bridge.ok("get_schemas", Json{{"connectionId", id}})) listed |= schema["name"] == "test";
    EXPECT_TRUE(listed);
    Json info = bridge.ok("get_table_info", Json{{"connectionId", id}, {"table", coll}, {"schema", "test"}});
    EXPECT_EQ(info["columns"][0]["name"], "_id");
    // Columns come as _id, a, n, so index 2 is the NumberLong field, reported by the general name
    // integer.
    EXPECT_EQ(info["columns"][2]["dataType"], "integer");
    std::string bad_page = bridge.failure("execute_table_query", Json{{"connectionId", id}, {"table", coll}, {"schema", "test"},
                                                                      {"whereClause", "{bad"}, {"limit", 10}, {"offset", 0}});
    EXPECT_TRUE(bad_page.starts_with("Invalid filter '{bad': ")) << bad_page;
    query("db." + coll + ".drop()");
}

// Each step builds on the documents left by the one before: the four inserts give the page order,
// the count of 4 and the coverage of 50 percent, and only then is _id 2 deleted. Moving a step
// changes the numbers that others expect.
TEST(MongoBridgeEndToEnd, TheDocumentBrowsersCommandsAnswerThroughTheBridge) {
    ZT_REQUIRE_MONGO();
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, isolated_environment(dir.path()));
    Bridge bridge(server);
    // A database of its own, because the test ends by dropping it whole; the connection itself
    // opens "test", and args names this one in each call.
    std::string db = "zt_bridge_" + std::to_string(std::random_device()() % 1000000);
    auto port = static_cast<std::uint16_t>(std::stoi(mongo::mongo_port()));
    Json config{{"name", "ferret"}, {"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", port},
                {"database", "test"}, {"options", "directConnection=true"}};
    std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
    bridge.ok("connect_to_database", Json{{"id", id}});
    auto args = [&](Json extra) {
        extra["connectionId"] = id;
        extra["database"] = db;
        return extra;
    };

    EXPECT_EQ(bridge.ok("mongo_create_collection", args(Json{{"name", "docs"}})), nullptr);
    for (const char* doc : {R"({"_id": 3, "city": "b"})", R"({"_id": 1, "city": "a"})", R"({"_id": 2})"})
        bridge.ok("mongo_insert_document", args(Json{{"collection", "docs"}, {"documentJson", doc}}));
    // The reply is the _id as JSON text, so a string keeps its quotes and differs from a number
    // with the same digits.
    EXPECT_EQ(bridge.ok("mongo_insert_document", args(Json{{"collection", "docs"}, {"documentJson", R"({"_id": "k1"})"}})),
              "\"k1\"");

    std::vector<Json> seen;
    std::vector<Json> absent;  // what each row's document lacks of its page's columns
    Json cursor = nullptr;
    // Three turns are enough: the first page holds _ids 3, 1 and 2, the second "k1", and the third
    // is empty and ends the loop. The bound of ten stops a cursor that would not move on.
    // Descending order puts the two documents without a city last, and the ascending _id sets 2
    // before "k1".
    for (int page = 0; page < 10; ++page) {
        Json reply = bridge.ok("mongo_execute_table_query_cursor",
                               args(Json{{"collection", "docs"}, {"sortJson", "{city: -1}"}, {"limit", 3}, {"cursorAfter", cursor}}));
        if (reply["result"]["rows"].empty()) break;
        EXPECT_EQ(reply["result"]["query"], R"(db.docs.find().sort({ "city": -1, "_id": 1 }).limit(3))");
        for (const auto& row : reply["result"]["rows"]) seen.push_back(row["_id"]);
        // The reply has one list per row, in row order. "k1" has no city either, but it is alone
        // on its page, which therefore has no city column to lack, so its list is empty while that
        // of _id 2 names city.
        for (const auto& names : reply["absent"]) absent.push_back(names);
        cursor = reply["nextCursor"];
    }
    EXPECT_EQ(Json(seen).dump(), R"([3,1,2,"k1"])");
    // _id 2 has no city, which its row holds as null only to fill the page's column.
    EXPECT_EQ(Json(absent).dump(), R"([[],[],["city"],[]])");

    EXPECT_EQ(bridge.ok("mongo_create_index", args(Json{{"collection", "docs"}, {"keysJson", R"({"city":1})"},
                                                        {"unique", false}, {"sparse", false}})),
              "city_1");
    Json indexes = bridge.ok("mongo_list_indexes", args(Json{{"collection", "docs"}}));
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[1]["keys"], R"({"city":1})");
    EXPECT_EQ(bridge.ok("mongo_get_collection_stats", args(Json{{"collection", "docs"}}))["documentCount"], 4);
    Json schema = bridge.ok("mongo_analyze_schema", args(Json{{"collection", "docs"}, {"sampleSize", 10}}));
    EXPECT_EQ(schema["fields"][1]["path"], "city");
    // Two of the four documents have a city.
    EXPECT_EQ(schema["fields"][1]["coverage"], 50.0);
    EXPECT_EQ(bridge.ok("mongo_delete_document", args(Json{{"collection", "docs"}, {"idJson", "2"}})), nullptr);
    // The first delete took the document, so the same call now matches nothing, and that counts as
    // a failure.
    EXPECT_EQ(bridge.failure("mongo_delete_document", args(Json{{"collection", "docs"}, {"idJson", "2"}})),
              "deleteOne failed: no document with _id 2");
    // Keys must be strict JSON with quoted names, unlike the sort text above; rfind with position
    // 0 tests only the start of the message.
    EXPECT_EQ(bridge.failure("mongo_create_index", args(Json{{"collection", "docs"}, {"keysJson", "{city: 1}"},
                                                             {"unique", false}, {"sparse", false}}))
                  .rfind("Invalid keys JSON: ", 0),
              0u);
    EXPECT_EQ(bridge.ok("mongo_drop_database", args(Json::object())), nullptr);
    EXPECT_EQ(bridge.ok("mongo_get_collection_stats", args(Json{{"collection", "docs"}}))["documentCount"], 0);
}

TEST(MongoBridgeEndToEnd, AFailedConnectShowsNoPassword) {
    ZT_REQUIRE_MONGO();
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, isolated_environment(dir.path()));
    Bridge bridge(server);
    Json config{{"name", "closed"}, {"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", closed_port()},
                {"username", "admin"}, {"database", "test"}};
    std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
    std::string message = bridge.failure("connect_to_database", Json{{"id", id}, {"password", "s3cr/t"}});
    EXPECT_TRUE(message.starts_with("MongoDB ping failed: ")) << message;
    // The slash in the password must be percent-encoded in a URL, so the search is for the letters
    // before it, which are the same in both spellings.
    for (const auto& line : server.output()) {
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    }
    EXPECT_EQ(message.find("s3cr"), std::string::npos) << message;
}

// A pasted or generated document ten thousand levels deep, through every way a text reaches
// the driver: the program answers each call with the depth message and keeps serving.
TEST(MongoBridgeEndToEnd, DeeplyNestedDocumentsAreRefusedAndTheProgramKeepsServing) {
    ZT_REQUIRE_MONGO();
    TempDir dir;
    ServeProcess server(ZENTROVA_BINARY, isolated_environment(dir.path()));
    Bridge bridge(server);
    std::string coll = "deep_" + std::to_string(std::random_device()() % 1000000);
    auto port = static_cast<std::uint16_t>(std::stoi(mongo::mongo_port()));
    Json config{{"name", "ferret"}, {"driver", "mongodb"}, {"host", "127.0.0.1"}, {"port", port},
                {"database", "test"}, {"options", "directConnection=true"}};
    std::string id = bridge.ok("create_connection", Json{{"config", config}})["id"];
    bridge.ok("connect_to_database", Json{{"id", id}});

    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(10000, '}');
    const std::string expected = "Document is nested too deeply (more than 100 levels)";
    struct Case {
        const char* cmd;
        Json args;
        std::string prefix;  // what the command puts before the reason
    } cases[] = {
        {"execute_query", Json{{"connectionId", id}, {"query", "db." + coll + ".find(" + deep + ")"}}, ""},
        {"execute_query", Json{{"connectionId", id}, {"query", "db." + coll + ".insertOne(" + deep + ")"}, {"confirmed", true}}, ""},
        {"mongo_insert_document", Json{{"connectionId", id}, {"database", "test"}, {"collection", coll}, {"documentJson", deep}}, ""},
        {"execute_query", Json{{"connectionId", id}, {"query", deep}, {"confirmed", true}}, "Could not parse JSON command: "},
        {"mongo_execute_table_query_cursor", Json{{"connectionId", id}, {"database", "test"}, {"collection", coll},
                                                  {"whereClause", deep}, {"limit", 5}}, "Invalid filter '" + deep + "': "},
    };
    for (const auto& c : cases) {
        std::string message = bridge.failure(c.cmd, c.args);
        EXPECT_TRUE(message.starts_with(c.prefix + expected)) << c.cmd << ": " << message.substr(0, 120);
        // Signal 0 is not delivered; kill only reports whether the process exists. ASSERT ends the
        // test here, since no later case could be answered.
        ASSERT_EQ(::kill(server.pid(), 0), 0) << "the program is gone";
    }
    // Also checks that the insertOne and mongo_insert_document cases stored nothing, and that the
    // connection still answers.
    Json counted = bridge.ok("execute_query", Json{{"connectionId", id}, {"query", "db." + coll + ".countDocuments({})"}});
    EXPECT_EQ(counted["rows"][0]["count"], 0);
}

}  // namespace
}  // namespace zentrova::tests
