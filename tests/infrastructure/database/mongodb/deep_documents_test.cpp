// Every reader of document text refuses nesting deeper than 100 levels before anything is
// built from it, so a generated text ten thousand levels deep fails with a message instead
// of overflowing the stack further down.
#include "base/nesting_depth.hpp"
#include "domain/entities/json.hpp"
#include "infrastructure/database/mongodb/collection_admin.hpp"
#include "infrastructure/database/mongodb/document_writes.hpp"
#include "infrastructure/database/mongodb/parser/extended_json.hpp"
#include "infrastructure/database/mongodb/parser/mql.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zentrova::tests {
namespace {

namespace m = infrastructure::database::mongodb;
using domain::entities::Json;

constexpr std::string_view kDeep = "Document is nested too deeply (more than 100 levels)";

// `levels` objects, each the only value of the one before: {"a":{"a":...{"a":1}...}}.
std::string nested(std::size_t levels, std::string_view key = "\"a\"") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text.append("{").append(key).append(":");
    text += "1";
    text.append(levels, '}');
    return text;
}

std::string error_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
};

const std::vector<Reader>& readers() {
    static const std::vector<Reader> list = {
        {"parse_relaxed_doc", [](const std::string& t) { m::parser::parse_relaxed_doc(t); }},
        {"parse_relaxed_doc (bare keys)", [](const std::string& t) { m::parser::parse_relaxed_doc(t); }},
        {"arg_array", [](const std::string& t) { m::parser::arg_array({"[" + t + "]"}, 0); }},
        {"read_document_json", [](const std::string& t) { m::read_document_json(t); }},
        {"read_id_filter", [](const std::string& t) { m::read_id_filter(t); }},
        {"read_keys_json", [](const std::string& t) { m::read_keys_json(t); }},
    };
    return list;
}

TEST(DeepDocuments, EveryReaderRefusesTenThousandLevels) {
    for (const auto& reader : readers()) {
        const bool bare = std::string_view(reader.name).find("bare") != std::string_view::npos;
        for (std::size_t levels : {101u, 10000u}) {
            std::string text = bare ? nested(levels, "a") : nested(levels);
            EXPECT_EQ(error_of([&] { reader.read(text); }), kDeep) << reader.name << " " << levels;
        }
    }
    // Deep shell text hidden in constructor calls and comments is measured after they are read.
    std::string hidden = "{a: ObjectId('507f1f77bcf86cd799439011'), /* { */ b: " + nested(100, "b") + "}";
    EXPECT_EQ(error_of([&] { m::parser::parse_relaxed_doc(hidden); }), kDeep);
}

TEST(DeepDocuments, OneHundredLevelsStillRead) {
    EXPECT_EQ(error_of([] { m::parser::parse_relaxed_doc(nested(100, "a")); }), "(no error)");
    EXPECT_EQ(error_of([] { m::read_document_json(nested(100)); }), "(no error)");
    EXPECT_EQ(error_of([] { m::parser::arg_array({"[" + nested(99) + "]"}, 0); }), "(no error)");
    // Brackets inside strings are text, not levels.
    std::string quoted = "{\"s\": \"" + std::string(5000, '{') + "\", t: '" + std::string(5000, '[') + "'}";
    EXPECT_EQ(error_of([&] { m::parser::parse_relaxed_doc(quoted); }), "(no error)");
}

TEST(DeepDocuments, TheBsonConversionHoldsTheBoundForValuesBuiltElsewhere) {
    Json deep = Json::parse(nested(10000));
    EXPECT_EQ(error_of([&] { m::parser::extended_json_to_bson(deep); }), kDeep);
    EXPECT_EQ(error_of([&] { m::parser::extended_json_to_bson(Json::parse(nested(100))); }), "(no error)");
    // A refusal leaves nothing behind on the thread: the next conversion starts at level 1.
    EXPECT_EQ(error_of([&] { m::parser::extended_json_to_bson(Json::parse(nested(100))); }), "(no error)");
}

}  // namespace
}  // namespace zentrova::tests
