#include "infrastructure/database/sqlite_authorizer_grade.hpp"

#include "domain/services/sql_identifiers.hpp"
#include "domain/services/sql_risk_rules.hpp"
#include "domain/services/sqlite_pragma_grades.hpp"
#include "domain/services/statement_effects.hpp"
#include "domain/services/sqlite_sql_lexer.hpp"
#include "infrastructure/database/sqlite_handle.hpp"
#include "infrastructure/database/sqlite_statement_splitter.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database {

namespace {

using domain::services::QueryAnalysis;

struct Action {
    int code;
    std::string first;   // the table, object or pragma name; empty when the library gives none
    std::optional<std::string> second;  // the column, pragma value or function name
    std::string database;               // the schema ("main", "temp", an attached name), when given
};

// The library makes a PRAGMA's setting (foreign keys, a locking mode, case-sensitive LIKE, ...)
// while it prepares the statement, and the grade is asked on the connections the user's
// statements run on: a PRAGMA is recorded and then ignored, so that grading one, even one the
// user then declines to run, changes nothing.
int record(void* sink, int code, const char* first, const char* second, const char* database, const char* trigger) {
    if (trigger == nullptr)
        static_cast<std::vector<Action>*>(sink)->push_back({code, first ? first : "",
                                                            second ? std::optional<std::string>(second) : std::nullopt,
                                                            database ? database : ""});
    return code == SQLITE_PRAGMA ? SQLITE_IGNORE : SQLITE_OK;
}

// What the action does, as the rule table names it: graded and worded as the statement a user
// would write for it.
QueryAnalysis as_effect(domain::services::StatementEffect kind, bool without_if_exists = false) {
    domain::services::Effect effect{kind};
    effect.without_if_exists = without_if_exists;
    return domain::services::grade_of(effect);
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
    using domain::services::StatementEffect;
    switch (action.code) {
    case SQLITE_DELETE:
        return is_schema_table(action.first) ? QueryAnalysis::safe() : as_effect(StatementEffect::removes_filtered_rows);
    case SQLITE_UPDATE:
        return is_schema_table(action.first) ? QueryAnalysis::safe() : as_effect(StatementEffect::changes_filtered_rows);
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
        return as_effect(StatementEffect::drops_table, true);
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
        return as_effect(StatementEffect::drops_index);
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
        return as_effect(StatementEffect::drops_view);
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
        return as_effect(StatementEffect::drops_trigger);
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
        return as_effect(StatementEffect::creates_trigger);
    case SQLITE_ALTER_TABLE:
        return as_effect(StatementEffect::alters_table);
    case SQLITE_ATTACH:
        return as_effect(StatementEffect::attaches_database);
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

// Whether one of the definitions `lookup` (a SELECT of sql with the table's name as ?1) finds
// for `table` satisfies `holds`; the definitions are the texts the library keeps.
template <typename Holds>
bool a_definition_holds(sqlite3* db, const std::string& lookup_sql, const std::string& table, Holds holds) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, lookup_sql.c_str(), -1, &raw, nullptr);
    SqliteStatementHandle lookup(raw);
    if (!lookup) return false;
    sqlite3_bind_text(lookup.get(), 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(lookup.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(lookup.get(), 0));
        if (text && holds(std::string_view(text))) return true;
    }
    return false;
}

// Whether a plain INSERT into `table` replaces a conflicting row: one of the table's own
// constraints says ON CONFLICT REPLACE.
bool table_replaces_on_conflict(sqlite3* db, const std::string& table) {
    return a_definition_holds(db,
                              "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                              "UNION ALL SELECT sql FROM sqlite_temp_master WHERE type = 'table' AND name = ?1",
                              table, [](std::string_view definition) {
                                  const auto tokens = domain::services::lex_sqlite_sql(definition);
                                  for (std::size_t i = 0; i < tokens.size(); ++i)
                                      if (words_follow(tokens, i, {"ON", "CONFLICT", "REPLACE"})) return true;
                                  return false;
                              });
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

using domain::services::SqlToken;

// The tokens of `statement` without its comments.
std::vector<SqlToken> code_tokens(std::string_view statement) {
    std::vector<SqlToken> tokens;
    for (auto& token : domain::services::lex_sqlite_sql(statement))
        if (token.kind != SqlToken::Kind::Comment) tokens.push_back(std::move(token));
    return tokens;
}

bool punct_at(const std::vector<SqlToken>& t, std::size_t i, char c) {
    return i < t.size() && t[i].kind == SqlToken::Kind::Other && t[i].text.size() == 1 && t[i].text[0] == c;
}

bool word_at(const std::vector<SqlToken>& t, std::size_t i, std::string_view word) {
    return i < t.size() && t[i].kind == SqlToken::Kind::Word && t[i].text == word;
}

bool names(const SqlToken& token, const std::string& name) {
    if (token.kind != SqlToken::Kind::Word && token.kind != SqlToken::Kind::QuotedIdentifier) return false;
    return sqlite3_stricmp(token.text.c_str(), name.c_str()) == 0;
}

// Whether `table` of `database` is an FTS5 table.
bool is_fts5_table(sqlite3* db, const std::string& database, const std::string& table) {
    const std::string schema = database.empty() ? "main" : database;
    return a_definition_holds(db,
                              "SELECT sql FROM " + domain::services::escape_identifier(schema) +
                                  ".sqlite_master WHERE type = 'table' AND name = ?1",
                              table, [](std::string_view definition) {
                                  const auto tokens = code_tokens(definition);
                                  for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
                                      if (word_at(tokens, i, "USING") && word_at(tokens, i + 1, "FTS5")) return true;
                                  return false;
                              });
}

// The text of a string constant token ('' read as one quote).
std::string string_constant(std::string_view statement, const SqlToken& token) {
    std::string body;
    const std::string_view quoted = statement.substr(token.begin, token.end - token.begin);
    if (quoted.size() < 2 || quoted.front() != '\'') return body;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        body += quoted[i];
        if (quoted[i] == '\'' && quoted[i + 1] == '\'') ++i;
    }
    return body;
}

// An INSERT that names an FTS5 table's own column (the one called after the table) gives the
// full-text index a command instead of a row: 'delete-all' empties a contentless or
// external-content table, as DELETE FROM does, and 'delete' removes one row. The command is
// read when it is one string constant in the column's place of a single row of VALUES; a
// command the statement computes, or one among several rows, may be either.
std::optional<QueryAnalysis> fts5_command_grade(std::string_view statement, const std::string& table) {
    const auto t = code_tokens(statement);
    std::size_t i = 0;
    while (i < t.size() && !word_at(t, i, "INTO")) ++i;
    ++i;  // the table's name, possibly after its schema
    if (punct_at(t, i + 1, '.')) i += 2;
    ++i;
    if (word_at(t, i, "AS")) i += 2;
    if (!punct_at(t, i, '(')) return std::nullopt;  // no column list: a whole row
    std::optional<std::size_t> command;
    std::size_t column = 0;
    for (++i; i < t.size() && !punct_at(t, i, ')'); ++i) {
        if (punct_at(t, i, ',')) ++column;
        else if (names(t[i], table)) command = column;
    }
    if (!command) return std::nullopt;
    const QueryAnalysis every_row = as_effect(domain::services::StatementEffect::removes_every_row);
    ++i;
    if (!word_at(t, i, "VALUES") || !punct_at(t, i + 1, '(')) return every_row;
    // The row's values, split at the commas outside parentheses.
    std::vector<std::vector<std::size_t>> values(1);
    int depth = 0;
    for (i += 2; i < t.size(); ++i) {
        if (punct_at(t, i, '(')) ++depth;
        else if (punct_at(t, i, ')') && depth-- == 0) break;
        if (depth == 0 && punct_at(t, i, ',')) values.emplace_back();
        else values.back().push_back(i);
    }
    ++i;
    if (punct_at(t, i, ',') || *command >= values.size() || values[*command].size() != 1) return every_row;
    const SqlToken& value = t[values[*command].front()];
    // A blob is read as the text of its bytes.
    if (value.kind != SqlToken::Kind::String || statement[value.begin] != '\'') return every_row;
    const std::string text = string_constant(statement, value);
    if (sqlite3_stricmp(text.c_str(), "delete-all") == 0) return every_row;
    if (sqlite3_stricmp(text.c_str(), "delete") == 0) return as_effect(domain::services::StatementEffect::removes_filtered_rows);
    return std::nullopt;  // optimize, merge, rank ...: the rows stay
}

// Whether a table or view of `name` exists in a schema of the connection other than temp: a
// bare name looks in temp first, so a temporary one of the name hides it from then on.
bool exists_outside_temp(sqlite3* db, const std::string& name) {
    std::vector<std::string> schemas;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA database_list", -1, &raw, nullptr);
    SqliteStatementHandle list(raw);
    while (list && sqlite3_step(list.get()) == SQLITE_ROW)
        if (const auto* schema = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1)))
            if (sqlite3_stricmp(schema, "temp") != 0) schemas.emplace_back(schema);
    for (const auto& schema : schemas)
        if (a_definition_holds(db,
                               "SELECT name FROM " + domain::services::escape_identifier(schema) +
                                   ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE",
                               name, [](std::string_view) { return true; }))
            return true;
    return false;
}

// The temporary table or view an action creates, by its kind's word; none for another action.
std::optional<std::string> temporary_kind(const Action& action) {
    const bool in_temp = sqlite3_stricmp(action.database.c_str(), "temp") == 0;
    if (action.code == SQLITE_CREATE_TEMP_TABLE || (action.code == SQLITE_CREATE_TABLE && in_temp)) return "TABLE";
    if (action.code == SQLITE_CREATE_TEMP_VIEW || (action.code == SQLITE_CREATE_VIEW && in_temp)) return "VIEW";
    if (action.code == SQLITE_CREATE_VTABLE && in_temp) return "VIRTUAL TABLE";
    return std::nullopt;
}

// A temporary table or view named as one the connection has elsewhere, or one the text made
// before it (`made`, by name as the library compares them).
std::optional<QueryAnalysis> hiding_grade(sqlite3* db, const std::vector<Action>& actions,
                                          std::vector<std::string>& made) {
    const auto made_before = [&](const std::string& name) {
        return std::any_of(made.begin(), made.end(),
                           [&](const std::string& other) { return sqlite3_stricmp(other.c_str(), name.c_str()) == 0; });
    };
    std::optional<QueryAnalysis> grade;
    for (const auto& action : actions) {
        const auto kind = temporary_kind(action);
        if (!kind && (action.code == SQLITE_CREATE_TABLE || action.code == SQLITE_CREATE_VIEW ||
                      action.code == SQLITE_CREATE_VTABLE))
            made.push_back(action.first);
        if (!kind || grade || !(made_before(action.first) || exists_outside_temp(db, action.first))) continue;
        domain::services::Effect effect{domain::services::StatementEffect::hides_with_temporary};
        effect.object_kind = *kind;
        effect.name = action.first;
        grade = domain::services::grade_of(effect);
    }
    return grade;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The first word of `words` outside parentheses at or after `from`, or the end.
std::size_t top_level_word(const std::vector<SqlToken>& t, std::size_t from, std::initializer_list<std::string_view> words) {
    int depth = 0;
    for (std::size_t i = from; i < t.size(); ++i) {
        if (punct_at(t, i, '(')) ++depth;
        else if (punct_at(t, i, ')')) depth = std::max(0, depth - 1);
        else if (depth == 0 && punct_at(t, i, ';')) return t.size();
        else if (depth == 0 && t[i].kind == SqlToken::Kind::Word &&
                 std::find(words.begin(), words.end(), t[i].text) != words.end())
            return i;
    }
    return t.size();
}

// A DELETE from the schema table itself (which the library takes only with writable_schema on)
// takes the tables, indexes, views and triggers whose rows it removes out of the file: what
// they held is no longer reachable, as after a DROP. The library's own writes to the table
// as it runs a DROP or CREATE are no such statement.
std::optional<QueryAnalysis> schema_rows_deleted(std::string_view statement) {
    const auto t = code_tokens(statement);
    const std::size_t verb = top_level_word(t, 0, {"DELETE", "UPDATE", "INSERT", "REPLACE", "SELECT", "VALUES"});
    if (verb >= t.size() || (verb > 0 && !word_at(t, 0, "WITH")) || !word_at(t, verb, "DELETE") ||
        !word_at(t, verb + 1, "FROM"))
        return std::nullopt;
    std::size_t at = verb + 2;
    if (punct_at(t, at + 1, '.')) at += 2;
    if (at >= t.size()) return std::nullopt;
    for (const char* table : {"sqlite_master", "sqlite_schema", "sqlite_temp_master", "sqlite_temp_schema"})
        if (names(t[at], table)) {
            domain::services::Effect effect{domain::services::StatementEffect::drops_object};
            effect.operation = std::string("DELETE FROM ") + table;
            return domain::services::grade_of(effect);
        }
    return std::nullopt;
}

// Whether a token names the firing row: SQLite takes "new", [old] and `New` for it as it takes NEW.
bool names_trigger_row(const SqlToken& token) { return names(token, "new") || names(token, "old"); }

// Whether a trigger action's tokens name its NEW and OLD rows only as NEW.column and OLD.column:
// then no table or alias of the action is called new or old.
bool names_trigger_rows_only(const std::vector<SqlToken>& t) {
    for (std::size_t i = 0; i < t.size(); ++i)
        if (names_trigger_row(t[i]) && !punct_at(t, i + 1, '.')) return false;
    return true;
}

// `statement` from t[first] to `end` (an offset), with each NEW.column and OLD.column of a
// trigger's action made a parameter: the firing row's value is one value for the whole
// statement, as a parameter's is.
std::string with_trigger_rows_as_parameters(std::string_view statement, const std::vector<SqlToken>& t,
                                            std::size_t first, std::size_t end) {
    std::string out;
    std::size_t at = t[first].begin;
    for (std::size_t i = first; i < t.size() && t[i].begin < end; ++i) {
        if (!names_trigger_row(t[i]) || !punct_at(t, i + 1, '.') || i + 2 >= t.size() ||
            !(t[i + 2].kind == SqlToken::Kind::Word || t[i + 2].kind == SqlToken::Kind::QuotedIdentifier))
            continue;
        out += statement.substr(at, t[i].begin - at);
        out += '?';
        at = t[i + 2].end;
        i += 2;
    }
    if (at < end) out += statement.substr(at, end - at);
    return out;
}

// Whether a DELETE's or UPDATE's WHERE reads nothing of the rows it filters (WHERE 1, WHERE
// true, an EXISTS of a query that does not look at them, UPDATE ... FROM u WHERE u.c = 1): then
// it is true for every row or for none, and the statement reaches every row, as one without
// WHERE does. The condition is prepared alone, after the statement's own WITH, as SELECT 1
// [FROM the UPDATE's FROM] WHERE condition: it compiles only if it names no column of the
// table the statement changes. A double-quoted name that names no column
// is not taken for a string there. In a trigger's action (`in_trigger`) the firing row's
// NEW.column and OLD.column are read as the parameters they are to the statement: WHERE
// NEW.a = 1 removes every row of the table or none.
bool where_reads_no_row(sqlite3* db, std::string_view statement, bool in_trigger = false) {
    const auto t = code_tokens(statement);
    // The statement's own verb, past its WITH: an upsert's DO UPDATE filters only conflicting rows.
    const std::size_t verb = top_level_word(t, 0, {"DELETE", "UPDATE", "INSERT", "REPLACE", "SELECT", "VALUES"});
    if (verb >= t.size() || (verb > 0 && !word_at(t, 0, "WITH")) ||
        !(word_at(t, verb, "DELETE") || word_at(t, verb, "UPDATE")))
        return false;
    const std::size_t where = top_level_word(t, verb + 1, {"WHERE"});
    if (where + 1 >= t.size()) return false;
    const std::size_t end = top_level_word(t, where + 1, {"RETURNING", "ORDER", "LIMIT"});
    if (end <= where + 1) return false;
    const std::size_t condition_end = end < t.size() ? t[end].begin : t.back().end;
    std::string probe(statement.substr(0, verb > 0 ? t[verb].begin : 0));
    probe += " SELECT 1";
    // An UPDATE's FROM: the condition may read its relations' rows, not the table's.
    if (const std::size_t from = top_level_word(t, verb + 1, {"FROM"});
        word_at(t, verb, "UPDATE") && from + 1 < where) {
        probe += " FROM ";
        probe += statement.substr(t[from + 1].begin, t[where].begin - t[from + 1].begin);
    }
    probe += " WHERE ";
    if (in_trigger && names_trigger_rows_only(t))
        probe += with_trigger_rows_as_parameters(statement, t, where + 1, condition_end);
    else
        probe += statement.substr(t[where + 1].begin, condition_end - t[where + 1].begin);
    int quoted_strings = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, -1, &quoted_strings);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v2(db, probe.c_str(), static_cast<int>(probe.size()), &raw, &tail);
    SqliteStatementHandle prepared(raw);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, quoted_strings, nullptr);
    // One statement, the whole condition: a condition that ends the probe early reads as a filter.
    return code == SQLITE_OK && prepared && (tail == nullptr || is_blank(tail));
}

// The statements of a CREATE TRIGGER's action (BEGIN stmt; ... END), as texts: the action's
// BEGIN is the first outside parentheses that a statement's first word follows.
std::vector<std::string_view> trigger_action_statements(std::string_view statement) {
    std::vector<std::string_view> out;
    const auto t = code_tokens(statement);
    std::size_t begin = top_level_word(t, 0, {"BEGIN"});
    while (begin + 1 < t.size() && !(t[begin + 1].kind == SqlToken::Kind::Word &&
                                     (t[begin + 1].text == "INSERT" || t[begin + 1].text == "UPDATE" ||
                                      t[begin + 1].text == "DELETE" || t[begin + 1].text == "REPLACE" ||
                                      t[begin + 1].text == "SELECT" || t[begin + 1].text == "VALUES" ||
                                      t[begin + 1].text == "WITH")))
        begin = top_level_word(t, begin + 1, {"BEGIN"});
    if (begin + 1 >= t.size()) return out;
    int depth = 0;
    // A CASE's END closes the CASE, not the action.
    int cases = 0;
    std::size_t start = begin + 1;
    for (std::size_t i = start; i < t.size(); ++i) {
        if (punct_at(t, i, '(')) ++depth;
        else if (punct_at(t, i, ')')) depth = std::max(0, depth - 1);
        else if (depth == 0 && word_at(t, i, "CASE")) ++cases;
        else if (depth == 0 && cases > 0 && word_at(t, i, "END")) {
            --cases;
            continue;
        }
        const bool ends = depth == 0 && (punct_at(t, i, ';') || word_at(t, i, "END"));
        if (!ends) continue;
        if (i > start) out.push_back(statement.substr(t[start].begin, t[i - 1].end - t[start].begin));
        if (word_at(t, i, "END")) break;
        start = i + 1;
        cases = 0;
    }
    return out;
}

// A DELETE or UPDATE whose WHERE reads nothing of the rows, or a trigger whose action holds one
// (it runs each time the trigger fires; its NEW and OLD rows name no table outside it): graded
// as the statement without WHERE.
std::optional<QueryAnalysis> reaches_every_row(sqlite3* db, std::string_view statement) {
    const auto every_row = [](std::string_view text) {
        return as_effect(word_at(code_tokens(text), 0, "DELETE") ? domain::services::StatementEffect::removes_every_row
                                                           : domain::services::StatementEffect::changes_every_row);
    };
    if (where_reads_no_row(db, statement)) {
        // Past a WITH, the verb is the statement's own.
        const auto t = code_tokens(statement);
        const std::size_t verb = top_level_word(t, 0, {"DELETE", "UPDATE"});
        return as_effect(word_at(t, verb, "DELETE") ? domain::services::StatementEffect::removes_every_row
                                              : domain::services::StatementEffect::changes_every_row);
    }
    const auto t = code_tokens(statement);
    std::size_t i = 1;
    while (word_at(t, i, "TEMP") || word_at(t, i, "TEMPORARY")) ++i;
    if (!word_at(t, 0, "CREATE") || !word_at(t, i, "TRIGGER")) return std::nullopt;
    std::optional<QueryAnalysis> gravest;
    for (const auto& action : trigger_action_statements(statement))
        if (where_reads_no_row(db, action, true)) {
            QueryAnalysis grade = every_row(action);
            if (!gravest || grade.risk_level > gravest->risk_level) gravest = std::move(grade);
        }
    return gravest;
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
    std::vector<std::string> made;  // the tables and views made outside temp so far
    while (!is_blank(rest)) {
        sqlite3_stmt* prepared = nullptr;
        const char* tail = nullptr;
        actions.clear();
        const int code = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &prepared, &tail);
        SqliteStatementHandle owned(prepared);
        if (code != SQLITE_OK) {
            // The library's reading ends here; the rules read what it could not, statement by
            // statement. A table the text itself creates is not there yet, but a condition that
            // reads nothing of the rows is read without it, and a DELETE from the schema table
            // (refused while writable_schema is off, which an earlier statement of the script
            // may turn on) is read by its words.
            std::optional<QueryAnalysis> every_row;
            for (const auto& later : split_sqlite_statements(rest)) {
                if (!first)
                    consider(domain::services::grade_statement_tokens(domain::services::lex_sqlite_sql(later), {}));
                for (auto found : {reaches_every_row(db, later), schema_rows_deleted(later)})
                    if (found && (!every_row || found->risk_level > every_row->risk_level))
                        every_row = std::move(found);
            }
            if (first) return every_row;
            if (every_row) consider(std::move(*every_row));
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
            const std::string_view own = rest.substr(0, std::min(used, rest.size()));
            if (plain_insert_replaces(db, own, actions)) consider(as_effect(domain::services::StatementEffect::replaces_rows));
            if (auto every_row = reaches_every_row(db, own)) consider(std::move(*every_row));
            if (auto dropped = schema_rows_deleted(own)) consider(std::move(*dropped));
            if (auto hides = hiding_grade(db, actions, made)) consider(std::move(*hides));
            for (const auto& action : actions)
                if (action.code == SQLITE_INSERT && is_fts5_table(db, action.database, action.first))
                    if (auto command = fts5_command_grade(own, action.first)) consider(std::move(*command));
            sqlite3_set_authorizer(db, record, &actions);
        }
        if (!gravest) consider(QueryAnalysis::safe());
        if (used == 0 || used > rest.size()) break;
        rest = rest.substr(used);
    }
    return gravest ? gravest : std::optional<QueryAnalysis>(QueryAnalysis::safe());
}

}  // namespace zentrova::infrastructure::database
