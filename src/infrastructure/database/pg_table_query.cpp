#include "infrastructure/database/pg_table_query.hpp"

#include "domain/services/sql_identifiers.hpp"
#include "domain/services/regex.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/pg_log_target.hpp"
#include "domain/services/pg_sql_lexer.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace zentrova::infrastructure::database {

using domain::services::lex_sql;
using domain::services::SqlToken;

namespace log = base::log;
using domain::services::escape_identifier;
using domain::services::Regex;
using domain::services::static_regex;

const char* const kTableColumnTypesSql =
    "SELECT a.attname::text AS column_name, t.typname::text AS udt_name, "
    "CASE WHEN t.typtype IN ('e', 'c', 'd') THEN 'user-defined' ELSE t.typname::text END AS data_type, "
    // indkey counts from 0.
    "COALESCE(array_position(k.indkey::int2[], a.attnum) - array_lower(k.indkey::int2[], 1) + 1, 0)::text "
    "AS key_position, "
    "c.relkind::text AS relkind "
    "FROM pg_catalog.pg_attribute a "
    "JOIN pg_catalog.pg_type t ON a.atttypid = t.oid "
    "JOIN pg_catalog.pg_class c ON a.attrelid = c.oid "
    "JOIN pg_catalog.pg_namespace n ON c.relnamespace = n.oid "
    "LEFT JOIN pg_catalog.pg_index k ON k.indrelid = c.oid AND k.indisprimary "
    "WHERE c.relname = $1 AND n.nspname = $2 AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY a.attnum";

namespace {

// The patterns are matched caselessly where the (?i) flag stood; word boundaries are
// Unicode's (letters, digits and underscore are word characters).
const std::array<const Regex*, 5>& where_filter_patterns() {
    static const std::array<const Regex*, 5> patterns = {
        &static_regex<";">(),
        &static_regex<"(--|/\\*|\\*/)">(),
        &static_regex<"\\b(SELECT|INSERT|UPDATE|DELETE|DROP|ALTER|CREATE|TRUNCATE|GRANT|REVOKE|EXEC|EXECUTE)\\b",
                      true>(),
        &static_regex<"\\bUNION\\b", true>(),
        &static_regex<"\\b(pg_sleep|pg_read_file|pg_ls_dir|lo_import|lo_export)\\b", true>(),
    };
    return patterns;
}

const std::array<const Regex*, 5>& order_by_patterns() {
    static const std::array<const Regex*, 5> patterns = {
        &static_regex<";">(),
        &static_regex<"(--|/\\*|\\*/)">(),
        &static_regex<"\\b(SELECT|INSERT|UPDATE|DELETE|DROP|ALTER|CREATE|TRUNCATE)\\b", true>(),
        &static_regex<"\\bUNION\\b", true>(),
        &static_regex<"\\b(pg_sleep|pg_read_file|pg_ls_dir)\\b", true>(),
    };
    return patterns;
}

int first_match(const std::array<const Regex*, 5>& patterns, std::string_view text) {
    std::string stripped = strip_quoted_literals(text);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        // A search the match limit stopped counts as a match: refusing is the safe answer.
        if (patterns[i]->contains(stripped, /*when_undecided=*/true)) return static_cast<int>(i) + 1;
    return 0;
}

const std::unordered_set<std::string_view>& native_types() {
    static const std::unordered_set<std::string_view> types = {
        "int2", "int4", "int8", "smallint", "integer", "bigint", "smallserial", "serial", "bigserial",
        "float4", "float8", "real", "double precision", "numeric", "decimal", "bool", "boolean", "text",
        "varchar", "char", "bpchar", "name", "citext", "uuid", "json", "jsonb", "date", "time", "timestamp",
        "timestamptz", "inet", "cidr", "macaddr", "bytea", "xml",
    };
    return types;
}

const std::unordered_set<std::string_view>& text_cast_types() {
    static const std::unordered_set<std::string_view> types = {
        "int4range", "int8range", "numrange", "tsrange", "tstzrange", "daterange", "point", "line", "lseg",
        "box", "path", "polygon", "circle", "money", "interval", "bit", "varbit", "tsvector", "tsquery",
        "macaddr8", "timetz", "_numeric", "_decimal", "_timestamp", "_timestamptz", "_date", "_time", "_money",
        "_interval", "_point", "_box", "_path", "_polygon", "_circle", "numeric[]", "decimal[]", "timestamp[]",
        "timestamptz[]", "date[]", "time[]", "oid", "regconfig", "regclass", "regtype", "regproc", "regoper",
        "regnamespace", "regrole", "pg_lsn", "txid_snapshot", "int2vector", "oidvector", "xid", "cid", "tid",
        "record", "_int2", "_int4", "_int8", "_float4", "_float8",
    };
    return types;
}

// Type names are ASCII in practice; a non-ASCII letter lower-cases to a non-ASCII one and
// can match neither set, so ASCII lower-casing decides the same as Unicode's.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// What ends every ORDER BY of a page. The server's bounded sort (LIMIT) orders rows that tie
// on the sort differently for each LIMIT and OFFSET, so without a unique last key a page
// repeats rows of the one before and others are never shown. The primary key is that key; a
// table without one has its row's place (ctid, unique within one partition, so with tableoid
// for a partitioned table). A view or foreign table has neither and keeps the sort as given.
std::string tie_breaker(const std::vector<TableColumnType>& columns) {
    std::vector<const TableColumnType*> key;
    for (const auto& column : columns)
        if (column.key_position > 0) key.push_back(&column);
    std::sort(key.begin(), key.end(), [](auto* a, auto* b) { return a->key_position < b->key_position; });
    std::string out;
    for (const auto* column : key) {
        if (!out.empty()) out += ", ";
        out += escape_identifier(column->column_name);
    }
    if (!out.empty() || columns.empty()) return out;
    const std::string& kind = columns.front().relkind;
    if (kind == "r" || kind == "m") return "ctid";
    if (kind == "p") return "tableoid, ctid";
    return out;
}

bool is_order_by(std::string_view sort) {
    std::string head = ascii_lower(domain::services::trim_unicode(sort).substr(0, 8));
    return head == "order by";
}

// The sort with each name of a column the page is sent as text qualified by its table. An
// ORDER BY reads a lone name as the select list's column first, which for such a column is its
// ::text copy: an interval, money or enum column sorted as text ('10 days' before '2 days',
// $1,000.00 before $9.00, labels in the alphabet's order), not by its values.
std::string sort_by_table_columns(std::string_view sort, const std::string& qualified,
                                  const std::vector<TableColumnType>& columns) {
    std::unordered_set<std::string> cast;
    for (const auto& column : columns)
        if (type_needs_text_cast(column.udt_name, column.data_type)) cast.insert(column.column_name);
    if (cast.empty()) return std::string(sort);
    std::vector<SqlToken> tokens = lex_sql(sort);
    auto is_char = [&](std::size_t i, const char* c) {
        return i < tokens.size() && tokens[i].kind == SqlToken::Kind::Other && tokens[i].text == c;
    };
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SqlToken& token = tokens[i];
        if (token.kind != SqlToken::Kind::QuotedIdentifier || !cast.count(token.text)) continue;
        if ((i > 0 && is_char(i - 1, ".")) || is_char(i + 1, ".") || is_char(i + 1, "(")) continue;
        out.append(sort.substr(copied, token.begin - copied));
        out += qualified + "." + escape_identifier(token.text);
        copied = token.end;
    }
    out.append(sort.substr(copied));
    return out;
}

}  // namespace

namespace {

// Whether the quoted name at `i` is called: "(" follows it, after its UESCAPE clause if any.
bool called(const std::vector<SqlToken>& tokens, std::size_t i) {
    std::size_t next = i + 1;
    if (next + 1 < tokens.size() && tokens[next].kind == SqlToken::Kind::Word && tokens[next].text == "UESCAPE" &&
        tokens[next + 1].kind == SqlToken::Kind::String)
        next += 2;
    return next < tokens.size() && tokens[next].kind == SqlToken::Kind::Other && tokens[next].text == "(";
}

}  // namespace

// A quoted name is a name whatever its letters ("select", "a;b" name columns), so it is blanked
// like a string; only a called one keeps its name, so that "pg_sleep"(1) is still seen.
std::string strip_quoted_literals(std::string_view text, bool standard_conforming_strings) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::vector<SqlToken> tokens = lex_sql(text, standard_conforming_strings);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SqlToken& token = tokens[i];
        if (token.kind != SqlToken::Kind::String && token.kind != SqlToken::Kind::QuotedIdentifier) continue;
        out.append(text.substr(copied, token.begin - copied));
        if (token.kind == SqlToken::Kind::String) out += "''";
        else out += called(tokens, i) ? token.text : std::string("\"\"");
        copied = token.end;
    }
    out.append(text.substr(copied));
    return out;
}

int matching_filter_pattern(std::string_view filter) { return first_match(where_filter_patterns(), filter); }
int matching_sort_pattern(std::string_view sort) { return first_match(order_by_patterns(), sort); }

bool type_needs_text_cast(std::string_view udt_name, std::string_view data_type) {
    std::string udt = ascii_lower(udt_name);
    std::string data = ascii_lower(data_type);
    if (native_types().count(udt)) return false;
    bool known = text_cast_types().count(udt) > 0 || udt.starts_with("_") || data == "user-defined" || data == "array";
    if (!known) {
        for (std::string_view name : text_cast_types()) {
            if (udt.starts_with(name)) {
                known = true;
                break;
            }
        }
    }
    if (!known)
        base::log::debug(kPostgresTarget, "Unknown type '{}' (data_type: '{}') - will cast to text", udt_name, data_type);
    return true;
}

void check_table_query_clauses(const std::optional<std::string>& where_clause,
                               const std::optional<std::string>& order_by) {
    if (where_clause && !where_clause->empty() && matching_filter_pattern(*where_clause) != 0) {
        base::log::warn(kPostgresTarget, "Rejected WHERE clause due to dangerous pattern: {}", *where_clause);
        throw std::runtime_error(kInvalidFilterMessage);
    }
    if (order_by && *order_by != "ORDER BY 1" && matching_sort_pattern(*order_by) != 0) {
        base::log::warn(kPostgresTarget, "Rejected ORDER BY clause due to dangerous pattern: {}", *order_by);
        throw std::runtime_error(kInvalidSortMessage);
    }
}

std::string build_table_query(const std::string& table, const std::string& schema,
                              const std::optional<std::string>& where_clause,
                              const std::optional<std::string>& order_by, std::int64_t limit, std::int64_t offset,
                              const std::vector<TableColumnType>& columns) {
    const std::string filter = where_clause.value_or("");
    std::string qualified = fmt::format("{}.{}", escape_identifier(schema), escape_identifier(table));
    std::string sort = sort_by_table_columns(order_by.value_or("ORDER BY 1"), qualified, columns);
    if (std::string last = tie_breaker(columns); !last.empty() && is_order_by(sort)) sort += ", " + last;
    std::string where_part = filter.empty() ? std::string() : fmt::format("WHERE {}", filter);
    std::string suffix(domain::services::trim_unicode(fmt::format("{} {}", where_part, sort)));
    std::string separator = suffix.empty() ? "" : " ";
    if (columns.empty())
        return fmt::format("SELECT * FROM {}{}{} LIMIT {} OFFSET {}", qualified, separator, suffix, limit, offset);
    std::string select_list;
    select_list.reserve(columns.size() * 50);
    for (const auto& column : columns) {
        if (!select_list.empty()) select_list += ", ";
        std::string e = escape_identifier(column.column_name);
        if (type_needs_text_cast(column.udt_name, column.data_type)) select_list += fmt::format("{}::text AS {}", e, e);
        else select_list += e;
    }
    return fmt::format("SELECT {} FROM {}{}{} LIMIT {} OFFSET {}", select_list, qualified, separator, suffix, limit,
                       offset);
}

}  // namespace zentrova::infrastructure::database
