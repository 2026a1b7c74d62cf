// The MongoDB driver against a real MongoDB-wire server (FerretDB, started by scripts/test),
// one database per test: query texts, refused writes, catalog reading, table pages,
// transactions on a standalone server and inside a session, and concurrent use of the pool.
#include "infrastructure/database/mongodb/mongodb_repository.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"
#include "infrastructure/database/mongodb/mongo_url.hpp"
#include "infrastructure/database/mongodb/query_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

namespace zentrova::tests::mongo {
namespace {

using domain::entities::CellValue;
using domain::entities::QueryResult;
using infrastructure::database::mongodb::BsonDoc;
using infrastructure::database::mongodb::ClientLease;
using infrastructure::database::mongodb::MongoClientPool;
using infrastructure::database::mongodb::MongoDBRepository;
using infrastructure::database::mongodb::MONGO_HELP_TEXT;

std::string unique_database(const char* stem) {
    static std::atomic<int> counter{0};
    std::random_device random;
    return std::string("zt_") + stem + "_" + std::to_string(random() % 100000) + "_" + std::to_string(++counter);
}

class MongoRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (mongo_port().empty()) GTEST_FAIL() << "ZENTROVA_TEST_MONGO_PORT is unset (scripts/test starts FerretDB)";
        database_ = unique_database(::testing::UnitTest::GetInstance()->current_test_info()->name());
        repo_ = MongoDBRepository::connect_url(mongo_url(database_));
    }
    void TearDown() override {
        if (repo_) {
            try {
                repo_->execute_query("db.dropDatabase()");
            } catch (...) {
            }
        }
    }

    QueryResult run(const std::string& text) { return repo_->execute_query(text); }
    std::string failure(const std::string& text) {
        try {
            run(text);
        } catch (const std::exception& error) {
            return error.what();
        }
        ADD_FAILURE() << "ran: " << text;
        return "";
    }
    // Every document of a collection in canonical Extended JSON, read with libmongoc directly.
    std::vector<std::string> stored(const std::string& collection) {
        ClientLease lease = repo_->lease();
        mongoc_collection_t* coll = mongoc_client_get_collection(lease.get(), database_.c_str(), collection.c_str());
        BsonDoc filter;
        bson_t projection;
        bson_init(&projection);
        BSON_APPEND_INT32(&projection, "_id", 0);
        BsonDoc real_opts;
        BSON_APPEND_DOCUMENT(real_opts.get(), "projection", &projection);
        BSON_APPEND_DOCUMENT_BEGIN(real_opts.get(), "sort", &projection);
        bson_append_document_end(real_opts.get(), &projection);
        bson_destroy(&projection);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter.get(), real_opts.get(), nullptr);
        std::vector<std::string> out;
        const bson_t* doc;
        while (mongoc_cursor_next(cursor, &doc)) out.push_back(canonical(doc));
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(coll);
        return out;
    }

    std::string database_;
    std::shared_ptr<MongoDBRepository> repo_;
};

std::vector<std::string> column_names(const QueryResult& result) {
    std::vector<std::string> names;
    for (const auto& column : result.columns) names.push_back(column.name);
    return names;
}

TEST_F(MongoRepositoryTest, InsertKeepsTypesAndTextsAsTyped) {
    QueryResult inserted = run(R"j(db.t.insertOne({n: NumberLong(5), i: NumberInt(3), note: "NumberLong(7)", p: 'C:\\temp', q: 'x", "y'}))j");
    EXPECT_EQ(column_names(inserted), std::vector<std::string>{"insertedId"});
    EXPECT_EQ(inserted.columns[0].data_type, "objectId");
    EXPECT_EQ(inserted.affected_rows, 1u);
    ASSERT_EQ(inserted.rows.size(), 1u);
    EXPECT_EQ(inserted.rows[0][0].as_text().size(), 24u);
    EXPECT_EQ(stored("t"), std::vector<std::string>{
                               R"j({ "n" : { "$numberLong" : "5" }, "i" : { "$numberInt" : "3" }, "note" : "NumberLong(7)", "p" : "C:\\temp", "q" : "x\", \"y" })j"});
    // The id the result names is the stored one.
    QueryResult found = run("db.t.findOne({_id: ObjectId('" + inserted.rows[0][0].as_text() + "')})");
    ASSERT_EQ(found.rows.size(), 1u);
    EXPECT_EQ(found.rows[0][0], inserted.rows[0][0]);
}

TEST_F(MongoRepositoryTest, StatementsAndTheirResultShapes) {
    QueryResult many = run("// seed\ndb.orders.insertMany([{a: 1, s: 'new'}, 2, {a: 2, s: 'old'}, {a: 3, s: 'old', at: ISODate('2024-01-02T03:04:05.5Z')}])");
    EXPECT_EQ(many.query, "db.orders.insertMany([{a: 1, s: 'new'}, 2, {a: 2, s: 'old'}, {a: 3, s: 'old', at: ISODate('2024-01-02T03:04:05.5Z')}])");
    EXPECT_EQ(many.rows[0][0], CellValue::integer(3));
    EXPECT_EQ(many.affected_rows, 3u);

    QueryResult found = run("db.orders.find({a: {$gte: 2}}).limit(5)");
    EXPECT_EQ(column_names(found), (std::vector<std::string>{"_id", "a", "s", "at"}));
    ASSERT_EQ(found.rows.size(), 2u);
    EXPECT_EQ(found.rows[1][3], CellValue::text("2024-01-02 3:04:05.5 +00:00:00"));
    EXPECT_EQ(found.rows[0][3], CellValue::null());
    EXPECT_EQ(run("db.orders.find().skip(1).limit(1)").rows.size(), 1u);
    EXPECT_EQ(column_names(run("db.orders.find({}, {a: 1})")), (std::vector<std::string>{"_id", "a"}));
    EXPECT_EQ(column_names(run("db.orders.find({a: 99})")), std::vector<std::string>{"_id"});

    QueryResult count = run("db.orders.countDocuments({s: 'old'})");
    EXPECT_EQ(column_names(count), std::vector<std::string>{"count"});
    EXPECT_EQ(count.rows[0][0], CellValue::integer(2));
    EXPECT_EQ(run("db.orders.estimatedDocumentCount()").rows[0][0], CellValue::integer(3));

    QueryResult aggregated = run("db.orders.aggregate([{$match: {s: 'old'}}, 7, {$count: 'c'}])");
    EXPECT_EQ(column_names(aggregated), (std::vector<std::string>{"_id", "c"}));
    EXPECT_EQ(aggregated.rows[0][1], CellValue::integer(2));

    QueryResult updated = run("db.orders.updateMany({s: 'old'}, {$set: {s: 'archived'}})");
    EXPECT_EQ(column_names(updated), (std::vector<std::string>{"matchedCount", "modifiedCount"}));
    EXPECT_EQ(updated.rows[0], (domain::entities::Row{CellValue::integer(2), CellValue::integer(2)}));
    EXPECT_EQ(updated.affected_rows, 2u);
    EXPECT_EQ(run("db.orders.replaceOne({a: 1}, {$set: {b: 1}})").affected_rows, 1u);

    QueryResult distinct = run("db.orders.distinct('s')");
    EXPECT_EQ(column_names(distinct), std::vector<std::string>{"s"});
    EXPECT_EQ(distinct.columns[0].data_type, "mixed");
    EXPECT_TRUE(distinct.columns[0].is_nullable);
    EXPECT_EQ(distinct.rows.size(), 2u);
    EXPECT_EQ(run("db.orders.distinct(\"a\", {s: 'archived'})").rows.size(), 2u);

    QueryResult removed = run("db.orders.remove({s: 'archived'})");
    EXPECT_EQ(column_names(removed), std::vector<std::string>{"deletedCount"});
    EXPECT_EQ(removed.rows[0][0], CellValue::integer(1));
    EXPECT_EQ(run("db.orders.deleteMany({})").rows[0][0], CellValue::integer(2));

    QueryResult indexes = run("db.orders.getIndexes()");
    ASSERT_GE(indexes.rows.size(), 1u);
    EXPECT_EQ(column_names(indexes)[0], "_id");

    EXPECT_EQ(run("db.createCollection(' logs ')").rows[0][0], CellValue::text("Collection ' logs ' created successfully."));
    QueryResult names = run("show collections");
    EXPECT_EQ(column_names(names), std::vector<std::string>{"name"});
    EXPECT_EQ(names.rows.size(), 2u);
    EXPECT_EQ(run("db.getCollectionNames()").rows.size(), 2u);
    EXPECT_EQ(run("db.orders.drop()").rows[0][0], CellValue::text("Collection 'orders' dropped successfully."));
    EXPECT_EQ(run("SHOW TABLES").rows.size(), 1u);
}

TEST_F(MongoRepositoryTest, CommandsShowsAndStats) {
    run("db.t.insertOne({a: 1})");
    QueryResult ping = run("{ping: 1,}");
    EXPECT_EQ(column_names(ping), (std::vector<std::string>{"_id", "ok"}));
    EXPECT_EQ(ping.rows[0][1], CellValue::floating(1.0));
    EXPECT_EQ(column_names(run("db.runCommand({ping: 1})")), (std::vector<std::string>{"_id", "ok"}));

    QueryResult dbs = run("  SHOW DBS  ");
    EXPECT_EQ(column_names(dbs), (std::vector<std::string>{"name", "sizeOnDisk", "empty"}));
    EXPECT_EQ(dbs.columns[1].data_type, "integer");
    EXPECT_TRUE(dbs.columns[1].is_nullable);
    EXPECT_EQ(dbs.columns[2].data_type, "boolean");
    bool listed = false;
    for (const auto& row : dbs.rows) listed |= row[0] == CellValue::text(database_);
    EXPECT_TRUE(listed);

    QueryResult stats = run("db.stats()");
    ASSERT_EQ(stats.rows.size(), 1u);
    auto names = column_names(stats);
    EXPECT_EQ(names[0], "_id");
    EXPECT_NE(std::find(names.begin(), names.end(), "db"), names.end());

    EXPECT_EQ(repo_->execute_query_with_db("db.t.find()", "zt_other_empty").rows.size(), 0u);
    EXPECT_EQ(repo_->execute_query_with_db("db.t.find()", "").rows.size(), 1u);
}

TEST_F(MongoRepositoryTest, UnreadableAndUnsafeStatementsFailAndChangeNothing) {
    run("db.t.insertMany([{a: 1, keep: true}, {a: 2, keep: true}])");
    const std::string help(MONGO_HELP_TEXT);
    struct Case {
        const char* text;
        std::string message;
    } cases[] = {
        {"db.t.deleteMany()", "deleteMany() requires a filter; use {} to match every document"},
        {"db.t.deleteOne()", "deleteOne() requires a filter; use {} to match every document"},
        {"db.t.updateMany()", "updateMany() requires a filter; use {} to match every document"},
        {"db.t.updateOne({a: 1}, {})", "updateOne() failed: the update document must consist of update operators such as "
                                       "$set (every key beginning with \"$\"); it was empty"},
        {"db.t.updateOne({a: 1})", "updateOne() failed: the update document must consist of update operators such as "
                                   "$set (every key beginning with \"$\"); it was empty"},
        {"db.t.replaceOne({a: 1}, {name: 'x'})", "updateOne() failed: the update document must consist of update "
                                                 "operators such as $set (every key beginning with \"$\"); it was a plain document"},
        {"db.t.find().sort({a: 1})", "Cannot parse MongoDB query.\n\n" + help},
        {"show collections;", "Cannot parse MongoDB query.\n\n" + help},
        {"db.t.distinct()", "distinct() requires a field name as first argument"},
        {"db.createCollection('')", "createCollection() requires a non-empty collection name"},
        {"db.createCollection()", "createCollection() requires a collection name"},
        // Options and arguments that would be dropped are refused instead, and change nothing.
        {"db.t.find({}, {}, {hint: 1})", "Unsupported option 'hint' for find()"},
        {"db.t.findOne({}, {}, {sort: {a: -1}})", "Unsupported option 'sort' for findOne()"},
        {"db.t.find({}, {a: 1}, {}, {})", "find() takes at most 3 arguments"},
        {"db.t.insertOne({a: 9}, {writeConcern: {w: 0}})", "Unsupported option 'writeConcern' for insertOne()"},
        {"db.t.insertMany([{a: 9}], {ordered: false})", "Unsupported option 'ordered' for insertMany()"},
        {"db.t.updateOne({a: 1}, {$set: {a: 7}}, {upsert: true, arrayFilters: []})",
         "Unsupported option 'arrayFilters' for updateOne()"},
        {"db.t.updateMany({a: 1}, {$set: {a: 7}}, {upsert: 'yes'})", "The option 'upsert' of updateMany() must be true or false"},
        {"db.t.deleteMany({}, {collation: {locale: 'fr'}})", "Unsupported option 'collation' for deleteMany()"},
        {"db.t.deleteOne({a: 1}, {}, {})", "deleteOne() takes at most 2 arguments"},
        {"db.t.countDocuments({}, {limit: 1})", "Unsupported option 'limit' for countDocuments()"},
        {"db.t.aggregate([{$set: {a: 0}}], {allowDiskUse: true})", "Unsupported option 'allowDiskUse' for aggregate()"},
        {"db.t.distinct('a', {}, {collation: {locale: 'fr'}})", "Unsupported option 'collation' for distinct()"},
        {"db.t.drop({writeConcern: {w: 1}})", "Unsupported option 'writeConcern' for drop()"},
        {"db.t.getIndexes(1)", "getIndexes() takes no arguments"},
        {"db.listCollections({name: 't'})", "listCollections() takes no arguments"},
        {"db.createCollection('c', {capped: true, size: 4096})", "Unsupported option 'capped' for createCollection()"},
        {"db.runCommand({ping: 1}, {readPreference: 'secondary'})", "Unsupported option 'readPreference' for runCommand()"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
    EXPECT_TRUE(failure("{ping: }").starts_with("Could not parse JSON command: JSON parse error: ")) << failure("{ping: }");
    EXPECT_TRUE(failure("{ping: }").ends_with("\n\n" + help));
    EXPECT_TRUE(failure("db.t.distinct('a', {bad json})").starts_with("JSON parse error: "));
    EXPECT_TRUE(failure("db.t.insertOne({at: ISODate('nope')})").starts_with("BSON conversion error: "));
    EXPECT_TRUE(failure("db.t.find({a: {$bogus: 1}})").starts_with("find() failed: "));
    EXPECT_TRUE(failure("{noSuchCommandXyz: 1}").starts_with("Command failed: "));
    EXPECT_EQ(stored("t").size(), 2u);
    EXPECT_EQ(run("db.t.countDocuments({keep: true, a: {$in: [1, 2]}})").rows[0][0], CellValue::integer(2));
}

// The assistant's read-only run reads a stage's name as the server does, escapes and all: an
// aggregation that writes is refused before it is sent, however its name is spelled (the test
// server itself does not run $out or $merge: a stage let through comes back with its error).
TEST_F(MongoRepositoryTest, AReadOnlyRunRefusesAWritingStageSpelledWithEscapes) {
    run("db.t.insertMany([{a: 1}, {a: 2}])");
    for (const char* text : {R"(db.t.aggregate([{"\u0024out": 'copy'}]))", R"(db.t.aggregate([{'\u0024out': 'copy'}]))",
                             R"(db.t.aggregate([{"$m\u0065rge": {into: 'copy'}}]))"}) {
        std::string refusal;
        try {
            repo_->execute_read_only_query(text, 1000);
        } catch (const std::exception& error) {
            refusal = error.what();
        }
        EXPECT_EQ(refusal, "This statement may change data: only reading statements run without the user.") << text;
    }
    EXPECT_TRUE(stored("copy").empty());
    EXPECT_EQ(repo_->execute_read_only_query(R"(db.t.aggregate([{$match: {note: {$ne: "\u0024out"}}}]))", 1000).rows.size(), 2u);
}

// The assistant's read holds at most the rows it is given, as the SQL drivers' do.
TEST_F(MongoRepositoryTest, AReadOnlyRunStopsPastItsRowBound) {
    run("db.t.insertMany([{a: 1}, {a: 2}, {a: 3}])");
    EXPECT_EQ(repo_->execute_read_only_query("db.t.find({})", 3).rows.size(), 3u);
    EXPECT_THROW(repo_->execute_read_only_query("db.t.find({})", 2), domain::repositories::ReadLimitExceeded);
    EXPECT_THROW(repo_->execute_read_only_query("db.t.aggregate([{$match: {}}])", 2),
                 domain::repositories::ReadLimitExceeded);
}

TEST_F(MongoRepositoryTest, ProjectionsAndUpsertsAreApplied) {
    run("db.t.insertOne({_id: 1, a: 1, b: 2, c: 3})");
    QueryResult projected = run("db.t.find({}, {a: 1})");
    EXPECT_EQ(column_names(projected), (std::vector<std::string>{"_id", "a"}));
    EXPECT_EQ(projected.rows.at(0), (domain::entities::Row{CellValue::integer(1), CellValue::integer(1)}));
    QueryResult without_id = run("db.t.findOne({_id: 1}, {_id: 0, b: 1})");
    EXPECT_EQ(column_names(without_id), (std::vector<std::string>{"_id", "b"}));
    EXPECT_EQ(without_id.rows.at(0), (domain::entities::Row{CellValue::null(), CellValue::integer(2)}));
    EXPECT_EQ(run("db.t.find({}, {})").columns.size(), 4u);  // an empty projection keeps every field

    QueryResult inserted = run("db.t.updateOne({_id: 9}, {$set: {a: 1}}, {upsert: true})");
    EXPECT_EQ(column_names(inserted), (std::vector<std::string>{"matchedCount", "modifiedCount", "upsertedId"}));
    EXPECT_EQ(inserted.rows.at(0), (domain::entities::Row{CellValue::integer(0), CellValue::integer(0), CellValue::integer(9)}));
    EXPECT_EQ(inserted.affected_rows, 1u);
    EXPECT_EQ(stored("t").size(), 2u);

    QueryResult matched = run("db.t.updateOne({_id: 9}, {$set: {a: 2}}, {upsert: true})");
    EXPECT_EQ(matched.rows.at(0), (domain::entities::Row{CellValue::integer(1), CellValue::integer(1), CellValue::null()}));
    EXPECT_EQ(matched.affected_rows, 1u);
    QueryResult replaced = run("db.t.replaceOne({_id: 10}, {$set: {z: 1}}, {upsert: true})");
    EXPECT_EQ(replaced.rows.at(0).at(2), CellValue::integer(10));
    QueryResult declined = run("db.t.updateMany({_id: 11}, {$set: {z: 1}}, {upsert: false})");
    EXPECT_EQ(column_names(declined), (std::vector<std::string>{"matchedCount", "modifiedCount"}));
    EXPECT_EQ(stored("t").size(), 3u);
}

TEST_F(MongoRepositoryTest, CatalogAndTablePages) {
    run("db.t.insertMany([{a: 1}, {b: 'x', a: 2.5}])");
    auto info = repo_->get_table_info("t", std::nullopt);
    EXPECT_EQ(info.schema, database_);
    ASSERT_EQ(info.columns.size(), 3u);
    const char* names[] = {"_id", "a", "b"};
    const char* types[] = {"objectId", "integer", "string"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(info.columns[i].name, names[i]);
        EXPECT_EQ(info.columns[i].data_type, types[i]);
        EXPECT_EQ(info.columns[i].is_nullable, i != 0);
        EXPECT_EQ(info.columns[i].is_primary_key, i == 0);
        EXPECT_EQ(info.columns[i].ordinal_position, static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(info.primary_key, std::vector<std::string>{"_id"});
    auto empty = repo_->get_table_info("nothing_here", database_);
    ASSERT_EQ(empty.columns.size(), 1u);
    EXPECT_EQ(empty.columns[0].data_type, "mixed");
    EXPECT_FALSE(empty.columns[0].is_nullable);

    bool listed = false;
    for (const auto& schema : repo_->get_schemas()) listed |= schema.name == database_;
    EXPECT_TRUE(listed);
    auto objects = repo_->get_objects(std::nullopt);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "t");
    EXPECT_EQ(objects[0].schema, database_);
    EXPECT_EQ(repo_->get_all_columns(database_).at("t").size(), 3u);
    std::string ddl = repo_->get_table_ddl("t", std::nullopt);
    EXPECT_TRUE(ddl.starts_with("// MongoDB collection: t\n// (Schema-less — showing collection metadata)\n{\n  \"cursor\"")) << ddl;

    auto page = repo_->execute_table_query("t", database_, "{a: {$gt: 2}}", std::nullopt, 10, 0);
    EXPECT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.query, "db.t.find({})");
    EXPECT_EQ(repo_->execute_table_query("t", "", "  ", std::nullopt, 10, 1).rows.size(), 1u);
    // A limit of 0 is an empty page, as SQL reads it; to the server's find it would mean no limit.
    auto none = repo_->execute_table_query("t", database_, std::nullopt, std::nullopt, 0, 0);
    EXPECT_EQ(none.rows.size(), 0u);
    EXPECT_EQ(none.query, "db.t.find({})");
    try {
        repo_->execute_table_query("t", database_, "{bad", std::nullopt, 10, 0);
        ADD_FAILURE() << "an unreadable filter showed documents";
    } catch (const std::exception& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Invalid filter '{bad': JSON parse error: ")) << error.what();
    }
    EXPECT_THROW(repo_->get_er_diagram(std::nullopt), std::runtime_error);
    EXPECT_THROW(repo_->get_function_ddl("f", std::nullopt), std::runtime_error);
}

TEST_F(MongoRepositoryTest, SmallOperations) {
    EXPECT_TRUE(repo_->test_connection());
    EXPECT_TRUE(repo_->server_version().starts_with("MongoDB ")) << repo_->server_version();
    EXPECT_EQ(repo_->current_database(), database_);
    EXPECT_FALSE(repo_->cancel_query(-1));
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    repo_->execute_query_cancellable("db.t.find()", std::move(pid_tx));
    EXPECT_EQ(pid_rx.recv(), -1);

    auto [first_tx, first_rx] = base::oneshot_channel<domain::repositories::StreamFirstResult>();
    auto [chunk_tx, chunk_rx] = base::bounded_channel<domain::entities::StreamChunk>(4);
    repo_->stream_query_rows_with_db("db.t.insertOne({a: 1})", database_, 50, 100, std::move(first_tx),
                                     std::move(chunk_tx), base::CancellationToken(), std::nullopt);
    auto first = first_rx.recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(domain::repositories::take_first_result(std::move(*first)).affected_rows, 1u);
    EXPECT_FALSE(chunk_rx.recv().has_value());
}

TEST_F(MongoRepositoryTest, StandaloneTransactionReportsWhatStaysApplied) {
    auto result = repo_->execute_transaction(
        {"db.t.insertOne({n: 1})", "db.t.updateOne({n: 1}, {})", "db.t.insertOne({n: 3})"});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failed_at_index, 1u);
    EXPECT_EQ(result.queries_executed, 1u);
    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.total_rows_affected, 1u);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_NE(result.error->find("Note: 1 previous queries were already executed and NOT rolled back"), std::string::npos)
        << *result.error;
    EXPECT_EQ(result.error->find("rolled back at"), std::string::npos);
    EXPECT_EQ(stored("t"), std::vector<std::string>{R"({ "n" : { "$numberInt" : "1" } })"});

    auto ok = repo_->execute_transaction({"db.t.insertOne({n: 2})", "db.t.deleteMany({n: 1})"});
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.queries_executed, 2u);
    EXPECT_EQ(ok.total_rows_affected, 2u);
}

// Commands seen by command monitoring.
struct Monitor {
    std::mutex mutex;
    std::vector<BsonDoc> commands;

    static void started(const mongoc_apm_command_started_t* event) {
        auto* self = static_cast<Monitor*>(mongoc_apm_command_started_get_context(event));
        std::lock_guard lock(self->mutex);
        self->commands.push_back(BsonDoc::copy_of(mongoc_apm_command_started_get_command(event)));
    }
    BsonDoc* first(std::string_view name) {
        for (auto& command : commands) {
            bson_iter_t it;
            if (bson_iter_init(&it, command.get()) && bson_iter_next(&it) && name == bson_iter_key(&it)) return &command;
        }
        return nullptr;
    }
};

TEST_F(MongoRepositoryTest, ReplicaSetTransactionsBindEveryStatementToTheSession) {
    Monitor monitor;  // outlives the pool, which still reports its endSessions when it goes
    auto pool = MongoClientPool::create(mongo_url(database_));
    mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
    mongoc_apm_set_command_started_cb(callbacks, &Monitor::started);
    pool->set_apm_callbacks(callbacks, &monitor);
    mongoc_apm_callbacks_destroy(callbacks);
    MongoDBRepository repo(pool, database_);
    repo.set_hello_reader([](mongoc_client_t*) { return bson_from(R"({"isWritablePrimary": true, "setName": "rs0"})"); });

    // FerretDB has no transactions, so it refuses the first statement; what matters is what was sent.
    auto result = repo.execute_transaction({"db.t.insertOne({n: 1})", "db.t.insertOne({n: 2})"});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failed_at_index, 0u);
    EXPECT_TRUE(result.results.empty());
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->find("NOT rolled back"), std::string::npos);

    std::lock_guard lock(monitor.mutex);
    BsonDoc* insert = monitor.first("insert");
    ASSERT_NE(insert, nullptr);
    for (const char* key : {"lsid", "txnNumber", "startTransaction", "autocommit"})
        EXPECT_TRUE(bson_has_field(insert->get(), key)) << key << " in " << canonical(*insert);
    EXPECT_NE(monitor.first("abortTransaction"), nullptr);

    EXPECT_TRUE(infrastructure::database::mongodb::supports_transactions(bson_from(R"({"setName": "rs0"})").get()));
    EXPECT_TRUE(infrastructure::database::mongodb::supports_transactions(bson_from(R"({"msg": "isdbgrid"})").get()));
    EXPECT_FALSE(infrastructure::database::mongodb::supports_transactions(bson_from(R"({"isWritablePrimary": true})").get()));
}

TEST_F(MongoRepositoryTest, ManyThreadsShareThePool) {
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                try {
                    run("db.c.insertOne({t: " + std::to_string(t) + ", i: " + std::to_string(i) + "})");
                    if (run("db.c.find({t: " + std::to_string(t) + "}).limit(0)").rows.size() != static_cast<std::size_t>(i + 1))
                        ++failures;
                } catch (...) {
                    ++failures;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(run("db.c.countDocuments({})").rows[0][0], CellValue::integer(kThreads * kEach));
}

TEST_F(MongoRepositoryTest, FindReadsAThousandDocumentsUnlessToldOtherwise) {
    std::string many = "db.big.insertMany([";
    for (int i = 0; i < 1001; ++i) many += (i ? ", {i: " : "{i: ") + std::to_string(i) + "}";
    run(many + "])");
    EXPECT_EQ(run("db.big.find()").rows.size(), 1000u);
    EXPECT_EQ(run("db.big.find().limit(0)").rows.size(), 1001u);
    EXPECT_EQ(run("db.big.find().limit(3).skip(1000)").rows.size(), 1u);
}

TEST(MongoHelpText, NineteenLinesWithoutAFinalLineFeed) {
    std::string_view help = MONGO_HELP_TEXT;
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 18);
    EXPECT_TRUE(help.starts_with("Supported MongoDB query formats:\n"));
    EXPECT_TRUE(help.ends_with("\nshow dbs"));
}

TEST(MongoUrls, DatabaseFromTheUrl) {
    using infrastructure::database::mongodb::extract_db_from_url;
    struct Case {
        const char* url;
        std::optional<std::string> database;
    } cases[] = {
        {"mongodb://h:27017/shop?x=1", "shop"}, {"mongodb://h:27017", std::nullopt}, {"mongodb://h/", std::nullopt},
        {"mongodb://h/?tls=true", std::nullopt}, {"mongodb://h//shop", "shop"},     {"mongodb://h/a/b", "a/b"},
        {"  mongodb://h/%41  ", "%41"},          {"no scheme/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_db_from_url(c.url), c.database) << c.url;
}

TEST(MongoUrls, UserNameTravelsOnlyWithAPasswordOrAMechanism) {
    domain::entities::Connection c;
    c.driver = domain::entities::DatabaseDriver::MongoDB;
    c.host = "127.0.0.1";
    c.port = 27017;
    c.username = "root";
    c.database = "test";
    using infrastructure::database::mongodb::driver_url;
    EXPECT_EQ(driver_url(c), "mongodb://127.0.0.1:27017/test");
    c.password = "";
    EXPECT_EQ(driver_url(c), "mongodb://127.0.0.1:27017/test");
    c.options = "authMechanism=MONGODB-X509";
    EXPECT_EQ(driver_url(c), "mongodb://root@127.0.0.1:27017/test?authMechanism=MONGODB-X509");
    c.options.reset();
    c.password = "s3cr/t";
    EXPECT_EQ(driver_url(c), "mongodb://root:s3cr%2Ft@127.0.0.1:27017/test?authSource=admin");
}

TEST(MongoConnect, FailuresNameTheStepAndNeverThePassword) {
    ZT_REQUIRE_MONGO();
    struct Case {
        std::string url;
        std::string start;
    } cases[] = {
        {"mongodb://root:s3cr%2Ft@127.0.0.1:1/test?authSource=admin", "MongoDB ping failed: "},
        {"nosql://root:s3cr%2Ft@h/test", "Failed to parse MongoDB connection string: "},
        {"mongodb+srv://root:s3cr%2Ft@cluster0.no-such-host.invalid/test", "Failed to create MongoDB client: "},
    };
    for (const auto& c : cases) {
        try {
            MongoDBRepository::connect_url(c.url, "s3cr/t");
            ADD_FAILURE() << c.url;
        } catch (const std::exception& error) {
            std::string text = error.what();
            EXPECT_TRUE(text.starts_with(c.start)) << text;
            EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace zentrova::tests::mongo
