// Text forms shared by the cell readers: calendar arithmetic against PostgreSQL's epoch
// (2000-01-01), the date and time layouts of the cells, and PostgreSQL's own spelling of
// floating-point numbers and array elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

// Days from 1970-01-01 to 2000-01-01.
inline constexpr std::int64_t kPgEpochDaysFromUnix = 10957;
inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

struct CivilDate {
    std::int64_t year;  // astronomical: 1 BC is year 0
    unsigned month;
    unsigned day;
};

CivilDate civil_from_unix_days(std::int64_t days);
std::int64_t unix_days_from_civil(std::int64_t year, unsigned month, unsigned day);

// "%Y": four digits, zero-padded, for years 0 to 9999; outside that range with a sign.
std::string format_year(std::int64_t year);
// "%Y-%m-%d"
std::string format_date(const CivilDate& date);
// "%Y-%m-%d %H:%M:%S" from microseconds since 2000-01-01 00:00:00 (fractions dropped).
std::string format_timestamp_micros(std::int64_t micros_since_pg_epoch);
// "%H:%M:%S" from microseconds since midnight (fractions dropped; 24:00:00 stays).
std::string format_time_micros(std::int64_t micros);

// A float8 as PostgreSQL writes it: the shortest text that reads back as the same value,
// in fixed notation for decimal exponents from -4 to 14 and as d.ddde+XX otherwise;
// "NaN", "Infinity", "-Infinity".
std::string pg_float8_text(double value);

// An array element as PostgreSQL writes it inside braces: quoted (with \" and \\) when
// empty, spelled NULL in any case, or holding a brace, comma, quote, backslash or space.
void append_array_element(std::string& out, std::string_view element);

void append_hex(std::string& out, const unsigned char* bytes, std::size_t length, bool upper = false);
// 36 characters, lower-case, 8-4-4-4-12.
std::string format_uuid(const unsigned char* bytes);

}  // namespace zentrova::infrastructure::database
