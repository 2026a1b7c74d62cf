// The MongoDB document browser's commands: keyset pages, one-document writes, collections,
// databases, indexes, statistics and schema sampling. Each runs on the connection's
// MongoDBRepository, on the database exactly as given (no default for an empty name).
#include "application/commands/command_registry.hpp"
#include "application/commands/mod.hpp"
#include "application/commands/mongo_page_stream.hpp"
#include "application/state/shared_state.hpp"
#include "base/logging.hpp"
#include "domain/entities/mongo.hpp"
#include "domain/entities/mongo_page_text.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/database/mongodb/collection_admin.hpp"
#include "infrastructure/database/mongodb/document_writes.hpp"
#include "infrastructure/database/mongodb/keyset_pages.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/mongodb_repository.hpp"
#include "infrastructure/database/mongodb/schema_analysis.hpp"

namespace zentrova::application::commands {

namespace {

namespace log = base::log;
namespace mongo = infrastructure::database::mongodb;
using infrastructure::database::ConnectionPool;
using mongo::MongoDBRepository;

constexpr std::string_view kTarget = "zentrova_lib::application::commands::mongo_commands";

// Everything one command needs: the driver held for the call (a disconnect meanwhile cannot
// end it) and a leased client.
struct MongoTarget {
    // repo is a raw pointer got from this driver, so hold has to stay for as long as repo is used.
    // Members are destroyed in reverse order: the lease ends first, while the driver it was taken
    // from is still held.
    std::shared_ptr<domain::repositories::DatabaseRepository> hold;
    MongoDBRepository* repo = nullptr;
    // Optional because the struct is built before the driver is known. client() dereferences it
    // unchecked, so a MongoTarget can be used once mongo_target has filled the lease, not before.
    std::optional<mongo::ClientLease> lease;

    mongoc_client_t* client() const { return lease->get(); }
    // Each call makes a new handle for what mongoc returns. Callers write t.database(x).get()
    // inside a single call: the temporary lives to the end of that full expression, so the raw
    // pointer must not be stored for a later statement. A handle also has to go before the client
    // is given back.
    mongo::DatabaseHandle database(const std::string& name) const {
        return mongo::DatabaseHandle(mongoc_client_get_database(client(), mongo::checked_name(name, "database")));
    }
    mongo::CollectionHandle collection(const std::string& db, const std::string& name) const {
        return mongo::CollectionHandle(mongoc_client_get_collection(client(), mongo::checked_name(db, "database"),
                                                                    mongo::checked_name(name, "collection")));
    }
};

MongoTarget mongo_target(ConnectionPool& pool, const std::string& connection_id) {
    MongoTarget target;
    target.hold = get_repo(pool, connection_id);
    target.repo = target.hold->as_any<MongoDBRepository>();
    // as_any gives null for a driver of another kind, as when the id belongs to a SQL connection.
    // The test has to come before the lease, which is taken through repo.
    if (!target.repo) throw CommandError("Not a MongoDB connection");
    target.lease.emplace(target.repo->lease());
    return target;
}

// Runs work on a target that lives for this call alone. The client goes back when work returns or
// throws, so what work returns must own its data and not point into a handle or the client. The
// plain auto return type makes it a value: Json for most commands, the read page for the cursor
// command.
template <class Work>
auto run_or_fail(CommandContext& c, Work&& work) {
    // These two reads stay outside the try, so an error over a missing connectionId leaves as it
    // was thrown, without passing through CommandError::from.
    auto pool = c.state<ConnectionPool>();
    auto connection_id = c.arg<std::string>("connectionId");
    try {
        MongoTarget target = mongo_target(*pool, connection_id);
        return work(target);
    } catch (const CommandError&) {
        // A CommandError already holds the text meant for the caller, such as "Not a MongoDB
        // connection", so it passes unchanged. Other standard exceptions, from the lease as well
        // as from work, are converted below.
        throw;
    } catch (const std::exception& error) {
        throw CommandError::from(error);
    }
}

}  // namespace

void register_mongo_commands(CommandTable& table) {
    const std::string m = "mongo_commands";
    // add refers to table and m by reference, which holds because it is called while this function
    // runs. The handlers outlive it, so they capture nothing and take what they need from their
    // CommandContext. The [&] lambdas inside them run before run_or_fail returns, while the
    // arguments they refer to still exist.
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };

    add("mongo_create_collection", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto name = c.arg<std::string>("name");
        log::info(kTarget, "MongoDB: creating collection '{}' in db '{}'", name, database);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            // Takes the database handle and a name, as the collection to work on does not exist
            // yet. Success replies null; when the call throws, the second log line is not written.
            mongo::create_collection(t.database(database).get(), name);
            log::info(kTarget, "MongoDB: collection '{}' created in db '{}'", name, database);
            return nullptr;
        });
    });
    add("mongo_drop_collection", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto name = c.arg<std::string>("name");
        log::info(kTarget, "MongoDB: dropping collection '{}' from db '{}'", name, database);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            mongo::drop_collection(t.collection(database, name).get(), name);
            log::info(kTarget, "MongoDB: collection '{}' dropped", name);
            return nullptr;
        });
    });
    add("mongo_drop_database", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        log::info(kTarget, "MongoDB: dropping database '{}'", database);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            mongo::drop_database(t.database(database).get(), database);
            log::info(kTarget, "MongoDB: database '{}' dropped", database);
            return nullptr;
        });
    });
    add("mongo_get_collection_stats", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            return Json(mongo::collection_stats(t.database(database).get(), collection));
        });
    });
    add("mongo_list_indexes", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            return Json(mongo::list_indexes(t.collection(database, collection).get()));
        });
    });
    add("mongo_create_index", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto keys_json = c.arg<std::string>("keysJson");
        bool unique = c.arg<bool>("unique");
        bool sparse = c.arg<bool>("sparse");
        auto name = c.optional_arg<std::string>("name");
        log::info(kTarget, "MongoDB: creating index on '{}.{}' keys={}", database, collection, keys_json);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            // The keys are parsed inside run_or_fail, so that a parse failure is converted like a
            // driver error, and before create_index, so that it leaves the collection untouched.
            // keys owns the parsed document and must outlive the call that borrows keys.get().
            auto keys = mongo::read_keys_json(keys_json);
            auto created = mongo::create_index(t.database(database).get(), collection, keys.get(), unique, sparse, name);
            log::info(kTarget, "MongoDB: index '{}' created", created);
            // The reply is the index name that create_index returns, not the argument: name may be
            // absent, and the caller needs the real one for mongo_drop_index.
            return created;
        });
    });
    add("mongo_drop_index", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto index_name = c.arg<std::string>("indexName");
        log::info(kTarget, "MongoDB: dropping index '{}' from '{}.{}'", index_name, database, collection);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            mongo::drop_index(t.collection(database, collection).get(), index_name);
            return nullptr;
        });
    });
    add("mongo_analyze_schema", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto sample_size = c.optional_arg<std::uint32_t>("sampleSize");
        log::info(kTarget, "MongoDB: analyzing schema for '{}.{}'", database, collection);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            return Json(mongo::analyze_schema(t.client(), database, collection, sample_size));
        });
    });
    add("mongo_insert_document", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto document_json = c.arg<std::string>("documentJson");
        log::info(kTarget, "MongoDB: inserting document into '{}.{}'", database, collection);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            auto document = mongo::read_document_json(document_json);
            return mongo::insert_document(t.collection(database, collection).get(), document.get());
        });
    });
    add("mongo_update_document", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto id_json = c.arg<std::string>("idJson");
        auto document_json = c.arg<std::string>("documentJson");
        log::info(kTarget, "MongoDB: updating document in '{}.{}'", database, collection);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            // Filter and document are both read before the collection is touched, so an exception
            // over idJson or documentJson changes nothing. The text goes to replace_document as a
            // whole document, so a caller sends all the fields and not just the changed ones.
            auto filter = mongo::read_id_filter(id_json);
            auto document = mongo::read_document_json(document_json);
            mongo::replace_document(t.collection(database, collection).get(), filter.get(), document.get());
            return nullptr;
        });
    });
    add("mongo_get_document", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto id_json = c.arg<std::string>("idJson");
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            auto filter = mongo::read_id_filter(id_json);
            auto text = mongo::find_document_json(t.collection(database, collection).get(), filter.get());
            // No match is a normal reply, JSON null, and not an error, so the caller has to test
            // for it.
            return text ? Json(*text) : Json(nullptr);
        });
    });
    add("mongo_delete_document", [](CommandContext& c) -> Json {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto id_json = c.arg<std::string>("idJson");
        log::info(kTarget, "MongoDB: deleting document from '{}.{}'", database, collection);
        return run_or_fail(c, [&](MongoTarget& t) -> Json {
            auto filter = mongo::read_id_filter(id_json);
            mongo::delete_document(t.collection(database, collection).get(), filter.get());
            return nullptr;
        });
    });
    // With a streamId the rows after the first piece follow as events (mongo_page_stream.hpp);
    // without one the reply holds the whole page.
    add("mongo_execute_table_query_cursor", [](CommandContext& c) -> CommandResult {
        auto database = c.arg<std::string>("database");
        auto collection = c.arg<std::string>("collection");
        auto where_clause = c.optional_arg<std::string>("whereClause");
        auto sort_json = c.optional_arg<std::string>("sortJson");
        auto limit = c.arg<std::int64_t>("limit");
        auto cursor_after = c.optional_arg<std::string>("cursorAfter");
        auto stream_id = c.optional_arg<std::string>("streamId");
        log::info(kTarget, "MongoDB: cursor page '{}.{}' sort={} limit={} cursor={}", database, collection,
                  log::optional_debug(sort_json), limit, log::optional_debug(cursor_after));
        // The page is read in full here and owns its documents, so the lease has ended before the
        // reply is written or a stream started. A page that takes its events slowly thus keeps no
        // client busy.
        auto read = run_or_fail(c, [&](MongoTarget& t) {
            return mongo::read_keyset_page(t.client(), database, collection, where_clause, sort_json, limit, cursor_after);
        });
        // An empty streamId counts as none. read is moved away on this path alone, so the code
        // below may still use it.
        if (stream_id && !stream_id->empty())
            return stream_cursor_page(c.app(), c.state<state::CancelTokens>(), *stream_id, std::move(read));
        std::string text;
        domain::entities::append_mongo_cursor_page_json(text, mongo::page_record(read, read.documents.size()));
        return CommandResult::written(std::move(text));
    });
    // Registered directly because add fixes RunMode::Task, and a cancel is of use while the stream
    // is still sending. It needs no connectionId and no client: it looks the token up by streamId
    // and replies false when none is registered, as when the stream has already ended.
    table.add("mongo_cancel_page_stream", m, RunMode::Urgent, [](CommandContext& c) -> CommandResult {
        auto stream_id = c.arg<std::string>("streamId");
        return Json(cancel_page_stream(*c.state<state::CancelTokens>(), stream_id));
    });
}

}  // namespace zentrova::application::commands
