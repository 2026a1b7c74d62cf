// The MongoDB driver's operations: construction, query texts, transactions, table pages,
// catalog reading and the small informational calls.
#include "infrastructure/database/mongodb/mongodb_repository.hpp"
#include "infrastructure/database/mongodb/read_statements.hpp"

#include "infrastructure/database/mongodb/mongo_errors.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/bson_cells.hpp"
#include "infrastructure/database/mongodb/document_results.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/mongo_url.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"
#include "infrastructure/database/mongodb/query_text.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace zentrova::infrastructure::database::mongodb {

namespace {

namespace log = base::log;
using domain::entities::ColumnInfo;
using domain::entities::DatabaseCapabilities;
using domain::entities::DatabaseDriver;
using domain::entities::DatabaseObject;
using domain::entities::DatabaseObjectType;
using domain::entities::QueryExecutionResult;
using domain::entities::QueryResult;
using domain::entities::SchemaInfo;
using domain::entities::TableInfo;
using domain::entities::TransactionResult;

// Being noreturn, it lets get_er_diagram and get_function_ddl end in this call without a return
// value.
[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

BsonDoc int32_command(const char* name) {
    BsonDoc command;
    // The length of -1 makes libbson measure the name itself, so "ping" becomes {ping: 1}.
    bson_append_int32(command.get(), name, -1, 1);
    return command;
}

// Runs a command on "admin"; the reply, or the driver's message in `error`.
bool admin_command(mongoc_client_t* client, const char* name, BsonReply& reply, bson_error_t& error) {
    BsonDoc command = int32_command(name);
    return mongoc_client_command_simple(client, "admin", command.get(), nullptr, reply.get(), &error);
}

// A failed hello yields an empty document rather than an error. supports_transactions then finds
// neither field it looks for, and execute_transaction runs its statements one after another.
BsonDoc read_hello(mongoc_client_t* client) {
    BsonReply reply;
    bson_error_t error{};
    if (!admin_command(client, "hello", reply, error)) return BsonDoc();
    // The reply is a local that ends with this function, so the caller gets a copy of its own.
    return BsonDoc::copy_of(reply.get());
}

}  // namespace

bool supports_transactions(const bson_t* hello) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, hello, "setName") && BSON_ITER_HOLDS_UTF8(&it)) return true;
    // The iterator starts again from the front of the document, so the order of the two fields
    // does not matter. The type is checked before the text is read: a "msg" that is not a string
    // counts as no match.
    return bson_iter_init_find(&it, hello, "msg") && BSON_ITER_HOLDS_UTF8(&it) &&
           std::string_view(bson_iter_utf8(&it, nullptr)) == "isdbgrid";
}

// The password also goes along separately from the URL, so that connect_url can take it out of a
// failure text.
std::shared_ptr<MongoDBRepository> MongoDBRepository::connect(const domain::entities::Connection& connection) {
    return connect_url(driver_url(connection), connection.password.value_or(""));
}

std::shared_ptr<MongoDBRepository> MongoDBRepository::connect_url(const std::string& url, const std::string& secret) {
    // A URL that names no database makes "test" the default for every later call that gives none.
    std::string database = extract_db_from_url(url).value_or("test");
    auto pool = MongoClientPool::create(url, secret);
    {
        // The lease lives in its own scope, so it ends before the pool is moved into the
        // repository.
        ClientLease lease = pool->lease();
        BsonReply reply;
        bson_error_t error{};
        // libmongoc opens its connections lazily, so the ping is what makes an unreachable server
        // fail here instead of in the user's first query. The message goes through scrub_secret
        // before it is thrown.
        if (!admin_command(lease.get(), "ping", reply, error))
            fail(fmt::format("MongoDB ping failed: {}", scrub_secret(error_text(error), secret)));
    }
    base::log::info(kMongoRepositoryTarget, "✅ Connected to MongoDB (database: {})", database);
    return std::make_shared<MongoDBRepository>(std::move(pool), std::move(database));
}

// The hello reader starts as read_hello and is called anew for each transaction, so one put in by
// set_hello_reader applies from the next execute_transaction on.
MongoDBRepository::MongoDBRepository(std::shared_ptr<MongoClientPool> pool, std::string default_database)
    : pool_(std::move(pool)), default_database_(std::move(default_database)), hello_reader_(read_hello) {}

// An empty name counts as no name: with the default "shop", both nullopt and "" give "shop", while
// "logs" stays "logs".
std::string MongoDBRepository::resolve_db(const std::optional<std::string>& database) const {
    return database && !database->empty() ? *database : default_database_;
}

DatabaseCapabilities MongoDBRepository::capabilities() const {
    return DatabaseCapabilities::for_driver(DatabaseDriver::MongoDB);
}

// The common path of the query calls outside a transaction. It holds one leased client for the
// whole call and, if the call is stoppable, lists that client's sockets for cancel_query. Failures
// pass through to the caller, and the destructors still take the entry out and end the lease.
QueryResult MongoDBRepository::run_text(const std::string& query, const std::optional<std::string>& database,
                                        bool written_rows, bool stoppable) {
    ClientLease lease = pool_->lease();
    // Known to cancel_query from here until the call is done, before the lease ends (which
    // ends a Stop that came too).
    struct Stoppable {
        MongoDBRepository* self;
        // Keeping the position lets the destructor erase exactly this call's entry, even if the
        // set holds an equal pointer.
        std::multiset<std::shared_ptr<ClientSockets>>::iterator at;
        bool registered;
        ~Stoppable() {
            // A call that is not stoppable was not inserted, so its iterator points at nothing and
            // must not reach erase.
            if (!registered) return;
            std::lock_guard lock(self->stoppable_mutex_);
            self->stoppable_.erase(at);
        }
    } known{this, {}, stoppable};
    // The lock covers just the insertion. Holding it while the query runs would make cancel_query
    // wait for the very call it is meant to end.
    if (stoppable) {
        std::lock_guard lock(stoppable_mutex_);
        known.at = stoppable_.insert(lease.sockets());
    }
    // The null session means the text runs outside any transaction; execute_transaction builds its
    // own MongoCall with a session instead.
    return run_query_text(MongoCall{lease.get(), default_database_, nullptr, written_rows}, query, database);
}

QueryResult MongoDBRepository::execute_query(const std::string& query) { return run_text(query, std::nullopt); }

QueryResult MongoDBRepository::execute_query_with_db(const std::string& query,
                                                     const std::optional<std::string>& database) {
    return run_text(query, database);
}

QueryResult MongoDBRepository::execute_query_cancellable(const std::string& query,
                                                         base::OneshotSender<std::int32_t> pid_sender) {
    // There is no server process id to report, so -1 is sent before the call blocks. A caller
    // waiting for the id can go on at once, and cancel_query ignores the number it is given.
    pid_sender.send(-1);
    return run_text(query, std::nullopt, false, true);
}

QueryResult MongoDBRepository::execute_query_cancellable_with_db(const std::string& query,
                                                                 const std::optional<std::string>& database,
                                                                 base::OneshotSender<std::int32_t> pid_sender) {
    pid_sender.send(-1);
    return run_text(query, database, true, true);  // only the editor's command reads this result
}

namespace {

// Throws before a client is leased, so a refused statement does not reach the server.
void require_read_statement(const std::string& query) {
    if (!is_known_read_statement(query))
        throw std::runtime_error("This statement may change data: only reading statements run without the user.");
}

// The assistant's read holds at most `max_rows` rows, as the SQL drivers' do (an editor run
// goes to the grid, as the same text run by the user would).
QueryResult within(QueryResult result, std::uint64_t max_rows) {
    // The limit itself is allowed: with max_rows 100, a result of 100 rows passes and one of 101
    // throws. The rows are already in memory by then, and an oversized result is refused whole
    // rather than cut short.
    if (result.rows.size() > max_rows)
        throw domain::repositories::ReadLimitExceeded("the result holds more rows than may be read");
    return result;
}

}  // namespace

QueryResult MongoDBRepository::execute_read_only_query(const std::string& query, std::uint64_t max_rows) {
    require_read_statement(query);
    return within(run_text(query, std::nullopt), max_rows);
}

QueryResult MongoDBRepository::execute_read_only_query_cancellable(const std::string& query, std::uint64_t,
                                                                   const std::optional<std::string>& database,
                                                                   base::OneshotSender<std::int32_t> pid_sender) {
    // The check comes before the sender is handed on, so a refused statement throws without
    // sending an id.
    require_read_statement(query);
    return execute_query_cancellable_with_db(query, database, std::move(pid_sender));
}

// The id is ignored and every call registered at this moment is stopped, not one chosen call.
// Entries stay in the set until their own calls remove them; with none registered the answer is
// false.
bool MongoDBRepository::cancel_query(std::int32_t) {
    std::lock_guard lock(stoppable_mutex_);
    // The lock is held through the stops. A call that finishes meanwhile waits in ~Stoppable, so
    // its lease cannot end, and its client cannot pass to another call, while its sockets are
    // being stopped.
    for (const auto& sockets : stoppable_) sockets->stop();
    return !stoppable_.empty();
}

void MongoDBRepository::stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                                          base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                                          base::Sender<domain::entities::StreamChunk> chunk_sender,
                                          base::CancellationToken token,
                                          std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    stream_query_rows_with_db(query, std::nullopt, first_rows, first_ms, std::move(first_sender),
                              std::move(chunk_sender), std::move(token), std::move(pid_sender));
}

// Nothing is streamed here: the query runs to its end and its result goes out in one message,
// which is why the row and time thresholds and the token are unnamed.
void MongoDBRepository::stream_query_rows_with_db(
    const std::string& query, const std::optional<std::string>& database, std::uint64_t, std::uint64_t,
    base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
    base::Sender<domain::entities::StreamChunk> chunk_sender, base::CancellationToken,
    std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    pid_sender.reset();    // no process id to offer: dropped unsent
    chunk_sender.reset();  // the whole result travels as the first result
    try {
        first_sender.send(run_text(query, database, true));  // only the editor's command reads it
    } catch (...) {
        // A failure travels to the receiver as an exception pointer instead of being thrown at
        // this function's caller.
        first_sender.send(std::current_exception());
    }
}

// A failing statement comes back as a result with success false, whereas a failure to start the
// session, or to start or commit the transaction, is thrown. An empty list leaves the loop
// unentered and reports zero queries.
TransactionResult MongoDBRepository::execute_transaction(const std::vector<std::string>& queries) {
    // A session belongs to the client that started it, so one lease serves all the statements.
    ClientLease lease = pool_->lease();
    BsonDoc hello = hello_reader_(lease.get());
    const bool transactional = supports_transactions(hello.get());

    // Declared after the lease so that it is destroyed first, since a session must end before its
    // client is given up. It stays null on a server without transactions.
    SessionHandle session;
    bson_error_t error{};
    if (transactional) {
        session.reset(mongoc_client_start_session(lease.get(), nullptr, &error));
        if (!session) fail(fmt::format("Failed to start session: {}", error_text(error)));
    }
    // The total time counts from here, so the hello call and the session start are not part of it.
    StartMark start = std::chrono::steady_clock::now();
    if (transactional && !mongoc_client_session_start_transaction(session.get(), nullptr, &error))
        fail(fmt::format("Failed to start transaction: {}", error_text(error)));

    // Every statement shares this call, and with it the session; that is what puts them all into
    // the same transaction.
    MongoCall call{lease.get(), default_database_, session.get()};
    TransactionResult result;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        StartMark statement_start = std::chrono::steady_clock::now();
        try {
            QueryResult statement = run_query_text(call, queries[i], std::nullopt);
            result.results.push_back({queries[i], statement.affected_rows, elapsed_ms(statement_start)});
        } catch (const std::exception& failure) {
            result.success = false;
            // The zero-based index of the failing statement is also the number that ran before it:
            // when the third of five fails, i is 2 and both fields become 2.
            result.queries_executed = i;
            result.failed_at_index = i;
            if (transactional) {
                bson_error_t ignored{};
                // An error from the abort is dropped, so that the statement's own failure is the
                // one reported.
                mongoc_client_session_abort_transaction(session.get(), &ignored);
                // The earlier statements are undone with the transaction, so their entries and row
                // counts must not be reported as applied.
                result.results.clear();
                result.total_rows_affected = 0;
                result.error = failure.what();
            } else {
                // Nothing can be undone here: report what stays applied.
                for (const auto& applied : result.results) result.total_rows_affected += applied.rows_affected;
                result.error = fmt::format(
                    "{}. Note: {} previous queries were already executed and NOT rolled back (this MongoDB server "
                    "is not a replica set or sharded cluster, so it has no transactions).",
                    failure.what(), i);
            }
            result.execution_time_ms = elapsed_ms(start);
            return result;
        }
    }
    if (transactional) {
        BsonReply reply;
        // The statements take effect with the commit, so success is set after it.
        if (!mongoc_client_session_commit_transaction(session.get(), reply.get(), &error))
            fail(fmt::format("Failed to commit transaction: {}", error_text(error)));
    }
    result.success = true;
    result.queries_executed = queries.size();
    for (const auto& r : result.results) result.total_rows_affected += r.rows_affected;
    result.execution_time_ms = elapsed_ms(start);
    return result;
}

QueryResult MongoDBRepository::execute_table_query(const std::string& table, const std::string& schema,
                                                   const std::optional<std::string>& where_clause,
                                                   const std::optional<std::string>&, std::int64_t limit,
                                                   std::int64_t offset) {
    StartMark start = std::chrono::steady_clock::now();
    BsonDoc filter;
    // A filter of nothing but white space counts as none and leaves the empty document, which
    // matches the whole collection.
    if (where_clause && !domain::services::trim_unicode(*where_clause).empty()) {
        try {
            // The filter is read before a client is leased, so a malformed one fails without
            // touching the server.
            filter = parser::parse_relaxed_doc(*where_clause);
        } catch (const parser::RelaxedJsonError& error) {
            fail(fmt::format("Invalid filter '{}': {}", *where_clause, error.what()));
        }
    }
    // The server's find reads a limit of 0 as none: a page of no rows would be the whole collection.
    if (limit == 0) {
        QueryResult empty;
        empty.query = "db." + table + ".find({})";
        empty.execution_time_ms = elapsed_ms(start);
        return empty;
    }
    ClientLease lease = pool_->lease();
    // An empty schema falls back to the default database.
    std::string database = resolve_db(schema);
    CollectionHandle coll(mongoc_client_get_collection(lease.get(), checked_name(database, "database"),
                                                       checked_name(table, "collection")));
    BsonDoc opts;
    // The server does the paging: for the third page of 50 rows, limit is 50 and skip is 100.
    BSON_APPEND_INT64(opts.get(), "limit", limit);
    BSON_APPEND_INT64(opts.get(), "skip", offset);
    // The doubled braces come out as a plain {}, so for "users" the text is "Failed to query
    // collection 'users': {}". That leaves a place for the error, as in the cursor text passed
    // beside it.
    std::string failure = fmt::format("Failed to query collection '{}': {{}}", table);
    return read_rows(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr), failure,
                     "Cursor error: {}", "db." + table + ".find({})", start);
}

std::vector<SchemaInfo> MongoDBRepository::get_schemas() {
    ClientLease lease = pool_->lease();
    bson_error_t error{};
    // libmongoc returns null on failure, otherwise an array of strings that ends with a null
    // pointer.
    char** names = mongoc_client_get_database_names_with_opts(lease.get(), nullptr, &error);
    if (!names) fail(fmt::format("Failed to list databases: {}", error_text(error)));
    std::vector<SchemaInfo> schemas;
    for (char** name = names; *name; ++name) schemas.push_back({*name, {}, {}});
    // The array and its strings belong to the caller. They are freed together, which is why the
    // loop above copies each name first.
    bson_strfreev(names);
    return schemas;
}

std::vector<std::string> MongoDBRepository::collection_names(const std::string& database) {
    ClientLease lease = pool_->lease();
    // Declared after the lease, so the database handle is released while its client is still held.
    DatabaseHandle db(mongoc_client_get_database(lease.get(), checked_name(database, "database")));
    bson_error_t error{};
    char** names = mongoc_database_get_collection_names_with_opts(db.get(), nullptr, &error);
    if (!names) fail(fmt::format("Failed to list collections: {}", error_text(error)));
    std::vector<std::string> out;
    for (char** name = names; *name; ++name) out.emplace_back(*name);
    bson_strfreev(names);
    return out;
}

std::vector<DatabaseObject> MongoDBRepository::get_objects(const std::optional<std::string>& schema) {
    std::string database = resolve_db(schema);
    std::vector<DatabaseObject> objects;
    // Each name is listed as a table, and that includes views, because the server lists them among
    // its collections.
    for (auto& name : collection_names(database))
        objects.push_back({std::move(name), DatabaseObjectType::Table, database, std::nullopt});
    return objects;
}

// The columns are inferred, since a collection has no fixed schema. A field that none of the
// sampled documents has is missing from the result.
TableInfo MongoDBRepository::get_table_info(const std::string& table, const std::optional<std::string>& schema) {
    std::string database = resolve_db(schema);
    std::vector<BsonDoc> sample;
    {
        // The lease ends with this block: the inference below works on the documents already read
        // and needs no client.
        ClientLease lease = pool_->lease();
        CollectionHandle coll(mongoc_client_get_collection(lease.get(), checked_name(database, "database"),
                                                           checked_name(table, "collection")));
        BsonDoc filter, opts;
        // With no sort given, the server decides which 20 documents it returns, so the inferred
        // columns may differ between calls.
        BSON_APPEND_INT64(opts.get(), "limit", 20);
        sample = read_all(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr),
                          "Failed to sample collection: {}", "Cursor error: {}");
    }
    auto keys = collect_column_keys(sample);
    // Runs parallel to keys: types[i] belongs to keys[i], and the loop below relies on that.
    auto types = column_type_names(sample, keys);
    TableInfo info;
    info.name = table;
    info.schema = database;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ColumnInfo column;
        column.name = keys[i];
        column.data_type = types[i];
        // MongoDB requires "_id" in every document of a collection and keeps it unique, so this
        // column alone is marked as key, unique and not nullable.
        bool is_id = keys[i] == "_id";
        column.is_nullable = !is_id;
        column.is_primary_key = is_id;
        column.is_unique = is_id;
        // Positions count from 0 here: the first key gets 0.
        column.ordinal_position = static_cast<std::int32_t>(i);
        info.columns.push_back(std::move(column));
    }
    // Set whatever the sample held, so an empty collection has no columns but still names its key.
    info.primary_key = std::vector<std::string>{"_id"};
    return info;
}

std::vector<ColumnInfo> MongoDBRepository::get_columns(const std::string& table,
                                                       const std::optional<std::string>& schema) {
    // Runs the whole sampling query each time; nothing is cached.
    return get_table_info(table, schema).columns;
}

domain::entities::TableColumnsMap MongoDBRepository::get_all_columns(const std::optional<std::string>& schema) {
    domain::entities::TableColumnsMap map;
    // The lease taken for the names has ended before the loop starts, and each collection then
    // takes a lease of its own, one at a time. The cost is one sampling query per collection.
    for (const auto& name : collection_names(resolve_db(schema))) {
        try {
            // The columns are read before the map entry is made, so a collection that fails is
            // left out of the map rather than listed without columns. The others still go through,
            // but a failure to list the names ends the call.
            map[name] = get_columns(name, schema);
        } catch (const std::exception& error) {
            base::log::debug(kMongoRepositoryTarget, "Could not infer columns for '{}': {}", name, error.what());
        }
    }
    return map;
}

domain::entities::ERDiagramData MongoDBRepository::get_er_diagram(const std::optional<std::string>&) {
    fail("ER diagrams are not supported for MongoDB (schema-less document database)");
}

std::string MongoDBRepository::get_table_ddl(const std::string& table, const std::optional<std::string>& schema) {
    ClientLease lease = pool_->lease();
    DatabaseHandle db(mongoc_client_get_database(lease.get(), checked_name(resolve_db(schema), "database")));
    BsonDoc command, filter;
    // The command's name must be the first key of its document, so this comes before the filter.
    BSON_APPEND_INT32(command.get(), "listCollections", 1);
    BSON_APPEND_UTF8(filter.get(), "name", checked_name(table, "collection"));
    BSON_APPEND_DOCUMENT(command.get(), "filter", filter.get());
    BsonReply reply;
    bson_error_t error{};
    // A name that matches no collection is not an error to listCollections: the reply then has an
    // empty batch, and the text is still returned.
    if (!mongoc_database_command_with_opts(db.get(), command.get(), nullptr, nullptr, reply.get(), &error))
        fail(fmt::format("Failed to get collection info: {}", error_text(error)));
    // Indents by two spaces and leaves non-ASCII characters as they are. Invalid UTF-8 becomes the
    // replacement character instead of making dump throw.
    std::string json = bson_document_json(reply.get()).dump(2, ' ', false, domain::entities::Json::error_handler_t::replace);
    return fmt::format("// MongoDB collection: {}\n// (Schema-less — showing collection metadata)\n{}", table, json);
}

std::string MongoDBRepository::get_function_ddl(const std::string&, const std::optional<std::string>&) {
    fail("Stored functions/procedures are not supported in MongoDB");
}

// Returns true or throws; it has no false result.
bool MongoDBRepository::test_connection() {
    ClientLease lease = pool_->lease();
    BsonReply reply;
    bson_error_t error{};
    if (!admin_command(lease.get(), "ping", reply, error)) fail(fmt::format("Ping failed: {}", error_text(error)));
    return true;
}

// Answers from the name fixed at construction, without asking the server.
std::string MongoDBRepository::current_database() { return default_database_; }

std::string MongoDBRepository::server_version() {
    ClientLease lease = pool_->lease();
    BsonReply reply;
    bson_error_t error{};
    if (!admin_command(lease.get(), "buildInfo", reply, error))
        fail(fmt::format("Failed to get build info: {}", error_text(error)));
    bson_iter_t it;
    // A reply whose version is "7.0.5" gives "MongoDB 7.0.5". One without a text version falls
    // through to "MongoDB unknown", while a failed command throws.
    if (bson_iter_init_find(&it, reply.get(), "version") && BSON_ITER_HOLDS_UTF8(&it))
        return fmt::format("MongoDB {}", bson_iter_utf8(&it, nullptr));
    return "MongoDB unknown";
}

}  // namespace zentrova::infrastructure::database::mongodb
