// One-document writes of the document browser.
#include "infrastructure/database/mongodb/document_writes.hpp"

#include "infrastructure/database/mongodb/mongo_errors.hpp"
#include "base/nesting_depth.hpp"
#include "domain/entities/json.hpp"
#include "infrastructure/database/mongodb/bson_display.hpp"
#include "infrastructure/database/mongodb/parser/extended_json.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::Json;

// Being noreturn lets read_document_json end in handlers that only call this, with no return value
// after them.
[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

// A missing key or a value that is not an integer counts as 0, which the callers below report as
// no document having the id.
std::int64_t reply_count(const bson_t* reply, const char* key) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, reply, key) && (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it)))
        return bson_iter_as_int64(&it);
    return 0;
}

// A whole number above the signed 64-bit range has no BSON form; as a double it would name
// some other _id, so the filter is refused instead.
void check_id_fits(const Json& value) {
    // The parser stores a non-negative whole number as unsigned, so 9223372036854775807 passes and
    // 9223372036854775808 is refused. Negative numbers are stored as signed and skip this test.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        fail(fmt::format("Failed to convert ID to BSON: {} is out of the signed 64-bit integer range", value.dump()));
    // Looks inside wrappers and embedded documents too. The recursion is bounded because
    // read_id_filter checks the depth of the text first.
    if (value.is_structured())
        for (const auto& member : value) check_id_fits(member);
}

// The text of a document as deep as the server takes is deeper than the document: the type
// wrapper of its innermost value adds up to three levels ({"$dbPointer": {"$id": {"$oid": …}}}),
// so the editor's canonical text of such a document was refused when saved back unchanged. The
// conversion still bounds the document's own levels.
constexpr std::size_t kWrapperLevels = 3;

// Works on the raw text so that it can run before Json::parse builds a tree from it.
bool text_too_deep(const std::string& text) { return base::nested_deeper_than(text, base::kMaxNestingDepth + kWrapperLevels); }

std::string id_display(const bson_t* id_filter) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, id_filter, "_id")) return "null";
    return bson_value_display(it);
}

}  // namespace

BsonDoc read_document_json(const std::string& text) {
    if (text_too_deep(text)) fail(std::string(base::kNestedTooDeeply));
    try {
        Json value = Json::parse(text);
        // This throws a plain runtime_error, which neither handler below catches, so the message
        // does not get the prefix twice.
        if (!value.is_object()) fail("Invalid document JSON: expected a JSON object");
        return parser::extended_json_to_bson(value);
    } catch (const Json::exception& error) {
        fail(fmt::format("Invalid document JSON: {}", error.what()));
    } catch (const parser::BsonConversionError& error) {
        // Too deep reads the same whether the text or the conversion noticed it.
        if (error.what() == base::kNestedTooDeeply) fail(std::string(base::kNestedTooDeeply));
        fail(fmt::format("Invalid document JSON: {}", error.what()));
    }
}

// Any JSON value can be an id, not just an object: the text 5 gives {"_id": 5}, and a type wrapper
// gives the value it wraps.
BsonDoc read_id_filter(const std::string& text) {
    if (text_too_deep(text)) fail(std::string(base::kNestedTooDeeply));
    Json value;
    try {
        value = Json::parse(text);
    } catch (const Json::exception& error) {
        fail(fmt::format("Invalid ID JSON: {}", error.what()));
    }
    // Has to come before the conversion, which would already have changed the number. It stands
    // outside the try blocks because its message is complete as thrown.
    check_id_fits(value);
    BsonDoc filter;
    try {
        parser::append_extended_json(filter.get(), "_id", value);
    } catch (const std::exception& error) {
        if (error.what() == base::kNestedTooDeeply) fail(std::string(base::kNestedTooDeeply));
        fail(fmt::format("Failed to convert ID to BSON: {}", error.what()));
    }
    return filter;
}

std::string insert_document(mongoc_collection_t* coll, const bson_t* document) {
    BsonDoc with_id;
    bson_iter_t it;
    if (bson_iter_init_find(&it, document, "_id")) {
        // Both branches fill with_id, so the document sent is also the one the returned id is read
        // from, and the caller's document stays untouched.
        with_id = BsonDoc::copy_of(document);
    } else {
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        bson_append_oid(with_id.get(), "_id", 3, &oid);
        // Concatenating after the new id puts _id in front and keeps the other fields in their
        // order.
        bson_concat(with_id.get(), document);
    }
    bson_error_t error{};
    bson_t reply;
    bool ok = mongoc_collection_insert_one(coll, with_id.get(), nullptr, &reply, &error);
    // The driver initialises the reply on failure as well as on success, so it is destroyed before
    // the outcome is looked at; otherwise the throw would leak it.
    bson_destroy(&reply);
    if (!ok) fail(fmt::format("insertOne failed: {}", error_text(error)));
    // The result of the search is not tested because both branches above leave an _id in with_id.
    bson_iter_init_find(&it, with_id.get(), "_id");
    if (BSON_ITER_HOLDS_OID(&it)) {
        // Room for 24 hex digits and the terminating zero that bson_oid_to_string writes.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(&it), hex);
        return hex;
    }
    return bson_value_display(it);
}

void replace_document(mongoc_collection_t* coll, const bson_t* id_filter, const bson_t* document) {
    bson_error_t error{};
    BsonReply reply;
    if (!mongoc_collection_replace_one(coll, id_filter, document, nullptr, reply.out(), &error))
        fail(fmt::format("replaceOne failed: {}", error_text(error)));
    // The server reports success when nothing matched, so that case is turned into an error here.
    // Matched rather than modified documents are counted because saving a document unchanged
    // modifies none and must still succeed.
    if (reply_count(reply.get(), "matchedCount") == 0)
        fail(fmt::format("replaceOne failed: no document with _id {}", id_display(id_filter)));
}

void delete_document(mongoc_collection_t* coll, const bson_t* id_filter) {
    bson_error_t error{};
    BsonReply reply;
    if (!mongoc_collection_delete_one(coll, id_filter, nullptr, reply.out(), &error))
        fail(fmt::format("deleteOne failed: {}", error_text(error)));
    // As with a replace, deleting nothing is a success to the server, and only the count shows
    // that the id was not there.
    if (reply_count(reply.get(), "deletedCount") == 0)
        fail(fmt::format("deleteOne failed: no document with _id {}", id_display(id_filter)));
}

std::optional<std::string> find_document_json(mongoc_collection_t* coll, const bson_t* id_filter) {
    BsonDoc opts;
    BSON_APPEND_INT64(opts.get(), "limit", 1);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, id_filter, opts.get(), nullptr);
    const bson_t* found = nullptr;
    std::optional<std::string> text;
    // The found document belongs to the cursor, so its text is made before the cursor is
    // destroyed.
    if (mongoc_cursor_next(cursor, &found)) {
        char* canonical = bson_as_canonical_extended_json(found, nullptr);
        if (canonical) {
            try {
                text = Json::parse(canonical).dump(2);
            } catch (const std::exception&) {
                // If the text cannot be read back or indented, it is returned on one line instead
                // of failing the lookup.
                text = canonical;
            }
            bson_free(canonical);
        }
    }
    bson_error_t error{};
    // mongoc_cursor_next returns false both when no document matches and when the query fails;
    // only this call tells them apart. It must run before the destroy, and the throw after it, so
    // that the cursor is released either way.
    bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    if (failed) fail(fmt::format("findOne failed: {}", error_text(error)));
    return text;
}

}  // namespace zentrova::infrastructure::database::mongodb
