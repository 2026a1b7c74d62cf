// What the dialog plugin makes of the page's options (the dialogs themselves need a person).
#include "platform/plugins/dialog_plugin.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <gtest/gtest.h>

namespace zentrova::tests {
namespace {

using platform::Json;
using platform::plugins::extension_pattern;
using platform::plugins::read_dialog_options;

// Passes option objects shaped like the page's to read_dialog_options, checks the title, flag and
// filters it returns, turns the extensions into glob patterns with extension_pattern, and expects
// options of the wrong type to throw PluginArgumentError.
TEST(DialogOptionsTest, ReadsTheConnectionDialogsSqliteFilters) {
    Json options = {{"title", "Select SQLite database file"},
                    {"multiple", false},
                    {"directory", false},
                    {"filters",
                     {{{"name", "SQLite databases"}, {"extensions", {"db", "sqlite", "sqlite3", "s3db", "sl3"}}},
                      {{"name", "All files"}, {"extensions", {"*"}}}}}};
    auto read = read_dialog_options("open", options);
    EXPECT_EQ(read.title, "Select SQLite database file");
    EXPECT_FALSE(read.multiple);
    ASSERT_EQ(read.filters.size(), 2u);
    EXPECT_EQ(read.filters[0].name, "SQLite databases");
    std::vector<std::string> patterns;
    // Each letter becomes a set of its two cases while digits stay as they are, so s3db gives
    // *.[sS]3[dD][bB] and the filter also shows FILE.S3DB.
    for (const auto& extension : read.filters[0].extensions) patterns.push_back(extension_pattern(extension));
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.[dD][bB]", "*.[sS][qQ][lL][iI][tT][eE]",
                                                  "*.[sS][qQ][lL][iI][tT][eE]3", "*.[sS]3[dD][bB]", "*.[sS][lL]3"}));
    EXPECT_EQ(extension_pattern(read.filters[1].extensions[0]), "*");
    // Brackets are put in a set of their own, [ as [[] and ] as []], so that they match literally
    // instead of opening or closing a set.
    EXPECT_EQ(extension_pattern("a[b]"), "*.[aA][[][bB][]]");

    EXPECT_FALSE(read_dialog_options("save", Json::object()).title);
    EXPECT_THROW(read_dialog_options("open", {{"filters", "db"}}), platform::plugins::PluginArgumentError);
    // The filter itself is well formed here; the number in its extension list is what must be
    // rejected.
    EXPECT_THROW(read_dialog_options("open", {{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}),
                 platform::plugins::PluginArgumentError);
    EXPECT_THROW(read_dialog_options("open", {{"title", 3}}), platform::plugins::PluginArgumentError);
}

}  // namespace
}  // namespace zentrova::tests
