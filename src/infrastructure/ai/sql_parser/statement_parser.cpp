/*
 * Grades each statement of an SQL text by its leading keyword, without building a full syntax
 * tree. parse_sql tokenizes the text, parse_all checks that brackets pair up and cuts the tokens
 * at semicolons, and statement() picks a reader for each piece; WITH, EXPLAIN and parentheses call
 * statement() again on the part inside them. The bracket check has to come first, because the
 * later depth counters and group searches rely on balanced brackets. Spans point into the token
 * vector, which must stay alive and unchanged during parsing. Text that does not fit throws
 * SqlSyntaxError, so one bad statement rejects the whole text.
 */
#include "infrastructure/ai/sql_parser/statement_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace zentrova::infrastructure::ai::sql_parser {

namespace {

// Deep enough for any real statement, shallow enough that hostile nesting cannot exhaust
// the stack.
constexpr std::size_t kMaxNesting = 200;

// Statements that grade by their leading keyword alone (PostgreSQL's and SQLite's
// statement keywords, and a few common elsewhere).
constexpr std::array kPlainHeads = {
    "ABORT",   "ANALYSE",  "ANALYZE", "ATTACH",   "BEGIN",     "CALL",    "CHECKPOINT", "CLOSE",    "CLUSTER",
    "COMMENT", "COMMIT",   "COPY",    "CREATE",   "DEALLOCATE", "DECLARE", "DETACH",     "DISCARD",  "DO",
    "END",     "EXECUTE",  "FETCH",   "GRANT",    "IMPORT",    "LISTEN",  "LOAD",       "LOCK",     "MOVE",
    "NOTIFY",  "PRAGMA",   "PREPARE", "REASSIGN", "REFRESH",   "REINDEX", "RELEASE",    "RENAME",   "RESET",
    "REVOKE",  "ROLLBACK", "SAVEPOINT", "SECURITY", "SET",     "START",   "UNLISTEN",   "UNLOCK",   "USE",
    "VACUUM",
};

constexpr std::array kQueryHeads = {"SELECT", "VALUES", "TABLE"};
constexpr std::array kInsertHeads = {"INSERT", "REPLACE", "MERGE"};

template <std::size_t N>
bool is_one_of(const Token& token, const std::array<const char*, N>& keywords) {
    return std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return is_keyword(token, k); });
}

bool is_one_of(const Token& token, std::initializer_list<std::string_view> keywords) {
    return std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) { return is_keyword(token, k); });
}

bool opens(const Token& t) { return t.kind == TokenKind::left_paren || t.kind == TokenKind::left_bracket; }
bool closes(const Token& t) { return t.kind == TokenKind::right_paren || t.kind == TokenKind::right_bracket; }
bool is_name(const Token& t) { return t.kind == TokenKind::word || t.kind == TokenKind::quoted_name; }

// A run of tokens of one statement (or of a bracketed part of one); `end_offset` is where
// the run ends in the source, for messages about a missing token.
struct Span {
    const Token* first = nullptr;
    std::size_t count = 0;
    std::size_t end_offset = 0;

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    const Token& operator[](std::size_t i) const { return first[i]; }
    bool has(std::size_t i) const { return i < count; }
    Span from(std::size_t i) const { return Span{first + i, i < count ? count - i : 0, end_offset}; }
    Span between(std::size_t begin, std::size_t end, std::size_t end_at) const {
        return Span{first + begin, end - begin, end_at};
    }
};

class Parser {
public:
    explicit Parser(std::string_view sql) : sql_(sql) {}

    // Walks one step past the last token so that a final statement without a semicolon is closed
    // too. Empty pieces are skipped: SELECT 1; ; DROP TABLE t gives two statements, as the second
    // semicolon finds i equal to start.
    std::vector<ParsedStatement> parse_all(const std::vector<Token>& tokens) {
        std::vector<ParsedStatement> statements;
        // Pointers to the brackets still open, the innermost last. A plain counter would accept
        // (], and the error message needs the opener to name the missing closer.
        std::vector<const Token*> open;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= tokens.size(); ++i) {
            const bool at_end = i == tokens.size();
            if (!at_end && opens(tokens[i])) {
                open.push_back(&tokens[i]);
            } else if (!at_end && closes(tokens[i])) {
                if (open.empty()) fail("Expected: an opening bracket before this one", &tokens[i]);
                if (!matches(*open.back(), tokens[i]))
                    fail(fmt::format("Expected: {}", closer_of(*open.back())), &tokens[i]);
                open.pop_back();
            } else if (at_end || tokens[i].kind == TokenKind::semicolon) {
                // A semicolon inside an open bracket is an error rather than a split, which keeps
                // the brackets of each piece balanced on their own.
                if (!open.empty()) fail(fmt::format("Expected: {}", closer_of(*open.back())), at_end ? nullptr : &tokens[i]);
                if (i > start) {
                    std::size_t end_offset = at_end ? sql_.size() : tokens[i].offset;
                    statements.push_back(statement(Span{tokens.data() + start, i - start, end_offset}, 0));
                }
                start = i + 1;
            }
        }
        return statements;
    }

private:
    static bool matches(const Token& open, const Token& close) {
        return (open.kind == TokenKind::left_paren) == (close.kind == TokenKind::right_paren);
    }
    static std::string_view closer_of(const Token& open) { return open.kind == TokenKind::left_paren ? "')'" : "']'"; }

    // "Expected: …, found: X at Line: L, Column: C"; no token means the end of the text.
    [[noreturn]] void fail(std::string_view expected, const Token* found, std::size_t end_offset = std::string_view::npos) const {
        std::string what = found ? std::string(shorten(found->text)) : std::string("EOF");
        std::size_t at = found ? found->offset : (end_offset == std::string_view::npos ? sql_.size() : end_offset);
        throw SqlSyntaxError(
            fmt::format("sql parser error: {}, found: {} at {}", expected, what, describe_position(sql_, at)));
    }

    // Reports token i, or the end of the span when there is none, so a missing token in a
    // bracketed part is placed at its closing bracket and not at the end of the text.
    [[noreturn]] void fail_at(std::string_view expected, const Span& span, std::size_t i) const {
        if (span.has(i)) fail(expected, &span[i]);
        fail(expected, nullptr, span.end_offset);
    }

    static std::string_view shorten(std::string_view text) {
        constexpr std::size_t kMax = 40;
        if (text.size() <= kMax) return text;
        // Byte 40 may fall inside a UTF-8 character; stepping back over continuation bytes drops
        // the partial character. If a two-byte character starts at byte 39, the cut moves to 39.
        std::size_t end = kMax;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        return text.substr(0, end);
    }

    // Index of the bracket closing the one at `open` (balance was checked when splitting).
    static std::size_t group_end(const Span& span, std::size_t open) {
        // span[open] must be an opening bracket: it takes the depth to 1, and the token that
        // brings it back to 0 is the match.
        std::size_t depth = 0;
        for (std::size_t i = open; i < span.size(); ++i) {
            if (opens(span[i])) ++depth;
            else if (closes(span[i]) && --depth == 0) return i;
        }
        return span.size();
    }

    static Span inside(const Span& span, std::size_t open) {
        std::size_t close = group_end(span, open);
        return span.between(open + 1, close, span[close].offset);
    }

    // Ignores words inside brackets, so a WHERE or INTO of a subquery is not taken for one of the
    // statement itself.
    static bool has_top_level_keyword(const Span& span, std::string_view keyword) {
        std::size_t depth = 0;
        for (std::size_t i = 0; i < span.size(); ++i) {
            if (opens(span[i])) ++depth;
            else if (closes(span[i])) --depth;
            else if (depth == 0 && is_keyword(span[i], keyword)) return true;
        }
        return false;
    }

    // The parts of a span separated by commas outside brackets.
    static std::vector<Span> top_level_items(const Span& span) {
        // Each top-level comma closes an item and the end of the span closes the last, so empty
        // items occur and an empty span gives one. The text a, f(b, c) gives a and f(b, c).
        std::vector<Span> items;
        std::size_t depth = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= span.size(); ++i) {
            if (i < span.size() && opens(span[i])) ++depth;
            else if (i < span.size() && closes(span[i])) --depth;
            else if (i == span.size() || (depth == 0 && span[i].kind == TokenKind::comma)) {
                items.push_back(span.between(start, i, i < span.size() ? span[i].offset : span.end_offset));
                start = i + 1;
            }
        }
        return items;
    }

    // A left parenthesis counts because a query may be wrapped in parentheses; explain() uses this
    // to tell such a query from an option list.
    static bool begins_query(const Token& t) {
        return is_one_of(t, kQueryHeads) || is_keyword(t, "WITH") || t.kind == TokenKind::left_paren;
    }

    // Has to cover the same heads that statement() accepts: explain() takes a name not found here
    // as a table name and does not grade what follows.
    static bool begins_statement(const Token& t) {
        return begins_query(t) || is_one_of(t, kPlainHeads) || is_one_of(t, kInsertHeads) ||
               is_one_of(t, {"EXPLAIN", "DESCRIBE", "DESC", "SHOW", "TRUNCATE", "UPDATE", "DELETE", "ALTER", "DROP"});
    }

    // depth counts the nested calls, and the limit is tested before anything else so that
    // recursion stops at a syntax error instead of a stack overflow. An empty piece has to be
    // refused before s[0] is read.
    ParsedStatement statement(const Span& s, std::size_t depth) {
        if (depth > kMaxNesting) fail_at("Expected: less deeply nested statements", s, 0);
        if (s.empty()) fail_at("Expected: an SQL statement", s, 0);
        const Token& head = s[0];
        if (head.kind == TokenKind::left_paren) return parenthesised_query(s, depth);
        if (is_one_of(head, kQueryHeads)) {
            // SELECT … INTO name creates a table from the result: it only looks like a read.
            if (is_keyword(head, "SELECT") && has_top_level_keyword(s, "INTO"))
                return ParsedStatement{StatementKind::select_into};
            return ParsedStatement{StatementKind::query};
        }
        if (is_keyword(head, "WITH")) return with_clause(s, depth);
        if (is_one_of(head, {"EXPLAIN", "DESCRIBE", "DESC"})) return explain(s, depth);
        if (is_keyword(head, "SHOW")) return show(s);
        if (is_keyword(head, "TRUNCATE")) return ParsedStatement{StatementKind::truncate};
        if (is_keyword(head, "UPDATE")) return rows_change(StatementKind::update, s);
        if (is_keyword(head, "DELETE")) return rows_change(StatementKind::delete_rows, s);
        if (is_one_of(head, kInsertHeads)) return ParsedStatement{StatementKind::insert};
        if (is_keyword(head, "ALTER")) return alter(s);
        if (is_keyword(head, "DROP")) return drop(s);
        if (is_one_of(head, kPlainHeads)) return ParsedStatement{StatementKind::other};
        // An unknown leading word is an error and does not fall into the kind other; a new
        // statement keyword has to be added to one of the lists first.
        fail_at("Expected: an SQL statement", s, 0);
    }

    // The inner statement is graded first and its result returned whole, so for (WITH d AS (DELETE
    // FROM t) SELECT 1) the DELETE stays in data_modifying_ctes. Other kinds are refused, SELECT …
    // INTO among them.
    ParsedStatement parenthesised_query(const Span& s, std::size_t depth) {
        Span body = inside(s, 0);
        ParsedStatement parsed = statement(body, depth + 1);
        if (parsed.kind != StatementKind::query) fail_at("Expected: a query inside parentheses", body, 0);
        return parsed;
    }

    static ParsedStatement rows_change(StatementKind kind, const Span& s) {
        ParsedStatement parsed{kind};
        // UPDATE t SET a = (SELECT b FROM u WHERE c) gives false: the WHERE is at depth 1 and does
        // not limit the rows updated.
        parsed.has_where = has_top_level_keyword(s, "WHERE");
        return parsed;
    }

    // WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (body) [, …] statement
    ParsedStatement with_clause(const Span& s, std::size_t depth) {
        // Data-changing CTEs are gathered here and attached to the main statement's result, since
        // the main statement may look like a read. WITH d AS (DELETE FROM t RETURNING id) SELECT *
        // FROM d gives the kind query with one delete_rows entry whose has_where is false.
        std::vector<ParsedStatement> modifying;
        std::size_t i = 1;
        if (s.has(i) && is_keyword(s[i], "RECURSIVE")) ++i;
        while (true) {
            if (!s.has(i) || !is_name(s[i])) fail_at("Expected: a CTE name", s, i);
            ++i;
            if (s.has(i) && s[i].kind == TokenKind::left_paren) i = group_end(s, i) + 1;
            if (!s.has(i) || !is_keyword(s[i], "AS")) fail_at("Expected: AS", s, i);
            ++i;
            if (s.has(i) && is_keyword(s[i], "NOT")) ++i;
            if (s.has(i) && is_keyword(s[i], "MATERIALIZED")) ++i;
            if (!s.has(i) || s[i].kind != TokenKind::left_paren) fail_at("Expected: (", s, i);
            Span body = inside(s, i);
            ParsedStatement cte = statement(body, depth + 1);
            switch (cte.kind) {
            case StatementKind::query:
                break;
            case StatementKind::update:
            case StatementKind::delete_rows:
            case StatementKind::insert:
                // Copied, not moved: the loop after the switch still reads the nested CTEs of cte.
                modifying.push_back(cte);
                break;
            default:
                fail_at("Expected: SELECT, VALUES, INSERT, UPDATE, DELETE or MERGE", body, 0);
            }
            // A body may have a WITH clause of its own; its data-changing parts are lifted into
            // the same list, so a caller finds them without looking inside a query CTE.
            for (auto& inner : cte.data_modifying_ctes) modifying.push_back(std::move(inner));
            i = group_end(s, i) + 1;
            // SEARCH and CYCLE may hold commas in their column lists. They have to be read in full
            // here, or the next step could not tell which comma starts another CTE.
            if (s.has(i) && is_keyword(s[i], "SEARCH")) i = search_clause(s, i);
            if (s.has(i) && is_keyword(s[i], "CYCLE")) i = cycle_clause(s, i);
            if (s.has(i) && s[i].kind == TokenKind::comma) {
                ++i;
                continue;
            }
            break;
        }
        if (!s.has(i)) fail_at("Expected: SELECT, INSERT, UPDATE, DELETE or MERGE after the WITH clause", s, i);
        ParsedStatement main = statement(s.from(i), depth + 1);
        switch (main.kind) {
        case StatementKind::query:
        case StatementKind::select_into:
        case StatementKind::update:
        case StatementKind::delete_rows:
        case StatementKind::insert:
            break;
        default:
            fail_at("Expected: SELECT, INSERT, UPDATE, DELETE or MERGE after the WITH clause", s, i);
        }
        for (auto& cte : modifying) main.data_modifying_ctes.push_back(std::move(cte));
        return main;
    }

    void expect_keyword(const Span& s, std::size_t& i, std::string_view keyword) const {
        if (!s.has(i) || !is_keyword(s[i], keyword)) fail_at(fmt::format("Expected: {}", keyword), s, i);
        ++i;
    }

    void expect_name(const Span& s, std::size_t& i) const {
        if (!s.has(i) || !is_name(s[i])) fail_at("Expected: a column name", s, i);
        ++i;
    }

    // Reads one name, then a comma and a name for as long as commas follow; ++i steps over the
    // comma, and a trailing comma fails for want of a name.
    void expect_names(const Span& s, std::size_t& i) const {
        expect_name(s, i);
        while (s.has(i) && s[i].kind == TokenKind::comma) expect_name(s, ++i);
    }

    // SEARCH {DEPTH | BREADTH} FIRST BY column [, …] SET column; returns the index after it.
    std::size_t search_clause(const Span& s, std::size_t i) const {
        // Enters with i on SEARCH. SEARCH DEPTH FIRST BY id SET ord is seven tokens, so the result
        // is i + 7.
        ++i;
        if (!s.has(i) || !is_one_of(s[i], {"DEPTH", "BREADTH"})) fail_at("Expected: DEPTH or BREADTH", s, i);
        ++i;
        expect_keyword(s, i, "FIRST");
        expect_keyword(s, i, "BY");
        expect_names(s, i);
        expect_keyword(s, i, "SET");
        expect_name(s, i);
        return i;
    }

    // CYCLE column [, …] SET column [TO value DEFAULT value] USING column
    std::size_t cycle_clause(const Span& s, std::size_t i) const {
        expect_names(s, ++i);
        expect_keyword(s, i, "SET");
        expect_name(s, i);
        if (s.has(i) && is_keyword(s[i], "TO")) {
            if (!s.has(i + 1)) fail_at("Expected: a value", s, i + 1);
            // Steps over TO and its value. The value is one token of whatever kind, so a longer
            // expression fails at the DEFAULT check.
            i += 2;
            expect_keyword(s, i, "DEFAULT");
            if (!s.has(i)) fail_at("Expected: a value", s, i);
            ++i;
        }
        expect_keyword(s, i, "USING");
        expect_name(s, i);
        return i;
    }

    // EXPLAIN [ANALYZE] [VERBOSE] [(options)] [QUERY PLAN] [FORMAT x] statement | table
    ParsedStatement explain(const Span& s, std::size_t depth) {
        const bool describe = !is_keyword(s[0], "EXPLAIN");
        ParsedStatement parsed{StatementKind::explain};
        std::size_t i = 1;
        while (s.has(i)) {
            const Token& t = s[i];
            if (is_one_of(t, {"ANALYZE", "ANALYSE"})) {
                // EXPLAIN ANALYZE runs the statement in PostgreSQL, so the flag tells a plan from
                // a real execution.
                parsed.analyze = true;
                ++i;
            } else if (is_one_of(t, {"VERBOSE", "EXTENDED", "PARTITIONS"})) {
                ++i;
            } else if (is_keyword(t, "QUERY") && s.has(i + 1) && is_keyword(s[i + 1], "PLAN")) {
                i += 2;
            } else if (is_keyword(t, "FORMAT")) {
                ++i;
                if (s.has(i) && s[i].kind == TokenKind::symbol && s[i].text == "=") ++i;
                if (!s.has(i) || !is_name(s[i])) fail_at("Expected: an output format", s, i);
                ++i;
            } else if (t.kind == TokenKind::left_paren && s.has(i + 1) && !begins_query(s[i + 1])) {
                // Reached when the parenthesis does not open a query: EXPLAIN (ANALYZE, VERBOSE)
                // SELECT 1 has options, EXPLAIN (SELECT 1) has none. The list can turn the flag on
                // but does not clear one set by a bare ANALYZE.
                if (explain_options_analyze(inside(s, i))) parsed.analyze = true;
                i = group_end(s, i) + 1;
            } else {
                break;
            }
        }
        if (!s.has(i)) fail_at("Expected: a statement or a table name", s, i);
        // Has to come before the next test, because TABLE also begins a query: DESCRIBE TABLE t
        // names a table, EXPLAIN TABLE t explains a query.
        if (describe && is_keyword(s[i], "TABLE")) return ParsedStatement{StatementKind::explain_table};
        if (begins_statement(s[i])) {
            parsed.explained.push_back(statement(s.from(i), depth + 1));
            return parsed;
        }
        if (!is_name(s[i])) fail_at("Expected: a statement or a table name", s, i);
        return ParsedStatement{StatementKind::explain_table};
    }

    // Whether a parenthesised EXPLAIN option list turns ANALYZE on ("ANALYZE", "ANALYZE
    // true", "ANALYZE on", "ANALYZE 1"; "false", "off" and "0" turn it off).
    static bool explain_options_analyze(const Span& options) {
        // The last ANALYZE in the list wins: (ANALYZE, ANALYZE off) gives false.
        bool analyze = false;
        for (const Span& option : top_level_items(options)) {
            if (option.empty() || !is_one_of(option[0], {"ANALYZE", "ANALYSE"})) continue;
            const bool off = option.has(1) && (is_one_of(option[1], {"FALSE", "OFF"}) ||
                                               (option[1].kind == TokenKind::number && option[1].text == "0"));
            analyze = !off;
        }
        return analyze;
    }

    // Grades by the first word after the modifiers. A bare name such as SHOW search_path is read
    // as a setting and is show_safe; after a modifier the word must be one of the listed kinds, so
    // SHOW FULL search_path fails.
    ParsedStatement show(const Span& s) const {
        std::size_t i = 1;
        bool modified = false;
        while (s.has(i) && is_one_of(s[i], {"TERSE", "EXTENDED", "FULL", "EXTERNAL", "SESSION", "GLOBAL"})) {
            modified = true;
            ++i;
        }
        if (!s.has(i)) fail_at("Expected: what to show", s, i);
        const Token& what = s[i];
        if (is_one_of(what, {"COLUMNS", "FIELDS", "TABLES", "CREATE"})) return ParsedStatement{StatementKind::show_safe};
        if (is_one_of(what, {"DATABASES", "SCHEMAS", "VIEWS", "MATERIALIZED", "FUNCTIONS", "STATUS", "VARIABLES",
                             "COLLATION", "OBJECTS"}))
            return ParsedStatement{StatementKind::show_other};
        if (modified || !is_name(what)) fail_at("Expected: a setting name or the kind of object to show", s, i);
        return ParsedStatement{StatementKind::show_safe};
    }

    ParsedStatement alter(const Span& s) const {
        if (!s.has(1)) fail_at("Expected: the kind of object to alter", s, 1);
        if (!is_keyword(s[1], "TABLE")) return ParsedStatement{StatementKind::other};
        std::size_t i = 2;
        if (s.has(i + 1) && is_keyword(s[i], "IF") && is_keyword(s[i + 1], "EXISTS")) i += 2;
        if (s.has(i) && is_keyword(s[i], "ONLY")) ++i;
        if (!s.has(i) || !is_name(s[i])) fail_at("Expected: a table name", s, i);
        ++i;
        while (s.has(i + 1) && s[i].kind == TokenKind::period && is_name(s[i + 1])) i += 2;
        // PostgreSQL allows * after the name to include descendant tables; left in place it would
        // become the first token of the first operation and hide a DROP.
        if (s.has(i) && s[i].kind == TokenKind::symbol && s[i].text == "*") ++i;

        ParsedStatement parsed{StatementKind::alter_table};
        // Works because i now stands on the first operation. ALTER TABLE t ADD c numeric(10, 2),
        // DROP d gives two items, as the comma in brackets does not split, and the second sets
        // drops_structure.
        for (const Span& operation : top_level_items(s.from(i))) {
            // DROP [COLUMN] name, DROP CONSTRAINT name, DROP PRIMARY KEY, …: every operation
            // that begins with DROP removes part of the table. Dropping a column's default or
            // NOT NULL begins with ALTER COLUMN instead.
            if (!operation.empty() && is_keyword(operation[0], "DROP")) parsed.drops_structure = true;
        }
        return parsed;
    }

    ParsedStatement drop(const Span& s) const {
        std::size_t i = 1;
        if (s.has(i) && is_one_of(s[i], {"TEMPORARY", "TEMP"})) ++i;
        // The kind has to be an unquoted word. What follows it, such as IF EXISTS and the names,
        // is not read.
        if (!s.has(i) || s[i].kind != TokenKind::word) fail_at("Expected: the kind of object to drop", s, i);
        const Token& type = s[i];
        if (is_one_of(type, {"SCHEMA", "DATABASE"})) return ParsedStatement{StatementKind::drop_container};
        if (is_one_of(type, {"FUNCTION", "PROCEDURE", "TRIGGER", "POLICY", "SECRET"}))
            return ParsedStatement{StatementKind::drop_routine};
        // TABLE, VIEW, INDEX, ROLE, SEQUENCE, STAGE, TYPE, and every other object a server
        // may drop (USER, TABLESPACE, EXTENSION, DOMAIN, OWNED, …).
        return ParsedStatement{StatementKind::drop_object};
    }

    std::string_view sql_;
};

}  // namespace

// The same text goes to both steps, since the offsets in the tokens are positions in it. Empty
// text, or text with nothing but comments and semicolons, gives an empty list.
std::vector<ParsedStatement> parse_sql(std::string_view sql) {
    const std::vector<Token> tokens = tokenize_sql(sql);
    return Parser(sql).parse_all(tokens);
}

}  // namespace zentrova::infrastructure::ai::sql_parser
