// The Redis key browser records written as JSON, keys in the order the page reads them.
#include "domain/entities/redis.hpp"

#include "domain/entities/record_json.hpp"

namespace zentrova::domain::entities {

namespace {

// Joins several lambdas into one callable for std::visit. The using declaration brings the call
// operators of all bases into one scope, so that overload resolution picks among them by argument
// type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas, whose types cannot be spelled out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// A browse step writes hundreds of these: the members go in once, in order, without the
// look-up for an existing name that each `j[name]` makes.
void to_json(Json& j, const RedisKeyEntry& v) {
    j = Json::object();
    auto& members = j.get_ref<Json::object_t&>();
    // Room for exactly the members that follow, so the storage does not grow while they are added.
    // A new member has to be counted here too.
    members.reserve(v.binary ? 5 : 4);
    // emplace_back on the storage does not look for an existing name, so each name may be added
    // only once.
    members.emplace_back("key", v.key);
    members.emplace_back("keyType", v.key_type);
    members.emplace_back("ttl", v.ttl);
    members.emplace_back("size", v.size);
    if (v.binary) members.emplace_back("binary", true);
}

void to_json(Json& j, const RedisBrowseResult& v) {
    j = Json::object();
    Json keys = Json::array();
    // Refers to the array inside keys, so it must be filled before keys is moved into the result
    // below and not used after that.
    auto& entries = keys.get_ref<Json::array_t&>();
    entries.reserve(v.keys.size());
    // Each entry is converted in place through its own to_json.
    for (const auto& entry : v.keys) entries.emplace_back(entry);
    j["keys"] = std::move(keys);
    j["cursor"] = v.cursor;
    j["hasMore"] = v.has_more;
    j["totalKeys"] = v.total_keys;
    j["scanned"] = v.scanned;
}

void to_json(Json& j, const RedisZsetMember& v) {
    j = Json::object();
    j["member"] = v.member;
    // Redis allows infinite scores in a sorted set; they are written as null, since JSON has no
    // number for them.
    j["score"] = float_json(v.score);
}

void to_json(Json& j, const RedisHashField& v) {
    j = Json::object();
    j["field"] = v.field;
    j["value"] = v.value;
}

void to_json(Json& j, const RedisKeyValue& v) {
    j = Json::object();
    // The alternative held decides both the type text and the keys that follow it, so a reader
    // should look at type first. std::visit needs a matching lambda for each alternative: adding
    // one to the variant without a lambda here does not compile. The lambdas capture j by
    // reference and fill the object created above.
    std::visit(Overload{
                   [&](const RedisStringValue& s) {
                       j["type"] = "string";
                       j["value"] = s.value;
                       // Present only when true, so a missing key means false.
                       if (s.binary) j["binary"] = true;
                   },
                   [&](const RedisListValue& l) {
                       j["type"] = "list";
                       j["items"] = l.items;
                       j["total"] = l.total;
                   },
                   [&](const RedisSetValue& s) {
                       j["type"] = "set";
                       j["members"] = s.members;
                       j["total"] = s.total;
                   },
                   [&](const RedisZsetValue& z) {
                       j["type"] = "zset";
                       j["members"] = z.members;
                       j["total"] = z.total;
                   },
                   [&](const RedisHashValue& h) {
                       j["type"] = "hash";
                       j["fields"] = h.fields;
                       j["total"] = h.total;
                   },
                   [&](const RedisStreamValue& s) {
                       j["type"] = "stream";
                       // A stream is described by its length alone; no entries are written.
                       j["length"] = s.length;
                   },
                   [&](const RedisUnknownValue& u) {
                       j["type"] = "unknown";
                       j["raw"] = u.raw;
                   },
               },
               v);
}

void to_json(Json& j, const RedisKeyDetail& v) {
    j = Json::object();
    j["key"] = v.key;
    j["keyType"] = v.key_type;
    j["ttl"] = v.ttl;
    j["size"] = v.size;
    j["encoding"] = v.encoding;
    // Becomes a nested object with its own type key, written by the overload for RedisKeyValue,
    // beside the keyType of the detail itself.
    j["value"] = v.value;
    if (v.binary) j["binary"] = true;
}

}  // namespace zentrova::domain::entities
