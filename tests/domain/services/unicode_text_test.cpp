#include "domain/services/unicode_text.hpp"

#include <gtest/gtest.h>

namespace zentrova::domain::services {
namespace {

TEST(UnicodeTextTest, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_start_unicode("\u0085\u00a0\u2003\t x "), "x ");
    EXPECT_EQ(trim_unicode("\u3000 x y\u2028\u202f\n"), "x y");
    EXPECT_EQ(trim_unicode(" \u200b x"), "\u200b x");  // a zero-width space is not white space
    EXPECT_EQ(trim_unicode(" \t\u3000 "), "");
    EXPECT_EQ(trim_unicode(""), "");
}

TEST(UnicodeTextTest, StopsAtInvalidBytes) {
    EXPECT_EQ(trim_unicode(" \xc2 x \xa0"), "\xc2 x \xa0");
    EXPECT_EQ(trim_unicode("\xc0\xa0x"), "\xc0\xa0x");  // an overlong space is not a space
    EXPECT_EQ(trim_unicode("x\xe3\x80"), "x\xe3\x80");  // a cut-off U+3000
}

}  // namespace
}  // namespace zentrova::domain::services
