// The records of the MongoDB document browser: a keyset page, collection statistics, an
// index of the listing, and the schema sampled from a collection.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/query_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::domain::entities {

struct MongoCursorPage {
    QueryResult result;
    // The sort-key values of the page's last document; none for an empty page.
    std::optional<std::string> next_cursor;
    // Each row's _id as compact canonical Extended JSON, in row order ("null" when a document
    // has none): the page writes by these, since the cells show ids in display form.
    std::vector<std::string> ids;
    // Per row, the columns its document has no field for (its cells there hold null only to
    // fill the row): a missing field is no null field.
    std::vector<std::vector<std::string>> absent;
};

struct MongoCollectionStats {
    std::string name;
    std::int64_t document_count = 0;
    std::int64_t storage_size = 0;
    std::int64_t avg_document_size = 0;
    std::int64_t index_count = 0;
    std::int64_t total_index_size = 0;
};

struct MongoIndexInfo {
    std::string name = "unknown";
    std::string keys;
    bool unique = false;
    bool sparse = false;
    std::optional<std::int64_t> ttl;
    std::int64_t size = 0;
};

struct MongoFieldType {
    std::string type_name;
    std::int64_t count = 0;
    double percentage = 0;
};

struct MongoSchemaField {
    std::string path;
    std::vector<MongoFieldType> types;
    double coverage = 0;
    std::vector<MongoSchemaField> children;
};

struct MongoSchemaAnalysis {
    std::string collection;
    std::int64_t sample_size = 0;
    std::int64_t total_documents = 0;
    std::vector<MongoSchemaField> fields;
};

void to_json(Json& j, const MongoCursorPage& v);
void to_json(Json& j, const MongoCollectionStats& v);
void to_json(Json& j, const MongoIndexInfo& v);
void to_json(Json& j, const MongoFieldType& v);
void to_json(Json& j, const MongoSchemaField& v);
void to_json(Json& j, const MongoSchemaAnalysis& v);

}  // namespace zentrova::domain::entities
