// Inserting, replacing and deleting one document by its _id. Documents and ids arrive as
// strict JSON with Extended JSON type wrappers; nothing is sent when a text does not read.
#pragma once

#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <mongoc/mongoc.h>

#include <optional>
#include <string>

namespace zentrova::infrastructure::database::mongodb {

// A JSON object as a document, key order kept; "Invalid document JSON: {}" otherwise.
BsonDoc read_document_json(const std::string& text);

// {"_id": <value>}; "Invalid ID JSON: {}", then "Failed to convert ID to BSON: {}".
BsonDoc read_id_filter(const std::string& text);

// The inserted _id: an ObjectId as 24 hex digits, any other value in its display form.
// libmongoc does not hand back an _id it adds, so a document without one gets a new
// ObjectId here, first, as the shell does.
std::string insert_document(mongoc_collection_t* coll, const bson_t* document);

// Fails "replaceOne failed: {}" / "deleteOne failed: {}", also when no document has the id.
void replace_document(mongoc_collection_t* coll, const bson_t* id_filter, const bson_t* document);
void delete_document(mongoc_collection_t* coll, const bson_t* id_filter);

// The stored document as canonical Extended JSON, two-space indented, keys in stored order, so
// that an editor shown this text and saving it back changes no value's type; none when no
// document has the id. "findOne failed: {}" on a server error.
std::optional<std::string> find_document_json(mongoc_collection_t* coll, const bson_t* id_filter);

}  // namespace zentrova::infrastructure::database::mongodb
