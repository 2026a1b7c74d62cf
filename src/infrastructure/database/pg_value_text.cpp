/*
 * Turns raw values into the text of result cells: dates, times, floating-point numbers, array
 * elements, hex and UUIDs. A timestamp is split into whole days and the microseconds within the
 * day; the days are moved from PostgreSQL's epoch to the Unix one and become a calendar date, and
 * the rest becomes the time. The functions keep no state between calls, and those that append
 * leave what the string already holds in place.
 */
#include "infrastructure/database/pg_value_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zentrova::infrastructure::database {

namespace {

// Rounds down where C++ division truncates toward zero, so that moments before an epoch fall in
// the preceding day or era: -1 divided by 400 gives -1, not 0. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// Howard Hinnant's days_from_civil / civil_from_days, proleptic Gregorian.
CivilDate civil_from_unix_days(std::int64_t z) {
    // Counts from 0000-03-01 instead, so that each year starts in March and a leap day comes last.
    // Day 10957 becomes 730425: era 4, year 399 of it, day 306, month index 10, which is
    // 2000-01-01.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    return {m <= 2 ? y + 1 : y, m, d};
}

// The inverse of civil_from_unix_days: 2000-01-01 gives 10957 again. The month must be 1 to 12 and
// the day at least 1, as neither is checked.
std::int64_t unix_days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string format_year(std::int64_t year) {
    if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
    // The sign is written apart because the width would otherwise count it: -44 gives -0044, not
    // -044.
    if (year < 0) return fmt::format("-{:04}", -year);
    return fmt::format("+{:04}", year);
}

std::string format_date(const CivilDate& date) {
    return fmt::format("{}-{:02}-{:02}", format_year(date.year), date.month, date.day);
}

std::string format_time_micros(std::int64_t micros) {
    std::int64_t seconds = floor_div(micros, 1'000'000);
    // Hours are not reduced modulo 24, which is what lets 86,400,000,000 microseconds print as
    // 24:00:00.
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

std::string format_timestamp_micros(std::int64_t micros) {
    std::int64_t days = floor_div(micros, kMicrosPerDay);
    // Never negative, as the days were rounded down: -1 microsecond is day -1 with 86,399,999,999
    // left, printed as 1999-12-31 23:59:59.
    std::int64_t in_day = micros - days * kMicrosPerDay;
    return format_date(civil_from_unix_days(days + kPgEpochDaysFromUnix)) + " " + format_time_micros(in_day);
}

namespace {

// Shortest round-trip digits in PostgreSQL's layout (its float output follows printf's %g
// thresholds: fixed notation when -4 <= exponent < 15).
template <class F>
std::string pg_float_text(F value) {
    // Handled first, since the text of these values has no exponent to look for below.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char sci[64];
    auto sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    std::string_view s(sci, static_cast<std::size_t>(sci_end - sci));
    auto e = s.find('e');
    int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    // The exponent is read from the shortest scientific form: 123456.5 has 5 and stays fixed, 1e15
    // is kept as 1e+15. The limit also keeps the fixed text well within its buffer.
    if (exponent >= -4 && exponent < 15) {
        char fixed[64];
        auto fixed_end = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed).ptr;
        return std::string(fixed, fixed_end);
    }
    return std::string(s);
}

}  // namespace

// A float widened to double before the call prints the double's digits: 0.1f comes out as
// 0.10000000149011612.
std::string pg_float8_text(double value) { return pg_float_text(value); }

// A null element must not come through here: the word NULL gets quoted, so that it reads back as
// text.
void append_array_element(std::string& out, std::string_view element) {
    bool quote = element.empty();
    if (!quote && element.size() == 4) {
        auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
        quote = upper(element[0]) == 'N' && upper(element[1]) == 'U' && upper(element[2]) == 'L' &&
                upper(element[3]) == 'L';
    }
    for (char c : element) {
        if (quote) break;
        switch (c) {
        case '"': case '\\': case '{': case '}': case ',':
        case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
            quote = true;
            break;
        default:
            break;
        }
    }
    if (!quote) {
        out += element;
        return;
    }
    out += '"';
    for (char c : element) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Writes the high half of each byte first, with no prefix: the byte 79 gives 4f.
void append_hex(std::string& out, const unsigned char* bytes, std::size_t length, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out.reserve(out.size() + 2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
}

// Reads exactly 16 bytes, which the caller must provide.
std::string format_uuid(const unsigned char* bytes) {
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        append_hex(out, bytes + i, 1);
    }
    return out;
}

}  // namespace zentrova::infrastructure::database
