// Which JSON texts Json holds with the very numbers they were written with.
#include "base/json_integers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zentrova::base::json_integers_fit;
using zentrova::base::json_numbers_fit;

TEST(JsonNumbers, EveryNumberMustReadBackAsItsOwnValue) {
    struct Case {
        std::string text;
        bool integers_fit;
        bool numbers_fit;
    } cases[] = {
        {R"({"a": 0.1, "b": -2.5e-3, "c": 1.50, "d": 1E+20, "e": -0.0, "f": 0e7})", true, true},
        {"[9223372036854775807, -9223372036854775808, 18446744073709551615]", true, true},
        {"[18446744073709551616]", false, false},
        {"[123456789.123456789]", true, false},     // rounded by the double
        {"[1e400]", true, false},                   // beyond every double
        {"[1.5e-400]", true, false},                // read as zero
        {"[0.30000000000000004, 5e-324]", true, true},
        {"[3.141592653589793238]", true, false},
        {R"({"s": "123456789.123456789", "t": "1e400"})", true, true},  // strings are no numbers
        {R"(["\"", 1.25])", true, true},
        {"[1e99999999999999999999]", true, false},
        {"[1e-300, 123456789012345.6, -9.99999999999999e249]", true, true},
        {"[0.1000000000000000055511151231257827]", true, false},
        {"[0.0000000000000000000000000001e-249]", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_integers_fit(c.text), c.integers_fit) << c.text;
        EXPECT_EQ(json_numbers_fit(c.text), c.numbers_fit) << c.text;
    }
}

}  // namespace
