// Date texts of the MongoDB shell language: the RFC 3339 texts that the constructor rewrites
// produce (Date.now(), ISODate(...), Date(millis)) and the reader of "$date" strings.
//
// Times are counted in milliseconds since 1970-01-01T00:00:00Z on the proleptic Gregorian
// calendar; fractions finer than a millisecond are cut off when read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb::parser {

// The current UTC time, offset written "+00:00", fraction only when not zero (3, 6 or 9 digits).
std::string rfc3339_now();

// A millisecond count as an RFC 3339 UTC text like rfc3339_now; none when its date lies beyond
// the calendar range the shell supports (about ±262,000 years).
std::optional<std::string> rfc3339_from_millis(std::int64_t millis);

// The ISODate("...") argument rules: a full RFC 3339 text stays as it is, a bare date gets
// midnight UTC, a date-time without offset is taken as UTC, anything else stays as it is.
std::string rewrite_date_text(std::string_view text);

// Reads an RFC 3339 date-time with offset ("Z" or ±HH:MM, any number of fraction digits,
// separator "T", "t" or a space) as milliseconds since the epoch. Years beyond four digits
// carry a sign, as rfc3339_from_millis writes them. None when the text is not such a date.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace zentrova::infrastructure::database::mongodb::parser
