#include "infrastructure/database/mongodb/read_statements.hpp"

#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/parser/comments.hpp"
#include "infrastructure/database/mongodb/parser/mql.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using parser::MqlOperation;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool writes_in_pipeline(const parser::MqlQuery& query) {
    // Any mention counts, quoted or not, in any argument: a stage name cannot hide elsewhere.
    for (const auto& arg : query.args)
        if (arg.find("$out") != std::string::npos || arg.find("$merge") != std::string::npos) return true;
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
