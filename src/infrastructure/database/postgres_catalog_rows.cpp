/*
 * Turns catalog cells into text, flags and integers by column name. Each read finds the column's
 * position through index(), which remembers it for later rows, then asks the result for the value.
 * The required readers build on the optional ones and throw a Decode error where those give none.
 */
#include "infrastructure/database/postgres_catalog_rows.hpp"

#include "infrastructure/database/pg_error.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::database {

int PgCatalogRows::index(std::string_view column) const {
    for (const auto& [name, i] : indexes_)
        if (name == column) return i;
    int i = result_.column(column);
    // Negative positions are remembered too.
    indexes_.emplace_back(std::string(column), i);
    return i;
}

void PgCatalogRows::unreadable(std::string_view column) const {
    throw PgError(PgError::Kind::Decode, fmt::format("column \"{}\" of a catalog row could not be read", column));
}

std::string PgCatalogRows::text(int row, std::string_view column) const {
    if (auto v = optional_text(row, column)) return *v;
    unreadable(column);
}

std::optional<std::string> PgCatalogRows::optional_text(int row, std::string_view column) const {
    int i = index(column);
    // A negative position reads as none, so text() throws for such a column just as for a NULL.
    if (i < 0) return std::nullopt;
    return result_.optional_text(row, i);
}

bool PgCatalogRows::boolean(int row, std::string_view column) const {
    std::string v = text(row, column);
    if (v == "t") return true;
    if (v == "f") return false;
    unreadable(column);
}

std::int64_t PgCatalogRows::integer(int row, std::string_view column) const {
    if (auto v = optional_integer(row, column)) return *v;
    unreadable(column);
}

std::optional<std::int64_t> PgCatalogRows::optional_integer(int row, std::string_view column) const {
    int i = index(column);
    if (i < 0) return std::nullopt;
    return result_.integer(row, i);
}

std::string pg_text_array(const std::vector<std::string>& values) {
    std::string out = "{";
    for (std::size_t n = 0; n < values.size(); ++n) {
        if (n) out += ',';
        // Quoting every element keeps commas, braces, empty strings and the word NULL as plain
        // text.
        out += '"';
        for (char c : values[n]) {
            // The value a"b\c is written "a\"b\\c".
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

}  // namespace zentrova::infrastructure::database
