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

// One past the JSON value (object, array, string or scalar) that begins at `at`.
std::size_t end_of_value(std::string_view json, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\') ++i;
            if (depth == 0) return i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0) return i + 1;
        } else if (depth == 0 && (c == ',')) {
            return i;
        }
    }
    return json.size();
}

// The number after `"key":` in `json`, or 0 when the key is absent (the library leaves out
// zero values).
std::size_t number_after(std::string_view json, std::string_view key) {
    const std::string needle = "\"" + std::string(key) + "\":";
    const std::size_t at = json.rfind(needle);
    if (at == std::string_view::npos) return 0;
    std::size_t value = 0;
    for (std::size_t i = at + needle.size(); i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::size_t>(json[i] - '0');
    return value;
}

// Offsets in the tree count bytes of the text given to the parser.
std::string statement_text(std::string_view text, std::size_t location, std::size_t length) {
    if (location >= text.size()) return {};
    std::string_view piece = length == 0 ? text.substr(location) : text.substr(location, length);
    return std::string(domain::services::trim_unicode(piece));
}

// The statements of the library's {"version":...,"stmts":[{"stmt":{...},"stmt_location":N,
// "stmt_len":M},...]} without reading the whole tree: for a text of many megabytes the tree
// is ten times larger, and most statements never need it.
bool cut_statements(std::string_view json, std::string_view input, std::vector<ParsedStatement>& out) {
    static constexpr std::string_view kList = "\"stmts\":[";
    const std::size_t list = json.find(kList);
    if (list == std::string_view::npos) return json.find("\"stmts\"") == std::string_view::npos;
    std::size_t i = list + kList.size();
    static constexpr std::string_view kStmt = "{\"stmt\":";
    while (i < json.size() && json[i] != ']') {
        if (json[i] == ',') {
            ++i;
            continue;
        }
        const std::size_t element_end = end_of_value(json, i);
        const std::string_view element = json.substr(i, element_end - i);
        i = element_end;
        if (!element.starts_with(kStmt)) {
            // A statement with no node of its own (nothing between two ";").
            continue;
        }
        const std::size_t node_end = end_of_value(element, kStmt.size());
        const std::string_view rest = element.substr(node_end);
        std::string statement =
            statement_text(input, number_after(rest, "stmt_location"), number_after(rest, "stmt_len"));
        if (statement.empty()) continue;
        out.push_back({std::move(statement), std::string(element.substr(kStmt.size(), node_end - kStmt.size()))});
    }
    return i < json.size();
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
    if (!cut_statements(result->parse_tree, input, out.statements)) {
        out.statements.clear();
        out.error = "unreadable parse tree";
    }
    return out;
}

std::optional<std::string> parse_plpgsql_function(std::string_view create_function) {
    const std::string input(create_function.substr(0, create_function.find('\0')));
    PgQueryPlpgsqlParseResult result = pg_query_parse_plpgsql(input.c_str());
    std::optional<std::string> out;
    if (!result.error && result.plpgsql_funcs) out = result.plpgsql_funcs;
    pg_query_free_plpgsql_parse_result(result);
    return out;
}

bool ParsedStatement::mentions(std::initializer_list<std::string_view> keys) const {
    return mentions(std::span<const std::string_view>(keys.begin(), keys.size()));
}

bool ParsedStatement::mentions(std::span<const std::string_view> keys) const {
    // One pass over the JSON's strings; a key is a string followed by ':'.
    const std::string_view json = tree_json;
    std::size_t i = 0;
    while (true) {
        const std::size_t open = json.find('"', i);
        if (open == std::string_view::npos) return false;
        std::size_t close = open + 1;
        while (close < json.size() && json[close] != '"') close += json[close] == '\\' ? 2 : 1;
        if (close >= json.size()) return false;
        if (close + 1 < json.size() && json[close + 1] == ':') {
            const std::string_view key = json.substr(open + 1, close - open - 1);
            for (auto wanted : keys)
                if (key == wanted) return true;
        }
        i = close + 1;
    }
}

std::vector<std::string> ParsedStatement::called_names() const {
    static constexpr std::string_view kName = "\"FuncCall\":{\"funcname\":";
    std::vector<std::string> names;
    for (std::size_t at = tree_json.find(kName); at != std::string::npos; at = tree_json.find(kName, at + 1)) {
        const std::size_t begin = at + kName.size();
        const std::size_t end = end_of_value(tree_json, begin);
        auto parts = domain::entities::Json::parse(std::string_view(tree_json).substr(begin, end - begin), nullptr,
                                                   /*allow_exceptions=*/false);
        if (!parts.is_array() || parts.empty() || !parts.back().contains("String")) {
            names.emplace_back();  // unreadable: an empty name, which the callers do not let through
            continue;
        }
        names.push_back(parts.back()["String"].value("sval", ""));
    }
    return names;
}

ParseTree ParsedStatement::tree() const {
    auto tree = ParseTree::parse(tree_json, nullptr, /*allow_exceptions=*/false);
    return tree.is_discarded() ? ParseTree(nullptr) : tree;
}

}  // namespace zentrova::infrastructure::database
