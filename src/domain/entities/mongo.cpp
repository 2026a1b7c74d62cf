// The MongoDB document browser's records written as JSON, keys in the order the page reads them.
#include "domain/entities/mongo.hpp"

#include "domain/entities/record_json.hpp"

namespace zentrova::domain::entities {

void to_json(Json& j, const MongoCursorPage& v) {
    j = Json::object();
    // The nested record goes through its own to_json, so a page whose result is already written as
    // text has that text parsed back into a tree here.
    j["result"] = v.result;
    // Set on every page, as null when there is no cursor, so the key is present for an empty page
    // too.
    j["nextCursor"] = v.next_cursor ? Json(*v.next_cursor) : Json(nullptr);
    j["ids"] = v.ids;
    j["absent"] = v.absent;
}

void to_json(Json& j, const MongoCollectionStats& v) {
    j = Json::object();
    j["name"] = v.name;
    j["documentCount"] = v.document_count;
    j["storageSize"] = v.storage_size;
    j["avgDocumentSize"] = v.avg_document_size;
    j["indexCount"] = v.index_count;
    j["totalIndexSize"] = v.total_index_size;
}

void to_json(Json& j, const MongoIndexInfo& v) {
    j = Json::object();
    j["name"] = v.name;
    j["keys"] = v.keys;
    j["unique"] = v.unique;
    j["sparse"] = v.sparse;
    j["ttl"] = v.ttl ? Json(*v.ttl) : Json(nullptr);
    j["size"] = v.size;
}

void to_json(Json& j, const MongoFieldType& v) {
    j = Json::object();
    j["typeName"] = v.type_name;
    j["count"] = v.count;
    // A plain double would do for finite values; float_json also turns NaN and the infinities into
    // null.
    j["percentage"] = float_json(v.percentage);
}

void to_json(Json& j, const MongoSchemaField& v) {
    j = Json::object();
    j["path"] = v.path;
    j["types"] = v.types;
    j["coverage"] = float_json(v.coverage);
    // The children have this same type, so the assignment calls this function again for each of
    // them, down to the deepest level. A field without children ends the recursion and writes [].
    j["children"] = v.children;
}

void to_json(Json& j, const MongoSchemaAnalysis& v) {
    j = Json::object();
    j["collection"] = v.collection;
    j["sampleSize"] = v.sample_size;
    j["totalDocuments"] = v.total_documents;
    j["fields"] = v.fields;
}

}  // namespace zentrova::domain::entities
