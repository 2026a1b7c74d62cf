#include "infrastructure/database/sqlite_authorizer_grade.hpp"

#include "domain/services/sql_risk_rules.hpp"
#include "domain/services/sqlite_pragma_grades.hpp"
#include "domain/services/sqlite_sql_lexer.hpp"
#include "infrastructure/database/sqlite_handle.hpp"
#include "infrastructure/database/sqlite_statement_splitter.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database {

namespace {

using domain::services::QueryAnalysis;

struct Action {
    int code;
    std::string first;   // the table, object or pragma name; empty when the library gives none
    std::optional<std::string> second;  // the column, pragma value or function name
};

// The library makes a PRAGMA's setting (foreign keys, a locking mode, case-sensitive LIKE, ...)
// while it prepares the statement, and the grade is asked on the connections the user's
// statements run on: a PRAGMA is recorded and then ignored, so that grading one, even one the
// user then declines to run, changes nothing.
int record(void* sink, int code, const char* first, const char* second, const char*, const char* trigger) {
    if (trigger == nullptr)
        static_cast<std::vector<Action>*>(sink)->push_back(
            {code, first ? first : "", second ? std::optional<std::string>(second) : std::nullopt});
    return code == SQLITE_PRAGMA ? SQLITE_IGNORE : SQLITE_OK;
}

// Graded by the same rules and texts as the statement a user would write for the action.
QueryAnalysis as_statement(std::string_view text) {
    const auto tokens = domain::services::lex_sqlite_sql(text);
    return domain::services::grade_statement_tokens(tokens, {});
}

bool is_schema_table(std::string_view table) {
    static constexpr std::array<std::string_view, 6> kBookkeeping = {
        "sqlite_master", "sqlite_temp_master", "sqlite_schema", "sqlite_temp_schema", "sqlite_sequence",
        "sqlite_stat1"};
    for (auto name : kBookkeeping)
        if (table.size() == name.size() && sqlite3_strnicmp(table.data(), name.data(), static_cast<int>(name.size())) == 0)
            return true;
    return false;
}

QueryAnalysis grade_action(const Action& action) {
    switch (action.code) {
    case SQLITE_DELETE:
        return is_schema_table(action.first) ? QueryAnalysis::safe() : as_statement("DELETE FROM t WHERE c");
    case SQLITE_UPDATE:
        return is_schema_table(action.first) ? QueryAnalysis::safe() : as_statement("UPDATE t SET c = 1 WHERE c");
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
        return as_statement("DROP TABLE t");
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
        return as_statement("DROP INDEX i");
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
        return as_statement("DROP VIEW v");
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
        return as_statement("DROP TRIGGER r");
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
        return as_statement("CREATE TRIGGER r");
    case SQLITE_ALTER_TABLE:
        return as_statement("ALTER TABLE t ADD c");
    case SQLITE_ATTACH:
        return as_statement("ATTACH 'f' AS a");
    case SQLITE_PRAGMA:
        return domain::services::grade_sqlite_pragma(action.first, action.second);
    default:
        return QueryAnalysis::safe();
    }
}

bool words_follow(const std::vector<domain::services::SqlToken>& tokens, std::size_t at,
                  std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        while (at < tokens.size() && tokens[at].kind == domain::services::SqlToken::Kind::Comment) ++at;
        if (at >= tokens.size() || tokens[at].kind != domain::services::SqlToken::Kind::Word || tokens[at].text != word)
            return false;
        ++at;
    }
    return true;
}

// Whether a plain INSERT into `table` replaces a conflicting row: one of the table's own
// constraints says ON CONFLICT REPLACE (read from the definition the library keeps).
bool table_replaces_on_conflict(sqlite3* db, const std::string& table) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                       "UNION ALL SELECT sql FROM sqlite_temp_master WHERE type = 'table' AND name = ?1",
                       -1, &raw, nullptr);
    SqliteStatementHandle lookup(raw);
    if (!lookup) return false;
    sqlite3_bind_text(lookup.get(), 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(lookup.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(lookup.get(), 0));
        if (!text) continue;
        const auto tokens = domain::services::lex_sqlite_sql(text);
        for (std::size_t i = 0; i < tokens.size(); ++i)
            if (words_follow(tokens, i, {"ON", "CONFLICT", "REPLACE"})) return true;
    }
    return false;
}

// A plain INSERT (no OR clause of its own, which would take the place of the table's) into
// a table that replaces conflicting rows removes the row with the same key.
bool plain_insert_replaces(sqlite3* db, std::string_view statement, const std::vector<Action>& actions) {
    const auto tokens = domain::services::lex_sqlite_sql(statement);
    std::size_t first = 0;
    while (first < tokens.size() && tokens[first].kind == domain::services::SqlToken::Kind::Comment) ++first;
    if (words_follow(tokens, first, {"INSERT", "OR"}) || words_follow(tokens, first, {"REPLACE"})) return false;
    for (const auto& action : actions)
        if (action.code == SQLITE_INSERT && !is_schema_table(action.first) &&
            table_replaces_on_conflict(db, action.first))
            return true;
    return false;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

std::optional<QueryAnalysis> sqlite_authorizer_grade(sqlite3* db, std::string_view statement) {
    statement = statement.substr(0, statement.find('\0'));
    if (statement.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    std::vector<Action> actions;
    sqlite3_set_authorizer(db, record, &actions);
    struct Reset {
        sqlite3* db;
        ~Reset() { sqlite3_set_authorizer(db, nullptr, nullptr); }
    } reset{db};

    std::optional<QueryAnalysis> gravest;
    auto consider = [&](QueryAnalysis analysis) {
        if (!gravest || analysis.risk_level > gravest->risk_level) gravest = std::move(analysis);
    };
    std::string_view rest = statement;
    bool first = true;
    while (!is_blank(rest)) {
        sqlite3_stmt* prepared = nullptr;
        const char* tail = nullptr;
        actions.clear();
        const int code = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &prepared, &tail);
        SqliteStatementHandle owned(prepared);
        if (code != SQLITE_OK) {
            if (first) return std::nullopt;
            // The library's reading ends here; the rules read what it could not, statement by
            // statement.
            for (const auto& later : split_sqlite_statements(rest))
                consider(domain::services::grade_statement_tokens(domain::services::lex_sqlite_sql(later), {}));
            break;
        }
        first = false;
        if (!prepared) break;  // only comments and white space were left
        // An EXPLAIN is compiled like the statement it explains, which it never runs.
        const std::size_t used = tail ? static_cast<std::size_t>(tail - rest.data()) : rest.size();
        if (sqlite3_stmt_isexplain(prepared) == 0) {
            for (const auto& action : actions) consider(grade_action(action));
            // The lookup is no action of the statement: read without the authorizer.
            sqlite3_set_authorizer(db, nullptr, nullptr);
            if (plain_insert_replaces(db, rest.substr(0, std::min(used, rest.size())), actions))
                consider(as_statement("REPLACE INTO t VALUES (1)"));
            sqlite3_set_authorizer(db, record, &actions);
        }
        if (!gravest) consider(QueryAnalysis::safe());
        if (used == 0 || used > rest.size()) break;
        rest = rest.substr(used);
    }
    return gravest ? gravest : std::optional<QueryAnalysis>(QueryAnalysis::safe());
}

}  // namespace zentrova::infrastructure::database
