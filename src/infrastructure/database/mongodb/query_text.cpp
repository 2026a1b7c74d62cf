// Running one query text: the show commands, shell statements and JSON commands. Every
// argument is read before anything is sent, so a statement with an unreadable argument
// changes nothing; writes that would silently act on every document (no filter) or
// empty a document (an update document without operators) are refused the same way.
#include "infrastructure/database/mongodb/query_text.hpp"

#include "infrastructure/database/mongodb/mongo_errors.hpp"
#include "infrastructure/database/mongodb/statement_arguments.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/bson_cells.hpp"
#include "infrastructure/database/mongodb/document_reply_text.hpp"
#include "infrastructure/database/mongodb/document_results.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/parser/comments.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace zentrova::infrastructure::database::mongodb {

// Runs one query text against MongoDB and returns its outcome as a table. run_query_text removes
// comments, chooses the database and tries the show commands, a shell statement and a JSON command
// in that order. Shell statements go to execute_mql, which handles database-level operations
// itself and passes the others to run_collection_operation. All of them take the client and
// session from the same MongoCall, start their driver options with operation_opts and measure time
// from one start mark. Failures leave as exceptions with a message for the user, and this help
// text is added when the input could not be parsed.
const std::string_view MONGO_HELP_TEXT =
    "Supported MongoDB query formats:\n"
    "db.collection.find({filter})\n"
    "db.collection.find({filter}).limit(n).skip(n)\n"
    "db.collection.findOne({filter})\n"
    "db.collection.countDocuments({filter})\n"
    "db.collection.aggregate([{$match:{}}, ...])\n"
    "db.collection.insertOne({field: value})\n"
    "db.collection.insertMany([{...}, {...}])\n"
    "db.collection.updateOne({filter}, {$set:{field:value}})\n"
    "db.collection.updateMany({filter}, {$set:{field:value}})\n"
    "db.collection.deleteOne({filter})\n"
    "db.collection.deleteMany({filter})\n"
    "db.collection.drop()\n"
    "db.collection.getIndexes()\n"
    "db.collection.distinct('field', {filter})\n"
    "db.runCommand({command})\n"
    "db.listCollections()\n"
    "show collections\n"
    "show dbs";

namespace {

using domain::entities::CellValue;
using domain::entities::QueryResult;
using parser::MqlOperation;
using parser::MqlQuery;

// Being marked noreturn lets functions with a result end in a call to it without a return
// statement.
[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

[[noreturn]] void fail_with(std::string_view operation, const bson_error_t& error) {
    fail(fmt::format("{}() failed: {}", operation, error_text(error)));
}

// Compares ASCII letters without regard to case. The cast to unsigned char is required because
// tolower is undefined for negative values, which bytes of UTF-8 text can be where char is signed.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Reads a counter from a driver reply whichever numeric BSON type it has; an absent or non-numeric
// field counts as 0.
std::int64_t reply_int(const bson_t* reply, const char* key) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, reply, key) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
    return 0;
}

// Measures the elapsed time itself, so it has to be called after the operation has finished.
QueryResult one_row(std::vector<domain::entities::Column> columns, domain::entities::Row row, const std::string& text,
                    StartMark start, std::uint64_t affected) {
    QueryResult result;
    result.columns = std::move(columns);
    result.rows.push_back(std::move(row));
    result.affected_rows = affected;
    result.execution_time_ms = elapsed_ms(start);
    result.query = text;
    return result;
}

QueryResult message_result(std::string message, const std::string& text, StartMark start) {
    return one_row({col("result", "string", false)}, {CellValue::text(std::move(message))}, text, start, 0);
}

// An argument that was not given reads as an empty document, so find() matches everything. Writes
// that need a filter go through required_filter instead.
BsonDoc document_arg(const MqlQuery& q, std::size_t index) {
    return parser::parse_relaxed_doc(index < q.args.size() ? std::string_view(q.args[index]) : std::string_view("{}"));
}

// A filter that the user has to type: a write without one would act on every document.
BsonDoc required_filter(const MqlQuery& q) {
    // It is the missing argument that is refused, not an empty filter: deleteMany() fails here,
    // while deleteMany({}) passes and matches every document.
    if (q.args.empty())
        fail(fmt::format("{}() requires a filter; use {{}} to match every document", parser::operation_name(q.operation)));
    return document_arg(q, 0);
}

// libmongoc sends an empty update document as it is, and the server then replaces the
// matched document with an empty one; a replacement document has no business in an update.
void check_update_document(const MqlQuery& q, const bson_t* update) {
    bson_iter_t it;
    // The loop stops at the first key that does not begin with "$", so {$set: {a: 1}, b: 2} is
    // refused because of b. An empty document is ruled out before the loop, which would otherwise
    // find nothing to object to.
    bool operators_only = bson_iter_init(&it, update) && !bson_empty(update);
    while (operators_only && bson_iter_next(&it)) operators_only = bson_iter_key(&it)[0] == '$';
    if (!operators_only)
        fail(fmt::format("{}() failed: the update document must consist of update operators such as $set "
                         "(every key beginning with \"$\"); it was {}",
                         parser::operation_name(q.operation), bson_empty(update) ? "empty" : "a plain document"));
}

// Removes every quote character at both ends, not just one pair. A text made of quotes alone
// becomes empty, which createCollection checks for afterwards.
std::string strip_quotes(std::string_view text) {
    while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
    return std::string(text);
}

// With the session id (inside a transaction) and any further options.
BsonDoc find_opts(const MongoCall& call, std::int64_t limit, std::int64_t skip) {
    // Builds on operation_opts so that the session is kept. To the server a limit of 0 means no
    // limit, so limit(0) returns all matches.
    BsonDoc opts = operation_opts(call);
    BSON_APPEND_INT64(opts.get(), "limit", limit);
    BSON_APPEND_INT64(opts.get(), "skip", skip);
    return opts;
}

// The parser reads unsigned numbers but the driver option is signed. Without the cap,
// 18446744073709551615 would turn into -1; here it becomes 9223372036854775807.
std::int64_t clamp_i64(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

// Creates the id on this side when the document has none, because insertOne reports it afterwards
// and the driver would add one to its own copy. A document that already has an _id is copied with
// its fields in their existing order.
BsonDoc with_id_first(const bson_t* document) {
    if (bson_has_field(document, "_id")) return BsonDoc::copy_of(document);
    BsonDoc copy;
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    BSON_APPEND_OID(copy.get(), "_id", &oid);
    bson_concat(copy.get(), document);
    return copy;
}

QueryResult list_databases(const MongoCall& call, const std::string& text, StartMark start) {
    BsonDoc opts = operation_opts(call);
    CursorHandle cursor(mongoc_client_find_databases_with_opts(call.client, opts.get()));
    // read_all takes ownership of the cursor, so the handle must release it; otherwise it would be
    // destroyed twice.
    auto documents = read_all(cursor.release(), "Failed to list databases: {}", "Failed to list databases: {}");
    QueryResult result;
    result.columns = {col("name", "string", false), col("sizeOnDisk", "integer", true), col("empty", "boolean", true)};
    for (const auto& doc : documents) {
        // The row starts with three cells, and a field that is absent or of another type leaves
        // its cell untouched, so the columns stay aligned.
        domain::entities::Row row(3);
        bson_iter_t it;
        if (bson_iter_init_find(&it, doc.get(), "name") && BSON_ITER_HOLDS_UTF8(&it))
            row[0] = CellValue::text(bson_iter_utf8(&it, nullptr));
        if (bson_iter_init_find(&it, doc.get(), "sizeOnDisk") && BSON_ITER_HOLDS_NUMBER(&it))
            row[1] = CellValue::integer(bson_iter_as_int64(&it));
        if (bson_iter_init_find(&it, doc.get(), "empty") && BSON_ITER_HOLDS_BOOL(&it))
            row[2] = CellValue::boolean(bson_iter_bool(&it));
        result.rows.push_back(std::move(row));
    }
    result.execution_time_ms = elapsed_ms(start);
    result.query = text;
    return result;
}

// Needs q.collection to be set, which execute_mql checks before the call. Each case reads its
// arguments first and contacts the server last, so an argument error leaves the data unchanged.
QueryResult run_collection_operation(const MongoCall& call, mongoc_database_t* db, const MqlQuery& q,
                                     const std::string& text, StartMark start) {
    const std::string& name = *q.collection;
    CollectionHandle coll(mongoc_database_get_collection(db, checked_name(name, "collection")));
    bson_error_t error{};
    BsonReply reply;
    switch (q.operation) {
    case MqlOperation::Find:
    case MqlOperation::FindOne: {
        bool one = q.operation == MqlOperation::FindOne;
        BsonDoc filter = document_arg(q, 0);
        // find() without a limit is capped at 1000 documents to keep a plain query from loading a
        // whole collection; findOne is the same command with a limit of 1.
        BsonDoc opts = one ? find_opts(call, 1, 0) : find_opts(call, clamp_i64(q.limit.value_or(1000)), clamp_i64(q.skip.value_or(0)));
        // Tells the server to close the cursor after the first batch, since one document is all
        // that is wanted.
        if (one) BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
        if (q.args.size() > 1) {
            BsonDoc projection = document_arg(q, 1);
            // An empty projection selects all fields anyway, so it is left out.
            if (!bson_empty(projection.get())) BSON_APPEND_DOCUMENT(opts.get(), "projection", projection.get());
        }
        // The driver sends the find when the cursor is first advanced, so server errors appear
        // while reading. That is why two message formats are passed along: one for a failure
        // before the first document and one for a later failure.
        return read_rows(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr),
                         one ? "findOne() failed: {}" : "find() failed: {}", one ? "findOne() failed: {}" : "Cursor error: {}",
                         text, start, call.written_rows);
    }
    case MqlOperation::Count:
    case MqlOperation::EstimatedDocumentCount: {
        std::int64_t count = 0;
        BsonDoc opts = operation_opts(call);
        // countDocuments evaluates the filter on the server, while the estimate comes from
        // collection metadata and takes no filter.
        if (q.operation == MqlOperation::Count) {
            BsonDoc filter = document_arg(q, 0);
            count = mongoc_collection_count_documents(coll.get(), filter.get(), opts.get(), nullptr, nullptr, &error);
        } else {
            count = mongoc_collection_estimated_document_count(coll.get(), opts.get(), nullptr, nullptr, &error);
        }
        // Both driver calls return -1 on failure, so a negative count means that error has been
        // filled in.
        if (count < 0) fail_with(parser::operation_name(q.operation), error);
        return one_row({col("count", "integer", false)}, {CellValue::integer(count)}, text, start, 0);
    }
    case MqlOperation::Aggregate: {
        // The array from arg_array is a temporary, which is fine because array_documents copies
        // every stage out of it.
        auto stages = parser::array_documents(parser::arg_array(q.args, 0));
        BsonDoc pipeline;
        for (std::size_t i = 0; i < stages.size(); ++i) {
            // A BSON array is a document with the keys "0", "1", "2" and so on, so each stage is
            // appended under its index as text.
            std::string key = std::to_string(i);
            bson_append_document(pipeline.get(), key.c_str(), static_cast<int>(key.size()), stages[i].get());
        }
        BsonDoc opts = operation_opts(call);
        return read_rows(mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, pipeline.get(), opts.get(), nullptr),
                         "aggregate() failed: {}", "Cursor error: {}", text, start, call.written_rows);
    }
    case MqlOperation::InsertOne: {
        // The document is kept in a local because it is used twice: it is sent to the server, and
        // its _id is read back for the result.
        BsonDoc document = with_id_first(document_arg(q, 0).get());
        BsonDoc opts = operation_opts(call);
        if (!mongoc_collection_insert_one(coll.get(), document.get(), opts.get(), reply.get(), &error))
            fail_with("insertOne", error);
        bson_iter_t id;
        // The lookup finds its field, since with_id_first guarantees an _id. The iterator points
        // into the document, which therefore has to outlive the conversion to a cell.
        bson_iter_init_find(&id, document.get(), "_id");
        return one_row({col("insertedId", "objectId", false)}, {bson_to_cell(id)}, text, start, 1);
    }
    case MqlOperation::InsertMany: {
        auto documents = parser::array_documents(parser::arg_array(q.args, 0));
        // bson_t is over-aligned, which a vector of its pointers would ignore.
        auto pointers = std::make_unique<const bson_t*[]>(documents.size() + 1);
        // The pointers borrow from the documents vector, so it must stay alive and unchanged until
        // the insert has returned.
        for (std::size_t i = 0; i < documents.size(); ++i) pointers[i] = documents[i].get();
        BsonDoc opts = operation_opts(call);
        if (!mongoc_collection_insert_many(coll.get(), pointers.get(), documents.size(), opts.get(), reply.get(), &error))
            fail_with("insertMany", error);
        // The visible count is taken from the server's reply, while affected_rows is the number of
        // documents that were sent.
        return one_row({col("insertedCount", "integer", false)}, {CellValue::integer(reply_int(reply.get(), "insertedCount"))},
                       text, start, documents.size());
    }
    case MqlOperation::UpdateOne:
    case MqlOperation::UpdateMany: {
        BsonDoc filter = required_filter(q);
        BsonDoc update = document_arg(q, 1);
        // Checked before the options are built and anything is sent, so a document without
        // operators cannot reach the collection.
        check_update_document(q, update.get());
        BsonDoc opts = operation_opts(call);
        const auto upsert = statement_options(q).upsert;
        // Added when the user stated the option, be it true or false; otherwise the server's own
        // default applies.
        if (upsert) BSON_APPEND_BOOL(opts.get(), "upsert", *upsert);
        bool ok = q.operation == MqlOperation::UpdateOne
                      ? mongoc_collection_update_one(coll.get(), filter.get(), update.get(), opts.get(), reply.get(), &error)
                      : mongoc_collection_update_many(coll.get(), filter.get(), update.get(), opts.get(), reply.get(), &error);
        if (!ok) fail_with(parser::operation_name(q.operation), error);
        QueryResult result = update_result_to_qr(reply_int(reply.get(), "matchedCount"),
                                                 reply_int(reply.get(), "modifiedCount"), text, elapsed_ms(start));
        if (upsert.value_or(false)) {
            // Whether the upsert inserted, and what: the id the server gave the new document.
            bson_iter_t id;
            result.columns.push_back(col("upsertedId", "mixed", true));
            if (bson_iter_init_find(&id, reply.get(), "upsertedId")) {
                result.rows.front().push_back(bson_to_cell(id));
                // An inserted document is not part of modifiedCount. An upsert that matched
                // nothing therefore reports 0 modified and 1 affected row.
                result.affected_rows += 1;
            } else {
                // The column was already added, so the row needs a cell even when an existing
                // document was matched and nothing was inserted.
                result.rows.front().push_back(CellValue::null());
            }
        }
        result.execution_time_ms = elapsed_ms(start);
        return result;
    }
    case MqlOperation::DeleteOne:
    case MqlOperation::DeleteMany: {
        // deleteOne needs a typed filter as well, since without one it would remove an arbitrary
        // document.
        BsonDoc filter = required_filter(q);
        BsonDoc opts = operation_opts(call);
        bool ok = q.operation == MqlOperation::DeleteOne
                      ? mongoc_collection_delete_one(coll.get(), filter.get(), opts.get(), reply.get(), &error)
                      : mongoc_collection_delete_many(coll.get(), filter.get(), opts.get(), reply.get(), &error);
        if (!ok) fail_with(parser::operation_name(q.operation), error);
        // The count in the reply may be 0: a filter that matches nothing is a successful delete.
        return delete_result_to_qr(reply_int(reply.get(), "deletedCount"), text, elapsed_ms(start));
    }
    case MqlOperation::Drop: {
        BsonDoc opts = operation_opts(call);
        if (!mongoc_collection_drop_with_opts(coll.get(), opts.get(), &error)) fail_with("drop", error);
        return message_result(fmt::format("Collection '{}' dropped successfully.", name), text, start);
    }
    case MqlOperation::GetIndexes: {
        BsonDoc opts = operation_opts(call);
        return read_rows(mongoc_collection_find_indexes_with_opts(coll.get(), opts.get()), "getIndexes() failed: {}",
                         "{}", text, start);
    }
    case MqlOperation::Distinct: {
        if (q.args.empty()) fail("distinct() requires a field name as first argument");
        // The argument is still JSON text with its quotes, so 'city' arrives as "city" and is
        // reduced to the bare field name, which also becomes the column title.
        std::string field = strip_quotes(q.args[0]);
        BsonDoc filter = document_arg(q, 1);
        BsonDoc command;
        // MongoDB takes the first key of a command document as the command's name, so "distinct"
        // has to be appended before the others.
        BSON_APPEND_UTF8(command.get(), "distinct", checked_name(name, "collection"));
        // The two lengths are explicit: 3 for "key", and the size of the field name.
        bson_append_utf8(command.get(), "key", 3, field.data(), static_cast<int>(field.size()));
        BSON_APPEND_DOCUMENT(command.get(), "query", filter.get());
        BsonDoc opts = operation_opts(call);
        if (!mongoc_database_command_with_opts(db, command.get(), nullptr, opts.get(), reply.get(), &error))
            fail_with("distinct", error);
        QueryResult result;
        result.columns = {col(field, "mixed", true)};
        bson_iter_t values, element;
        // The reply holds the results in one array, and each element becomes a row of its own. An
        // empty array gives a result with a column and no rows.
        if (bson_iter_init_find(&values, reply.get(), "values") && BSON_ITER_HOLDS_ARRAY(&values) &&
            bson_iter_recurse(&values, &element))
            while (bson_iter_next(&element)) result.rows.push_back({bson_to_cell(element)});
        result.execution_time_ms = elapsed_ms(start);
        result.query = text;
        return result;
    }
    default:
        // Reached by database-level operations, which execute_mql handles before it gets here.
        fail("Missing collection name in query");
    }
}

}  // namespace

// Uses the steady clock, which adjustments of the system time do not affect. Parts of a
// millisecond are cut off, so 1.9 ms counts as 1.
std::uint64_t elapsed_ms(StartMark start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Each driver call starts from a fresh options document made here. Inside a transaction it carries
// the session; a call without it would run outside the transaction. With no session the document
// is empty, which the driver accepts.
BsonDoc operation_opts(const MongoCall& call) {
    BsonDoc opts;
    if (call.session) {
        bson_error_t error{};
        if (!mongoc_client_session_append(call.session, opts.get(), &error))
            fail(fmt::format("Failed to attach the transaction's session: {}", error_text(error)));
    }
    return opts;
}

// Takes ownership of the raw cursor, so it is destroyed on every way out, the exception included.
std::vector<BsonDoc> read_all(mongoc_cursor_t* raw, std::string_view first_failure, std::string_view read_failure) {
    CursorHandle cursor(raw);
    std::vector<BsonDoc> documents;
    // The driver owns this document and reuses it on the next step, so each one is copied before
    // the cursor moves on.
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) documents.push_back(BsonDoc::copy_of(doc));
    bson_error_t error{};
    // mongoc_cursor_next returns false both at the end of the data and on failure, so the error
    // has to be asked for after the loop. Documents read before a failure are discarded.
    if (mongoc_cursor_error(cursor.get(), &error))
        fail(fmt::format(fmt::runtime(documents.empty() ? first_failure : read_failure), error_text(error)));
    return documents;
}

namespace {

// Shares the reading loop between the two builders, which both offer add, count and finish.
// Documents go straight from the cursor to the builder, without first collecting a copy of each in
// a vector as read_all does.
template <class Builder>
QueryResult read_into(Builder& builder, mongoc_cursor_t* raw, std::string_view first_failure,
                      std::string_view read_failure, std::string query, StartMark start) {
    CursorHandle cursor(raw);
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) builder.add(doc);
    bson_error_t error{};
    if (mongoc_cursor_error(cursor.get(), &error))
        fail(fmt::format(fmt::runtime(builder.count() == 0 ? first_failure : read_failure), error_text(error)));
    // The cursor is finished with at this point, so it is released before the builder assembles
    // the result.
    cursor.reset();
    return builder.finish(std::move(query), elapsed_ms(start), 0);
}

}  // namespace

// Chooses the form of the result by the written flag; cursor handling and error messages are the
// same for both forms. It takes ownership of the cursor.
QueryResult read_rows(mongoc_cursor_t* raw, std::string_view first_failure, std::string_view read_failure,
                      std::string query, StartMark start, bool written) {
    if (written) {
        DocumentReplyWriter writer;
        return read_into(writer, raw, first_failure, read_failure, std::move(query), start);
    }
    DocumentRowsBuilder builder;
    return read_into(builder, raw, first_failure, read_failure, std::move(query), start);
}

QueryResult update_result_to_qr(std::int64_t matched, std::int64_t modified, const std::string& text,
                                std::uint64_t elapsed) {
    QueryResult result;
    result.columns = {col("matchedCount", "integer", false), col("modifiedCount", "integer", false)};
    result.rows.push_back({CellValue::integer(matched), CellValue::integer(modified)});
    // A negative count would become a huge number when cast to unsigned, so it is reported as 0.
    result.affected_rows = modified > 0 ? static_cast<std::uint64_t>(modified) : 0;
    result.execution_time_ms = elapsed;
    result.query = text;
    return result;
}

QueryResult delete_result_to_qr(std::int64_t deleted, const std::string& text, std::uint64_t elapsed) {
    QueryResult result;
    result.columns = {col("deletedCount", "integer", false)};
    result.rows.push_back({CellValue::integer(deleted)});
    // Guards the cast to unsigned in the same way as the update result.
    result.affected_rows = deleted > 0 ? static_cast<std::uint64_t>(deleted) : 0;
    result.execution_time_ms = elapsed;
    result.query = text;
    return result;
}

// Sends the command on the given database and shows the whole reply as one document. runCommand,
// adminCommand, stats and plain JSON commands share this path and so have the same error text.
QueryResult run_database_command(const MongoCall& call, mongoc_database_t* db, const bson_t* command,
                                 const std::string& text, StartMark start) {
    BsonDoc opts = operation_opts(call);
    BsonReply reply;
    bson_error_t error{};
    if (!mongoc_database_command_with_opts(db, command, nullptr, opts.get(), reply.get(), &error))
        fail(fmt::format("Command failed: {}", error_text(error)));
    std::vector<BsonDoc> documents;
    documents.push_back(BsonDoc::copy_of(reply.get()));
    return docs_to_result(documents, text, elapsed_ms(start), 0);
}

QueryResult collection_names_result(const MongoCall& call, mongoc_database_t* db, const std::string& text,
                                    StartMark start) {
    BsonDoc opts = operation_opts(call);
    bson_error_t error{};
    // A null result signals failure. Otherwise it is an array of C strings that ends with a null
    // pointer and belongs to the caller.
    char** names = mongoc_database_get_collection_names_with_opts(db, opts.get(), &error);
    if (!names) fail(fmt::format("Failed to list collections: {}", error_text(error)));
    QueryResult result;
    result.columns = {col("name", "string", false)};
    for (char** name = names; *name; ++name) result.rows.push_back({CellValue::text(*name)});
    // Frees the strings and the array together, so the names must have been put into the rows by
    // then.
    bson_strfreev(names);
    result.execution_time_ms = elapsed_ms(start);
    result.query = text;
    return result;
}

QueryResult execute_mql(const MongoCall& call, mongoc_database_t* db, const MqlQuery& q, const std::string& text,
                        StartMark start) {
    bson_error_t error{};
    // Runs before any case below, so a statement it rejects has not sent a command yet.
    check_statement_arguments(q);
    switch (q.operation) {
    case MqlOperation::RunCommand: {
        BsonDoc command = document_arg(q, 0);
        return run_database_command(call, db, command.get(), text, start);
    }
    case MqlOperation::AdminCommand: {
        // As the shell has it: the command goes to "admin" whatever database the editor is on.
        BsonDoc command = document_arg(q, 0);
        DatabaseHandle admin(mongoc_client_get_database(call.client, "admin"));
        return run_database_command(call, admin.get(), command.get(), text, start);
    }
    case MqlOperation::ListCollections:
    case MqlOperation::GetCollectionNames:
        return collection_names_result(call, db, text, start);
    case MqlOperation::Stats: {
        BsonDoc command;
        // db.stats() has no driver function of its own here; it is sent as the dbStats command and
        // takes the same path as runCommand.
        BSON_APPEND_INT32(command.get(), "dbStats", 1);
        return run_database_command(call, db, command.get(), text, start);
    }
    case MqlOperation::CreateCollection: {
        if (q.args.empty()) fail("createCollection() requires a collection name");
        // The name is still quoted argument text; without this step the quotes would become part
        // of the collection's name.
        std::string name = strip_quotes(domain::services::trim_unicode(q.args[0]));
        if (name.empty()) fail("createCollection() requires a non-empty collection name");
        BsonDoc opts = operation_opts(call);
        // The driver returns null on failure. On success the handle is needed just for its
        // cleanup, as the collection already exists on the server.
        CollectionHandle created(mongoc_database_create_collection(db, name.c_str(), opts.get(), &error));
        if (!created) fail_with("createCollection", error);
        return message_result(fmt::format("Collection '{}' created successfully.", name), text, start);
    }
    case MqlOperation::DropDatabase: {
        BsonDoc opts = operation_opts(call);
        if (!mongoc_database_drop_with_opts(db, opts.get(), &error)) fail_with("dropDatabase", error);
        return message_result(fmt::format("Database '{}' dropped successfully.", mongoc_database_get_name(db)), text,
                              start);
    }
    default:
        break;
    }
    // The cases above have dealt with the database-level operations, so the rest work on a
    // collection. The check has to come first because run_collection_operation dereferences the
    // name.
    if (!q.collection) fail("Missing collection name in query");
    return run_collection_operation(call, db, q, text, start);
}

// The forms are tried from the most specific to the most general, and each one returns at once
// when it applies. The trimmed text without comments is also what the result stores as its query.
QueryResult run_query_text(const MongoCall& call, std::string_view raw, const std::optional<std::string>& database) {
    // Done first so that a comment before the statement does not hide the "db.", "show" or "{" by
    // which the form is recognized.
    std::string stripped = parser::strip_comments(raw);
    std::string t(domain::services::trim_unicode(stripped));
    StartMark start = std::chrono::steady_clock::now();
    // An empty database name is treated like an absent one and falls back to the connection's
    // default.
    const std::string& name = database && !database->empty() ? *database : call.default_database;
    DatabaseHandle db(mongoc_client_get_database(call.client, checked_name(name, "database")));

    // The whole text has to match, apart from letter case, so "SHOW DBS" works but extra words
    // after it do not.
    if (iequals(t, "show collections") || iequals(t, "show tables")) return collection_names_result(call, db.get(), t, start);
    if (iequals(t, "show dbs") || iequals(t, "show databases")) return list_databases(call, t, start);
    if (auto query = parser::parse_mql(t)) return execute_mql(call, db.get(), *query, t, start);
    // parse_mql wants "db." at the start, so a text beginning with a brace gets here and is taken
    // as a command document for the chosen database.
    if (t.starts_with('{')) {
        BsonDoc command;
        try {
            command = parser::parse_relaxed_doc(t);
        } catch (const parser::RelaxedJsonError& error) {
            // Gives the reader's own message first and the supported formats after it, so the user
            // sees where the JSON failed.
            fail(fmt::format("Could not parse JSON command: {}\n\n{}", error.what(), MONGO_HELP_TEXT));
        }
        return run_database_command(call, db.get(), command.get(), t, start);
    }
    fail(fmt::format("Cannot parse MongoDB query.\n\n{}", MONGO_HELP_TEXT));
}

}  // namespace zentrova::infrastructure::database::mongodb
