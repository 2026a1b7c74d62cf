/*
 * Grades SQL texts for the PostgreSQL driver in two ways. The keyword side lexes a text and looks
 * for data-changing words, following EXPLAIN ANALYZE into the statement it runs;
 * is_read_only_query and statement_can_write are its two answers, and each leans to the cautious
 * side when nesting goes too deep. The repository side hands a text to the parse functions
 * together with the session's settings, read once per repository, and a lookup that asks the
 * catalog about relation names. The catalog queries borrow a pooled connection for each call and
 * answer false when they fail.
 */
#include "infrastructure/database/pg_query_classifier.hpp"

#include "infrastructure/database/pg_error.hpp"
#include "infrastructure/database/pg_read_effect.hpp"
#include "infrastructure/database/pg_statement_grading.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"
#include "domain/services/pg_sql_lexer.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova::infrastructure::database {

using domain::services::lex_sql;
using domain::services::SqlToken;

namespace {


// Upper-cases ASCII letters; the keywords compared against are ASCII, and other
// characters never make a prefix match either way.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// The comparison is exact, so callers pass the word in upper case. The kind is tested too, which
// keeps a string spelled like a keyword from matching.
bool is_word(const SqlToken& token, std::string_view word) {
    return token.kind == SqlToken::Kind::Word && token.text == word;
}

bool is_punct(const SqlToken& token, char c) {
    return token.kind == SqlToken::Kind::Other && token.text.size() == 1 && token.text[0] == c;
}

// The strict scan behind is_read_only_query: it makes no exception for row locks, so "SELECT *
// FROM t FOR UPDATE" counts as writing here while changes_data lets it pass. TRUNCATE need not be
// listed, because has_read_only_prefix has already turned away a statement that begins with it.
bool writes_data(const std::vector<SqlToken>& tokens, std::size_t from) {
    static constexpr std::array kWriting = {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"};
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i].kind != SqlToken::Kind::Word) continue;
        for (const char* word : kWriting)
            if (tokens[i].text == word) return true;
    }
    return false;
}

// Declared ahead because it and explain_is_read_only call each other.
bool is_read_only_statement(std::string_view sql, int depth);

// Data-changing keywords, a row lock's FOR [NO KEY] UPDATE aside.
bool changes_data(const std::vector<SqlToken>& tokens, std::size_t from) {
    static constexpr std::array kWriting = {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO", "TRUNCATE"};
    const SqlToken* previous = nullptr;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i].kind == SqlToken::Kind::Comment) continue;
        const SqlToken& token = tokens[i];
        if (token.kind == SqlToken::Kind::Word) {
            // "FOR UPDATE" has FOR before it and "FOR NO KEY UPDATE" has KEY, so both pass; in "DO
            // UPDATE SET" the word before is DO, and the UPDATE counts.
            const bool lock = token.text == "UPDATE" && previous &&
                              (is_word(*previous, "FOR") || is_word(*previous, "KEY"));
            if (!lock)
                for (const char* word : kWriting)
                    if (token.text == word) return true;
        }
        previous = &token;
    }
    return false;
}

bool can_write(std::string_view sql, int depth) {
    // Each nested EXPLAIN ANALYZE adds one to the depth. Past eight the recursion stops with "can
    // write", the cautious answer here, just as is_read_only_statement stops with "not read-only".
    if (depth > 8) return true;
    auto tokens = lex_sql(sql);
    std::size_t first = 0;
    while (first < tokens.size() && tokens[first].kind == SqlToken::Kind::Comment) ++first;
    if (first == tokens.size()) return false;
    if (is_word(tokens[first], "SHOW")) return false;
    if (is_word(tokens[first], "EXPLAIN")) {
        // Only EXPLAIN ANALYZE runs its statement; the statement is what follows the options.
        std::size_t i = first + 1;
        bool analyze = false;
        if (i < tokens.size() && is_punct(tokens[i], '(')) {
            for (++i; i < tokens.size() && !is_punct(tokens[i], ')'); ++i) {
                // A bare ANALYZE, as in "(ANALYZE, BUFFERS)", is followed by a comma and counts as
                // on. So does a value not listed below, a quoted 'off' among them, which errs
                // towards "can write".
                if (!is_word(tokens[i], "ANALYZE") && !is_word(tokens[i], "ANALYSE")) continue;
                // ANALYZE false (off, no, 0) only plans the statement.
                const bool off = i + 1 < tokens.size() &&
                                 (is_word(tokens[i + 1], "FALSE") || is_word(tokens[i + 1], "OFF") ||
                                  is_word(tokens[i + 1], "NO") ||
                                  (tokens[i + 1].kind == SqlToken::Kind::Other && tokens[i + 1].text == "0"));
                // One ANALYZE that is on decides it; a later "ANALYZE off" in the same list does
                // not take it back.
                analyze = analyze || !off;
            }
            // Steps over the closing parenthesis. An unclosed list leaves i at the end, and the
            // return below is then false.
            if (i < tokens.size()) ++i;
        } else {
            while (i < tokens.size() && (is_word(tokens[i], "ANALYZE") || is_word(tokens[i], "ANALYSE") ||
                                         is_word(tokens[i], "VERBOSE"))) {
                analyze = analyze || !is_word(tokens[i], "VERBOSE");
                ++i;
            }
        }
        // "EXPLAIN ANALYZE DELETE FROM t" goes round again with "DELETE FROM t" at depth 1 and
        // gives true; without ANALYZE the answer is false whatever follows. Token offsets count
        // from the start of this call's sql, so the rest is cut from that same view.
        return analyze && i < tokens.size() && can_write(sql.substr(tokens[i].begin), depth + 1);
    }
    // By the server's tokens only: a word inside a string or a comment changes nothing.
    return changes_data(tokens, first);
}

// EXPLAIN runs its statement only with ANALYZE: "EXPLAIN ANALYZE ...", "EXPLAIN VERBOSE
// ANALYZE"-style legacy options, or "EXPLAIN (ANALYZE [true|on|1], ...)".
bool explain_is_read_only(std::string_view sql, const std::vector<SqlToken>& tokens, std::size_t at, int depth) {
    // `at` is the index of EXPLAIN in `tokens`, which must be the lexing of this same `sql`, since
    // offsets from the tokens are used to cut it.
    std::size_t i = at + 1;
    bool analyze = false;
    if (i < tokens.size() && is_punct(tokens[i], '(')) {
        ++i;
        while (i < tokens.size() && !is_punct(tokens[i], ')')) {
            if (is_word(tokens[i], "ANALYZE") || is_word(tokens[i], "ANALYSE")) {
                bool on = true;
                // ANALYZE directly before a comma or the closing parenthesis has no value and
                // stays on.
                if (i + 1 < tokens.size() && !is_punct(tokens[i + 1], ',') && !is_punct(tokens[i + 1], ')')) {
                    const auto& value = tokens[i + 1];
                    // A string value is taken from the source with its quotes, which is why the
                    // quoted spellings are compared below; upper-casing makes 'off' and 'OFF'
                    // alike.
                    std::string v = ascii_upper(value.kind == SqlToken::Kind::String
                                                    ? sql.substr(value.begin, value.end - value.begin)
                                                    : std::string_view(value.text));
                    on = !(v == "FALSE" || v == "OFF" || v == "0" || v == "'FALSE'" || v == "'OFF'" ||
                           v == "NO" || v == "'NO'" || v == "'0'");
                }
                analyze = analyze || on;
            }
            ++i;
        }
        if (i < tokens.size()) ++i;  // the closing parenthesis
    } else {
        while (i < tokens.size() && (is_word(tokens[i], "ANALYZE") || is_word(tokens[i], "ANALYSE") ||
                                     is_word(tokens[i], "VERBOSE"))) {
            analyze = analyze || !is_word(tokens[i], "VERBOSE");
            ++i;
        }
    }
    if (!analyze) return true;  // only planned, never run
    if (i >= tokens.size()) return true;
    // The inner statement must pass the whole test itself, prefix included: "EXPLAIN ANALYZE
    // CREATE TABLE a AS SELECT 1" is refused because CREATE is no read-only prefix, though no
    // writing keyword appears in it.
    return is_read_only_statement(sql.substr(tokens[i].begin), depth + 1);
}

bool is_read_only_statement(std::string_view sql, int depth) {
    // The prefix is tested again at each level. It is a necessary condition only: "WITH x AS
    // (DELETE FROM t RETURNING *) SELECT * FROM x" passes it and is refused by writes_data.
    if (depth > 8 || !has_read_only_prefix(sql)) return false;
    auto tokens = lex_sql(sql);
    std::size_t first = 0;
    while (first < tokens.size() && tokens[first].kind == SqlToken::Kind::Comment) ++first;
    if (first == tokens.size()) return true;
    if (is_word(tokens[first], "SHOW")) return true;
    if (is_word(tokens[first], "EXPLAIN")) return explain_is_read_only(sql, tokens, first, depth);
    return !writes_data(tokens, first);
}

}  // namespace

bool has_read_only_prefix(std::string_view sql) {
    // Comments as the server reads them: a nested block comment hides what it holds.
    auto rest = after_postgres_comments(sql);
    if (!rest) return true;
    // The prefixes are ASCII; a non-ASCII letter that upper-cases to one (such as a long s)
    // could only begin a statement the server rejects anyway.
    std::string head = ascii_upper(rest->substr(0, 8));
    // The longest prefix, "EXPLAIN ", has eight characters, the length cut above; a longer entry
    // here would never match unless that cut grows too. A spelling not listed, such as "EXPLAIN"
    // before a line break, is merely treated as not read-only.
    static constexpr std::array kPrefixes = {"SELECT ", "SELECT\n", "SELECT\t", "WITH ",  "WITH\n",
                                             "EXPLAIN ", "SHOW ",   "TABLE ",   "VALUES ", "VALUES("};
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return std::string_view(head).starts_with(prefix); });
}

bool is_read_only_query(std::string_view sql) { return is_read_only_statement(sql, 0); }

bool statement_can_write(std::string_view sql) { return can_write(sql, 0); }

std::vector<std::string> PostgresRepository::split_statements(std::string_view text) const {
    return split_postgres_statements(text);
}

namespace {

// The session's catalog for one text's grade: its search path is asked once.
RelationLookup relation_lookup(const PostgresRepository& repository,
                               bool (PostgresRepository::*outside_temp)(std::string_view) const,
                               bool (PostgresRepository::*after)(std::string_view, std::string_view,
                                                                  std::optional<std::vector<std::string>>&) const) {
    // Held by shared pointers so that copies of the returned lambda use one cached path and one
    // mutex. The repository is captured by reference and must outlive the lookup. The methods come
    // as member pointers, whose access is checked where they are formed, in the repository's own
    // methods.
    auto search_path = std::make_shared<std::optional<std::vector<std::string>>>();
    auto guard = std::make_shared<std::mutex>();
    return [&repository, outside_temp, after, search_path, guard](std::string_view name, std::string_view schema,
                                                                  bool temporary) {
        if (temporary) return (repository.*outside_temp)(name);
        // finds_relation_after fills the cached path on first use, so calls take turns for their
        // whole length. The temporary case above touches no shared state and needs no lock.
        std::lock_guard lock(*guard);
        return (repository.*after)(name, schema, *search_path);
    };
}

}  // namespace

domain::services::EngineParse PostgresRepository::parse_statements(std::string_view text) const {
    const SessionReading& session = session_reading();
    return parse_postgres_statements(
        text, session.standard_strings, session.server_major, session.user,
        relation_lookup(*this, &PostgresRepository::finds_relation_outside_temp,
                        &PostgresRepository::finds_relation_after));
}

// Only the string setting matters here; no catalog lookup is passed.
std::optional<bool> PostgresRepository::engine_says_reads(std::string_view statement) const {
    return statement_only_reads(statement, session_reading().standard_strings);
}

domain::services::ScriptParse PostgresRepository::parse_script(std::string_view text) const {
    const SessionReading& session = session_reading();
    return parse_postgres_script(text, session.standard_strings, session.server_major, session.user,
                                 relation_lookup(*this, &PostgresRepository::finds_relation_outside_temp,
                                                 &PostgresRepository::finds_relation_after));
}

bool PostgresRepository::script_parse_splits(std::string_view text) const { return pieces_cut_by_splitter(text); }

// Whether the name finds a relation on the search path once the session's temporary schema is set
// aside, that is, one a temporary relation of that name would hide. The name is bound as $1 and
// compared exactly with relname, so it must come as the catalog stores it, folded and without
// quotes.
bool PostgresRepository::finds_relation_outside_temp(std::string_view name) const {
    // The kinds a name of FROM, INSERT INTO and the like finds; the session's temporary schema
    // is searched first whether or not the path names it.
    static const std::string kLookup =
        "SELECT 1 FROM pg_catalog.pg_class c WHERE c.relname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f') "
        "AND c.relnamespace <> pg_catalog.pg_my_temp_schema() AND c.relnamespace IN (SELECT n.oid FROM "
        "pg_catalog.pg_namespace n WHERE n.nspname = ANY (pg_catalog.current_schemas(true))) LIMIT 1";
    try {
        PooledConnection conn = pool_->acquire(nullptr, PgSessionPreference::UserTouched);
        PgResultHandle result = conn->exec_params(kLookup, {std::string(name)}, 0);
        return PQntuples(result.get()) > 0;
    } catch (const std::exception&) {
        // A failure gives the same answer as no match; the caller cannot tell them apart.
        return false;
    }
}

// Whether a relation made in `schema` would hide one of the same name further along the path. With
// the path app, public and no schema given, the target is app: the answer is true when public has
// the relation and app does not. `search_path` is the caller's cache, filled on the first call.
bool PostgresRepository::finds_relation_after(std::string_view name, std::string_view schema,
                                              std::optional<std::vector<std::string>>& search_path) const {
    // The schemas the path names that exist, in the order they are searched; CREATE without a
    // schema makes its relation in the first (current_schema()).
    static const std::string kSearchPath =
        "SELECT p.name FROM unnest(pg_catalog.current_schemas(false)) WITH ORDINALITY AS p(name, at) ORDER BY p.at";
    static const std::string kLookup =
        "WITH path AS (SELECT p.name, p.at FROM unnest(pg_catalog.current_schemas(false)) WITH ORDINALITY AS p(name, at)) "
        "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "JOIN path ON path.name = n.nspname JOIN path target ON target.name = $2 "
        "WHERE c.relname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f') AND path.at > target.at "
        "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_class d JOIN pg_catalog.pg_namespace m ON m.oid = d.relnamespace "
        "WHERE d.relname = $1 AND m.nspname = $2) LIMIT 1";
    try {
        PooledConnection conn = pool_->acquire(nullptr, PgSessionPreference::UserTouched);
        if (!search_path) {
            PgResultHandle path = conn->exec_params(kSearchPath, {}, 0);
            // Set only after the query has succeeded, so a failed one leaves the cache unset and
            // the next call asks again. The names are copied, as PQgetvalue's pointers last no
            // longer than the result.
            search_path.emplace();
            for (int row = 0; row < PQntuples(path.get()); ++row) search_path->emplace_back(PQgetvalue(path.get(), row, 0));
        }
        // Only a schema the session searches, before another, can hide that one's relations.
        const std::string target = schema.empty() ? (search_path->empty() ? std::string() : search_path->front())
                                                  : std::string(schema);
        const auto at = std::find(search_path->begin(), search_path->end(), target);
        // A target off the path, or last on it, has nothing after it to hide, so no query is sent;
        // an empty path ends here as well. The end test comes first because std::next must not be
        // applied to end().
        if (at == search_path->end() || std::next(at) == search_path->end()) return false;
        PgResultHandle result = conn->exec_params(kLookup, {std::string(name), target}, 0);
        return PQntuples(result.get()) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

const PostgresRepository::SessionReading& PostgresRepository::session_reading() const {
    // Runs once even when threads arrive together. Exceptions are caught inside, so a failed
    // attempt also counts as done and later calls return the defaults.
    std::call_once(session_reading_once_, [this] {
        try {
            PooledConnection conn = pool_->acquire();
            const char* standard = PQparameterStatus(conn->raw(), "standard_conforming_strings");
            // Standard strings are assumed unless the server reported exactly "off"; a null,
            // meaning the parameter is unknown, counts as on.
            session_reading_.standard_strings = !standard || std::string_view(standard) != "off";
            // The number holds the major version above its last four digits: 150004 / 10000 is 15.
            // libpq gives 0 for a bad connection, which leaves the default in place.
            if (int version = PQserverVersion(conn->raw()); version > 0) session_reading_.server_major = version / 10000;
            // The server reports this parameter and updates it after SET SESSION AUTHORIZATION;
            // PQuser, the name used to connect, is the fallback. Both strings belong to the
            // connection and are read while it is still held.
            const char* user = PQparameterStatus(conn->raw(), "session_authorization");
            if (!user) user = PQuser(conn->raw());
            if (user) session_reading_.user = user;
        } catch (const std::exception&) {
            // No session now: the server's defaults, and no version to compare with.
        }
    });
    return session_reading_;
}

bool PostgresRepository::engine_reports_write(std::string_view statement) const {
    return statement_can_write(statement);
}

// In "SELECT 'a\'; DELETE FROM t --'" the first reading ends the string at the second quote and
// shows the DELETE, while the second reads on to the last quote and sees one string.
std::vector<std::vector<SqlToken>> PostgresRepository::grading_readings(std::string_view statement) const {
    // A session may have turned standard_conforming_strings off, and then reads a backslash
    // in '...' as an escape: both readings are graded.
    return {lex_sql(statement), lex_sql(statement, false)};
}

std::optional<std::string_view> after_postgres_comments(std::string_view sql) {
    // Returns a view into `sql`, not a copy, so it is valid only as long as the caller's text.
    for (const auto& token : lex_sql(sql))
        if (token.kind != SqlToken::Kind::Comment) return sql.substr(token.begin);
    return std::nullopt;
}

// The cast gives null for an exception that is not a PgError, and other kinds of PgError fail the
// comparison, so neither is taken for a lost session.
bool is_connection_error(const std::exception& error) {
    const auto* pg = dynamic_cast<const PgError*>(&error);
    return pg && pg->kind() == PgError::Kind::ConnectionLost;
}

}  // namespace zentrova::infrastructure::database
