// RFC 3339 texts both ways for the shell's date constructors and the "$date" reader.
#include "infrastructure/database/mongodb/parser/iso_dates.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zentrova::infrastructure::database::mongodb::parser {

namespace {

// Year bounds shared by reading and writing. read_year can deliver six digits, so valid_date needs
// them; within them a millisecond count stays near 8.3e15, far inside int64.
constexpr std::int64_t kMaxYear = 262143;
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMillisPerDay = 86'400'000;

// Gregorian rule: 2000 is a leap year, 1900 is not. It holds for negative years too, since a zero
// remainder has no sign.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; valid_date tests that before calling.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Years outside 0 to 9999 carry a sign, which read_year accepts when signed years are allowed:
// 12345 gives "+12345" and -5 gives "-0005".
std::string year_text(std::int64_t year) {
    if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
    return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("+{}", year);
}

// "", or the fraction with 3, 6 or 9 digits, whichever is the shortest exact form.
std::string fraction_text(std::uint32_t nanos) {
    if (nanos == 0) return "";
    // The coarsest unit is tried first: 120'000'000 gives ".120", 123'456'000 gives ".123456".
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

// The day count is rounded down, not toward zero, so `rest` stays within 0 to 86399 before 1970 as
// well. For -1 second, days is -1 and rest 86399, which prints 1969-12-31T23:59:59.
std::string format_utc(std::int64_t seconds, std::uint32_t nanos) {
    std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    std::int64_t rest = seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", year_text(year), month, day, rest / 3600,
                       rest / 60 % 60, rest % 60, fraction_text(nanos));
}

// A small forward reader over the text.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    bool done() const { return pos >= text.size(); }
    bool take(char c) {
        if (!done() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Between min and max decimal digits.
    std::optional<std::int64_t> digits(std::size_t min, std::size_t max) {
        // Reading stops after `max` digits and leaves the rest for the caller's next take or done
        // to refuse. On failure `pos` is not put back, so a caller must give up or start with a
        // new Cursor.
        std::size_t start = pos;
        std::int64_t value = 0;
        while (!done() && pos - start < max && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + (text[pos++] - '0');
        if (pos - start < min) return std::nullopt;
        return value;
    }
};

struct Fields {
    std::int64_t year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
};

// A signed year may have four to six digits, an unsigned one exactly four. In "12024-01-01" the
// fifth digit is left over, and the missing '-' fails the date.
std::optional<std::int64_t> read_year(Cursor& c, bool allow_signed) {
    if (allow_signed && !c.done() && (c.text[c.pos] == '+' || c.text[c.pos] == '-')) {
        bool negative = c.text[c.pos] == '-';
        ++c.pos;
        auto year = c.digits(4, 6);
        if (!year) return std::nullopt;
        return negative ? -*year : *year;
    }
    return c.digits(4, 4);
}

// The month range is tested before days_in_month uses it as an index.
bool valid_date(const Fields& f) {
    return f.year >= kMinYear && f.year <= kMaxYear && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
           f.day <= days_in_month(f.year, f.month);
}

// `part_min` sets the strictness for month and day: 2 demands "2024-01-05", 1 also takes
// "2024-1-5". The fields are set once all three parts have been read, then checked against the
// calendar.
bool read_date(Cursor& c, Fields& f, std::size_t part_min, bool allow_signed) {
    auto year = read_year(c, allow_signed);
    if (!year || !c.take('-')) return false;
    auto month = c.digits(part_min, 2);
    if (!month || !c.take('-')) return false;
    auto day = c.digits(part_min, 2);
    if (!day) return false;
    f.year = *year;
    f.month = static_cast<unsigned>(*month);
    f.day = static_cast<unsigned>(*day);
    return valid_date(f);
}

bool read_time(Cursor& c, Fields& f, std::size_t part_min, bool allow_fraction) {
    auto hour = c.digits(part_min, 2);
    if (!hour || !c.take(':')) return false;
    auto minute = c.digits(part_min, 2);
    if (!minute || !c.take(':')) return false;
    auto second = c.digits(part_min, 2);
    if (!second) return false;
    // Second 60 is let through for leap seconds, in any minute; fields_millis folds it back.
    if (*hour > 23 || *minute > 59 || *second > 60) return false;
    f.hour = static_cast<unsigned>(*hour);
    f.minute = static_cast<unsigned>(*minute);
    f.second = static_cast<unsigned>(*second);
    f.nanos = 0;
    if (allow_fraction && c.take('.')) {
        std::size_t start = c.pos;
        std::uint32_t nanos = 0;
        while (!c.done() && c.text[c.pos] >= '0' && c.text[c.pos] <= '9') {
            // Digits past the ninth are consumed but dropped, which also keeps `nanos` within 32
            // bits. The loop below scales short fractions: ".5" reads as 5 and is multiplied by
            // ten eight times to 500'000'000.
            if (c.pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.text[c.pos] - '0');
            ++c.pos;
        }
        std::size_t count = c.pos - start;
        if (count == 0) return false;
        for (std::size_t k = count; k < 9; ++k) nanos *= 10;
        f.nanos = nanos;
    }
    return true;
}

// The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00. Parts of a millisecond are cut
// off, and 23:59:60.250 gives the same result as 23:59:59.250.
std::int64_t fields_millis(const Fields& f, std::int64_t offset_minutes) {
    std::int64_t days = days_from_civil(f.year, f.month, f.day);
    // A leap second counts as the last millisecond-aligned instant of its minute.
    unsigned second = f.second == 60 ? 59 : f.second;
    std::int64_t seconds = days * 86400 + f.hour * 3600 + f.minute * 60 + second - offset_minutes * 60;
    return seconds * 1000 + f.nanos / 1'000'000;
}

std::string naive_text(const Fields& f) {
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", year_text(f.year), f.month, f.day, f.hour, f.minute,
                       f.second, fraction_text(f.nanos));
}

}  // namespace

// Days since 1970-01-01 in the Gregorian calendar, extended backwards. Years are counted from
// March, so a leap day falls at the year's end, and grouped in 400-year eras of 146097 days. For
// 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
// 719468 is 0.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil. For day 0, era is 4, doe 135080, yoe 369, doy 306 and mp 10, counted
// from March; that gives day 1, month 1, and the year moves up from 1969 to 1970 because January
// belongs to the previous March-based year.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

std::string rfc3339_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::int64_t seconds = nanos / 1'000'000'000;
    return format_utc(seconds, static_cast<std::uint32_t>(nanos % 1'000'000'000));
}

std::optional<std::string> rfc3339_from_millis(std::int64_t millis) {
    // Rounds down for negative values: -1 gives day -1 and 86'399'999 ms within it. Adding 1
    // before the negation keeps the smallest int64 from overflowing.
    std::int64_t days = millis >= 0 ? millis / kMillisPerDay : -((-(millis + 1)) / kMillisPerDay) - 1;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    // Has to precede the multiplication below, which could overflow for extreme inputs.
    if (year < kMinYear || year > kMaxYear) return std::nullopt;
    std::int64_t in_day = millis - days * kMillisPerDay;
    return format_utc(days * 86400 + in_day / 1000, static_cast<std::uint32_t>(in_day % 1000) * 1'000'000);
}

// Strict reader: two-digit parts, an offset or Z, and nothing left over. The result is empty on
// any mismatch.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text) {
    Cursor c{text};
    Fields f;
    if (!read_date(c, f, 2, true)) return std::nullopt;
    if (!(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
    if (!read_time(c, f, 2, true)) return std::nullopt;
    std::int64_t offset = 0;
    if (c.take('Z') || c.take('z')) {
        offset = 0;
    } else if (!c.done() && (c.text[c.pos] == '+' || c.text[c.pos] == '-')) {
        bool negative = c.text[c.pos++] == '-';
        auto hours = c.digits(2, 2);
        if (!hours || !c.take(':')) return std::nullopt;
        auto minutes = c.digits(2, 2);
        if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        // The sign is kept apart from the hours so that "-00:30" still gives -30 minutes.
        offset = (*hours * 60 + *minutes) * (negative ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (!c.done()) return std::nullopt;
    return fields_millis(f, offset);
}

// Tries the forms from strictest to loosest, each with a fresh Cursor. Text in form (a) is
// returned as written apart from the trimming, so its offset and fraction survive. Blank input
// yields an empty string.
std::string rewrite_date_text(std::string_view raw) {
    std::size_t b = raw.find_first_not_of(" \t\r\n\f\v");
    std::size_t e = raw.find_last_not_of(" \t\r\n\f\v");
    std::string_view text = b == std::string_view::npos ? std::string_view() : raw.substr(b, e - b + 1);
    // (a) already a full date-time with offset (four-digit year, as RFC 3339 has it)
    if (!text.empty() && text[0] != '+' && text[0] != '-' && parse_rfc3339_millis(text)) return std::string(text);
    // (b) a bare date
    {
        Cursor c{text};
        Fields f;
        // Without the done() test a date-time would match here and lose its time. "2024-1-5"
        // becomes "2024-01-05T00:00:00Z".
        if (read_date(c, f, 1, false) && c.done())
            return fmt::format("{}-{:02}-{:02}T00:00:00Z", year_text(f.year), f.month, f.day);
    }
    // (c) a date-time without offset, taken as UTC
    for (char separator : {'T', ' '}) {
        Cursor c{text};
        Fields f;
        // A fraction is accepted only after 'T'. "2024-1-5 7:08:09" becomes
        // "2024-01-05T07:08:09Z", but with ".5" added it falls through to (d).
        if (read_date(c, f, 1, false) && c.take(separator) && read_time(c, f, 1, separator == 'T') && c.done())
            return naive_text(f);
    }
    // (d) left for the "$date" reader to refuse
    return std::string(text);
}

}  // namespace zentrova::infrastructure::database::mongodb::parser
