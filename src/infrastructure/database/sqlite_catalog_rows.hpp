// Rows of the SQLite driver's own catalog statements (PRAGMA results, sqlite_master reads),
// read by column name with the same typed reads as result cells: a read succeeds only for
// the storage classes that hold its type, so optional fields fall back and required ones
// fail the operation with a clear message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

class SqliteCatalogRow {
public:
    struct Value {
        int storage = SQLITE_NULL;
        std::int64_t integer = 0;
        std::string text;  // for TEXT values
    };

    SqliteCatalogRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    // None when the column is missing or its value is not of the read's type.
    std::optional<std::string> text(std::string_view column) const;
    std::optional<std::int64_t> integer(std::string_view column) const;

    // The same, failing when the value cannot be read.
    std::string required_text(std::string_view column) const;
    std::int64_t required_integer(std::string_view column) const;

private:
    const Value* find(std::string_view column) const;

    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

// Runs one statement, binding `parameter` (if given) as ?1, and keeps every row.
std::vector<SqliteCatalogRow> query_catalog(sqlite3* db, std::string_view sql,
                                            const std::optional<std::string>& parameter = std::nullopt);

}  // namespace zentrova::infrastructure::database
