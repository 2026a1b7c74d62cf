#include "infrastructure/database/sqlite_column_origins.hpp"

#include "domain/services/sql_identifiers.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::ColumnOrigin;

// The positions of a table's columns by folded name, counted from 1 as its info counts them
// (table_xinfo, which also lists generated and hidden columns); empty when it cannot be read.
std::map<std::string, std::int32_t> column_positions(sqlite3* db, std::string_view database, std::string_view table) {
    std::map<std::string, std::int32_t> positions;
    std::string sql = fmt::format("PRAGMA {}.table_xinfo({})", domain::services::escape_identifier(database),
                                  domain::services::escape_identifier(table));
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return positions;
    }
    while (sqlite3_step(raw) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
        // The info numbers columns from 0, so a first column "Id" is stored as "id" with position
        // 1.
        if (name) positions.emplace(sqlite_folded_name(name), static_cast<std::int32_t>(sqlite3_column_int64(raw, 0) + 1));
    }
    sqlite3_finalize(raw);
    return positions;
}

}  // namespace

std::string sqlite_folded_name(std::string_view name) {
    std::string out(name);
    // Folds A to Z alone, whatever the locale, and leaves the bytes of non-ASCII UTF-8 letters
    // untouched.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string sqlite_table_origin(std::string_view database, std::string_view table) {
    return sqlite_folded_name(database) + "." + sqlite_folded_name(table);
}

std::vector<std::optional<ColumnOrigin>> sqlite_column_origins(sqlite3_stmt* statement) {
    const int count = sqlite3_column_count(statement);
    std::vector<std::optional<ColumnOrigin>> origins(static_cast<std::size_t>(count));
    sqlite3* db = sqlite3_db_handle(statement);
    std::map<std::string, std::map<std::string, std::int32_t>> tables;
    for (int i = 0; i < count; ++i) {
        // These calls need a SQLite built with SQLITE_ENABLE_COLUMN_METADATA. They give source
        // names, not aliases: for "SELECT a AS b FROM t" the column is "a".
        const char* database = sqlite3_column_database_name(statement, i);
        const char* table = sqlite3_column_table_name(statement, i);
        const char* column = sqlite3_column_origin_name(statement, i);
        if (!database || !table || !column) continue;
        std::string key = sqlite_table_origin(database, table);
        auto known = tables.find(key);
        if (known == tables.end()) known = tables.emplace(key, column_positions(db, database, table)).first;
        auto position = known->second.find(sqlite_folded_name(column));
        // The key can be moved because the map holds its own copy.
        if (position != known->second.end()) origins[static_cast<std::size_t>(i)] = ColumnOrigin{std::move(key), position->second};
    }
    return origins;
}

}  // namespace zentrova::infrastructure::database
