// SQLite statement boundaries by sqlite3_complete, and the library's own read-only check.
#include "infrastructure/database/sqlite_statement_splitter.hpp"

#include "domain/services/sqlite_sql_lexer.hpp"
#include "domain/services/unicode_text.hpp"

#include <limits>

namespace zentrova::infrastructure::database {

std::vector<std::string> split_sqlite_statements(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> statements;
    auto keep = [&](std::size_t from, std::size_t to) {
        auto statement = domain::services::trim_unicode(text.substr(from, to - from));
        if (!statement.empty()) statements.emplace_back(statement);
    };

    // One copy, cut short in place before each question and mended after it.
    std::string buffer(text);
    // sqlite3_complete knows no parameters, while the library's tokenizer reads quotes and
    // ";" inside a parameter's "(...)" suffix as part of its name: with each such name
    // written as plain letters, the two read the text alike.
    for (const auto& token : domain::services::lex_sqlite_sql(buffer)) {
        if (token.kind != domain::services::SqlToken::Kind::Other || token.end - token.begin < 2) continue;
        const char first = buffer[token.begin];
        if (first != '$' && first != ':' && first != '@' && first != '#') continue;
        for (std::size_t i = token.begin + 1; i < token.end; ++i) buffer[i] = 'x';
    }
    std::size_t start = 0;
    for (std::size_t semicolon = buffer.find(';'); semicolon != std::string::npos;
         semicolon = buffer.find(';', semicolon + 1)) {
        const char after = buffer[semicolon + 1];  // the terminating NUL at the very end
        buffer[semicolon + 1] = '\0';
        const bool whole = sqlite3_complete(buffer.c_str() + start) != 0;
        buffer[semicolon + 1] = after;
        if (!whole) continue;
        keep(start, semicolon);
        start = semicolon + 1;
    }
    keep(start, text.size());
    return statements;
}

namespace {

// Whether a data-changing keyword stands outside quotes and comments, as SQLite's tokenizer
// reads them. REPLACE before "(" is the string function, never the statement.
bool names_a_write(std::string_view sql) {
    using domain::services::SqlToken;
    const auto tokens = domain::services::lex_sqlite_sql(sql);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != SqlToken::Kind::Word) continue;
        const std::string& word = tokens[i].text;
        if (word == "INSERT" || word == "UPDATE" || word == "DELETE") return true;
        if (word != "REPLACE") continue;
        std::size_t next = i + 1;
        while (next < tokens.size() && tokens[next].kind == SqlToken::Kind::Comment) ++next;
        if (next >= tokens.size() || tokens[next].kind != SqlToken::Kind::Other || tokens[next].text != "(") return true;
    }
    return false;
}

}  // namespace

namespace {

int refuse_pragma(void* seen, int action, const char*, const char*, const char*, const char*) {
    if (action != SQLITE_PRAGMA) return SQLITE_OK;
    *static_cast<bool*>(seen) = true;
    return SQLITE_DENY;
}

// The library's answer for `statement` prepared on `db`; with `pragma_seen`, a PRAGMA is
// refused instead of prepared, and said so there.
bool library_says_writes(sqlite3* db, std::string_view statement, bool* pragma_seen) {
    if (pragma_seen) sqlite3_set_authorizer(db, refuse_pragma, pragma_seen);
    sqlite3_stmt* prepared = nullptr;
    const int code = sqlite3_prepare_v2(db, statement.data(), static_cast<int>(statement.size()), &prepared, nullptr);
    if (pragma_seen) sqlite3_set_authorizer(db, nullptr, nullptr);
    if (pragma_seen && *pragma_seen) {
        sqlite3_finalize(prepared);
        return false;
    }
    if (code != SQLITE_OK) {
        // It may refer to what an earlier statement of the same text creates: without the
        // library's answer, a data-changing keyword is taken at its word.
        sqlite3_finalize(prepared);
        return names_a_write(statement);
    }
    // The library answers for an EXPLAIN as for the statement it explains, which it never runs.
    const bool writes = prepared && !sqlite3_stmt_readonly(prepared) && sqlite3_stmt_isexplain(prepared) == 0;
    sqlite3_finalize(prepared);
    return writes;
}

}  // namespace

// Preparing a PRAGMA already makes its setting on the connection (foreign keys off, a locking
// mode, ...), and `db` may be one the user's statements run on: a PRAGMA is asked of an empty
// database of its own instead.
bool sqlite_statement_writes(sqlite3* db, std::string_view statement) {
    if (statement.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return names_a_write(statement);
    bool pragma = false;
    const bool writes = library_says_writes(db, statement, &pragma);
    if (!pragma) return writes;
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(":memory:", &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
        sqlite3_close(own);
        return true;
    }
    const bool own_writes = library_says_writes(own, statement, nullptr);
    sqlite3_close(own);
    return own_writes;
}

}  // namespace zentrova::infrastructure::database
