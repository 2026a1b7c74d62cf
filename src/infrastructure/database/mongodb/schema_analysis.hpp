// The structure of a collection from a sample of its documents: every field path (embedded
// documents followed down, arrays not entered), how often it occurs and which types it holds.
#pragma once

#include "domain/entities/mongo.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <mongoc/mongoc.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

// The analysis type name of a value: "double" for decimal128 too, "regex", "other"...
std::string_view schema_type_name(bson_type_t type);

domain::entities::MongoSchemaAnalysis analyze_documents(const std::string& collection,
                                                        const std::vector<BsonDoc>& documents);

// `sample_size` absent: 100; else 1 to 10,000 ("sampleSize must be between 1 and 10000").
domain::entities::MongoSchemaAnalysis analyze_schema(mongoc_client_t* client, const std::string& database,
                                                     const std::string& collection,
                                                     std::optional<std::uint32_t> sample_size);

}  // namespace zentrova::infrastructure::database::mongodb
