/*
 * Pins how patterns are matched: Unicode-aware classes, match positions, invalid UTF-8 and
 * searches that are cut short. The tests call search for the three-way outcome, or contains, whose
 * second argument is the answer to return when the search ends undecided. static_regex hands out
 * one shared instance per pattern and flag, even to several threads.
 */
#include "domain/services/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zentrova::domain::services {
namespace {

TEST(RegexTest, ClassesAreUnicodeAware) {
    EXPECT_TRUE(Regex(R"(^a\sb$)").contains("a\u00a0b", false));
    EXPECT_TRUE(Regex(R"(^\d$)").contains("\u0663", false));
    EXPECT_FALSE(Regex(R"(\bx)").contains("\u00e9x", false));  // é is a word character
    EXPECT_TRUE(Regex(R"(\bx)").contains("-x", false));
    EXPECT_TRUE(Regex("stra\u00dfe", {.caseless = true}).contains("STRA\u00dfE", false));
    EXPECT_TRUE(Regex("\u00e9t\u00e9", {.caseless = true}).contains("\u00c9T\u00c9", false));
    EXPECT_FALSE(Regex("abc").contains("ABC", false));
}

TEST(RegexTest, DotStopsOnlyAtLineFeedAndCaretIsTheStartOfTheText) {
    Regex dot("a.b");
    EXPECT_FALSE(dot.contains("a\nb", false));
    EXPECT_TRUE(dot.contains("a\rb", false));
    EXPECT_FALSE(Regex("^b").contains("a\nb", false));
}

TEST(RegexTest, ReportsWhereTheMatchIs) {
    Regex word(R"(\bWHERE\s+)", {.caseless = true});
    // Starting at 3, inside the first "where", leaves only the second one, which begins at 11. The
    // end is exclusive and includes the blank matched by \s+, hence 17.
    RegexSearch found = word.search("x where  y where z", 3);
    ASSERT_EQ(found.outcome, RegexOutcome::found);
    EXPECT_EQ(found.match.begin, 11u);
    EXPECT_EQ(found.match.end, 17u);
    EXPECT_EQ(word.search("x where y", 4).outcome, RegexOutcome::not_found);
    // A start beyond the end of the subject is an ordinary miss, not an error.
    EXPECT_EQ(word.search("x", 9).outcome, RegexOutcome::not_found);
}

TEST(RegexTest, InvalidUtf8SubjectsAreSearched) {
    Regex x("x");
    EXPECT_TRUE(x.contains("\xff\xfe x \xc3", false));
    EXPECT_FALSE(x.contains("\xff\xfe y", true));
}

TEST(RegexTest, MatchLimitMakesTheSearchUndecided) {
    // Forty letters can be split among the nested repeats in 2^39 ways, and the final b defeats
    // each one, so the limit is reached long before a verdict.
    Regex nested(R"(^(a+)+$)", {.match_limit = 10'000});
    std::string subject(40, 'a');
    subject += 'b';
    EXPECT_EQ(nested.search(subject).outcome, RegexOutcome::undecided);
    EXPECT_TRUE(nested.contains(subject, true));
    EXPECT_FALSE(nested.contains(subject, false));
}

TEST(RegexTest, BadPatternThrows) { EXPECT_THROW(Regex("(unclosed"), RegexError); }

TEST(RegexTest, StaticPatternIsCompiledOnceAndShared) {
    const Regex* first = &static_regex<R"(\bCASCADE\b)", true>();
    // Sized before the threads start, so each writes its own slot without a lock.
    std::vector<const Regex*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            seen[i] = &static_regex<R"(\bCASCADE\b)", true>();
            EXPECT_TRUE(seen[i]->contains("drop schema s cascade", false));
        });
    for (auto& t : threads) t.join();
    for (const Regex* r : seen) EXPECT_EQ(r, first);
}

}  // namespace
}  // namespace zentrova::domain::services
