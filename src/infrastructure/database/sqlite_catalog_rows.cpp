/*
 * Runs one catalog statement to its end and copies its rows out of SQLite, so that values can be
 * looked up by column name after the statement is gone. Each lookup goes through find; the
 * optional reads add a check of the storage class, and the required reads turn a missing result
 * into an exception. The rows of one result share a single list of names, matched to their values
 * by index.
 */
#include "infrastructure/database/sqlite_catalog_rows.hpp"

#include "infrastructure/database/sqlite_handle.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace zentrova::infrastructure::database {

// The match is exact, letter case included, and the first of two columns with the same name wins.
// The pointer reaches into this row, so it must not outlive it.
const SqliteCatalogRow::Value* SqliteCatalogRow::find(std::string_view column) const {
    for (std::size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == column) return &values_[i];
    return nullptr;
}

std::optional<std::string> SqliteCatalogRow::text(std::string_view column) const {
    const Value* v = find(column);
    if (!v || v->storage != SQLITE_TEXT) return std::nullopt;
    return v->text;
}

std::optional<std::int64_t> SqliteCatalogRow::integer(std::string_view column) const {
    const Value* v = find(column);
    if (!v || v->storage != SQLITE_INTEGER) return std::nullopt;
    return v->integer;
}

std::string SqliteCatalogRow::required_text(std::string_view column) const {
    if (auto v = text(column)) return *v;
    throw std::runtime_error(fmt::format("column \"{}\" of a catalog row could not be read as text", column));
}

std::int64_t SqliteCatalogRow::required_integer(std::string_view column) const {
    if (auto v = integer(column)) return *v;
    throw std::runtime_error(fmt::format("column \"{}\" of a catalog row could not be read as an integer", column));
}

std::vector<SqliteCatalogRow> query_catalog(sqlite3* db, std::string_view sql,
                                            const std::optional<std::string>& parameter) {
    SqlitePrepared prepared = prepare_first_statement(db, sql);
    std::vector<SqliteCatalogRow> rows;
    sqlite3_stmt* statement = prepared.statement.get();
    if (!statement) return rows;
    if (parameter) bind_text(db, statement, 1, *parameter);

    int count = sqlite3_column_count(statement);
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        names->push_back(name ? name : "");
    }
    while (step_statement(db, statement)) {
        std::vector<SqliteCatalogRow::Value> values(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto& v = values[static_cast<std::size_t>(i)];
            // FLOAT and BLOB values keep just their storage class, so both typed reads answer
            // nullopt for them.
            v.storage = sqlite3_column_type(statement, i);
            if (v.storage == SQLITE_INTEGER) {
                v.integer = sqlite3_column_int64(statement, i);
            } else if (v.storage == SQLITE_TEXT) {
                const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                // The byte count is asked for after the text, so it measures that UTF-8 form and
                // keeps embedded zero bytes. The copy is needed because the next step invalidates
                // SQLite's pointer.
                v.text.assign(data, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
            }
        }
        rows.emplace_back(names, std::move(values));
    }
    return rows;
}

}  // namespace zentrova::infrastructure::database
