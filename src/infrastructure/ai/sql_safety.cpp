/*
 * Grades SQL text by its parsed structure and offers two plain text checks beside that.
 * classify_risk and is_mutation both hand the text to parse_sql; the first runs a lone statement
 * through grade, which builds on own_grade, and the second asks mutates about each statement. A
 * syntax error never leaves either function: one returns it as a value, the other answers true.
 * keyword_text and contains_dml_in_cte do not parse, but work on trimmed text that to_upper_full
 * has upper-cased.
 */
#include "infrastructure/ai/sql_safety.hpp"

#include "domain/services/regex.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/ai/sql_parser/statement_parser.hpp"

#include <glib.h>

#include <algorithm>
#include <vector>

namespace zentrova::infrastructure::ai {

namespace {

using sql_parser::ParsedStatement;
using sql_parser::StatementKind;

// Looks at the statement's head alone; grade adds what an EXPLAIN ANALYZE or a WITH clause brings
// in. "DELETE FROM t" is dangerous, while the same with a WHERE clause is a warning.
QueryRiskLevel own_grade(const ParsedStatement& s) {
    switch (s.kind) {
    case StatementKind::query:
    case StatementKind::explain:
    case StatementKind::show_safe:
        return QueryRiskLevel::safe;
    case StatementKind::truncate:
    case StatementKind::drop_object:
        return QueryRiskLevel::dangerous;
    case StatementKind::update:
    case StatementKind::delete_rows:
        return s.has_where ? QueryRiskLevel::warning : QueryRiskLevel::dangerous;
    case StatementKind::alter_table:
        return s.drops_structure ? QueryRiskLevel::dangerous : QueryRiskLevel::warning;
    case StatementKind::drop_container:
        return QueryRiskLevel::blocked;
    case StatementKind::select_into:
    case StatementKind::explain_table:
    case StatementKind::show_other:
    case StatementKind::insert:
    case StatementKind::drop_routine:
    case StatementKind::other:
        return QueryRiskLevel::warning;
    }
    return QueryRiskLevel::warning;
}

// Recursive, and the worst level wins: "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d" is
// safe by its own head, but its CTE grades dangerous, so the whole does. std::max compares the
// enumerators' values, so QueryRiskLevel must stay declared in rising severity. An explain with
// analyze set must hold its explained statement, since front() on an empty vector is undefined.
QueryRiskLevel grade(const ParsedStatement& s) {
    // EXPLAIN ANALYZE runs what it explains; a plain EXPLAIN only plans it.
    QueryRiskLevel level =
        s.kind == StatementKind::explain && s.analyze ? grade(s.explained.front()) : own_grade(s);
    for (const auto& cte : s.data_modifying_ctes) level = std::max(level, grade(cte));
    return level;
}

bool is_pure_query(const ParsedStatement& s) {
    return s.kind == StatementKind::query && s.data_modifying_ctes.empty();
}

// Stricter than the grade: SHOW of a setting grades safe yet counts as a mutation here, because
// its kind is not query.
bool mutates(const ParsedStatement& s) {
    if (s.kind == StatementKind::explain) return s.analyze && !is_pure_query(s.explained.front());
    return !is_pure_query(s);
}

// GLib writes up to six bytes and no terminating zero, so the length has to be passed on.
void append_utf8(std::string& out, gunichar c) {
    char buffer[6];
    gint length = g_unichar_to_utf8(c, buffer);
    out.append(buffer, static_cast<std::size_t>(length));
}

// Full Unicode upper-casing, independent of the process locale. Per character the simple
// mapping, except the unconditional expansions that yield ASCII letters (ß → SS, ligatures,
// ŉ …); the remaining expansions differ from the simple mapping only in non-ASCII output,
// which cannot change either test made on the result.
std::string to_upper_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
            ++p;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib's marks for an invalid and a cut-off sequence. Moving on by a single byte lets the
        // scan pick up again at the next valid character.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += *p++;  // not UTF-8: kept as it is
            continue;
        }
        p = g_utf8_next_char(p);
        switch (c) {
        case 0x00DF: out += "SS"; break;
        case 0x0149: out += "\u02BCN"; break;
        case 0x01F0: out += "J\u030C"; break;
        case 0x1E96: out += "H\u0331"; break;
        case 0x1E97: out += "T\u0308"; break;
        case 0x1E98: out += "W\u030A"; break;
        case 0x1E99: out += "Y\u030A"; break;
        case 0x1E9A: out += "A\u02BE"; break;
        case 0xFB00: out += "FF"; break;
        case 0xFB01: out += "FI"; break;
        case 0xFB02: out += "FL"; break;
        case 0xFB03: out += "FFI"; break;
        case 0xFB04: out += "FFL"; break;
        case 0xFB05:
        case 0xFB06: out += "ST"; break;
        // Simple mappings can yield ASCII too: "inſert" with a long s becomes "INSERT".
        default: append_utf8(out, g_unichar_toupper(c)); break;
        }
    }
    return out;
}

}  // namespace

bool is_mutation(std::string_view sql) {
    std::vector<ParsedStatement> statements;
    try {
        statements = sql_parser::parse_sql(sql);
    } catch (const sql_parser::SqlSyntaxError&) {
        return true;
    }
    return std::any_of(statements.begin(), statements.end(), mutates);
}

RiskClassificationResult classify_risk(std::string_view sql) {
    std::vector<ParsedStatement> statements;
    try {
        statements = sql_parser::parse_sql(sql);
    } catch (const sql_parser::SqlSyntaxError& error) {
        return SqlParseError{error.what()};
    }
    // With several and none dealt with first, front() below has exactly one statement to return.
    if (statements.size() > 1) return RiskClassification::Multiple();
    if (statements.empty()) return RiskClassification::Single(QueryRiskLevel::safe);
    return RiskClassification::Single(grade(statements.front()));
}

std::string keyword_text(std::string_view sql) { return to_upper_full(domain::services::trim_unicode(sql)); }

bool contains_dml_in_cte(std::string_view sql) {
    // Upper-casing has to come before the search, whose pattern holds capitals only: "with d as (
    // delete from t)" matches at "( DELETE", while "(deleted" fails at the word boundary.
    const std::string upper = to_upper_full(domain::services::trim_unicode(sql));
    if (!upper.starts_with("WITH")) return false;
    // A search cut short by its match limit counts as found: the caller then asks first.
    return domain::services::static_regex<R"(\(\s*(INSERT|DELETE|UPDATE|TRUNCATE)\b)">().contains(upper, true);
}

}  // namespace zentrova::infrastructure::ai
