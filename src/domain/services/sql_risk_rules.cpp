#include "domain/services/sql_risk_rules.hpp"

#include "domain/services/sql_token_reading.hpp"
#include "domain/services/sqlite_pragma_grades.hpp"
#include "domain/services/statement_effects.hpp"
#include "domain/services/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace zentrova::domain::services {

namespace {

using Kind = SqlToken::Kind;
using Tokens = std::span<const SqlToken>;

// Nesting of WITH, EXPLAIN, COPY and PREPARE bodies graded before giving up (as a warning).
constexpr int kMaxDepth = 32;

using sql_tokens::is_name;
using sql_tokens::is_punct;
using sql_tokens::is_word;

// The statement patterns end without a word boundary, so "DROP TABLESPACE" reads as
// DROP TABLE and "TRUNCATEx" as TRUNCATE: the rules err towards the graver reading.
bool starts_word(Tokens t, std::size_t i, std::string_view word) {
    return i < t.size() && t[i].kind == Kind::Word && std::string_view(t[i].text).starts_with(word);
}

bool is_number(Tokens t, std::size_t i) {
    return i < t.size() && t[i].kind == Kind::Other && !t[i].text.empty() && t[i].text[0] >= '0' &&
           t[i].text[0] <= '9';
}

bool one_of_words(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool has_word(Tokens t, std::string_view word, std::size_t from = 0) {
    for (std::size_t i = from; i < t.size(); ++i)
        if (is_word(t, i, word)) return true;
    return false;
}

bool has_pair(Tokens t, std::string_view first, std::string_view second) {
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (is_word(t, i, first) && is_word(t, i + 1, second)) return true;
    return false;
}

// Whether the condition from `from` on (up to what follows it at its own level) may read
// anything of a row: a name, a call or a parameter may; literals, operators and the words
// between them (WHERE true, WHERE 1 = 1, WHERE NOT false) do not, and keep every row.
bool condition_reads_a_row(Tokens t, std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i < t.size(); ++i) {
        const SqlToken& token = t[i];
        if (is_punct(t, i, '(')) ++depth;
        else if (is_punct(t, i, ')')) depth = std::max(0, depth - 1);
        else if (depth == 0 && (is_punct(t, i, ';') || is_word(t, i, "RETURNING") || is_word(t, i, "ORDER") ||
                                is_word(t, i, "LIMIT")))
            return false;
        if (token.kind == Kind::QuotedIdentifier) return true;
        if (token.kind == Kind::Word && !one_of_words(token.text, {"TRUE", "FALSE", "NULL", "NOT", "AND", "OR", "IS"}))
            return true;
        if (token.kind == Kind::Other && !token.text.empty() && std::string_view("$?:@").find(token.text[0]) != std::string_view::npos)
            return true;
    }
    return false;
}

// Modifiers. WHERE counts outside parentheses only (a subquery's WHERE filters nothing of
// the statement's own rows) and when what follows it may read a row, so a bare trailing WHERE
// or one of constants only is no filter.
bool has_cascade(Tokens t) { return has_word(t, "CASCADE"); }
bool has_if_exists(Tokens t) { return has_pair(t, "IF", "EXISTS"); }
bool has_where(Tokens t) {
    int depth = 0;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (is_punct(t, i, '(')) ++depth;
        else if (is_punct(t, i, ')')) depth = std::max(0, depth - 1);
        else if (depth == 0 && is_word(t, i, "WHERE")) return condition_reads_a_row(t, i + 1);
    }
    return false;
}
bool has_limit(Tokens t) {
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (is_word(t, i, "LIMIT") && is_number(t, i + 1)) return true;
    return false;
}

// One past the ")" that closes the "(" at `open`, or the end.
std::size_t after_closing(Tokens t, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < t.size(); ++i) {
        if (is_punct(t, i, '(')) ++depth;
        else if (is_punct(t, i, ')') && --depth == 0) return i + 1;
    }
    return t.size();
}

// The first of `words` standing outside parentheses at or after `from`, or the end.
std::size_t find_top_level(Tokens t, std::size_t from, std::initializer_list<std::string_view> words) {
    int depth = 0;
    for (std::size_t i = from; i < t.size(); ++i) {
        if (is_punct(t, i, '(')) ++depth;
        else if (is_punct(t, i, ')')) depth = std::max(0, depth - 1);
        else if (depth == 0 && t[i].kind == Kind::Word)
            for (auto word : words)
                if (t[i].text == word) return i;
    }
    return t.size();
}

QueryAnalysis grade(Tokens t, const PreparedGrades& prepared, int depth);

// -- the rule table's kinds ---------------------------------------------------------------

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The words that begin a statement of PostgreSQL or SQLite.
bool begins_a_statement(std::string_view word) {
    return one_of(word, {"ABORT",    "ALTER",     "ANALYSE",  "ANALYZE",  "ATTACH",   "BEGIN",   "CALL",    "CHECKPOINT",
                         "CLOSE",    "CLUSTER",   "COMMENT",  "COMMIT",   "COPY",     "CREATE",  "DEALLOCATE",
                         "DECLARE",  "DELETE",    "DETACH",   "DISCARD",  "DO",       "DROP",    "END",     "EXECUTE",
                         "EXPLAIN",  "FETCH",     "GRANT",    "IMPORT",   "INSERT",   "LISTEN",  "LOAD",    "LOCK",
                         "MERGE",    "MOVE",      "NOTIFY",   "PRAGMA",   "PREPARE",  "REASSIGN", "REFRESH", "REINDEX",
                         "RELEASE",  "REPLACE",   "RESET",    "REVOKE",   "ROLLBACK", "SAVEPOINT", "SECURITY",
                         "SELECT",   "SET",       "SHOW",     "START",    "TABLE",    "TRUNCATE", "UNLISTEN", "UPDATE",
                         "VACUUM",   "VALUES",    "WITH"});
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

QueryAnalysis unknown_kind(Tokens t) {
    // psql's own commands (\dt, \copy ...) never reach the server as SQL.
    if (is_punct(t, 0, '\\')) {
        Effect effect{StatementEffect::psql_meta_command};
        effect.command = "\\" + (t.size() > 1 && t[1].kind == Kind::Word ? ascii_lower(t[1].text) : "");
        return grade_of(effect);
    }
    if (t.empty() || t[0].kind != Kind::Word || !begins_a_statement(t[0].text)) {
        Effect effect{StatementEffect::unrecognised_statement};
        effect.word = t.empty() ? "" : t[0].text;
        return grade_of(effect);
    }
    Effect effect{StatementEffect::may_change_anything};
    effect.operation = t[0].text;
    if ((effect.operation == "ALTER" || effect.operation == "CREATE" || effect.operation == "DROP") && t.size() > 1 &&
        t[1].kind == Kind::Word)
        effect.operation += " " + t[1].text;
    return grade_of(effect);
}

QueryAnalysis update_grade(Tokens t) {
    return grade_of(has_where(t) ? StatementEffect::changes_filtered_rows : StatementEffect::changes_every_row);
}

QueryAnalysis delete_grade(Tokens t) {
    if (!has_where(t)) return grade_of(StatementEffect::removes_every_row);
    return grade_of(has_limit(t) ? StatementEffect::removes_filtered_rows_limited : StatementEffect::removes_filtered_rows);
}

// The object kind a DROP names: one word, or the few kinds spelt with several. Kept out of
// line: inlined, GCC 12 warns of an overlap in the string's move that cannot happen.
[[gnu::noinline]] std::string drop_kind(Tokens t) {
    if (t.size() < 2 || t[1].kind != Kind::Word) return "";
    std::string kind = t[1].text;
    static constexpr std::array kTwoWords = {"MATERIALIZED", "FOREIGN", "EVENT", "ACCESS", "USER", "OPERATOR", "TEXT"};
    // USER and OPERATOR are kinds of their own too: in DROP USER bob the next word is the name.
    const bool continues = kind == "USER"       ? is_word(t, 2, "MAPPING")
                           : kind == "OPERATOR" ? is_word(t, 2, "CLASS") || is_word(t, 2, "FAMILY")
                                                : true;
    if (std::find(kTwoWords.begin(), kTwoWords.end(), kind) != kTwoWords.end() && t.size() > 2 &&
        t[2].kind == Kind::Word && t[2].text != "IF" && continues) {
        kind.append(" ").append(t[2].text);
        if ((kind == "FOREIGN DATA" || kind == "TEXT SEARCH") && t.size() > 3 && t[3].kind == Kind::Word)
            kind.append(" ").append(t[3].text);
    }
    return kind;
}

// The first name dropped, as the server reads it; empty when none stands after the kind.
std::string dropped_object_name(Tokens t, const std::string& kind) {
    // Past the kind's own words (drop_kind took them from the front), not past every word the
    // kind happens to contain: in DROP SERVER s, the name s is no part of SERVER.
    std::size_t i = 1 + (kind.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(kind.begin(), kind.end(), ' ')));
    if (is_word(t, i, "IF") && is_word(t, i + 1, "EXISTS")) i += 2;
    std::string name;
    while (is_name(t, i)) {
        // A bare name as the server folds it, a quoted one as written.
        name += t[i].kind == Kind::Word ? ascii_lower(t[i].text) : t[i].text;
        if (!is_punct(t, i + 1, '.')) break;
        name += ".";
        i += 2;
    }
    return name;
}

// The kinds of DROP the rule table grades as a warning of their own.
std::optional<StatementEffect> known_warning_drop(Tokens t) {
    static constexpr std::pair<std::string_view, StatementEffect> kKinds[] = {
        {"INDEX", StatementEffect::drops_index},         {"VIEW", StatementEffect::drops_view},
        {"FUNCTION", StatementEffect::drops_function},   {"PROCEDURE", StatementEffect::drops_procedure},
        {"TRIGGER", StatementEffect::drops_trigger},     {"SEQUENCE", StatementEffect::drops_sequence},
        {"TYPE", StatementEffect::drops_type},
    };
    for (const auto& [word, effect] : kKinds)
        if (starts_word(t, 1, word)) return effect;
    return std::nullopt;
}

QueryAnalysis drop_grade(Tokens t) {
    if (starts_word(t, 1, "DATABASE")) return grade_of(StatementEffect::drops_database);
    const bool schema = starts_word(t, 1, "SCHEMA");
    if (schema && has_cascade(t)) return grade_of(StatementEffect::drops_schema_cascade);
    if (starts_word(t, 1, "TABLE")) {
        Effect effect{StatementEffect::drops_table};
        effect.cascade = has_cascade(t);
        effect.without_if_exists = !has_if_exists(t);
        return grade_of(effect);
    }
    if (schema) return grade_of(StatementEffect::drops_schema);
    // CASCADE takes whatever depends on the object with it: columns of a type, tables'
    // defaults of a sequence, views of a view.
    if (auto known = known_warning_drop(t)) {
        Effect effect{*known};
        effect.cascade = has_cascade(t);
        return grade_of(effect);
    }
    if (is_word(t, 1, "OWNED")) return grade_of(StatementEffect::drops_owned);
    const std::string kind = drop_kind(t);
    const std::string name = dropped_object_name(t, kind);
    Effect effect{kind.empty() || name.empty() ? StatementEffect::drops_object : StatementEffect::drops_named_object};
    effect.object_kind = kind;
    effect.name = name;
    effect.operation = kind.empty() ? "DROP" : "DROP " + kind;
    return grade_of(effect);
}

// ALTER TABLE: a dropped column ("DROP [COLUMN] [IF EXISTS] c") or constraint among its
// actions; DROP DEFAULT, DROP NOT NULL, DROP EXPRESSION and DROP IDENTITY only change a column.
QueryAnalysis alter_table_grade(Tokens t) {
    bool column = false;
    bool constraint = false;
    for (std::size_t i = 3; i < t.size(); ++i) {
        if (!is_word(t, i, "DROP")) continue;
        if (starts_word(t, i + 1, "CONSTRAINT")) constraint = true;
        else if (starts_word(t, i + 1, "COLUMN")) column = true;
        else if (is_word(t, i + 1, "DEFAULT") || is_word(t, i + 1, "NOT") || is_word(t, i + 1, "EXPRESSION") ||
                 is_word(t, i + 1, "IDENTITY"))
            continue;
        else if (is_name(t, i + 1)) column = true;
    }
    if (column) return grade_of(StatementEffect::drops_column);
    if (constraint) return grade_of(StatementEffect::drops_constraint);
    return grade_of(StatementEffect::alters_table);
}

QueryAnalysis safe_insert() { return grade_of(StatementEffect::inserts); }

QueryAnalysis upsert_grade() { return grade_of(StatementEffect::upserts_rows); }

// SQLite's REPLACE and INSERT OR REPLACE.
QueryAnalysis replace_grade() { return grade_of(StatementEffect::replaces_rows); }

QueryAnalysis insert_grade(Tokens t) {
    std::size_t into = 1;
    if (is_word(t, 1, "OR")) {
        if (is_word(t, 2, "REPLACE")) return replace_grade();
        into = 3;
    }
    if (!starts_word(t, into, "INTO")) return unknown_kind(t);
    for (std::size_t i = into; i + 1 < t.size(); ++i)
        if (is_word(t, i, "DO") && is_word(t, i + 1, "UPDATE") && has_word(t.first(i), "CONFLICT"))
            return upsert_grade();
    return safe_insert();
}

// MERGE, as the gravest action among its WHEN clauses.
QueryAnalysis merge_grade(Tokens t) {
    if (has_pair(t, "THEN", "DELETE")) return grade_of(StatementEffect::merge_removes_rows);
    if (has_pair(t, "THEN", "UPDATE")) return grade_of(StatementEffect::merge_changes_rows);
    if (has_pair(t, "THEN", "INSERT") || has_pair(t, "DO", "NOTHING")) return safe_insert();
    return unknown_kind(t);
}

QueryAnalysis execute_grade(Tokens t, const PreparedGrades& prepared) {
    if (is_name(t, 1))
        if (auto found = prepared.find(prepared_statement_name(t[1])); found != prepared.end()) return found->second;
    return grade_of(StatementEffect::executes_unknown_prepared);
}

// One past the name at `i`: a U&"..." name may be followed by its UESCAPE 'c' clause, which the
// lexer has already read into the name.
std::size_t past_name(Tokens t, std::size_t i) {
    if (i < t.size() && t[i].kind == Kind::QuotedIdentifier && is_word(t, i + 1, "UESCAPE") && i + 2 < t.size() &&
        t[i + 2].kind == Kind::String)
        return i + 3;
    return i + 1;
}

// PREPARE name [(types)] AS statement: graded as the statement it prepares.
QueryAnalysis prepare_grade(Tokens t, const PreparedGrades& prepared, int depth) {
    std::size_t i = past_name(t, 1);
    if (is_punct(t, i, '(')) i = after_closing(t, i);
    if (!is_word(t, i, "AS") || i + 1 >= t.size()) return unknown_kind(t);
    return grade(t.subspan(i + 1), prepared, depth + 1);
}

// EXPLAIN runs its statement only with ANALYZE; SQLite's EXPLAIN [QUERY PLAN] never does.
QueryAnalysis explain_grade(Tokens t, const PreparedGrades& prepared, int depth) {
    std::size_t i = 1;
    bool analyze = false;
    if (is_punct(t, i, '(')) {
        const std::size_t end = after_closing(t, i);
        for (std::size_t j = i + 1; j + 1 < end; ++j) {
            if (!is_word(t, j, "ANALYZE") && !is_word(t, j, "ANALYSE")) continue;
            // A value the server reads as false turns it off; anything else (a string
            // included, whose text is not looked at) counts as on.
            const bool off = is_word(t, j + 1, "FALSE") || is_word(t, j + 1, "OFF") || is_word(t, j + 1, "NO") ||
                             (j + 1 < t.size() && t[j + 1].kind == Kind::Other && t[j + 1].text == "0");
            analyze = analyze || !off;
        }
        i = end;
    } else {
        while (is_word(t, i, "ANALYZE") || is_word(t, i, "ANALYSE") || is_word(t, i, "VERBOSE")) {
            analyze = analyze || !is_word(t, i, "VERBOSE");
            ++i;
        }
    }
    if (analyze && i < t.size()) {
        auto inner = grade(t.subspan(i), prepared, depth + 1);
        if (inner.risk_level != QueryRiskLevel::safe) return inner;
    }
    return QueryAnalysis::safe();
}

// COPY: reading out to the client is a read; loading rows in, writing a server file and
// running a program are not.
QueryAnalysis copy_grade(Tokens t, const PreparedGrades& prepared, int depth) {
    const std::size_t direction = find_top_level(t, 1, {"FROM", "TO"});
    if (direction == t.size()) return unknown_kind(t);
    if (is_word(t, direction + 1, "PROGRAM")) return grade_of(StatementEffect::runs_server_program);
    if (is_word(t, direction, "FROM")) return grade_of(StatementEffect::copies_in);
    if (is_punct(t, 1, '(')) {
        const std::size_t end = after_closing(t, 1);
        auto inner = grade(t.subspan(2, end > 3 ? end - 3 : 0), prepared, depth + 1);
        if (inner.risk_level != QueryRiskLevel::safe) return inner;
    }
    if (is_word(t, direction + 1, "STDOUT")) return QueryAnalysis::safe();
    return grade_of(StatementEffect::copies_to_server_file);
}

// The gravest of the statements in t[start, end), cut at the semicolons outside parentheses.
std::optional<QueryAnalysis> gravest_statement(Tokens t, std::size_t start, std::size_t end,
                                               const PreparedGrades& prepared, int depth) {
    std::optional<QueryAnalysis> gravest;
    int parens = 0;
    for (std::size_t i = start; i <= end; ++i) {
        if (i < end && is_punct(t, i, '(')) {
            ++parens;
        } else if (i < end && is_punct(t, i, ')')) {
            parens = std::max(0, parens - 1);
        } else if (i == end || (parens == 0 && is_punct(t, i, ';'))) {
            if (i > start) {
                auto statement = grade(t.subspan(start, i - start), prepared, depth + 1);
                if (!gravest || statement.risk_level > gravest->risk_level) gravest = std::move(statement);
            }
            start = i + 1;
        }
    }
    return gravest;
}

// The gravest statement of a trigger's action (BEGIN stmt; ... END), which runs each time
// the trigger fires. The action starts at the first BEGIN outside parentheses that a
// statement's first word follows: a trigger, table or column may itself be called "begin",
// but only the action's BEGIN stands before INSERT, UPDATE, DELETE, REPLACE or a query.
std::optional<QueryAnalysis> trigger_action_grade(Tokens t, std::size_t from, const PreparedGrades& prepared, int depth) {
    std::size_t begin = find_top_level(t, from, {"BEGIN"});
    while (begin < t.size() &&
           !(t.size() > begin + 1 && t[begin + 1].kind == Kind::Word &&
             one_of(t[begin + 1].text, {"INSERT", "UPDATE", "DELETE", "REPLACE", "SELECT", "VALUES", "WITH"})))
        begin = find_top_level(t, begin + 1, {"BEGIN"});
    if (begin >= t.size()) return std::nullopt;
    return gravest_statement(t, begin + 1, t.size(), prepared, depth);
}

// The gravest of a rule's actions (DO [ALSO | INSTEAD] stmt, or several in parentheses), which
// run each time the rule applies. DO is reserved, so the first one outside parentheses is the
// rule's: a condition cannot hold it unquoted.
std::optional<QueryAnalysis> rule_action_grade(Tokens t, std::size_t from, const PreparedGrades& prepared, int depth) {
    std::size_t i = find_top_level(t, from, {"DO"}) + 1;
    if (i > t.size()) return std::nullopt;
    if (is_word(t, i, "ALSO") || is_word(t, i, "INSTEAD")) ++i;
    if (!is_punct(t, i, '(')) return gravest_statement(t, i, t.size(), prepared, depth);
    const std::size_t close = after_closing(t, i);
    // Unclosed, the list runs to the end.
    return gravest_statement(t, i + 1, close > 0 && is_punct(t, close - 1, ')') ? close - 1 : close, prepared, depth);
}

// The graver of a statement's own grade and what it makes run later, its own on equal levels.
QueryAnalysis graver(QueryAnalysis own, std::optional<QueryAnalysis> later) {
    return later && later->risk_level > own.risk_level ? std::move(*later) : own;
}

QueryAnalysis create_grade(Tokens t, const PreparedGrades& prepared, int depth) {
    if (is_word(t, 1, "OR") && starts_word(t, 2, "REPLACE")) {
        auto replacing = grade_of(StatementEffect::creates_or_replaces);
        return is_word(t, 3, "RULE") ? graver(std::move(replacing), rule_action_grade(t, 4, prepared, depth))
                                     : replacing;
    }
    std::size_t i = 1;
    while (is_word(t, i, "TEMP") || is_word(t, i, "TEMPORARY") || is_word(t, i, "CONSTRAINT") || is_word(t, i, "EVENT"))
        ++i;
    if (is_word(t, i, "TRIGGER"))
        return graver(grade_of(StatementEffect::creates_trigger), trigger_action_grade(t, i + 1, prepared, depth));
    if (is_word(t, i, "RULE"))
        return graver(grade_of(StatementEffect::creates_rule), rule_action_grade(t, i + 1, prepared, depth));
    // Row security reads a table's policies for every role but its owner: a new one changes
    // which rows the others see and write, as a GRANT changes what they may do.
    if (is_word(t, i, "POLICY")) return grade_of(StatementEffect::creates_policy);
    if (is_word(t, i, "PUBLICATION") && has_word(t, "FOR", i + 1)) return grade_of(StatementEffect::creates_publication);
    if (is_word(t, i, "SUBSCRIPTION")) return grade_of(StatementEffect::creates_subscription);
    return QueryAnalysis::safe();
}

// PRAGMA name, PRAGMA name = value, PRAGMA name(value), with an optional schema before the name.
QueryAnalysis pragma_grade(Tokens t) {
    std::size_t name = 1;
    if (is_punct(t, 2, '.')) name = 3;
    if (name >= t.size()) return QueryAnalysis::safe();
    if (!is_punct(t, name + 1, '=') && !is_punct(t, name + 1, '(')) return grade_sqlite_pragma(t[name].text, std::nullopt);
    // A value the rules cannot read as a word or number (a string, a sign) reads as unknown.
    std::size_t value = name + 2;
    const bool plain = value < t.size() && t[value].kind != Kind::String && t[value].kind != Kind::Comment &&
                       !is_punct(t, value, '-') && !is_punct(t, value, '+');
    return grade_sqlite_pragma(t[name].text, plain ? std::string_view(t[value].text) : std::string_view("?"));
}

// One past a recursive query's SEARCH {DEPTH | BREADTH} FIRST BY c, ... SET s and CYCLE c, ...
// SET m [TO v DEFAULT d] USING p, in either order; `i` itself when neither stands there. Their
// column lists hold commas of their own, which would otherwise be read as the end of the
// expression.
std::size_t past_search_or_cycle(Tokens t, std::size_t i) {
    auto names = [&](std::size_t at) {
        while (is_name(t, at)) {
            ++at;
            if (!is_punct(t, at, ',')) break;
            ++at;
        }
        return at;
    };
    // A constant of TO or DEFAULT: a word, a string or a number, with an optional cast.
    auto constant = [&](std::size_t at) {
        if (is_punct(t, at, '-') || is_punct(t, at, '+')) ++at;
        if (at < t.size()) ++at;
        while (is_punct(t, at, ':') && is_punct(t, at + 1, ':') && is_name(t, at + 2)) at += 3;
        return at;
    };
    for (int clause = 0; clause < 2; ++clause) {
        if (is_word(t, i, "SEARCH") && (is_word(t, i + 1, "DEPTH") || is_word(t, i + 1, "BREADTH")) &&
            is_word(t, i + 2, "FIRST") && is_word(t, i + 3, "BY")) {
            std::size_t at = names(i + 4);
            if (!is_word(t, at, "SET") || !is_name(t, at + 1)) return i;
            i = at + 2;
        } else if (is_word(t, i, "CYCLE")) {
            std::size_t at = names(i + 1);
            if (!is_word(t, at, "SET") || !is_name(t, at + 1)) return i;
            at += 2;
            if (is_word(t, at, "TO")) {
                at = constant(at + 1);
                if (!is_word(t, at, "DEFAULT")) return i;
                at = constant(at + 1);
            }
            if (!is_word(t, at, "USING") || !is_name(t, at + 1)) return i;
            i = at + 2;
        } else {
            break;
        }
    }
    return i;
}

// DISCARD TEMP and DISCARD ALL drop the session's temporary tables, rows and all, as DROP TABLE
// would; DISCARD PLANS and SEQUENCES only forget what the session cached.
QueryAnalysis discard_grade(Tokens t) {
    if (is_word(t, 1, "ALL")) return grade_of(StatementEffect::discards_all);
    if (is_word(t, 1, "TEMP") || is_word(t, 1, "TEMPORARY")) return grade_of(StatementEffect::discards_temp);
    return QueryAnalysis::safe();
}

// REFRESH MATERIALIZED VIEW's WITH NO DATA.
bool has_no_data(Tokens t) {
    for (std::size_t i = 0; i + 2 < t.size(); ++i)
        if (is_word(t, i, "WITH") && is_word(t, i + 1, "NO") && is_word(t, i + 2, "DATA")) return true;
    return false;
}

// WITH: every common table expression and the main statement are graded; the gravest wins.
QueryAnalysis with_grade(Tokens t, const PreparedGrades& prepared, int depth) {
    std::size_t i = 1;
    if (is_word(t, i, "RECURSIVE")) ++i;
    std::vector<QueryAnalysis> parts;
    while (true) {
        if (!is_name(t, i)) return unknown_kind(t);
        ++i;
        if (is_punct(t, i, '(')) i = after_closing(t, i);
        if (!is_word(t, i, "AS")) return unknown_kind(t);
        ++i;
        if (is_word(t, i, "NOT")) ++i;
        if (is_word(t, i, "MATERIALIZED")) ++i;
        if (!is_punct(t, i, '(')) return unknown_kind(t);
        const std::size_t end = after_closing(t, i);
        parts.push_back(grade(t.subspan(i + 1, end - i - (is_punct(t, end - 1, ')') ? 2 : 1)), prepared, depth + 1));
        i = end;
        i = past_search_or_cycle(t, i);
        if (!is_punct(t, i, ',')) break;
        ++i;
    }
    if (i >= t.size()) return unknown_kind(t);
    parts.push_back(grade(t.subspan(i), prepared, depth + 1));
    // In text order, the main statement last: the first of the gravest level wins, and when
    // every part reads the main statement speaks for the whole.
    QueryRiskLevel gravest = QueryRiskLevel::safe;
    for (const auto& part : parts) gravest = std::max(gravest, part.risk_level);
    if (gravest == QueryRiskLevel::safe) return parts.back();
    for (auto& part : parts)
        if (part.risk_level == gravest) return std::move(part);
    return parts.back();
}

QueryAnalysis grade(Tokens t, const PreparedGrades& prepared, int depth) {
    while (!t.empty() && (t.front().kind == Kind::Comment || is_punct(t, 0, '('))) t = t.subspan(1);
    if (t.empty()) return QueryAnalysis::safe();
    if (depth > kMaxDepth) return unknown_kind(t);
    if (t[0].kind != Kind::Word) return unknown_kind(t);
    const std::string& w = t[0].text;

    if (w == "DROP") return drop_grade(t);
    if (w.starts_with("TRUNCATE"))
        return grade_of(StatementEffect::truncates);
    if (w == "ALTER" && starts_word(t, 1, "TABLE")) return alter_table_grade(t);
    if (w == "DELETE" && starts_word(t, 1, "FROM")) return delete_grade(t);
    if (w == "UPDATE" && t.size() > 1) return update_grade(t);
    if ((w == "GRANT" || w == "REVOKE") && t.size() > 1)
        return grade_of(w == "GRANT" ? StatementEffect::grants : StatementEffect::revokes);
    if (w == "CREATE") return create_grade(t, prepared, depth);
    if (w == "INSERT") return insert_grade(t);
    if (w == "REPLACE") return replace_grade();
    if (w == "MERGE") return merge_grade(t);
    if (w == "DO") return grade_of(StatementEffect::runs_block);
    if (w == "CALL") return grade_of(StatementEffect::runs_procedure);
    if (w == "PREPARE") return prepare_grade(t, prepared, depth);
    if (w == "EXECUTE") return execute_grade(t, prepared);
    if (w == "EXPLAIN") return explain_grade(t, prepared, depth);
    if (w == "COPY") return copy_grade(t, prepared, depth);
    if (w == "WITH") return with_grade(t, prepared, depth);
    if (w == "PRAGMA") return pragma_grade(t);
    if (w == "VACUUM") {
        if (!has_word(t, "INTO")) return QueryAnalysis::safe();
        return grade_of(StatementEffect::vacuums_into_file);
    }
    if (w == "DISCARD") return discard_grade(t);
    if (w == "REFRESH" && has_no_data(t)) return grade_of(StatementEffect::empties_materialized_view);
    if (w == "ATTACH") return grade_of(StatementEffect::attaches_database);
    // A transaction another session prepared for two-phase commit: what it changed was never
    // read here, and once it is committed or rolled back there is no way back.
    if ((w == "COMMIT" || w == "ROLLBACK") && is_word(t, 1, "PREPARED"))
        return grade_of(w == "COMMIT" ? StatementEffect::commits_prepared : StatementEffect::rolls_back_prepared);
    // What pg_notify() does, which asks as a function with an effect does.
    if (w == "NOTIFY") return grade_of(StatementEffect::notifies);
    if (one_of(w, {"SELECT", "VALUES", "TABLE", "SHOW"})) return QueryAnalysis::safe();
    // Kinds that cannot change or remove existing data by themselves.
    if (one_of(w, {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE", "SET", "RESET",
                   "ANALYZE", "ANALYSE", "REINDEX", "CHECKPOINT", "LISTEN", "UNLISTEN", "DECLARE", "FETCH",
                   "MOVE", "CLOSE", "DEALLOCATE", "DISCARD", "COMMENT", "REFRESH", "DETACH", "LOCK"}))
        return QueryAnalysis::safe();
    return unknown_kind(t);
}

}  // namespace

QueryAnalysis grade_statement_tokens(std::span<const SqlToken> tokens, const PreparedGrades& prepared) {
    // Texts of millions of tokens are graded several times over: copy only when there is a
    // comment to leave out.
    const bool commented =
        std::any_of(tokens.begin(), tokens.end(), [](const SqlToken& token) { return token.kind == Kind::Comment; });
    if (!commented) return grade(tokens, prepared, 0);
    std::vector<SqlToken> kept;
    kept.reserve(tokens.size());
    for (const auto& token : tokens)
        if (token.kind != Kind::Comment) kept.push_back(token);
    return grade(kept, prepared, 0);
}

std::string prepared_statement_name(const SqlToken& token) {
    // The lexer has already upper-cased a word's ASCII letters; bytes beyond ASCII stay as
    // written, as a server in UTF-8 keeps them.
    std::string name = token.text;
    if (token.kind == Kind::Word)
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    constexpr std::size_t kNameBytes = 63;
    if (name.size() > kNameBytes) {
        std::size_t end = kNameBytes;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name;
}

void note_prepared(std::span<const SqlToken> tokens, const QueryAnalysis& grade, PreparedGrades& prepared) {
    // Only the first four tokens that are not comments count.
    std::vector<SqlToken> t;
    for (const auto& token : tokens) {
        if (token.kind == Kind::Comment) continue;
        t.push_back(token);
        if (t.size() == 4) break;
    }
    if (is_word(t, 0, "PREPARE") && is_name(t, 1)) {
        prepared[prepared_statement_name(t[1])] = grade;
    } else if (is_word(t, 0, "DEALLOCATE")) {
        // DEALLOCATE [PREPARE] {name | ALL}: a bare PREPARE or ALL there is the keyword.
        const std::size_t at = is_word(t, 1, "PREPARE") && is_name(t, 2) ? 2 : 1;
        if (is_word(t, at, "ALL")) prepared.clear();
        else if (is_name(t, at)) prepared.erase(prepared_statement_name(t[at]));
    } else if (is_word(t, 0, "DISCARD") && is_word(t, 1, "ALL")) {
        prepared.clear();
    }
}

namespace {

// Whether a word may hold white space at all: ASCII white space or any non-ASCII byte.
bool may_hold_white_space(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    });
}

}  // namespace

std::optional<std::vector<SqlToken>> split_words_at_unicode_spaces(std::span<const SqlToken> tokens) {
    std::optional<std::vector<SqlToken>> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SqlToken& token = tokens[i];
        if (token.kind == Kind::Word && may_hold_white_space(token.text)) {
            auto pieces = split_at_unicode_white_space(token.text);
            if (pieces.size() != 1 || pieces[0].size() != token.text.size()) {
                // The first word that splits: from here on the tokens are copied.
                if (!out) {
                    out.emplace();
                    out->reserve(tokens.size() + pieces.size());
                    out->insert(out->end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(i));
                }
                for (auto piece : pieces) out->push_back({Kind::Word, token.begin, token.end, std::string(piece)});
                continue;
            }
        }
        if (out) out->push_back(token);
    }
    return out;
}

}  // namespace zentrova::domain::services
