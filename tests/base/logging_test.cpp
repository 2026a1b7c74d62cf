/*
 * Checks how a log line is built, which lines a filter lets through, and how text is escaped
 * before it is written. format_line, quoted and truncate_utf8 are tested by their return values
 * alone, while enabled and info depend on the filter that configure sets for the whole process.
 * Tests that use the filter therefore call configure first, and the escaping test reads what info
 * really writes to stderr.
 */
#include "base/logging.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace zentrova::base;

TEST(Logging, LineHasTheUtcTimeLevelAndTarget) {
    auto line = log::format_line(log::Level::Info, "zentrova_lib", "🚀 Zentrova starting...");
    std::regex shape(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z INFO  zentrova_lib\] 🚀 Zentrova starting\.\.\.$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // Levels are padded to five characters, so WARN has two spaces before the target and ERROR
    // one.
    EXPECT_NE(log::format_line(log::Level::Warn, "t", "m").find(" WARN  t] m"), std::string::npos);
    EXPECT_NE(log::format_line(log::Level::Error, "t", "m").find(" ERROR t] m"), std::string::npos);
    EXPECT_NE(log::format_line(log::Level::Debug, "t", "m").find(" DEBUG t] m"), std::string::npos);
}

// The empty filter acts as info. A directive covers a module and what lies below it, not names
// that merely start alike: application=debug leaves applications at warn. The more specific
// directive wins even when it is stricter, so infrastructure=error holds back a Warn that debug
// would let through.
TEST(Logging, FilterDirectivesMatchModulePrefixes) {
    struct Case {
        const char* filter;
        log::Level level;
        const char* target;
        bool enabled;
    } cases[] = {
        {"info", log::Level::Info, "zentrova_lib", true},
        {"info", log::Level::Debug, "zentrova_lib", false},
        {"", log::Level::Info, "zentrova_lib", true},
        {"warn,zentrova_lib::application=debug", log::Level::Debug, "zentrova_lib::application::commands", true},
        {"warn,zentrova_lib::application=debug", log::Level::Info, "zentrova_lib", false},
        {"warn,zentrova_lib::application=debug", log::Level::Debug, "zentrova_lib::applications", false},
        {"debug,zentrova_lib::infrastructure=error", log::Level::Warn, "zentrova_lib::infrastructure::database", false},
        {"DEBUG", log::Level::Debug, "x", true},
        {"off", log::Level::Error, "x", false},
    };
    for (const auto& c : cases) {
        log::configure(c.filter, "never");
        EXPECT_EQ(log::enabled(c.level, c.target), c.enabled) << c.filter << " / " << c.target;
    }
    // The filter outlives the test, so it is left at info for whatever runs next.
    log::configure("info", "never");
}

TEST(Logging, QuotedFormEscapesAndUtf8CutStaysOnBoundaries) {
    EXPECT_EQ(log::quoted("/tmp/a \"b\"\\c"), R"("/tmp/a \"b\"\\c")");
    // "é" is two bytes: a cut inside it steps back before it.
    std::string text = std::string(99, 'a') + "é";
    EXPECT_EQ(log::truncate_utf8(text, 100).size(), 99u);
    EXPECT_EQ(log::truncate_utf8(text, 101).size(), 101u);
    EXPECT_EQ(log::truncate_utf8("short", 100), "short");
}

// A text the user or a peer named (a folder, a snippet title, a server's error) must not start
// a line of its own, nor send a terminal its control sequences.
TEST(Logging, ALineIsOneLineWhateverTheMessageHolds) {
    struct Case {
        const char* message;
        const char* written;
    } cases[] = {
        {"plain text, tab\tkept", "plain text, tab\tkept"},
        {"Work\n[2026-01-01T00:00:00.000Z INFO  t] forged", "Work\\n[2026-01-01T00:00:00.000Z INFO  t] forged"},
        {"a\r\nb", "a\\r\\nb"},
        {"\x1b]0;owned\x07title", "\\u{1b}]0;owned\\u{7}title"},
        {"nul\x7f", "nul\\u{7f}"},
        {"ünïcödé ✓", "ünïcödé ✓"},
    };
    for (const auto& c : cases) {
        log::configure("info", "never");
        ::testing::internal::CaptureStderr();
        log::info("t", "{}", c.message);
        std::string out = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
        // The first "t] " ends the real header, so the forged header in the second case stays part
        // of the compared text.
        EXPECT_EQ(out.substr(out.find("t] ") + 3), std::string(c.written) + "\n");
    }
}
