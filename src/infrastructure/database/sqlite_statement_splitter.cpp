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

bool sqlite_statement_writes(sqlite3* db, std::string_view statement) {
    if (statement.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return names_a_write(statement);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, statement.data(), static_cast<int>(statement.size()), &prepared, nullptr) !=
        SQLITE_OK) {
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

}  // namespace zentrova::infrastructure::database
