#include "domain/services/read_only_policy.hpp"

#include "domain/services/query_validator.hpp"
#include "domain/services/sql_token_reading.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zentrova::domain::services {

namespace {

using Kind = SqlToken::Kind;
using Tokens = std::span<const SqlToken>;

// EXPLAIN inside EXPLAIN, each one reading the next: deeper than this is no read.
constexpr int kMaxDepth = 8;

using sql_tokens::is_punct;
using sql_tokens::is_word;

// A word that only a statement changing rows, making a table or locking rows holds: a query
// holds none of them as a keyword (quoted, a name is no word here). SELECT ... INTO makes a
// table, FOR UPDATE locks rows, and a WITH's INSERT, UPDATE, DELETE or MERGE changes them.
bool holds_a_write_word(Tokens t, std::size_t from) {
    for (std::size_t i = from; i < t.size(); ++i) {
        if (t[i].kind != Kind::Word) continue;
        const std::string& w = t[i].text;
        if (w == "INTO" || w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "MERGE" || w == "TRUNCATE")
            return true;
        // FOR SHARE and FOR KEY SHARE; share alone may name a column.
        if (w == "SHARE" && i > 0 && (is_word(t, i - 1, "FOR") || (is_word(t, i - 1, "KEY") && is_word(t, i - 2, "FOR"))))
            return true;
    }
    return false;
}

bool reads(Tokens t, int depth);

// EXPLAIN runs its statement only with ANALYZE (on unless its value turns it off).
bool explain_reads(Tokens t, int depth) {
    std::size_t i = 1;
    bool analyze = false;
    if (is_punct(t, i, '(')) {
        int parens = 0;
        for (; i < t.size(); ++i) {
            if (is_punct(t, i, '(')) ++parens;
            else if (is_punct(t, i, ')') && --parens == 0) break;
            else if (is_word(t, i, "ANALYZE") || is_word(t, i, "ANALYSE")) {
                const bool off = is_word(t, i + 1, "FALSE") || is_word(t, i + 1, "OFF") ||
                                 (i + 1 < t.size() && t[i + 1].kind == Kind::Other && t[i + 1].text == "0");
                analyze = analyze || !off;
            }
        }
        ++i;
    } else {
        while (is_word(t, i, "ANALYZE") || is_word(t, i, "ANALYSE") || is_word(t, i, "VERBOSE")) {
            analyze = analyze || !is_word(t, i, "VERBOSE");
            ++i;
        }
    }
    if (!analyze || i >= t.size()) return true;  // only planned, or nothing to run
    return reads(t.subspan(i), depth + 1);
}

bool reads(Tokens t, int depth) {
    while (!t.empty() && (t.front().kind == Kind::Comment || is_punct(t, 0, '('))) t = t.subspan(1);
    if (t.empty()) return true;
    if (depth > kMaxDepth || t[0].kind != Kind::Word) return false;
    const std::string& w = t[0].text;
    if (w == "SELECT" || w == "VALUES" || w == "TABLE" || w == "WITH") return !holds_a_write_word(t, 1);
    if (w == "SHOW") return true;
    if (w == "EXPLAIN") return explain_reads(t, depth);
    return false;
}

}  // namespace

bool tokens_only_read(std::span<const SqlToken> tokens) {
    if (std::none_of(tokens.begin(), tokens.end(), [](const SqlToken& t) { return t.kind == Kind::Comment; }))
        return reads(tokens, 0);
    std::vector<SqlToken> kept;
    kept.reserve(tokens.size());
    for (const auto& token : tokens)
        if (token.kind != Kind::Comment) kept.push_back(token);
    return reads(kept, 0);
}

bool only_reads(std::string_view sql, const StatementReader& engine) {
    // Whatever the gate asks about (a function with an effect, a statement the engine reports
    // it would write with) is no read, whatever its kind.
    if (analyze_query(sql, engine).risk_level != QueryRiskLevel::safe) return false;
    EngineParse parse = engine.parse_statements(sql);
    std::vector<std::string> statements;
    if (parse.parsed)
        for (auto& statement : parse.statements) statements.push_back(std::move(statement.text));
    else
        statements = engine.split_statements(sql);
    for (const auto& statement : statements) {
        if (auto says = engine.engine_says_reads(statement)) {
            if (!*says) return false;
            continue;
        }
        // Every reading of the words must call it a read: one that sees a write wins.
        for (const auto& reading : engine.grading_readings(statement))
            if (!tokens_only_read(reading)) return false;
        if (engine.engine_reports_write(statement)) return false;
    }
    return true;
}

}  // namespace zentrova::domain::services
