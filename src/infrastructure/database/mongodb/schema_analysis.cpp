// Schema sampling: two ordered maps filled by walking the sample, then read level by level.
#include "infrastructure/database/mongodb/schema_analysis.hpp"

#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/query_text.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <stdexcept>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::MongoFieldType;
using domain::entities::MongoSchemaField;

struct Tally {
    std::map<std::string, std::int64_t> occurrences;
    std::map<std::string, std::map<std::string, std::int64_t>> types;
};

void walk(const bson_t* doc, const std::string& prefix, Tally& tally);

void walk_iter(bson_iter_t& it, const std::string& prefix, Tally& tally) {
    while (bson_iter_next(&it)) {
        std::string key = bson_iter_key(&it);
        std::string path = prefix.empty() ? key : prefix + "." + key;
        tally.occurrences[path] += 1;
        if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
            bson_iter_t child;
            if (bson_iter_recurse(&it, &child)) walk_iter(child, path, tally);
        }
        tally.types[path][std::string(schema_type_name(bson_iter_type(&it)))] += 1;
    }
}

void walk(const bson_t* doc, const std::string& prefix, Tally& tally) {
    bson_iter_t it;
    if (bson_iter_init(&it, doc)) walk_iter(it, prefix, tally);
}

std::vector<MongoSchemaField> build_level(const Tally& tally, const std::string& prefix, std::int64_t n) {
    std::vector<MongoSchemaField> fields;
    std::set<std::string> seen;
    const std::string start = prefix.empty() ? "" : prefix + ".";
    for (auto it = tally.types.lower_bound(start); it != tally.types.end(); ++it) {
        const std::string& key = it->first;
        if (!key.starts_with(start)) break;
        std::string rest = key.substr(start.size());
        std::string candidate = start + rest.substr(0, rest.find('.'));
        if (!seen.insert(candidate).second) continue;
        MongoSchemaField field;
        field.path = candidate;
        auto occurrence = tally.occurrences.find(candidate);
        std::int64_t count = occurrence == tally.occurrences.end() ? 0 : occurrence->second;
        field.coverage = n > 0 ? static_cast<double>(count) / static_cast<double>(n) * 100.0 : 0.0;
        auto types = tally.types.find(candidate);
        if (types != tally.types.end()) {
            std::int64_t total = 0;
            for (const auto& [name, c] : types->second) total += c;
            for (const auto& [name, c] : types->second)
                field.types.push_back({name, c, total > 0 ? static_cast<double>(c) / static_cast<double>(total) * 100.0 : 0.0});
        }
        field.children = build_level(tally, candidate, n);
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace

std::string_view schema_type_name(bson_type_t type) {
    switch (type) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DECIMAL128:
        return "double";
    case BSON_TYPE_UTF8:
        return "string";
    case BSON_TYPE_ARRAY:
        return "array";
    case BSON_TYPE_DOCUMENT:
        return "object";
    case BSON_TYPE_BOOL:
        return "boolean";
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return "null";
    case BSON_TYPE_REGEX:
        return "regex";
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
        return "integer";
    case BSON_TYPE_BINARY:
        return "binary";
    case BSON_TYPE_OID:
        return "objectId";
    case BSON_TYPE_DATE_TIME:
        return "date";
    default:
        return "other";
    }
}

domain::entities::MongoSchemaAnalysis analyze_documents(const std::string& collection,
                                                        const std::vector<BsonDoc>& documents) {
    Tally tally;
    for (const auto& doc : documents) walk(doc.get(), "", tally);
    auto n = static_cast<std::int64_t>(documents.size());
    domain::entities::MongoSchemaAnalysis analysis;
    analysis.collection = collection;
    analysis.sample_size = n;
    analysis.total_documents = n;
    analysis.fields = build_level(tally, "", n);
    return analysis;
}

domain::entities::MongoSchemaAnalysis analyze_schema(mongoc_client_t* client, const std::string& database,
                                                     const std::string& collection,
                                                     std::optional<std::uint32_t> sample_size) {
    std::uint32_t size = sample_size.value_or(100);
    if (size < 1 || size > 10000) throw std::runtime_error("sampleSize must be between 1 and 10000");
    CollectionHandle coll(mongoc_client_get_collection(client, checked_name(database, "database"),
                                                       checked_name(collection, "collection")));
    BsonDoc filter, opts;
    BSON_APPEND_INT64(opts.get(), "limit", size);
    auto documents = read_all(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr),
                              "Failed to sample documents: {}", "Cursor error: {}");
    return analyze_documents(collection, documents);
}

}  // namespace zentrova::infrastructure::database::mongodb
