// Schema sampling: two ordered maps filled by walking the sample, then read level by level.
#include "infrastructure/database/mongodb/schema_analysis.hpp"

#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/query_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::MongoFieldType;
using domain::entities::MongoSchemaField;

// Keyed by the names from the document's top down, not by the dotted text: a name may itself be
// empty or hold dots ({"": 1}, {"a.b": 1}), and read back from the text it would land at
// another level (the empty name was its own parent, and the walk never ended).
using Path = std::vector<std::string>;

// Both maps get the same keys, because each field visited adds one entry to each. Vector order
// puts a path directly before everything below it: {"a": {"b": 1}, "c": 2} gives [a], [a, b], [c],
// and build_level depends on that.
struct Tally {
    std::map<Path, std::int64_t> occurrences;
    std::map<Path, std::map<std::string, std::int64_t>> types;
};

// One `path` buffer serves the whole recursion: each field pushes its name and pops it again, so
// on return the caller finds its own path unchanged.
void walk_iter(bson_iter_t& it, Path& path, Tally& tally) {
    while (bson_iter_next(&it)) {
        path.emplace_back(bson_iter_key(&it), bson_iter_key_len(&it));
        tally.occurrences[path] += 1;
        if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
            bson_iter_t child;
            // Only documents are entered, so an array counts as one "array" value and its elements
            // are not tallied. If the recursion cannot start, the field itself is still counted.
            if (bson_iter_recurse(&it, &child)) walk_iter(child, path, tally);
        }
        tally.types[path][std::string(schema_type_name(bson_iter_type(&it)))] += 1;
        path.pop_back();
    }
}

// A document whose iterator cannot start adds no fields, yet analyze_documents still counts it in
// the sample size, which lowers every coverage.
void walk(const bson_t* doc, Tally& tally) {
    bson_iter_t it;
    Path path;
    if (bson_iter_init(&it, doc)) walk_iter(it, path, tally);
}

// For output only: the nested path [a, b] and a single name "a.b" both give "a.b", so this text
// must not serve as a key.
std::string path_text(const Path& path) {
    std::string text;
    for (std::size_t i = 0; i < path.size(); ++i) text += (i ? "." : "") + path[i];
    return text;
}

// The paths below `prefix` come right after it in the map's order, each level's names ascending.
std::vector<MongoSchemaField> build_level(const Tally& tally, const Path& prefix, std::int64_t n) {
    std::vector<MongoSchemaField> fields;
    std::set<std::string> seen;
    for (auto it = tally.types.lower_bound(prefix); it != tally.types.end(); ++it) {
        const Path& key = it->first;
        // The length test comes first because std::equal would otherwise read past the end of a
        // shorter key. Paths sharing a prefix are contiguous, so the first mismatch ends the
        // level.
        if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) break;
        if (key.size() == prefix.size()) continue;
        // Deeper paths repeat their ancestor's name: at the top level [a], [a, b] and [a, c] yield
        // the field "a" once.
        if (!seen.insert(key[prefix.size()]).second) continue;
        Path candidate(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(prefix.size() + 1));
        MongoSchemaField field;
        field.path = path_text(candidate);
        auto occurrence = tally.occurrences.find(candidate);
        std::int64_t count = occurrence == tally.occurrences.end() ? 0 : occurrence->second;
        // Coverage is relative to the whole sample, not to the parent: with 100 documents, 40
        // holding "a" and 10 holding "a.b", "a.b" gets 10%, not 25%.
        field.coverage = n > 0 ? static_cast<double>(count) / static_cast<double>(n) * 100.0 : 0.0;
        auto types = tally.types.find(candidate);
        if (types != tally.types.end()) {
            std::int64_t total = 0;
            // Type shares are taken over the values found, not over the documents: 3 integers and
            // 1 string give 75% and 25% however many documents lack the field.
            for (const auto& [name, c] : types->second) total += c;
            for (const auto& [name, c] : types->second)
                field.types.push_back({name, c, total > 0 ? static_cast<double>(c) / static_cast<double>(total) * 100.0 : 0.0});
        }
        // Each call lengthens the prefix by one name, so the recursion ends below the longest
        // path; a field with nothing under it gets no children.
        field.children = build_level(tally, candidate, n);
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace

// Types that share a name are tallied together, so a field mixing int32 and int64 values shows a
// single "integer" entry. The views point at string literals and stay valid.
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
    for (const auto& doc : documents) walk(doc.get(), tally);
    auto n = static_cast<std::int64_t>(documents.size());
    domain::entities::MongoSchemaAnalysis analysis;
    analysis.collection = collection;
    analysis.sample_size = n;
    // This is the number of documents passed in, not the size of the collection.
    analysis.total_documents = n;
    analysis.fields = build_level(tally, {}, n);
    return analysis;
}

domain::entities::MongoSchemaAnalysis analyze_schema(mongoc_client_t* client, const std::string& database,
                                                     const std::string& collection,
                                                     std::optional<std::uint32_t> sample_size) {
    std::uint32_t size = sample_size.value_or(100);
    // Zero has to be refused here, since MongoDB takes a limit of 0 as no limit and would return
    // the whole collection.
    if (size < 1 || size > 10000) throw std::runtime_error("sampleSize must be between 1 and 10000");
    CollectionHandle coll(mongoc_client_get_collection(client, checked_name(database, "database"),
                                                       checked_name(collection, "collection")));
    // The empty filter matches every document and no sort is set, so the sample is whatever the
    // server returns first, not a random pick.
    BsonDoc filter, opts;
    BSON_APPEND_INT64(opts.get(), "limit", size);
    auto documents = read_all(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr),
                              "Failed to sample documents: {}", "Cursor error: {}");
    return analyze_documents(collection, documents);
}

}  // namespace zentrova::infrastructure::database::mongodb
