// Helpers shared by the MongoDB suites: canonical Extended JSON of a document (libbson's
// writer, used only to state expected BSON types exactly), and the test servers.
#pragma once

#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zentrova::tests::mongo {

inline std::string canonical(const bson_t* doc) {
    char* text = bson_as_canonical_extended_json(doc, nullptr);
    std::string out = text ? text : "<invalid>";
    bson_free(text);
    return out;
}

inline std::string canonical(const infrastructure::database::mongodb::BsonDoc& doc) { return canonical(doc.get()); }

// A document from canonical Extended JSON (libbson's reader), for fixtures whose types must be exact.
inline infrastructure::database::mongodb::BsonDoc bson_from(const std::string& json) {
    bson_error_t error{};
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                     static_cast<ssize_t>(json.size()), &error);
    if (!doc) throw std::runtime_error(std::string("bad fixture: ") + error.message);
    return infrastructure::database::mongodb::BsonDoc(doc);
}

// The FerretDB port that scripts/test exports; empty when unset.
inline std::string mongo_port() {
    const char* port = std::getenv("ZENTROVA_TEST_MONGO_PORT");
    return port ? port : "";
}

inline std::string mongo_url(const std::string& database) {
    return "mongodb://127.0.0.1:" + mongo_port() + "/" + database + "?directConnection=true";
}

// The CongoDB port that scripts/test exports (the second server, for what FerretDB lacks).
inline std::string congo_port() {
    const char* port = std::getenv("ZENTROVA_TEST_CONGO_PORT");
    return port ? port : "";
}

inline std::string congo_url(const std::string& database) {
    return "mongodb://127.0.0.1:" + congo_port() + "/" + database + "?directConnection=true";
}

}  // namespace zentrova::tests::mongo

// Inside a TEST: the server must be there (scripts/test always starts it).
#define ZT_REQUIRE_MONGO()                                                                     \
    if (::zentrova::tests::mongo::mongo_port().empty())                                        \
    FAIL() << "ZENTROVA_TEST_MONGO_PORT is unset: no MongoDB test server (scripts/test starts FerretDB; "   \
              "or `source scripts/test-servers.sh; start_mongo`)"

