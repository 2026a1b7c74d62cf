// Administration commands of MongoDB collections, databases and indexes.
#include "infrastructure/database/mongodb/collection_admin.hpp"

#include "infrastructure/database/mongodb/mongo_errors.hpp"
#include "base/nesting_depth.hpp"
#include "domain/entities/json.hpp"
#include "infrastructure/database/mongodb/bson_cells.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/parser/extended_json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::Json;

// Runs administration commands on collections, databases and indexes through libmongoc, and turns
// the replies into domain objects. Calls that libmongoc reports as failed end in fail, which
// throws a std::runtime_error with a message for the user. To create an index, key text can be
// read by read_keys_json and the resulting document handed to create_index, which derives a name
// from it when none is given. Statistics and index descriptions are read leniently: a missing
// field gives a default instead of an error.
[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

// Accepts each of the three numeric types, since a count may arrive as an int32, int64 or double.
// A missing or non-numeric field counts as 0.
std::int64_t count_field(const bson_t* reply, const char* key) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, reply, key)) return 0;
    if (BSON_ITER_HOLDS_INT64(&it)) return bson_iter_int64(&it);
    if (BSON_ITER_HOLDS_INT32(&it)) return bson_iter_int32(&it);
    if (BSON_ITER_HOLDS_DOUBLE(&it)) {
        // Fractions are cut toward zero: 12.7 gives 12 and -12.7 gives -12.
        double v = std::trunc(bson_iter_double(&it));
        if (!std::isfinite(v)) return 0;
        // Casting a double outside the int64 range is undefined behaviour, so large values
        // saturate. The bound lies a little inside the real limit of about 9.223e18, so 9.21e18
        // already gives INT64_MAX.
        if (v >= 9.2e18) return INT64_MAX;
        if (v <= -9.2e18) return INT64_MIN;
        return static_cast<std::int64_t>(v);
    }
    return 0;
}

// Only a real BSON boolean counts: a missing field, or a number such as 1, reads as false.
bool bool_field(const bson_t* doc, const char* key) {
    bson_iter_t it;
    return bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
}

// The value part of a default index name, so strings such as "text" stay unquoted.
std::string key_value_text(const bson_iter_t& value) {
    bson_iter_t* it = const_cast<bson_iter_t*>(&value);
    switch (bson_iter_type(it)) {
    case BSON_TYPE_INT32:
        return std::to_string(bson_iter_int32(it));
    case BSON_TYPE_INT64:
        return std::to_string(bson_iter_int64(it));
    case BSON_TYPE_DOUBLE: {
        double v = bson_iter_double(it);
        // Whole doubles are written as integers, so a direction of 1.0 names the index like 1
        // does. Below 9e15, which is under 2^53, doubles hold whole numbers exactly and the cast
        // fits; 1.5 or larger values go through fmt.
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return std::to_string(static_cast<std::int64_t>(v));
        return fmt::format("{}", v);
    }
    case BSON_TYPE_UTF8:
        return bson_iter_utf8(it, nullptr);
    default:
        return domain::entities::dump_json(bson_nested_json(value));
    }
}

}  // namespace

void create_collection(mongoc_database_t* db, const std::string& name) {
    bson_error_t error{};
    // libmongoc returns a new collection object that the caller must release, or null on failure;
    // the handle takes it and is needed here only for the null test.
    CollectionHandle created(mongoc_database_create_collection(db, checked_name(name, "collection"), nullptr, &error));
    if (!created) fail(fmt::format("Failed to create collection '{}': {}", name, error_text(error)));
}

// The collection dropped is the one `coll` refers to; `name` serves only the error message.
void drop_collection(mongoc_collection_t* coll, const std::string& name) {
    bson_error_t error{};
    if (!mongoc_collection_drop_with_opts(coll, nullptr, &error))
        fail(fmt::format("Failed to drop collection '{}': {}", name, error_text(error)));
}

// As above, `db` decides what is dropped and `name` only words the error.
void drop_database(mongoc_database_t* db, const std::string& name) {
    bson_error_t error{};
    if (!mongoc_database_drop_with_opts(db, nullptr, &error))
        fail(fmt::format("Failed to drop database '{}': {}", name, error_text(error)));
}

// Fields the reply lacks become 0 through count_field, and a fractional average size is truncated.
domain::entities::MongoCollectionStats stats_from_reply(const std::string& name, const bson_t* reply) {
    domain::entities::MongoCollectionStats stats;
    stats.name = name;
    stats.document_count = count_field(reply, "count");
    stats.storage_size = count_field(reply, "storageSize");
    stats.avg_document_size = count_field(reply, "avgObjSize");
    stats.index_count = count_field(reply, "nindexes");
    stats.total_index_size = count_field(reply, "totalIndexSize");
    return stats;
}

domain::entities::MongoCollectionStats collection_stats(mongoc_database_t* db, const std::string& collection) {
    BsonDoc command;
    BSON_APPEND_UTF8(command.get(), "collStats", checked_name(collection, "collection"));
    BsonReply reply;
    bson_error_t error{};
    // out() gives up the reply's initial empty value because libmongoc initialises the reply
    // itself, on failure too, so the destructor has a valid document either way.
    if (!mongoc_database_command_simple(db, command.get(), nullptr, reply.out(), &error))
        fail(fmt::format("Failed to get collection stats: {}", error_text(error)));
    return stats_from_reply(collection, reply.get());
}

domain::entities::MongoIndexInfo index_info_of(const bson_t* description) {
    domain::entities::MongoIndexInfo info;
    bson_iter_t it;
    // A name or key of an unexpected type is skipped, leaving that member at its default.
    if (bson_iter_init_find(&it, description, "name") && BSON_ITER_HOLDS_UTF8(&it)) info.name = bson_iter_utf8(&it, nullptr);
    if (bson_iter_init_find(&it, description, "key") && BSON_ITER_HOLDS_DOCUMENT(&it))
        info.keys = domain::entities::dump_json(bson_nested_json(it));
    info.unique = bool_field(description, "unique");
    info.sparse = bool_field(description, "sparse");
    // The ttl is set only for an integer expireAfterSeconds; with a missing field or another type
    // it keeps its default.
    if (bson_iter_init_find(&it, description, "expireAfterSeconds") &&
        (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it)))
        info.ttl = bson_iter_as_int64(&it);
    return info;
}

std::vector<domain::entities::MongoIndexInfo> list_indexes(mongoc_collection_t* coll) {
    CursorHandle cursor(mongoc_collection_find_indexes_with_opts(coll, nullptr));
    std::vector<domain::entities::MongoIndexInfo> out;
    // The cursor owns this document and may replace it on the next call, so each one is converted
    // before the cursor advances.
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) out.push_back(index_info_of(doc));
    bson_error_t error{};
    // mongoc_cursor_next returns false both at the end and on an error, so the two are told apart
    // here. After an error the indexes read so far are discarded; only the message differs, having
    // no prefix once some were read.
    if (mongoc_cursor_error(cursor.get(), &error)) {
        if (out.empty()) fail(fmt::format("Failed to list indexes: {}", error_text(error)));
        fail(error_text(error));
    }
    return out;
}

BsonDoc read_keys_json(const std::string& text) {
    // Depth is checked on the raw text, before the parser or the BSON conversion works on it.
    if (base::nested_deeper_than(text)) fail(std::string(base::kNestedTooDeeply));
    try {
        Json value = Json::parse(text);
        // Arrays and scalars are valid JSON but hold no field names to index.
        if (!value.is_object()) fail("Invalid keys JSON: expected a JSON object");
        return parser::extended_json_to_bson(value);
    } catch (const Json::exception& error) {
        fail(fmt::format("Invalid keys JSON: {}", error.what()));
    } catch (const parser::BsonConversionError& error) {
        fail(fmt::format("Invalid keys JSON: {}", error.what()));
    }
}

// Joins each field and its value with underscores in key order: {"a": 1, "b": -1} gives
// "a_1_b_-1", and {"loc": "2dsphere"} gives "loc_2dsphere". An empty document gives an empty name.
std::string default_index_name(const bson_t* keys) {
    std::string name;
    bson_iter_t it;
    if (!bson_iter_init(&it, keys)) return name;
    while (bson_iter_next(&it)) {
        if (!name.empty()) name += "_";
        name += bson_iter_key(&it);
        name += "_";
        name += key_value_text(it);
    }
    return name;
}

std::string create_index(mongoc_database_t* db, const std::string& collection, const bson_t* keys, bool unique,
                         bool sparse, const std::optional<std::string>& name) {
    // Only an absent name is replaced by the default; an empty one is kept and goes to
    // checked_name as it is.
    std::string index_name = name ? *name : default_index_name(keys);
    BsonDoc command, index;
    // Appending copies the keys, so the caller keeps ownership of its document.
    BSON_APPEND_DOCUMENT(index.get(), "key", keys);
    BSON_APPEND_UTF8(index.get(), "name", checked_name(index_name, "index"));
    BSON_APPEND_BOOL(index.get(), "unique", unique);
    BSON_APPEND_BOOL(index.get(), "sparse", sparse);
    // The server takes the first field as the command's name, so createIndexes must be appended
    // before indexes.
    BSON_APPEND_UTF8(command.get(), "createIndexes", checked_name(collection, "collection"));
    bson_t indexes;
    // `indexes` writes into the command's own buffer: the command must not be appended to until
    // the array is ended. "0" is the key of the array's first and only element.
    BSON_APPEND_ARRAY_BEGIN(command.get(), "indexes", &indexes);
    BSON_APPEND_DOCUMENT(&indexes, "0", index.get());
    bson_append_array_end(command.get(), &indexes);
    BsonReply reply;
    bson_error_t error{};
    if (!mongoc_database_write_command_with_opts(db, command.get(), nullptr, reply.out(), &error))
        fail(fmt::format("Failed to create index: {}", error_text(error)));
    // Returned so that the caller learns a derived name too.
    return index_name;
}

// The "*" test runs before anything is sent, so that refusal leaves the indexes untouched.
void drop_index(mongoc_collection_t* coll, const std::string& name) {
    // The server reads "*" as every index but _id's; no index can bear that name.
    if (name == "*") fail("Failed to drop index '*': no index is named '*'");
    bson_error_t error{};
    if (!mongoc_collection_drop_index_with_opts(coll, checked_name(name, "index"), nullptr, &error))
        fail(fmt::format("Failed to drop index '{}': {}", name, error_text(error)));
}

}  // namespace zentrova::infrastructure::database::mongodb
