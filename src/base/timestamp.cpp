/*
 * Turns UTC time points into RFC 3339 text and back, and to and from Unix milliseconds. Writing
 * splits the instant into a calendar day and a time of day. Reading checks the text at fixed
 * positions, then the optional fraction and the zone, and builds the instant only once every part
 * has passed.
 */
#include "base/timestamp.hpp"

#include <fmt/format.h>

namespace zentrova::base {

namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits, with no sign or blank allowed. `out` is written only on
// success.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

TimePoint utc_now() { return time_point_cast<microseconds>(system_clock::now()); }

std::string format_rfc3339(TimePoint time, UtcOffsetStyle style) {
    auto nanos = time_point_cast<nanoseconds>(time);
    // Floor, not truncation, keeps the time of day non-negative before 1970: one nanosecond before
    // the epoch is 1969-12-31 at 23:59:59.999999999.
    auto day = floor<days>(nanos);
    year_month_day date{day};
    hh_mm_ss<nanoseconds> clock{nanos - day};
    std::int64_t fraction = clock.subseconds().count();

    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    // Picks the shortest form that loses nothing: 120'000'000 ns gives .120 and 123'456'000 ns
    // gives .123456.
    if (fraction != 0) {
        if (fraction % 1'000'000 == 0)
            text += fmt::format(".{:03}", fraction / 1'000'000);
        else if (fraction % 1'000 == 0)
            text += fmt::format(".{:06}", fraction / 1'000);
        else
            text += fmt::format(".{:09}", fraction);
    }
    text += style == UtcOffsetStyle::Z ? "Z" : "+00:00";
    return text;
}

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
    // YYYY-MM-DD?hh:mm:ss[.f+](Z|±hh:mm)
    int y, mo, d, h, mi, s;
    // The size test comes before the first direct index, so the separators up to text[16] can be
    // read without further tests.
    if (!read_digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !read_digits(text, 5, 2, mo) ||
        text[7] != '-' || !read_digits(text, 8, 2, d))
        return std::nullopt;
    char sep = text[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!read_digits(text, 11, 2, h) || text[13] != ':' || !read_digits(text, 14, 2, mi) || text[16] != ':' ||
        !read_digits(text, 17, 2, s))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t fraction_ns = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // Worth of the next digit in nanoseconds: .25 adds 2 * 100'000'000 and 5 * 10'000'000.
        // After nine digits it is 0 and further ones are skipped.
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (scale > 0) {
                fraction_ns += (text[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= text.size()) return std::nullopt;
    int offset_minutes = 0;
    char zone = text[pos];
    if (zone == 'Z' || zone == 'z') {
        ++pos;
    } else if (zone == '+' || zone == '-') {
        int oh, om;
        if (!read_digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !read_digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Second 60 is a leap second; it is read as the following second.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    auto local = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{fraction_ns};
    // The offset is subtracted to get UTC: 10:00+02:00 becomes 08:00, and 00:30+01:00 falls on the
    // day before.
    return time_point_cast<system_clock::duration>(local - minutes{offset_minutes});
}

std::int64_t to_unix_millis(TimePoint time) {
    // Floor also rounds down before 1970: -0.5 ms gives -1, where a plain cast would give 0.
    return floor<milliseconds>(time.time_since_epoch()).count();
}

TimePoint from_unix_millis(std::int64_t millis) { return TimePoint{duration_cast<system_clock::duration>(milliseconds{millis})}; }

}  // namespace zentrova::base
