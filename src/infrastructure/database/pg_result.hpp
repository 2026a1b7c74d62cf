// A finished statement's result in text form, for the driver's own catalog statements.
#pragma once

#include "infrastructure/database/pg_handles.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

class PgResult {
public:
    PgResult() = default;
    explicit PgResult(PgResultHandle result) : result_(std::move(result)) {}

    int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
    int columns() const { return result_ ? PQnfields(result_.get()) : 0; }
    // The index of the column of that name, or -1.
    int column(std::string_view name) const;

    bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
    // The value's text ("" for NULL).
    std::string_view text(int row, int column) const;
    std::optional<std::string> optional_text(int row, int column) const;
    // "t" is true; anything else, NULL included, false.
    bool boolean(int row, int column) const { return text(row, column) == "t"; }
    // The value read as a decimal integer; none for NULL or a text that is not one.
    std::optional<std::int64_t> integer(int row, int column) const;

    // The row count the server reported for the command (0 when it reported none).
    std::uint64_t affected_rows() const;

    PGresult* raw() const { return result_.get(); }

private:
    PgResultHandle result_;
};

}  // namespace zentrova::infrastructure::database
