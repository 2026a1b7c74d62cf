#include "infrastructure/database/pg_parser.hpp"

#include "domain/services/unicode_text.hpp"

#include <pg_query.h>

#include <cstring>
#include <memory>

// The scanner's setting, one per thread in the library: set before every parse on the thread
// that parses.
extern "C" __thread bool standard_conforming_strings;

namespace zentrova::infrastructure::database {

namespace {

// One past the JSON value (object, array, string or scalar) that begins at `at`, in one pass.
std::size_t end_of_value(std::string_view json, std::size_t at) {
    int depth = 0;
    const char* const data = json.data();
    const std::size_t size = json.size();
    for (std::size_t i = at; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            while (true) {
                const void* quote = std::memchr(data + i + 1, '"', size - i - 1);
                if (!quote) return size;
                i = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                // Escaped when an odd number of backslashes stands before it.
                std::size_t slashes = 0;
                while (data[i - 1 - slashes] == '\\') ++slashes;
                if (slashes % 2 == 0) break;
            }
            if (depth == 0) return i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0) return i + 1;
        } else if (depth == 0 && c == ',') {
            return i;
        }
    }
    return size;
}

// One past the value at `at`, a scalar's too (end_of_value reads one to the end of its object).
std::size_t skip_value(std::string_view json, std::size_t at) {
    if (at < json.size() && (json[at] == '{' || json[at] == '[' || json[at] == '"')) return end_of_value(json, at);
    while (at < json.size() && json[at] != ',' && json[at] != '}' && json[at] != ']') ++at;
    return at;
}

// The number at `at`, 0 when there is none.
std::size_t number_at(std::string_view json, std::size_t at) {
    std::size_t value = 0;
    for (std::size_t i = at; i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i)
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
// "stmt_len":M},...]}, each a part of the JSON text read into a tree only when graded: for a
// text of many megabytes the whole tree is ten times larger.
bool cut_statements(const std::shared_ptr<const char>& output, std::string_view input,
                    std::vector<ParsedStatement>& out) {
    const std::string_view json(output.get());
    static constexpr std::string_view kList = "\"stmts\":[";
    const std::size_t list = json.find(kList);
    if (list == std::string_view::npos) return json.find("\"stmts\"") == std::string_view::npos;
    std::size_t i = list + kList.size();
    static constexpr std::string_view kStmt = "\"stmt\":";
    static constexpr std::string_view kLocation = "\"stmt_location\":";
    static constexpr std::string_view kLength = "\"stmt_len\":";
    while (i < json.size() && json[i] != ']') {
        if (json[i] == ',') {
            ++i;
            continue;
        }
        if (json[i] != '{') return false;
        // The element's fields, in the library's order; one with no node of its own is nothing
        // between two ";".
        std::size_t node_begin = 0, node_end = 0, location = 0, length = 0;
        ++i;
        while (i < json.size() && json[i] != '}') {
            if (json[i] == ',') {
                ++i;
                continue;
            }
            const std::string_view rest = json.substr(i);
            if (rest.starts_with(kStmt)) {
                node_begin = i + kStmt.size();
                node_end = end_of_value(json, node_begin);
                i = node_end;
            } else if (rest.starts_with(kLocation)) {
                location = number_at(json, i + kLocation.size());
                i = skip_value(json, i + kLocation.size());
            } else if (rest.starts_with(kLength)) {
                length = number_at(json, i + kLength.size());
                i = skip_value(json, i + kLength.size());
            } else {
                const std::size_t colon = json.find(':', end_of_value(json, i));
                if (colon == std::string_view::npos) return false;
                i = skip_value(json, colon + 1);
            }
        }
        if (i >= json.size()) return false;
        ++i;
        if (node_end == 0) continue;
        std::string statement = statement_text(input, location, length);
        if (statement.empty()) continue;
        out.push_back({std::move(statement), output, node_begin, node_end - node_begin});
    }
    return i < json.size();
}

}  // namespace

int parser_major_version() { return PG_VERSION_NUM / 10000; }

PostgresParse parse_postgres(std::string_view text, bool standard_strings) {
    // The server stops at a NUL byte; so does the parser, and offsets stay those of this text.
    const std::string input(text.substr(0, text.find('\0')));
    standard_conforming_strings = standard_strings;
    PgQueryParseResult result = pg_query_parse(input.c_str());
    standard_conforming_strings = true;
    PostgresParse out;
    if (result.error) {
        out.error = result.error->message ? result.error->message : "syntax error";
        pg_query_free_parse_result(result);
        return out;
    }
    // The statements share the library's output, freed with the last of them.
    std::shared_ptr<const char> output(result.parse_tree,
                                       [result](const char*) { pg_query_free_parse_result(result); });
    if (!cut_statements(output, input, out.statements)) {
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

PgJsonTree ParsedStatement::tree() const {
    auto tree = PgJsonTree::read(tree_json());
    return tree ? std::move(*tree) : PgJsonTree();
}

}  // namespace zentrova::infrastructure::database
