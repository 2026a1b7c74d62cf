// Collections, databases and indexes managed from the document browser and the tree, and
// the statistics of one collection.
#pragma once

#include "domain/entities/mongo.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <mongoc/mongoc.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

void create_collection(mongoc_database_t* db, const std::string& name);
void drop_collection(mongoc_collection_t* coll, const std::string& name);
void drop_database(mongoc_database_t* db, const std::string& name);

// Counts of a collStats reply: int64, int32 widened, a double's integer part (non-finite 0).
domain::entities::MongoCollectionStats stats_from_reply(const std::string& name, const bson_t* reply);
domain::entities::MongoCollectionStats collection_stats(mongoc_database_t* db, const std::string& collection);

domain::entities::MongoIndexInfo index_info_of(const bson_t* description);
std::vector<domain::entities::MongoIndexInfo> list_indexes(mongoc_collection_t* coll);

// The keys as a strict JSON document; "Invalid keys JSON: {}".
BsonDoc read_keys_json(const std::string& text);
// The shell's name for an index: each key and its value joined by "_" (a_1_b_-1, s_text),
// integral doubles written as integers.
std::string default_index_name(const bson_t* keys);
// Servers require a name and report none, so the reply is the name sent.
std::string create_index(mongoc_database_t* db, const std::string& collection, const bson_t* keys, bool unique,
                         bool sparse, const std::optional<std::string>& name);
void drop_index(mongoc_collection_t* coll, const std::string& name);

}  // namespace zentrova::infrastructure::database::mongodb
