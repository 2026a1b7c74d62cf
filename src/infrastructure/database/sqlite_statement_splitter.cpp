// SQLite statement boundaries by sqlite3_complete, and the library's own read-only check.
#include "infrastructure/database/sqlite_statement_splitter.hpp"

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

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Whether the word ending at `end` is followed, after white space only, by "(".
bool calls_function(std::string_view sql, std::size_t end) {
    while (end < sql.size() && (sql[end] == ' ' || sql[end] == '\t' || sql[end] == '\n' || sql[end] == '\r'))
        ++end;
    return end < sql.size() && sql[end] == '(';
}

// Whether a data-changing keyword stands outside quotes and comments (SQLite's quoting).
bool names_a_write(std::string_view sql) {
    std::size_t i = 0;
    auto skip_to = [&](std::string_view closer, std::size_t from) {
        std::size_t end = sql.find(closer, from);
        i = end == std::string_view::npos ? sql.size() : end + closer.size();
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            skip_to("\n", i + 2);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            skip_to("*/", i + 2);
        } else if (c == '\'' || c == '"' || c == '`') {
            skip_to(std::string_view(&sql[i], 1), i + 1);
        } else if (c == '[') {
            skip_to("]", i + 1);
        } else if (is_id_char(c)) {
            std::size_t end = i;
            std::string word;
            while (end < sql.size() && is_id_char(sql[end])) {
                char w = sql[end++];
                word += (w >= 'a' && w <= 'z') ? static_cast<char>(w - 32) : w;
            }
            if (word == "INSERT" || word == "UPDATE" || word == "DELETE") return true;
            // REPLACE opens a statement (REPLACE INTO, INSERT OR REPLACE); right before "(" it
            // is the string function replace(x, y, z), which changes nothing.
            if (word == "REPLACE" && !calls_function(sql, end)) return true;
            i = end;
        } else {
            ++i;
        }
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
