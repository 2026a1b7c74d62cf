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

bool sqlite_statement_writes(sqlite3* db, std::string_view statement) {
    if (statement.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, statement.data(), static_cast<int>(statement.size()), &prepared, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(prepared);
        return false;
    }
    const bool writes = prepared && !sqlite3_stmt_readonly(prepared);
    sqlite3_finalize(prepared);
    return writes;
}

}  // namespace zentrova::infrastructure::database
