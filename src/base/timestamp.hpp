// UTC instants and their RFC 3339 texts.
//
// Records hold times as system_clock time points. Two written forms exist: the records sent to
// the page (Folder, DockerEnvironment) end in "Z", the application store writes "+00:00".
// Both write the fraction of a second with as many digits as it needs: none,
// 3, 6 or 9.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::base {

using TimePoint = std::chrono::system_clock::time_point;

enum class UtcOffsetStyle {
    Z,         // "2024-05-01T10:00:00.123Z"
    PlusZero,  // "2024-05-01T10:00:00.123+00:00"
};

// The current time, read once, at microsecond precision (the precision of the clock the
// original application read, so written texts carry at most 6 fraction digits).
TimePoint utc_now();

std::string format_rfc3339(TimePoint time, UtcOffsetStyle style);
inline std::string format_rfc3339_z(TimePoint time) { return format_rfc3339(time, UtcOffsetStyle::Z); }
inline std::string format_rfc3339_plus(TimePoint time) {
    return format_rfc3339(time, UtcOffsetStyle::PlusZero);
}

// Reads an RFC 3339 date-time with any offset ("Z", "z" or ±hh:mm), converted to the UTC
// instant; the date and time may be separated by "T", "t" or a space, and the fraction may
// have up to 9 digits (more are truncated). None when the text is not such a date-time.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// Unix time in milliseconds (history and snippets) and back.
std::int64_t to_unix_millis(TimePoint time);
TimePoint from_unix_millis(std::int64_t millis);

}  // namespace zentrova::base
