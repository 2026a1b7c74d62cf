/*
 * Reads column names, values and row counts from the libpq result it owns; optional_text() and
 * integer() rule out NULL before going through text().
 */
#include "infrastructure/database/pg_result.hpp"

#include <charconv>
#include <string>

namespace zentrova::infrastructure::database {

// Case counts, and the first of duplicate names wins.
int PgResult::column(std::string_view name) const {
    for (int i = 0; i < columns(); ++i)
        if (name == PQfname(result_.get(), i)) return i;
    return -1;
}

// The view points into the result's memory and must not outlive it.
std::string_view PgResult::text(int row, int column) const {
    return std::string_view(PQgetvalue(result_.get(), row, column),
                            static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::optional<std::string> PgResult::optional_text(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    return std::string(text(row, column));
}

std::optional<std::int64_t> PgResult::integer(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    auto t = text(row, column);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // "12.5" stops at the point and a number beyond 64 bits sets ec: both give none.
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

std::uint64_t PgResult::affected_rows() const {
    if (!result_) return 0;
    const char* tuples = PQcmdTuples(result_.get());
    // libpq gives "" for a command without a count, on which stoull would throw.
    if (!tuples || !*tuples) return 0;
    return std::stoull(tuples);
}

}  // namespace zentrova::infrastructure::database
