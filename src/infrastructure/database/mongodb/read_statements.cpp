#include "infrastructure/database/mongodb/read_statements.hpp"

#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/parser/comments.hpp"
#include "infrastructure/database/mongodb/parser/mql.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using parser::MqlOperation;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A "$out" or "$merge" key at any depth, as the server reads the keys (escapes decoded).
bool names_a_writing_stage(const bson_t* document) {
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return true;
    while (bson_iter_next(&it)) {
        const std::string_view key = bson_iter_key(&it);
        if (key == "$out" || key == "$merge") return true;
        if (!BSON_ITER_HOLDS_DOCUMENT(&it) && !BSON_ITER_HOLDS_ARRAY(&it)) continue;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        if (BSON_ITER_HOLDS_DOCUMENT(&it)) bson_iter_document(&it, &length, &data);
        else bson_iter_array(&it, &length, &data);
        bson_t inner;
        if (!bson_init_static(&inner, data, length) || names_a_writing_stage(&inner)) return true;
    }
    return false;
}

bool writes_in_pipeline(const parser::MqlQuery& query) {
    // Any mention counts, quoted or not, in any argument: a stage name cannot hide elsewhere.
    for (const auto& arg : query.args)
        if (arg.find("$out") != std::string::npos || arg.find("$merge") != std::string::npos) return true;
    // The JSON reader decodes escapes, so "\u0024out" names the stage too: the keys are looked
    // at once read. An argument that does not read cannot be called a read.
    for (const auto& arg : query.args) {
        try {
            BsonDoc value = parser::parse_relaxed_doc("{\"v\": " + arg + "}");
            if (names_a_writing_stage(value.get())) return true;
        } catch (const std::exception&) {
            return true;
        }
    }
    return false;
}

// A second statement after a semicolon outside quotes: the text is then more than the one
// statement the parser read, whatever the runner makes of the rest.
bool has_second_statement(std::string_view text) {
    while (!text.empty() && (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.remove_suffix(1);
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == ';') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_known_read_statement(std::string_view raw) {
    std::string stripped = parser::strip_comments(raw);
    std::string t(domain::services::trim_unicode(stripped));
    const std::string l = lower(t);
    if (l == "show collections" || l == "show tables" || l == "show dbs" || l == "show databases") return true;
    if (has_second_statement(t)) return false;
    auto query = parser::parse_mql(t);
    if (!query) return false;
    switch (query->operation) {
    case MqlOperation::Find:
    case MqlOperation::FindOne:
    case MqlOperation::Count:
    case MqlOperation::EstimatedDocumentCount:
    case MqlOperation::Distinct:
    case MqlOperation::GetIndexes:
    case MqlOperation::ListCollections:
    case MqlOperation::GetCollectionNames:
    case MqlOperation::Stats:
        return true;
    case MqlOperation::Aggregate:
        return !writes_in_pipeline(*query);
    default:
        return false;
    }
}

}  // namespace zentrova::infrastructure::database::mongodb
