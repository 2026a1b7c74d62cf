// Reading the rows of the PostgreSQL driver's own catalog statements by column name.
// Required values (names, types, flags, positions) fail the operation when they are NULL or
// unreadable; optional ones (comments, defaults, rules) read as none.
#pragma once

#include "infrastructure/database/pg_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

class PgCatalogRows {
public:
    explicit PgCatalogRows(const PgResult& result) : result_(result) {}

    int size() const { return result_.rows(); }

    std::string text(int row, std::string_view column) const;
    std::optional<std::string> optional_text(int row, std::string_view column) const;
    bool boolean(int row, std::string_view column) const;
    std::int64_t integer(int row, std::string_view column) const;
    std::optional<std::int64_t> optional_integer(int row, std::string_view column) const;

private:
    int index(std::string_view column) const;
    [[noreturn]] void unreadable(std::string_view column) const;

    const PgResult& result_;
    mutable std::vector<std::pair<std::string, int>> indexes_;
};

// A PostgreSQL array literal of texts ({"a","b"}), for binding a list as one parameter.
std::string pg_text_array(const std::vector<std::string>& values);

}  // namespace zentrova::infrastructure::database
