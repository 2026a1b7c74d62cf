// The nesting measure every JSON-like reader bounds its input with.
#include "base/nesting_depth.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zentrova::base::nested_deeper_than;

std::string brackets(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

TEST(NestingDepth, CountsBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool single_quotes;
        bool deeper;
    } cases[] = {
        {brackets(100), 100, false, false},
        {brackets(101), 100, false, true},
        {brackets(101, '{', '}'), 100, false, true},
        {"{\"a\":[{\"b\":[1]}]}", 4, false, false},
        {"{\"a\":[{\"b\":[1]}]}", 3, false, true},
        {"[[],[],[],[]]", 2, false, false},                       // siblings do not add up
        {"[\"[[[[\"]", 1, false, false},                          // brackets inside a string
        {"[\"\\\"[[[[\"]", 1, false, false},                      // after an escaped quote, still a string
        {"['[[[[']", 1, false, true},                             // single quotes are not strings in JSON
        {"['[[[[']", 1, true, false},                             // ... but are in shell text
        {std::string(10000, '{'), 100, false, true},              // unbalanced text is measured as well
        {"]]]][[", 2, false, false},                              // stray closers do not go below zero
        {"", 0, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nested_deeper_than(c.text, c.limit, c.single_quotes), c.deeper) << c.text.substr(0, 40);
}

}  // namespace
