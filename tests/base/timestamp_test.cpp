// RFC 3339 texts of UTC instants: "Z" for records, "+00:00" for the store, fraction digits
// as needed (none, 3, 6 or 9).
#include "base/timestamp.hpp"

#include <gtest/gtest.h>

namespace zentrova::base {
namespace {

using namespace std::chrono;

// Negative seconds count back from 1970 while nanos still adds forward, so at(-1, 500'000'000) is
// half a second before the epoch.
TimePoint at(std::int64_t seconds, std::int64_t nanos = 0) {
    return TimePoint{duration_cast<system_clock::duration>(std::chrono::seconds{seconds} + nanoseconds{nanos})};
}

struct FormatCase {
    std::int64_t seconds, nanos;
    const char* z;
};

class Rfc3339Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Rfc3339Format, BothOffsetStyles) {
    const auto& c = GetParam();
    TimePoint t = at(c.seconds, c.nanos);
    EXPECT_EQ(format_rfc3339_z(t), c.z);
    std::string plus = c.z;
    // Only the closing Z differs between the two styles, so one table entry serves as expected
    // output and as parser input for both.
    plus.replace(plus.size() - 1, 1, "+00:00");
    EXPECT_EQ(format_rfc3339_plus(t), plus);
    EXPECT_EQ(parse_rfc3339(c.z), t);
    EXPECT_EQ(parse_rfc3339(plus), t);
}

// The fraction grows in groups of three digits: 120 ms gives .120 rather than .12, and 1,000 ns
// gives .000001.
INSTANTIATE_TEST_SUITE_P(Cases, Rfc3339Format,
                         ::testing::Values(FormatCase{0, 0, "1970-01-01T00:00:00Z"},
                                           FormatCase{1709622489, 0, "2024-03-05T07:08:09Z"},
                                           FormatCase{1709622489, 120'000'000, "2024-03-05T07:08:09.120Z"},
                                           FormatCase{1709622489, 123'456'000, "2024-03-05T07:08:09.123456Z"},
                                           FormatCase{1709622489, 123'456'789, "2024-03-05T07:08:09.123456789Z"},
                                           FormatCase{951782400, 1'000, "2000-02-29T00:00:00.000001Z"},
                                           FormatCase{-1, 0, "1969-12-31T23:59:59Z"}));

// The first three texts name one instant: 09:08:09 minus two hours and 02:38:09 plus four and a
// half both give 07:08:09 UTC.
TEST(Rfc3339Parse, OffsetsAndSeparators) {
    EXPECT_EQ(parse_rfc3339("2024-03-05T09:08:09+02:00"), at(1709622489));
    EXPECT_EQ(parse_rfc3339("2024-03-05T02:38:09-04:30"), at(1709622489));
    EXPECT_EQ(parse_rfc3339("2024-03-05 07:08:09z"), at(1709622489));
    EXPECT_EQ(parse_rfc3339("2024-03-05t07:08:09.5Z"), at(1709622489, 500'000'000));
}

// Refused are texts without a time or an offset, days and hours out of range, a point with no
// digits, an offset without its colon, and anything left over after a full timestamp.
TEST(Rfc3339Parse, Refusals) {
    for (const char* text : {"", "2024-03-05", "2024-03-05T07:08:09", "2024-02-30T00:00:00Z", "2024-03-05T24:00:00Z",
                             "2024-03-05T07:08:09.Z", "2024-03-05T07:08:09+0200", "datetime('now')",
                             "2024-03-05T07:08:09Z trailing"})
        EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
}

TEST(UtcNow, MicrosecondPrecision) {
    TimePoint t = utc_now();
    // The cast drops anything finer than a microsecond, so equality means there was nothing to
    // drop.
    EXPECT_EQ(time_point_cast<microseconds>(t), t);
}

TEST(UnixMillis, BothWays) {
    // What lies below a millisecond is cut off, not rounded: 1.999999999 s gives 1999, not 2000.
    EXPECT_EQ(to_unix_millis(at(1, 999'999'999)), 1999);
    EXPECT_EQ(to_unix_millis(at(-1, 500'000'000)), -500);
    EXPECT_EQ(from_unix_millis(1700000000123), at(1700000000, 123'000'000));
}

}  // namespace
}  // namespace zentrova::base
