// The document browser's commands against the real MongoDB-wire server (FerretDB, started by
// scripts/test), each called as the dispatcher calls it: keyset walks over mixed types, the
// refusals of pages, schema sampling, documents written and deleted by _id, indexes,
// statistics, collections and databases, and the connection checks every command shares.
#include "application/query_test_harness.hpp"
#include "infrastructure/database/mongodb/bson_display.hpp"
#include "infrastructure/database/mongodb/mongodb_repository.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cctype>
#include <map>
#include <mutex>
#include <random>
#include <regex>

namespace zentrova::tests::application {
namespace {

namespace m = infrastructure::database::mongodb;
using m::BsonDoc;
using mongo::bson_from;
using mongo::canonical;

// Builds the name from at most 24 characters of the test's name, letters and digits only, which
// keeps it short and valid. All cases of KeysetWalks share the stem VisitEveryDocumentOnceIn, so
// the stem alone is not unique: the counter separates databases within one process, and the random
// number separates processes that run against the same server.
std::string unique_database(const std::string& test_name) {
    static std::atomic<int> counter{0};
    std::string stem;
    for (char ch : test_name.substr(0, 24))
        if (std::isalnum(static_cast<unsigned char>(ch))) stem += ch;
    return "zt_cmd_" + stem + "_" + std::to_string(std::random_device()() % 100000) + "_" + std::to_string(++counter);
}

// Commands seen by command monitoring, by their first key.
struct Monitor {
    // Guards commands. libmongoc calls started on whichever thread runs the operation, which may
    // not be the thread of the test that reads the list.
    std::mutex mutex;
    std::vector<BsonDoc> commands;

    // Static because libmongoc takes a plain C function pointer; the context given when the
    // callbacks were set leads back to the object.
    static void started(const mongoc_apm_command_started_t* event) {
        auto* self = static_cast<Monitor*>(mongoc_apm_command_started_get_context(event));
        std::lock_guard lock(self->mutex);
        // The command belongs to the event and is valid only during this callback, so a copy is
        // kept.
        self->commands.push_back(BsonDoc::copy_of(mongoc_apm_command_started_get_command(event)));
    }
    // Returns copies, so that a test can read them without holding the lock while further commands
    // arrive.
    std::vector<BsonDoc> named(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<BsonDoc> out;
        for (auto& command : commands) {
            bson_iter_t it;
            // A command's name is the key of its first element, as in {"find": "c", "filter":
            // ...}. bson_iter_init stands before that element and bson_iter_next steps onto it, so
            // an empty document is passed over.
            if (bson_iter_init(&it, command.get()) && bson_iter_next(&it) && name == bson_iter_key(&it))
                out.push_back(BsonDoc::copy_of(command.get()));
        }
        return out;
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return commands.size();
    }
};

// One database of the test server behind connection id "m", with a monitored client pool.
class MongoCommands : public ::testing::Test {
protected:
    // Members are destroyed in reverse order of declaration, so this one must stay above h and
    // repo, through which the pool lives on.
    Monitor monitor;  // outlives the pool, which still reports commands while it closes
    QueryHarness h{[](std::chrono::milliseconds) {}};
    std::string db;
    std::shared_ptr<m::MongoDBRepository> repo;

    // The server under test: FerretDB unless a suite needs what only CongoDB has.
    virtual std::string port() { return mongo::mongo_port(); }
    // Goes together with port(): SetUp checks the one and connects with the other, so a suite for
    // another server has to override both.
    virtual std::string url(const std::string& database) { return mongo::mongo_url(database); }

    void SetUp() override {
        // GTEST_FAIL returns from SetUp, so repo stays null and the test body is not run.
        if (port().empty()) GTEST_FAIL() << "no port for the MongoDB test server (scripts/test starts it and exports it)";
        db = unique_database(::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto pool = m::MongoClientPool::create(url(db));
        mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
        mongoc_apm_set_command_started_cb(callbacks, &Monitor::started);
        // Has to come before the first client is taken from the pool, because libmongoc accepts
        // monitoring callbacks for a pool only until then. The pointer to monitor is kept by the
        // pool and must stay valid as long as the pool does.
        pool->set_apm_callbacks(callbacks, &monitor);
        // The callbacks are copied when they are set, so the test's own table can be freed at
        // once.
        mongoc_apm_callbacks_destroy(callbacks);
        repo = std::make_shared<m::MongoDBRepository>(pool, db);
        h.attach("m", repo);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when there is no
        // repository to lease from.
        if (!repo) return;
        auto lease = repo->lease();
        // Declared after the lease, so the handle is destroyed before the client it was made from
        // goes back. The drop's result is not looked at: some tests have already dropped the
        // database themselves.
        m::DatabaseHandle handle(mongoc_client_get_database(lease.get(), db.c_str()));
        mongoc_database_drop_with_opts(handle.get(), nullptr, nullptr);
    }

    // Sets connectionId in every call, but fills in the database only where the test gave none, so
    // that a test can aim at another one, as the NUL cases do.
    platform::Reply call(const std::string& command, Json args) {
        args["connectionId"] = "m";
        if (!args.contains("database")) args["database"] = db;
        return h.call(command, args);
    }
    // Uses EXPECT because ASSERT cannot return from a function that yields a value. After a failed
    // call the test therefore goes on with the error value in place of the result.
    Json ok(const std::string& command, Json args) {
        auto reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    // The counterpart of ok: a success is recorded as a test failure, and the text of the error is
    // returned for the caller to compare.
    std::string failure(const std::string& command, Json args) {
        auto reply = call(command, std::move(args));
        EXPECT_FALSE(reply.ok) << command << " succeeded: " << reply.value.dump();
        return error_of(reply);
    }

    // Writes documents with libmongoc itself, in batches, so their BSON types are exactly these.
    void seed(const std::string& collection, const std::vector<BsonDoc>& documents) {
        auto lease = repo->lease();
        m::CollectionHandle coll(mongoc_client_get_collection(lease.get(), db.c_str(), collection.c_str()));
        // Sends 1000 documents at a time: 10,000 documents go in ten batches, 600 in a single one
        // with n = 600. An empty list sends nothing. The batch holds borrowed pointers, so the
        // documents must stay alive and unmoved until the insert returns.
        for (std::size_t from = 0; from < documents.size(); from += 1000) {
            const bson_t* batch[1000];
            std::size_t n = 0;
            for (std::size_t i = from; i < std::min(documents.size(), from + 1000); ++i) batch[n++] = documents[i].get();
            bson_error_t error{};
            // In a helper ASSERT returns only from the helper; the test that called seed goes on
            // and meets the failure in its own checks.
            ASSERT_TRUE(mongoc_collection_insert_many(coll.get(), batch, n, nullptr, nullptr, &error)) << error.message;
        }
    }
    // The same from canonical Extended JSON texts.
    void seed_json(const std::string& collection, const std::vector<std::string>& json) {
        std::vector<BsonDoc> documents;
        for (const auto& text : json) documents.push_back(bson_from(text));
        seed(collection, documents);
    }
    // The stored documents (canonical Extended JSON) in _id order, read with libmongoc.
    std::vector<std::string> stored(const std::string& collection) {
        auto lease = repo->lease();
        m::CollectionHandle coll(mongoc_client_get_collection(lease.get(), db.c_str(), collection.c_str()));
        BsonDoc filter, opts = bson_from(R"({"sort": {"_id": 1}})");
        m::CursorHandle cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
        std::vector<std::string> out;
        // Lent by the cursor and valid only until the next step, hence the conversion to text
        // inside the loop.
        const bson_t* doc;
        while (mongoc_cursor_next(cursor.get(), &doc)) out.push_back(canonical(doc));
        return out;
    }
    // The _ids of one unpaged find with `filter_json` and `sort` (canonical Extended JSON of the sort document).
    std::vector<std::string> ids_in_order(const std::string& collection, const std::string& sort,
                                          const std::string& filter_json = "{}") {
        auto lease = repo->lease();
        m::CollectionHandle coll(mongoc_client_get_collection(lease.get(), db.c_str(), collection.c_str()));
        // The sort text is pasted into the options as it stands, so it must be valid Extended JSON
        // with quoted names; the relaxed form that the page sends would not parse here. Only the
        // _id is fetched, since the order is all that is compared.
        BsonDoc filter = bson_from(filter_json), opts = bson_from(R"({"sort": )" + sort + R"(, "projection": {"_id": 1}})");
        m::CursorHandle cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
        std::vector<std::string> out;
        const bson_t* doc;
        while (mongoc_cursor_next(cursor.get(), &doc)) out.push_back(canonical(doc));
        bson_error_t error{};
        // mongoc_cursor_next returns false at the end and on an error alike. Without this check a
        // find broken off midway would pass for a short collection.
        EXPECT_FALSE(mongoc_cursor_error(cursor.get(), &error)) << error.message;
        return out;
    }

    // Pages through the collection until an empty page; the _id of each row, as {"_id": …}
    // in canonical form, so that it compares with ids_in_order.
    std::vector<std::string> walk(const std::string& collection, const std::string& sort_json, int limit,
                                  const std::optional<std::string>& where = std::nullopt) {
        std::vector<std::string> ids;
        Json cursor = nullptr;
        // The bound only stops a walk whose cursor does not advance. The longest one here, 600
        // documents by 7, needs 86 pages and an empty one.
        for (int page = 0; page < 20000; ++page) {
            Json args{{"collection", collection}, {"sortJson", sort_json}, {"limit", limit}, {"cursorAfter", cursor}};
            // Set only when a filter is given, so that the other walks send no whereClause at all.
            if (where) args["whereClause"] = *where;
            auto reply = call("mongo_execute_table_query_cursor", args);
            if (!reply.ok) {
                ADD_FAILURE() << sort_json << " page " << page << ": " << reply.value.dump();
                return ids;
            }
            const Json& rows = reply.value["result"]["rows"];
            EXPECT_LE(rows.size(), static_cast<std::size_t>(limit));
            // Only an empty page ends the walk, not a short one. Thirteen documents by two give
            // six full pages, one with a single row that still carries a cursor, and then the
            // empty page without one.
            if (rows.empty()) {
                EXPECT_TRUE(reply.value["nextCursor"].is_null());
                return ids;
            }
            for (const auto& row : rows) ids.push_back(R"({ "_id" : )" + row_id_canonical(row["_id"]) + " }");
            cursor = reply.value["nextCursor"];
            EXPECT_TRUE(cursor.is_string());
        }
        ADD_FAILURE() << "the walk did not end";
        return ids;
    }

    // The fixtures' _ids are int32 numbers.
    static std::string row_id_canonical(const Json& id) {
        // The comparison is between texts, so the spaces must be those of libbson's canonical
        // output: 5 becomes { "$numberInt" : "5" }. An _id of another type would not fit this
        // form.
        return R"({ "$numberInt" : ")" + std::to_string(id.get<std::int64_t>()) + R"(" })";
    }
};

// The value of field v for document i of the walk fixture: every type bracket a page can
// cross, with ties between int32, int64 and double.
void append_walk_value(bson_t* doc, const char* key, int i) {
    // The remainder by 11 picks the type and other remainders pick the value, so that equal
    // numbers turn up in different types: 2 gives the int32 2, 322 the int64 2 and 202 the double
    // 2.0. Such ties have to be settled by _id alone. A key length of -1 lets libbson measure the
    // key.
    switch (i % 11) {
    case 0: break;  // missing
    case 1: bson_append_null(doc, key, -1); break;
    case 2: bson_append_int32(doc, key, -1, i % 40); break;
    case 3: bson_append_int64(doc, key, -1, i % 40); break;
    case 4: bson_append_double(doc, key, -1, i % 40); break;
    // Runs from -20.5 to 18.5. The halves bring negative numbers and never tie with the whole
    // numbers of the other three cases.
    case 5: bson_append_double(doc, key, -1, (i % 40) - 20.5); break;
    // The values s0 to s29 sort as text, so "s10" comes before "s2".
    case 6: bson_append_utf8(doc, key, -1, ("s" + std::to_string(i % 30)).c_str(), -1); break;
    case 7: {
        // The parent must not be touched between begin and end, for the child writes into the
        // parent's buffer.
        bson_t child;
        bson_append_document_begin(doc, key, -1, &child);
        bson_append_int32(&child, "a", 1, i % 6);
        bson_append_document_end(doc, &child);
        break;
    }
    case 8: bson_append_bool(doc, key, -1, i % 2 == 0); break;
    case 9: bson_append_date_time(doc, key, -1, static_cast<std::int64_t>(i % 25) * 86400000); break;
    // Remainder 10: an empty string, which is a present value and sorts apart from null and from a
    // field that is not there.
    default: bson_append_utf8(doc, key, -1, "", 0); break;
    }
}

// Each document gets _id, then v, w and n where they occur. The fields follow different remainders
// of i, so that absent fields, ties and types meet in many combinations.
std::vector<BsonDoc> walk_fixture(int count) {
    std::vector<BsonDoc> docs;
    for (int i = 0; i < count; ++i) {
        // The _id is i * 7919 modulo count. 7919 is prime and divides none of the counts used,
        // 10000, 600 and 13, so each _id occurs exactly once: with 13 they run 0, 2, 4 and so on.
        // A count that is a multiple of 7919 would give duplicates, which the insert refuses.
        BsonDoc doc;
        // _ids out of insertion order, so that "_id" order and natural order differ.
        bson_append_int32(doc.get(), "_id", 3, static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7919) % count));
        // i / 3 + i runs 0, 1, 2, 4, 5, 6, 8 and so leaves out every fourth number. The type of v
        // thus does not move in step with i, while all eleven cases are still reached.
        append_walk_value(doc.get(), "v", i / 3 + i);
        if (i % 4 != 0) bson_append_int32(doc.get(), "w", 1, i % 5);
        // Prepares the sort by "n.v": n is absent, or a string with nothing below it, or a
        // document that may itself lack v. For i = 2 the inner value is made from 11, whose
        // remainder is 0, so n is an empty document.
        switch (i % 6) {
        case 0: break;
        case 1: bson_append_utf8(doc.get(), "n", 1, "not a document", -1); break;
        default: {
            bson_t child;
            bson_append_document_begin(doc.get(), "n", 1, &child);
            append_walk_value(&child, "v", i * 5 + 1);
            bson_append_document_end(doc.get(), &child);
        }
        }
        docs.push_back(std::move(doc));
    }
    return docs;
}

// Both texts must mean the same order. The command adds an ascending _id as its last key on its
// own, even behind a descending one, so the second text has to spell that out.
struct WalkCase {
    const char* sort_json;  // as the page sends it (relaxed)
    const char* sort;       // the same order with the tie-breaker, for the unpaged find
};

// Besides the two directions, the cases cover a direction given as a double, two keys running
// opposite ways, and a dotted path into an embedded document.
const WalkCase kWalkCases[] = {
    {"{v: 1}", R"({"v": 1, "_id": 1})"},
    {"{v: -1}", R"({"v": -1, "_id": 1})"},
    {"{v: -1.0}", R"({"v": {"$numberDouble": "-1.0"}, "_id": 1})"},
    {"{v: 1, w: -1}", R"({"v": 1, "w": -1, "_id": 1})"},
    {R"({"n.v": 1})", R"({"n.v": 1, "_id": 1})"},
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// WalkCase. It makes a failing case print its sort text instead of raw bytes.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.sort_json; }

// Adds the parameter through WithParamInterface, because MongoCommands already derives from
// ::testing::Test and TestWithParam would bring in a second such base. Each case runs SetUp and so
// has a database of its own.
class KeysetWalks : public MongoCommands, public ::testing::WithParamInterface<WalkCase> {};

// FerretDB reads and sorts the whole collection for every page (about 0.85 s at 10,000
// documents, whatever the page's depth), so the large walk takes big pages and the small page
// sizes walk fewer documents of the same kinds; every bracket boundary and tie is crossed.
TEST_P(KeysetWalks, VisitEveryDocumentOnceInSortOrder) {
    const WalkCase& c = GetParam();
    seed("big", walk_fixture(10000));
    seed("mid", walk_fixture(600));
    seed("small", walk_fixture(13));
    // The reference is one unpaged find on the same server, so the test asks whether paging keeps
    // the server's order and not what that order should be. The size check that follows keeps two
    // empty lists from passing as equal.
    auto expected = ids_in_order("big", c.sort);
    ASSERT_EQ(expected.size(), 10000u);
    EXPECT_EQ(walk("big", c.sort_json, 500), expected);
    // 7 does not divide 600, so the last page holds five rows; 50 does, so twelve full pages are
    // followed directly by the empty one.
    for (int limit : {7, 50}) EXPECT_EQ(walk("mid", c.sort_json, limit), ids_in_order("mid", c.sort)) << limit;
    EXPECT_EQ(walk("small", c.sort_json, 2), ids_in_order("small", c.sort));
    const std::string filter = R"({"w": {"$in": [1, 3]}})";
    auto filtered = ids_in_order("mid", c.sort, filter);
    // Guards against a filter that matches little or nothing. In every 20 documents, 8 have a
    // remainder of 1 or 3 by five, and 2 of these carry no w, which leaves 6, or 180 of the 600.
    EXPECT_GT(filtered.size(), 150u);
    EXPECT_EQ(walk("mid", c.sort_json, 7, "{w: {$in: [1, 3]}}"), filtered);
}

INSTANTIATE_TEST_SUITE_P(Sorts, KeysetWalks, ::testing::ValuesIn(kWalkCases), [](const auto& info) {
    // Test names may hold only letters, digits and underscores. {v: 1} becomes v1_0, {v: -1}
    // vdesc1_1 and {v: -1.0} vdesc10_2; without the word for the minus sign the direction could
    // not be read from the name, and the index keeps names distinct.
    std::string name;
    for (char ch : std::string(info.param.sort_json))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        else if (ch == '-') name += "desc";
    return name + "_" + std::to_string(info.index);
});

TEST_F(MongoCommands, KeysetPagesKeepTheFilterAndNameTheirCursor) {
    std::vector<BsonDoc> docs;
    // Ages fall from 30 to 22 as _id rises from 0 to 8, and _ids 0, 3 and 6 have status "B", the
    // others "A".
    for (int i = 0; i < 9; ++i)
        docs.push_back(bson_from(R"({"_id": )" + std::to_string(i) + R"(, "status": ")" + (i % 3 ? "A" : "B") +
                                 R"(", "age": )" + std::to_string(30 - i) + "}"));
    seed("c", docs);

    Json first = ok("mongo_execute_table_query_cursor", Json{{"collection", "c"}, {"limit", 2}});
    EXPECT_EQ(first["result"]["query"], R"(db.c.find().sort({ "_id": 1 }).limit(2))");
    // The cursor is the sort key of the last row in canonical form, here _id 1 with its int32
    // type, so that the next page compares with the same type.
    EXPECT_EQ(first["nextCursor"], R"({"_id":{"$numberInt":"1"}})");
    EXPECT_EQ(first["result"]["affectedRows"], 0);

    // Counted before the call, because the monitor has already seen the find of the first page; a
    // page must cost exactly one more.
    auto before = monitor.named("find").size();
    Json filtered = ok("mongo_execute_table_query_cursor",
                       Json{{"collection", "c"}, {"whereClause", "{status: \"A\"}"}, {"sortJson", "{age: -1}"},
                            {"limit", 2}, {"cursorAfter", R"({"age": 29, "_id": 1})"}});
    EXPECT_EQ(filtered["result"]["query"], R"(db.c.find().sort({ "age": -1, "_id": 1 }).limit(2))");
    ASSERT_EQ(filtered["result"]["rows"].size(), 2u);
    // After age 29 come _id 2 (28, "A"), _id 3 (27, "B") and _id 4 (26, "A"). The filter drops _id
    // 3, so a page of two holds 2 and 4.
    EXPECT_EQ(filtered["result"]["rows"][0]["_id"], 2);
    EXPECT_EQ(filtered["result"]["rows"][1]["_id"], 4);
    auto finds = monitor.named("find");
    ASSERT_EQ(finds.size(), before + 1);
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, finds.back().get(), "filter"));
    // The filter and the position after the cursor are joined by $and, so neither can replace the
    // other. Descending age turns "after" into $lt. Only the start of the $or is compared.
    std::string sent = m::compact_canonical_json(BsonDoc::copy_of(finds.back().get()).get());
    EXPECT_NE(sent.find(R"("filter":{"$and":[{"status":"A"},{"$or":[{"age":{"$lt":{"$numberInt":"29"}}})"),
              std::string::npos)
        << sent;

    // Past the last document: an empty page with the one column "_id" and no cursor.
    Json last = ok("mongo_execute_table_query_cursor",
                   Json{{"collection", "c"}, {"limit", 5}, {"cursorAfter", R"({"_id": 8})"}});
    EXPECT_TRUE(last["result"]["rows"].empty());
    EXPECT_EQ(last["result"]["columns"].size(), 1u);
    EXPECT_TRUE(last["nextCursor"].is_null());
}

// _ids of every kind a collection may hold, some of which look alike (an ObjectId and a string of
// hex digits, a document and the same members in another order, numbers of each type), and a
// field v with ties, nulls and gaps. FerretDB takes an ObjectId and the string of its digits for
// one key, and drops the connection on a Decimal128, so neither is here.
const std::vector<std::string> kMixedIds = {
    R"({"$numberInt": "1"})",
    R"({"$numberLong": "1099511627776"})",
    R"({"$numberDouble": "2.5"})",
    R"({"$numberDouble": "-7.0"})",
    R"("507f1f77bcf86cd799439012")",
    R"({"$oid": "507f1f77bcf86cd799439011"})",
    R"("")",
    R"("b")",
    R"({"a": {"$numberInt": "1"}, "b": {"$numberInt": "2"}})",
    R"({"b": {"$numberInt": "2"}, "a": {"$numberInt": "1"}})",
    R"({"$binary": {"base64": "YWJj", "subType": "00"}})",
    R"({"$binary": {"base64": "8LVh9KNBTc6jmZq1WTPKLQ==", "subType": "04"}})",
    R"({"$date": {"$numberLong": "0"}})",
    R"({"$date": {"$numberLong": "-86400000"}})",
    R"(true)",
    R"(false)",
    R"(null)",
};

TEST_F(MongoCommands, MixedIdsArePagedOnceAndWrittenByTheirOwnId) {
    std::vector<std::string> docs;
    for (std::size_t i = 0; i < kMixedIds.size(); ++i) {
        // Every fifth document has no v, the next one null, and the others i % 3, which makes
        // ties: documents 4 and 7 both hold 1.
        std::string v = i % 5 == 0 ? "" : i % 5 == 1 ? R"(, "v": null)" : R"(, "v": {"$numberInt": ")" + std::to_string(i % 3) + "\"}";
        // The tag names a document independently of its _id, so the test can tell which one a call
        // has reached.
        docs.push_back(R"({"_id": )" + kMixedIds[i] + R"(, "tag": "t)" + std::to_string(i) + "\"" + v + "}");
    }
    seed_json("mixed", docs);

    // The page's ids and tags of one unpaged find, for comparison with the walk.
    auto unpaged = [&](const std::string& sort) {
        // Not ids_in_order, since the ids are compared in the form that canonical_id_json gives,
        // the same as in the reply's "ids".
        auto lease = repo->lease();
        m::CollectionHandle coll(mongoc_client_get_collection(lease.get(), db.c_str(), "mixed"));
        BsonDoc filter, opts = bson_from(R"({"sort": )" + sort + "}");
        m::CursorHandle cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
        std::vector<std::string> out;
        const bson_t* doc;
        while (mongoc_cursor_next(cursor.get(), &doc)) out.push_back(m::canonical_id_json(doc));
        return out;
    };
    // Follows the reply's "ids" instead of the rows, because walk rebuilds the canonical text from
    // int32 _ids only and these are of many types.
    auto walk_ids = [&](const std::string& sort_json, int limit) {
        std::vector<std::string> ids;
        Json cursor = nullptr;
        for (int page = 0; page < 100; ++page) {
            Json reply = ok("mongo_execute_table_query_cursor",
                            Json{{"collection", "mixed"}, {"sortJson", sort_json}, {"limit", limit}, {"cursorAfter", cursor}});
            if (reply["ids"].empty()) return ids;
            for (const auto& id : reply["ids"]) ids.push_back(id.get<std::string>());
            cursor = reply["nextCursor"];
        }
        ADD_FAILURE() << "the walk did not end";
        return ids;
    };
    // An empty sort means _id ascending, and a sort by _id itself needs no tie-breaker. With a
    // limit of 1 each document in turn becomes the cursor, so every kind of _id has to survive
    // being written to the cursor and read back; 17 documents by 4 end with a page of one.
    for (const auto& [sort_json, sort] : std::vector<std::pair<std::string, std::string>>{
             {"{}", R"({"_id": 1})"}, {"{_id: -1}", R"({"_id": -1})"}, {"{v: 1}", R"({"v": 1, "_id": 1})"},
             {"{v: -1}", R"({"v": -1, "_id": 1})"}})
        for (int limit : {1, 4}) {
            auto expected = unpaged(sort);
            ASSERT_EQ(expected.size(), kMixedIds.size());
            EXPECT_EQ(walk_ids(sort_json, limit), expected) << sort_json << " by " << limit;
        }

    // Each document read, replaced and deleted through the id its page named: the others stay as they were.
    auto ids = walk_ids("{}", 50);
    ASSERT_EQ(ids.size(), kMixedIds.size());
    auto tags = [&] {
        std::map<std::string, std::string> out;  // tag -> whole document
        for (const auto& text : stored("mixed")) {
            // The marker is nine characters long, so found + 9 is the first character of the tag
            // and the next quote ends it. The spacing is that of the canonical text which stored
            // returns.
            auto found = text.find(R"("tag" : ")");
            out[text.substr(found + 9, text.find('"', found + 9) - found - 9)] = text;
        }
        return out;
    };
    // Falls by one with each id, from 17 to 0, as every turn deletes the document it has just
    // replaced.
    std::size_t left = ids.size();
    for (const auto& id : ids) {
        Json text = ok("mongo_get_document", Json{{"collection", "mixed"}, {"idJson", id}});
        ASSERT_TRUE(text.is_string()) << id;
        std::string tag = Json::parse(text.get<std::string>())["tag"];
        auto before = tags();
        // The new text has no _id, so the document must keep its own; the delete further down
        // finds it by the same id.
        ok("mongo_update_document", Json{{"collection", "mixed"}, {"idJson", id}, {"documentJson", R"({"tag": "edited"})"}});
        auto after = tags();
        EXPECT_EQ(after.count(tag), 0u) << id << " left " << tag;
        ASSERT_EQ(after.count("edited"), 1u) << id;
        // With the edited document taken from one map and its old form from the other, the rest
        // must be equal. A write that reached a look-alike _id would show here.
        after.erase("edited");
        before.erase(tag);
        EXPECT_EQ(after, before) << id;
        ok("mongo_delete_document", Json{{"collection", "mixed"}, {"idJson", id}});
        auto gone = tags();
        EXPECT_EQ(gone.count("edited"), 0u) << id;
        EXPECT_EQ(gone.size(), --left) << id;
    }
}

// Numbers at the edges of the order: -0.0 tied with 0 of each type, the 64-bit bounds, the
// largest doubles and the smallest denormal; a cursor holding any of them reads back and the
// walk goes on past it. (FerretDB holds no NaN or infinity.)
TEST_F(MongoCommands, KeysetPagesCrossSpecialNumbers) {
    // By value the ascending order of the _ids is 9 (null), 0, 4, 7, then 1, 2, 3 and 8, then 5
    // and 6. The four zeros tie whatever their type or sign and follow _id in both directions,
    // while the tiny negative number of _id 7 must stay apart from them.
    const char* values[] = {R"({"$numberDouble": "-1e308"})", R"({"$numberDouble": "0.0"})",
                            R"({"$numberDouble": "-0.0"})", R"({"$numberInt": "0"})", R"({"$numberLong": "-9223372036854775808"})",
                            R"({"$numberLong": "9223372036854775807"})", R"({"$numberDouble": "1e308"})", R"({"$numberDouble": "-5e-324"})",
                            R"({"$numberDouble": "-0.0"})", R"(null)"};
    std::vector<std::string> docs;
    int i = 0;
    for (const char* v : values) docs.push_back(R"({"_id": )" + std::to_string(i++) + R"(, "v": )" + v + "}");
    seed_json("edges", docs);
    for (const auto& [sort_json, sort] : std::vector<std::pair<std::string, std::string>>{
             {"{v: 1}", R"({"v": 1, "_id": 1})"}, {"{v: -1}", R"({"v": -1, "_id": 1})"}})
        for (int limit : {1, 3}) EXPECT_EQ(walk("edges", sort_json, limit), ids_in_order("edges", sort)) << sort_json << " by " << limit;
}

TEST_F(MongoCommands, KeysetPagesRefuseWhatTheyCannotFollow) {
    // One array directly in v and one inside n, so that the check is made for a plain and for a
    // dotted sort path.
    seed_json("arr", {R"({"_id": 1, "v": 3})", R"({"_id": 2, "v": [1, 9]})",
                 R"({"_id": 3, "n": {"v": [2]}})"});
    // Fills in a valid limit unless the case brings its own, so each case is refused for the one
    // thing it gets wrong.
    auto page = [&](Json args) {
        args["collection"] = "arr";
        if (!args.contains("limit")) args["limit"] = 10;
        return failure("mongo_execute_table_query_cursor", args);
    };
    struct Case {
        Json args;
        std::string message;  // exact, or the start of it when it ends in "…"
    };
    const std::vector<Case> cases = {
        {Json{{"sortJson", "{v: 1}"}}, "Cannot page by 'v': some documents hold arrays there"},
        {Json{{"sortJson", R"({"n.v": -1})"}}, "Cannot page by 'n.v': some documents hold arrays there"},
        {Json{{"sortJson", "{v: 'asc'}"}}, "Invalid sort '{v: 'asc'}': directions must be numbers"},
        {Json{{"sortJson", "{v: {a: 1}}"}}, "Invalid sort '{v: {a: 1}}': directions must be numbers"},
        {Json{{"sortJson", "{v: "}}, "Invalid sort '{v: ': …"},
        {Json{{"whereClause", "{status: }"}}, "Invalid filter '{status: }': …"},
        {Json{{"cursorAfter", "after this"}}, "Invalid cursor_after value 'after this': …"},
        {Json{{"limit", 0}}, "limit must be between 1 and 1000"},
        {Json{{"limit", -5}}, "limit must be between 1 and 1000"},
        {Json{{"limit", 1001}}, "limit must be between 1 and 1000"},
    };
    auto finds = monitor.named("find").size();
    for (const auto& c : cases) {
        std::string message = page(c.args);
        // The ellipsis takes three bytes in UTF-8, so size() - 3 is the length of the text before
        // it. The second condition asks that some reason follows that text.
        if (c.message.ends_with("…"))
            EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3)) && message.size() > c.message.size() - 3)
                << c.args.dump() << " gave " << message;
        else
            EXPECT_EQ(message, c.message) << c.args.dump();
    }
    // Only the two array pages reached the server.
    EXPECT_EQ(monitor.named("find").size(), finds + 2);
    // Arrays in fields outside the sort do not hinder paging, and 1000 is the largest limit
    // accepted.
    EXPECT_EQ(ok("mongo_execute_table_query_cursor", Json{{"collection", "arr"}, {"sortJson", "{w: 1}"}, {"limit", 1000}})
                  ["result"]["rows"].size(),
              3u);
}

// Documents of about 100 KB, so that a page of them is cut into pieces of two; every other one
// lacks the field "odd" (absent, not null) and the fifth holds it as null.
std::vector<BsonDoc> large_documents(int n) {
    std::vector<BsonDoc> docs;
    for (int i = 0; i < n; ++i) {
        BsonDoc doc;
        bson_append_int32(doc.get(), "_id", 3, i);
        // Each document repeats its own letter, so rows that arrive in the wrong order or twice
        // would not compare equal.
        std::string text(100'000, static_cast<char>('a' + i % 26));
        bson_append_utf8(doc.get(), "text", 4, text.c_str(), static_cast<int>(text.size()));
        if (i == 5)
            bson_append_null(doc.get(), "odd", 3);
        else if (i % 2)
            bson_append_int32(doc.get(), "odd", 3, i);
        docs.push_back(std::move(doc));
    }
    return docs;
}

// An event sink that holds the first event until released, so a test can act between pieces.
class GatedSink : public platform::EventSink {
public:
    // Records the event before it waits, so the test can see that it has arrived while the sender
    // is still held. Waiting gives up the mutex, which lets count and release run meanwhile. Once
    // open, the sink holds nothing back any more.
    void emit(std::string_view event, const Json& payload) override {
        std::unique_lock lock(mutex_);
        names_.emplace_back(event);
        payloads_.push_back(payload);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Gives up after ten seconds and returns false, so a stream that never sends fails the test
    // instead of hanging it.
    bool wait_for_events(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return names_.size() >= n; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return names_.size();
    }

private:
    std::mutex mutex_;
    // Serves both the sender waiting for release and the test waiting for events. Hence
    // notify_all: waking a single thread could pick the one whose condition has not changed.
    std::condition_variable changed_;
    std::vector<std::string> names_;
    std::vector<Json> payloads_;
    bool open_ = false;
};

// Polls every 5 ms, for states that change on another thread without a signal. The condition is
// tested before the clock, so one that already holds succeeds at once; steady_clock is not moved
// by changes to the system time.
template <class Condition>
bool within_seconds(int seconds, Condition done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(MongoCommands, APageInPiecesBringsEveryDocumentOnceInOrder) {
    seed("big", large_documents(10));
    // Without a streamId the page comes whole and sends no event, which makes it the reference for
    // the same page in pieces.
    Json whole = ok("mongo_execute_table_query_cursor", Json{{"collection", "big"}, {"limit", 10}});
    EXPECT_FALSE(whole.contains("rowsToFollow"));
    ASSERT_EQ(whole["result"]["rows"].size(), 10u);
    EXPECT_TRUE(h.sink->events().empty());

    Json head = ok("mongo_execute_table_query_cursor", Json{{"collection", "big"}, {"limit", 10}, {"streamId", "s1"}});
    // The remaining pieces follow the reply, so the list of events is complete only after the last
    // of them.
    ASSERT_TRUE(h.sink->wait_for_done());
    // The reply describes every document of the page, and holds the rows of the first piece.
    for (const char* key : {"ids", "absent", "nextCursor"}) EXPECT_EQ(head[key], whole[key]) << key;
    EXPECT_EQ(head["result"]["columns"], whole["result"]["columns"]);
    EXPECT_EQ(head["result"]["query"], whole["result"]["query"]);
    Json rows = head["result"]["rows"];
    ASSERT_EQ(rows.size(), 2u);
    // Ten documents in pieces of two: two rows in the reply and eight in four events.
    EXPECT_EQ(head["rowsToFollow"], 8);

    auto events = h.sink->events();
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& chunk = events[i].payload;
        EXPECT_EQ(events[i].name, "mongo-page-s1");
        EXPECT_EQ(chunk["chunkIndex"], i);
        // True only for the last event, index 3.
        EXPECT_EQ(chunk["done"], i + 1 == events.size());
        EXPECT_FALSE(chunk.contains("error"));
        EXPECT_EQ(chunk["rows"].size(), 2u);
        for (const auto& row : chunk["rows"]) rows.push_back(row);
        // Counts the rows of the reply as well, so the four events say 4, 6, 8 and 10. The rows
        // are appended first for that reason.
        EXPECT_EQ(chunk["totalRowsSoFar"], rows.size());
    }
    EXPECT_EQ(rows, whole["result"]["rows"]);
    // The stream lets go of its token just after its last piece is sent.
    EXPECT_TRUE(within_seconds(10, [&] { return h.cancel_tokens->size() == 0; }));

    // A page of one piece is whole in its reply and sends nothing after it.
    Json small = ok("mongo_execute_table_query_cursor", Json{{"collection", "big"}, {"limit", 2}, {"streamId", "s2"}});
    EXPECT_EQ(small["result"]["rows"].size(), 2u);
    EXPECT_EQ(small["rowsToFollow"], 0);
    // A page that cannot be read fails in its reply, with no stream behind it.
    EXPECT_EQ(failure("mongo_execute_table_query_cursor",
                      Json{{"collection", "big"}, {"limit", 10}, {"cursorAfter", "after this"}, {"streamId", "s3"}})
                  .rfind("Invalid cursor_after value 'after this': ", 0),
              0u);
    // Still the four events of s1: neither the page of one piece nor the refused one has sent
    // anything.
    EXPECT_EQ(h.sink->events().size(), 4u);
    EXPECT_EQ(h.cancel_tokens->size(), 0u);
}

TEST_F(MongoCommands, APageStoppedMidwaySendsNothingMore) {
    seed("big", large_documents(10));
    auto gated = std::make_shared<GatedSink>();
    // Has to be in place before the page is asked for, since its first piece is sent behind the
    // reply.
    h.app.set_event_sink(gated);
    Json head = ok("mongo_execute_table_query_cursor", Json{{"collection", "big"}, {"limit", 10}, {"streamId", "s1"}});
    EXPECT_EQ(head["rowsToFollow"], 8);
    // From here the stream stands still inside emit, with pieces left to send, so the cancel below
    // surely meets a running stream.
    ASSERT_TRUE(gated->wait_for_events(1));
    EXPECT_EQ(ok("mongo_cancel_page_stream", Json{{"streamId", "s1"}}), true);
    gated->release();
    // That nothing more comes can only be seen by waiting: a stream that ignored the cancel would
    // use this time to send its second piece.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gated->count(), 1u);
    // Nothing is left to stop, and other ids were never running.
    EXPECT_EQ(ok("mongo_cancel_page_stream", Json{{"streamId", "s1"}}), false);
    EXPECT_EQ(ok("mongo_cancel_page_stream", Json{{"streamId", "m"}}), false);
    EXPECT_EQ(h.cancel_tokens->size(), 0u);
}

TEST_F(MongoCommands, APageWhosePiecesCannotBeDeliveredStops) {
    seed("big", large_documents(10));
    // Created before the call, because the message is written while the stream runs.
    LogCapture log;
    h.sink->fail_from(1);
    ok("mongo_execute_table_query_cursor", Json{{"collection", "big"}, {"limit", 10}, {"streamId", "s1"}});
    // The reply was already given as a success, so a later failure shows only in the log and in
    // the released token. Once the token is gone the events can be counted: one of the four pieces
    // arrived.
    ASSERT_TRUE(within_seconds(10, [&] { return h.cancel_tokens->size() == 0; }));
    EXPECT_EQ(h.sink->events().size(), 1u);
    auto messages = log.messages();
    EXPECT_TRUE(has_message(messages, "ERROR Failed to emit page piece: the page went away"));
}

TEST_F(MongoCommands, SchemaAnalysisOfASample) {
    // No _id is given, so the driver adds ObjectIds, which the analysis lists as a field of its
    // own.
    seed_json("people", {R"({"name": "a", "age": 3})", R"({"name": "b", "age": "x", "tags": [{"deep": 1}]})"});
    seed_json("nested", {R"({"a": {"b": 1, "c": {"d": true}}})", R"({"a": {"e": null}})",
                    R"({"a": "text"})", R"({"z": {"$timestamp": {"t": 1, "i": 2}}})"});

    Json people = ok("mongo_analyze_schema", Json{{"collection", "people"}});
    // Coverage is a share of the sample, and a type's percentage a share of the documents that
    // have the field: tags occurs in one of two documents, so its coverage is 50 and its array
    // type 100. Fields come sorted by path, and the document inside the array is not opened, so
    // tags has no children.
    EXPECT_EQ(people.dump(),
              R"({"collection":"people","sampleSize":2,"totalDocuments":2,"fields":[)"
              R"({"path":"_id","types":[{"typeName":"objectId","count":2,"percentage":100.0}],"coverage":100.0,"children":[]},)"
              R"({"path":"age","types":[{"typeName":"integer","count":1,"percentage":50.0},{"typeName":"string","count":1,"percentage":50.0}],"coverage":100.0,"children":[]},)"
              R"({"path":"name","types":[{"typeName":"string","count":2,"percentage":100.0}],"coverage":100.0,"children":[]},)"
              R"({"path":"tags","types":[{"typeName":"array","count":1,"percentage":100.0}],"coverage":50.0,"children":[]}]})");

    Json nested = ok("mongo_analyze_schema", Json{{"collection", "nested"}, {"sampleSize", nullptr}});
    ASSERT_EQ(nested["fields"].size(), 3u);
    const Json& a = nested["fields"][1];
    EXPECT_EQ(a["path"], "a");
    // Three of the four documents have a. Two of these three hold an object, which gives 66.67
    // percent, and one a string.
    EXPECT_EQ(a["coverage"], 75.0);
    EXPECT_EQ(a["types"].dump(), R"([{"typeName":"object","count":2,"percentage":66.66666666666666},{"typeName":"string","count":1,"percentage":33.33333333333333}])");
    ASSERT_EQ(a["children"].size(), 3u);
    EXPECT_EQ(a["children"][0]["path"], "a.b");
    // Measured against the whole sample of four and not against the two documents in which a is an
    // object.
    EXPECT_EQ(a["children"][0]["coverage"], 25.0);
    EXPECT_EQ(a["children"][1]["path"], "a.c");
    EXPECT_EQ(a["children"][1]["children"][0]["path"], "a.c.d");
    EXPECT_EQ(a["children"][1]["children"][0]["types"][0]["typeName"], "boolean");
    EXPECT_EQ(a["children"][2]["types"][0]["typeName"], "null");
    EXPECT_EQ(nested["fields"][2]["types"][0]["typeName"], "other");

    // An empty name is a field of its own level (it was its own parent, and the walk never ended).
    {
        // Written past the driver's own key checks, as another client may have.
        auto lease = repo->lease();
        m::CollectionHandle coll(mongoc_client_get_collection(lease.get(), db.c_str(), "names"));
        BsonDoc doc = bson_from(R"({"_id": 1, "": 1, "a": {"": 2}})"), opts = bson_from(R"({"validate": false})");
        bson_error_t error{};
        ASSERT_TRUE(mongoc_collection_insert_one(coll.get(), doc.get(), opts.get(), nullptr, &error)) << error.message;
    }
    Json names = ok("mongo_analyze_schema", Json{{"collection", "names"}});
    // Each entry is a path and its number of children: "/0" is the field with the empty name at
    // the top, and "a/1" is a with the empty name below it.
    std::vector<std::string> paths;
    for (const auto& field : names["fields"]) paths.push_back(field["path"].get<std::string>() + "/" + std::to_string(field["children"].size()));
    EXPECT_EQ(paths, (std::vector<std::string>{"/0", "_id/0", "a/1"}));

    EXPECT_EQ(ok("mongo_analyze_schema", Json{{"collection", "nested"}, {"sampleSize", 2}})["sampleSize"], 2);
    EXPECT_EQ(ok("mongo_analyze_schema", Json{{"collection", "people"}, {"sampleSize", 5}})["totalDocuments"], 2);
    // A collection that does not exist is analysed as an empty one and is no error.
    EXPECT_EQ(ok("mongo_analyze_schema", Json{{"collection", "absent"}}).dump(),
              R"({"collection":"absent","sampleSize":0,"totalDocuments":0,"fields":[]})");
    // The nearest values outside the range on either side.
    for (int size : {0, 10001})
        EXPECT_EQ(failure("mongo_analyze_schema", Json{{"collection", "people"}, {"sampleSize", size}}),
                  "sampleSize must be between 1 and 10000");
}

TEST_F(MongoCommands, DocumentsAreWrittenAndDeletedByTheirId) {
    auto insert = [&](const std::string& json) {
        return ok("mongo_insert_document", Json{{"collection", "d"}, {"documentJson", json}});
    };
    // A generated ObjectId is returned as its bare 24 digits, while a string _id comes back as
    // JSON text with quotes, so the two cannot be mistaken for each other.
    Json generated = insert(R"({"name": "x"})");
    EXPECT_TRUE(std::regex_match(generated.get<std::string>(), std::regex("[0-9a-f]{24}"))) << generated;
    EXPECT_EQ(insert(R"({"_id": "k1", "name": "x"})"), "\"k1\"");
    EXPECT_EQ(insert(R"({"_id": 7})"), "7");
    // 10:20:30.123456 at +02:00 is 08:20:30.123 UTC, stored as 1709281230123 milliseconds. z
    // stands before a to show that keys are not sorted.
    EXPECT_EQ(insert(R"({"_id": 8, "at": {"$date": "2024-03-01T10:20:30.123456+02:00"}, "n": {"$numberLong": "5"}, "z": 1, "a": 2})"), "8");
    auto docs = stored("d");
    // In _id order numbers come before strings and strings before ObjectIds, which gives 7, 8,
    // "k1" and the generated one.
    ASSERT_EQ(docs.size(), 4u);
    EXPECT_EQ(docs[0], R"({ "_id" : { "$numberInt" : "7" } })");
    // The date to the millisecond, in UTC; the key order of the text kept.
    EXPECT_EQ(docs[1], R"({ "_id" : { "$numberInt" : "8" }, "at" : { "$date" : { "$numberLong" : "1709281230123" } }, )"
                       R"("n" : { "$numberLong" : "5" }, "z" : { "$numberInt" : "1" }, "a" : { "$numberInt" : "2" } })");
    EXPECT_EQ(docs[2], R"({ "_id" : "k1", "name" : "x" })");
    EXPECT_EQ(docs[3].find(R"({ "_id" : { "$oid" : ")" + generated.get<std::string>() + "\" }, \"name\" : \"x\" }"), 0u)
        << docs[3];

    // The bare 24 digits are a string _id, not the ObjectId.
    std::string hex_id = "\"" + generated.get<std::string>() + "\"";
    EXPECT_EQ(failure("mongo_delete_document", Json{{"collection", "d"}, {"idJson", hex_id}}),
              "deleteOne failed: no document with _id " + hex_id);
    EXPECT_EQ(ok("mongo_delete_document", Json{{"collection", "d"}, {"idJson", R"({"$oid": )" + hex_id + "}"}}), nullptr);
    EXPECT_EQ(stored("d").size(), 3u);

    EXPECT_EQ(ok("mongo_update_document", Json{{"collection", "d"}, {"idJson", "\"k1\""}, {"documentJson", R"({"name": "y"})"}}),
              nullptr);
    // The replacement named no _id and the old one was kept. Index 2 still holds "k1", because
    // only the ObjectId behind it was deleted.
    EXPECT_EQ(stored("d")[2], R"({ "_id" : "k1", "name" : "y" })");

    struct Case {
        const char* command;
        Json args;
        std::string message;  // the start of the reply
    };
    // 18446744073709551615 is valid JSON but beyond a signed 64-bit integer, so it fails one step
    // later than the bare k1, which is not JSON at all. An _id other than the addressed one and an
    // update operator such as $set are no valid replacement, and inserting _id 7 again is a
    // duplicate.
    const std::vector<Case> cases = {
        {"mongo_update_document", Json{{"idJson", "99"}, {"documentJson", "{}"}}, "replaceOne failed: no document with _id 99"},
        {"mongo_delete_document", Json{{"idJson", "\"k9\""}}, "deleteOne failed: no document with _id \"k9\""},
        {"mongo_update_document", Json{{"idJson", "7"}, {"documentJson", R"({"_id": 70})"}}, "replaceOne failed: "},
        {"mongo_update_document", Json{{"idJson", "7"}, {"documentJson", R"({"$set": {"a": 1}})"}}, "replaceOne failed: "},
        {"mongo_update_document", Json{{"idJson", "k1"}, {"documentJson", "{name: 1}"}}, "Invalid ID JSON: "},
        {"mongo_update_document", Json{{"idJson", "18446744073709551615"}, {"documentJson", "{}"}}, "Failed to convert ID to BSON: "},
        {"mongo_update_document", Json{{"idJson", "7"}, {"documentJson", "{name: 1}"}}, "Invalid document JSON: "},
        {"mongo_insert_document", Json{{"documentJson", "{name: \"x\"}"}}, "Invalid document JSON: "},
        {"mongo_insert_document", Json{{"documentJson", "[1]"}}, "Invalid document JSON: "},
        {"mongo_insert_document", Json{{"documentJson", R"({"_id": 7})"}}, "insertOne failed: "},
        {"mongo_delete_document", Json{{"idJson", ""}}, "Invalid ID JSON: "},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["collection"] = "d";
        std::string message = failure(c.command, args);
        EXPECT_TRUE(message.starts_with(c.message) && message.size() >= c.message.size()) << c.args.dump() << ": " << message;
    }
    // The count and the first document are as before, so the refused calls on _id 7 left it alone.
    EXPECT_EQ(stored("d").size(), 3u);
    EXPECT_EQ(stored("d")[0], R"({ "_id" : { "$numberInt" : "7" } })");
}

// A document as deep as the server takes (100 levels, the top one included), shown in the editor
// as canonical Extended JSON and saved back unchanged: its type wrappers add levels to the text
// that the document does not have.
TEST_F(MongoCommands, ADocumentAsDeepAsTheServerTakesIsSavedBackAsShown) {
    // Canonical text wraps an int32 in one more level and a date in two, while a string adds none.
    // A limit counted on the text would refuse the first two.
    for (const char* innermost : {R"({"$numberInt": "1"})", R"({"$date": {"$numberLong": "86400000"}})", R"("text")"}) {
        BsonDoc inner = bson_from(std::string(R"({"f": )") + innermost + "}");  // level 100
        // Wraps 98 times, for levels 99 down to 2; with the innermost document and the top one
        // that makes 100. bson_append_document copies its argument, so inner can be replaced
        // afterwards.
        for (int level = 99; level > 1; --level) {
            BsonDoc outer;
            bson_append_document(outer.get(), "f", 1, inner.get());
            inner = std::move(outer);
        }
        BsonDoc top;
        bson_append_int32(top.get(), "_id", 3, 1);
        bson_append_document(top.get(), "f", 1, inner.get());
        std::vector<BsonDoc> one;
        one.push_back(std::move(top));
        seed("deep", one);
        auto before = stored("deep");
        // Its schema holds one field per level, down to the innermost.
        Json schema = ok("mongo_analyze_schema", Json{{"collection", "deep"}});
        // Points into schema and moves down one level per turn, so schema must not change during
        // the loop.
        const Json* level = &schema["fields"];
        std::string path = "f";
        for (int field_level = 1; field_level <= 100; ++field_level, path += ".f") {
            // The top level has two fields, _id and f, and those below only f. Sorted by path, f
            // is the last, which is why back() follows it.
            ASSERT_EQ(level->size(), field_level == 1 ? 2u : 1u) << field_level;
            const Json& field = level->back();
            EXPECT_EQ(field["path"], path);
            level = &field["children"];
        }
        EXPECT_TRUE(level->empty());
        Json text = ok("mongo_get_document", Json{{"collection", "deep"}, {"idJson", "1"}});
        ASSERT_TRUE(text.is_string()) << innermost;
        EXPECT_EQ(ok("mongo_update_document", Json{{"collection", "deep"}, {"idJson", "1"}, {"documentJson", text}}), nullptr) << innermost;
        EXPECT_EQ(stored("deep"), before) << innermost;
        // Frees _id 1 for the next round, whose seed uses the same _id, and leaves the collection
        // empty for the last check.
        EXPECT_EQ(ok("mongo_delete_document", Json{{"collection", "deep"}, {"idJson", "1"}}), nullptr);
    }
    // One level more is still refused, before anything is sent.
    std::string deeper;
    // Opens 101 levels around a plain number, so that no type wrapper has a part in the refusal.
    for (int level = 1; level <= 101; ++level) deeper += R"({"f": )";
    deeper += "1" + std::string(101, '}');
    EXPECT_EQ(failure("mongo_insert_document", Json{{"collection", "deep"}, {"documentJson", deeper}}),
              "Document is nested too deeply (more than 100 levels)");
    EXPECT_TRUE(stored("deep").empty());
}

TEST_F(MongoCommands, IndexesAreCreatedListedAndDropped) {
    seed_json("i", {R"({"a": 1, "b": 2, "s": "t"})"});
    // Returns the whole reply where ok would return only a value, because the same helper serves
    // the keys that must be refused.
    auto create = [&](Json args) {
        args["collection"] = "i";
        if (!args.contains("unique")) args["unique"] = false;
        if (!args.contains("sparse")) args["sparse"] = false;
        return call("mongo_create_index", args);
    };
    auto created = create(Json{{"keysJson", R"({"a":1,"b":-1})"}, {"unique", true}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    // Without a name, one is made from each field and its direction, joined by underscores.
    EXPECT_EQ(created.value, "a_1_b_-1");
    // A direction given as the double 1.0 yields the same name as the integer, and a null name
    // counts as none.
    EXPECT_EQ(create(Json{{"keysJson", R"({"s":{"$numberDouble":"1.0"}})"}, {"name", nullptr}}).value, "s_1");
    EXPECT_EQ(create(Json{{"keysJson", R"({"b":1})"}, {"name", "by_b"}}).value, "by_b");

    Json listed = ok("mongo_list_indexes", Json{{"collection", "i"}});
    ASSERT_EQ(listed.size(), 4u) << listed.dump();
    // Looked up by name, so the test does not depend on the order in which the server lists the
    // indexes.
    std::map<std::string, std::string> by_name;
    for (const auto& index : listed) by_name[index["name"]] = index.dump();
    // The keys are JSON text inside the JSON reply, hence the escaped quotes.
    EXPECT_EQ(by_name["_id_"], R"({"name":"_id_","keys":"{\"_id\":1}","unique":false,"sparse":false,"ttl":null,"size":0})");
    EXPECT_EQ(by_name["a_1_b_-1"], R"({"name":"a_1_b_-1","keys":"{\"a\":1,\"b\":-1}","unique":true,"sparse":false,"ttl":null,"size":0})");
    EXPECT_EQ(by_name["s_1"], R"({"name":"s_1","keys":"{\"s\":1}","unique":false,"sparse":false,"ttl":null,"size":0})");
    EXPECT_EQ(by_name["by_b"], R"({"name":"by_b","keys":"{\"b\":1}","unique":false,"sparse":false,"ttl":null,"size":0})");

    // Counts commands of every kind, so that any command sent for the unreadable keys would show.
    auto sent = monitor.size();
    for (const char* keys : {"{name: 1}", "[1]", "{\"a\": 1"}) {
        std::string message = error_of(create(Json{{"keysJson", keys}}));
        EXPECT_TRUE(message.starts_with("Invalid keys JSON: ")) << keys << ": " << message;
    }
    EXPECT_EQ(monitor.size(), sent);  // nothing reached the server

    EXPECT_EQ(ok("mongo_drop_index", Json{{"collection", "i"}, {"indexName", "a_1_b_-1"}}), nullptr);
    std::string again = failure("mongo_drop_index", Json{{"collection", "i"}, {"indexName", "a_1_b_-1"}});
    // The text up to the colon and space is 33 characters long, so a size above 34 means that a
    // reason follows.
    EXPECT_TRUE(again.starts_with("Failed to drop index 'a_1_b_-1': ") && again.size() > 34) << again;
    EXPECT_EQ(ok("mongo_list_indexes", Json{{"collection", "i"}}).size(), 3u);
    // "*" is no index's name but the server's word for all of them: one index's drop must not
    // take every index (and with them the unique ones' guard).
    EXPECT_EQ(failure("mongo_drop_index", Json{{"collection", "i"}, {"indexName", "*"}}),
              "Failed to drop index '*': no index is named '*'");
    EXPECT_EQ(ok("mongo_list_indexes", Json{{"collection", "i"}}).size(), 3u);
    EXPECT_TRUE(ok("mongo_list_indexes", Json{{"collection", "absent"}}).empty());
}

// Names travel to the driver as C strings: a NUL inside one would cut it short and make the
// command act on the database, collection or index that the part before the NUL names.
TEST_F(MongoCommands, ANameHoldingANulActsOnNothingElse) {
    seed_json("keep", {R"({"_id": 1, "a": 1})"});
    ASSERT_TRUE(call("mongo_create_index", Json{{"collection", "keep"}, {"keysJson", R"({"a": 1})"}, {"unique", false},
                                                {"sparse", false}})
                    .ok);
    // The length is given because a string made from the literal alone would end at the NUL.
    const std::string collection("keep\0x", 6);
    const std::string database = db + std::string("\0x", 2);
    struct Case {
        const char* command;
        Json args;
    };
    // The part before each NUL names something that exists: the collection keep, the index a_1 or
    // this test's database. A name cut short would therefore succeed on it, and the call would not
    // fail.
    const std::vector<Case> cases = {
        {"mongo_drop_collection", Json{{"name", collection}}},
        {"mongo_drop_database", Json{{"database", database}}},
        {"mongo_drop_collection", Json{{"database", database}, {"name", "keep"}}},
        {"mongo_delete_document", Json{{"collection", collection}, {"idJson", "1"}}},
        {"mongo_update_document", Json{{"collection", collection}, {"idJson", "1"}, {"documentJson", R"({"b": 2})"}}},
        {"mongo_drop_index", Json{{"collection", "keep"}, {"indexName", std::string("a_1\0x", 5)}}},
        {"mongo_drop_index", Json{{"collection", collection}, {"indexName", "a_1"}}},
        {"mongo_create_index", Json{{"collection", collection}, {"keysJson", R"({"b": 1})"}, {"unique", true}, {"sparse", false}}},
        {"mongo_insert_document", Json{{"collection", collection}, {"documentJson", R"({"_id": 2})"}}},
        {"mongo_execute_table_query_cursor", Json{{"collection", collection}, {"limit", 5}}},
        {"mongo_get_collection_stats", Json{{"collection", collection}}},
        {"mongo_analyze_schema", Json{{"collection", collection}}},
    };
    for (const auto& c : cases) {
        std::string message = failure(c.command, c.args);
        EXPECT_NE(message.find("contains a NUL character"), std::string::npos) << c.command << " " << c.args.dump() << ": " << message;
    }
    // The document and both indexes, _id_ and a_1, are still there, and no _id 2 was added.
    EXPECT_EQ(stored("keep"), std::vector<std::string>{R"({ "_id" : { "$numberInt" : "1" }, "a" : { "$numberInt" : "1" } })"});
    EXPECT_EQ(ok("mongo_list_indexes", Json{{"collection", "keep"}}).size(), 2u);
}

// Collections whose names hold dots, spaces or letters outside ASCII are listed, paged, written
// and dropped as themselves: "fs" is not "fs.files", and dropping one leaves the others.
TEST_F(MongoCommands, CollectionsNamedWithDotsOrUnicodeActOnThemselves) {
    const std::vector<std::string> names = {"fs", "fs.files", "fs.files.chunks", "名前 ü", "with space"};
    // The collection's name is also the _id of its only document, so a page shows which collection
    // it was read from.
    for (const auto& name : names) {
        EXPECT_EQ(ok("mongo_create_collection", Json{{"name", name}}), nullptr) << name;
        ok("mongo_insert_document", Json{{"collection", name}, {"documentJson", Json{{"_id", name}}.dump()}});
    }
    auto listed = [&] {
        std::vector<std::string> out;
        // Names are sorted afterwards, since the order of the listing is not part of the check.
        for (const auto& object : ok("get_database_objects", Json{{"schema", db}})) out.push_back(object["name"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed(), sorted);
    for (const auto& name : names) {
        Json page = ok("mongo_execute_table_query_cursor", Json{{"collection", name}, {"limit", 10}});
        // "ids" holds the JSON text of each _id, so the expected name is dumped with its quotes.
        EXPECT_EQ(page["ids"], Json::array({Json(name).dump()})) << name;
    }
    // The middle one of the three nested names is dropped, so a match by prefix in either
    // direction would harm a neighbour.
    EXPECT_EQ(ok("mongo_drop_collection", Json{{"name", "fs.files"}}), nullptr);
    sorted.erase(std::find(sorted.begin(), sorted.end(), "fs.files"));
    EXPECT_EQ(listed(), sorted);
    EXPECT_EQ(stored("fs"), (std::vector<std::string>{R"({ "_id" : "fs" })"}));
    EXPECT_EQ(stored("fs.files.chunks"), (std::vector<std::string>{R"({ "_id" : "fs.files.chunks" })"}));
}

TEST_F(MongoCommands, StatisticsCollectionsAndDatabases) {
    EXPECT_EQ(ok("mongo_create_collection", Json{{"name", "fresh"}}), nullptr);
    std::string twice = failure("mongo_create_collection", Json{{"name", "fresh"}});
    EXPECT_TRUE(twice.starts_with("Failed to create collection 'fresh': ")) << twice;
    std::vector<BsonDoc> docs;
    for (int i = 0; i < 25; ++i) docs.push_back(bson_from(R"({"n": )" + std::to_string(i) + R"(, "pad": "0123456789"})"));
    seed("fresh", docs);

    Json stats = ok("mongo_get_collection_stats", Json{{"collection", "fresh"}});
    EXPECT_EQ(stats["name"], "fresh");
    EXPECT_EQ(stats["documentCount"], 25);
    EXPECT_GT(stats["avgDocumentSize"].get<std::int64_t>(), 0);
    // Just the index on _id, which the server makes with the collection.
    EXPECT_EQ(stats["indexCount"], 1);
    for (const char* key : {"storageSize", "totalIndexSize"}) EXPECT_TRUE(stats[key].is_number_integer()) << key;
    std::vector<std::string> keys;
    // Iterates the reply as it stands, so the comparison also fixes the order of its members.
    for (auto it = stats.begin(); it != stats.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "documentCount", "storageSize", "avgDocumentSize", "indexCount",
                                              "totalIndexSize"}));
    Json absent = ok("mongo_get_collection_stats", Json{{"collection", "absent"}});
    EXPECT_EQ(absent["documentCount"], 0);

    LogCapture capture;
    EXPECT_EQ(ok("mongo_drop_collection", Json{{"name", "fresh"}}), nullptr);
    // Analysing the dropped collection gives no fields, which shows that the drop took place and
    // was not only logged.
    EXPECT_TRUE(ok("mongo_analyze_schema", Json{{"collection", "fresh"}})["fields"].empty());
    EXPECT_EQ(ok("mongo_drop_database", Json::object()), nullptr);
    auto messages = capture.messages();
    EXPECT_TRUE(has_message(messages, "INFO MongoDB: dropping collection 'fresh' from db '" + db + "'"));
    EXPECT_TRUE(has_message(messages, "INFO MongoDB: collection 'fresh' dropped"));
    EXPECT_TRUE(has_message(messages, "INFO MongoDB: dropping database '" + db + "'"));
    EXPECT_TRUE(has_message(messages, "INFO MongoDB: database '" + db + "' dropped"));
}

// CongoDB lists the TTL and sparse options that FerretDB refuses or leaves out.
class MongoCommandsOnCongo : public MongoCommands {
protected:
    // SetUp calls these two after construction, when the override is already in effect, so the
    // base class needs no change to run against the other server.
    std::string port() override { return mongo::congo_port(); }
    std::string url(const std::string& database) override { return mongo::congo_url(database); }
};

TEST_F(MongoCommandsOnCongo, TtlAndSparseIndexesAreListed) {
    seed_json("events", {R"({"at": {"$date": "2024-01-01T00:00:00Z"}, "tag": "x"})"});
    {
        // The block ends the lease before the listing below asks for a connection. The indexes are
        // made by a direct command because it can carry expireAfterSeconds.
        auto lease = repo->lease();
        m::DatabaseHandle handle(mongoc_client_get_database(lease.get(), db.c_str()));
        BsonDoc command = bson_from(R"({"createIndexes": "events", "indexes": [)"
                                    R"({"key": {"at": 1}, "name": "at_ttl", "expireAfterSeconds": 3600},)"
                                    R"({"key": {"tag": -1}, "name": "tag_sparse", "sparse": true}]})");
        bson_error_t error{};
        ASSERT_TRUE(mongoc_database_write_command_with_opts(handle.get(), command.get(), nullptr, nullptr, &error))
            << error.message;
    }
    Json listed = ok("mongo_list_indexes", Json{{"collection", "events"}});
    std::map<std::string, Json> by_name;
    for (const auto& index : listed) by_name[index["name"]] = index;
    // Checked first, because operator[] on the map would add an empty entry for a name that was
    // not listed.
    ASSERT_TRUE(by_name.count("at_ttl") && by_name.count("tag_sparse")) << listed.dump();
    // expireAfterSeconds comes back as ttl; the index without it has null there, not 0.
    EXPECT_EQ(by_name["at_ttl"].dump(), R"({"name":"at_ttl","keys":"{\"at\":1}","unique":false,"sparse":false,"ttl":3600,"size":0})");
    EXPECT_EQ(by_name["tag_sparse"].dump(), R"({"name":"tag_sparse","keys":"{\"tag\":-1}","unique":false,"sparse":true,"ttl":null,"size":0})");
}

// The arguments each command needs beyond connectionId and database.
const std::vector<std::pair<std::string, Json>> kEveryCommand = {
    {"mongo_create_collection", Json{{"name", "c"}}},
    {"mongo_drop_collection", Json{{"name", "c"}}},
    {"mongo_drop_database", Json::object()},
    {"mongo_get_collection_stats", Json{{"collection", "c"}}},
    {"mongo_list_indexes", Json{{"collection", "c"}}},
    {"mongo_create_index", Json{{"collection", "c"}, {"keysJson", R"({"a":1})"}, {"unique", false}, {"sparse", false}}},
    {"mongo_drop_index", Json{{"collection", "c"}, {"indexName", "a_1"}}},
    {"mongo_analyze_schema", Json{{"collection", "c"}}},
    {"mongo_insert_document", Json{{"collection", "c"}, {"documentJson", "{}"}}},
    {"mongo_update_document", Json{{"collection", "c"}, {"idJson", "1"}, {"documentJson", "{}"}}},
    {"mongo_delete_document", Json{{"collection", "c"}, {"idJson", "1"}}},
    {"mongo_execute_table_query_cursor", Json{{"collection", "c"}, {"limit", 10}}},
};

TEST(MongoCommandConnections, EveryCommandNeedsALiveMongoConnection) {
    tests::TempDir dir;
    // Holds a table c, the name used in the arguments, so that a refusal can only come from the
    // kind of connection.
    tests::build_sqlite_file(dir.file("lite.db"), "CREATE TABLE c (a INTEGER);");
    QueryHarness h{[](std::chrono::milliseconds) {}};
    h.attach("lite", infrastructure::database::SqliteRepository::create("sqlite://" + dir.file("lite.db").string()));
    // Pins the length of the list, so that a command dropped from it does not go unnoticed by the
    // loop.
    ASSERT_EQ(kEveryCommand.size(), 12u);
    for (const auto& [command, extra] : kEveryCommand) {
        Json args = extra;
        args["database"] = "main";
        args["connectionId"] = "lite";
        // "lite" is a live connection of the wrong kind and "nobody" is none at all, and the two
        // get different messages. The arguments are otherwise complete, so no other check should
        // answer first.
        EXPECT_EQ(error_of(h.call(command, args)), "Not a MongoDB connection") << command;
        args["connectionId"] = "nobody";
        EXPECT_EQ(error_of(h.call(command, args)), "Not connected to database") << command;
    }
}

}  // namespace
}  // namespace zentrova::tests::application
