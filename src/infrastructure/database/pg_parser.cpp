#include "infrastructure/database/pg_parser.hpp"

#include "domain/services/unicode_text.hpp"

#include <pg_query.h>

#include <memory>

// The scanner's setting, one per thread in the library: set before every parse on the thread
// that parses.
extern "C" __thread bool standard_conforming_strings;

namespace zentrova::infrastructure::database {

namespace {

struct ParseResultFree {
    void operator()(PgQueryParseResult* result) const {
        pg_query_free_parse_result(*result);
        delete result;
    }
};

// Offsets in the tree count bytes of the text given to the parser.
std::string statement_text(std::string_view text, const domain::entities::Json& raw) {
    const std::size_t location = raw.value("stmt_location", 0);
    const std::size_t length = raw.value("stmt_len", 0);
    if (location >= text.size()) return {};
    std::string_view piece = length == 0 ? text.substr(location) : text.substr(location, length);
    return std::string(domain::services::trim_unicode(piece));
}

}  // namespace

int parser_major_version() { return PG_VERSION_NUM / 10000; }

PostgresParse parse_postgres(std::string_view text, bool standard_strings) {
    // The server stops at a NUL byte; so does the parser, and offsets stay those of this text.
    const std::string input(text.substr(0, text.find('\0')));
    standard_conforming_strings = standard_strings;
    std::unique_ptr<PgQueryParseResult, ParseResultFree> result(new PgQueryParseResult(pg_query_parse(input.c_str())));
    standard_conforming_strings = true;
    PostgresParse out;
    if (result->error) {
        out.error = result->error->message ? result->error->message : "syntax error";
        return out;
    }
    auto tree = domain::entities::Json::parse(result->parse_tree, nullptr, /*allow_exceptions=*/false);
    if (tree.is_discarded() || !tree.is_object()) {
        out.error = "unreadable parse tree";
        return out;
    }
    for (auto& raw : tree["stmts"]) {
        std::string statement = statement_text(input, raw);
        if (statement.empty() || !raw.contains("stmt")) continue;
        out.statements.push_back({std::move(statement), std::move(raw["stmt"])});
    }
    return out;
}

}  // namespace zentrova::infrastructure::database
