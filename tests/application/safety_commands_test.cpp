// The four safety commands through the command table: their replies, and the debug lines
// that show a query cut to 100 bytes without splitting a character.
#include "application/commands/command_registry.hpp"
#include "base/logging.hpp"
#include "platform/state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zentrova::application::commands {
namespace {

namespace log = base::log;
using domain::entities::dump_json;

// Runs the safety commands through the same table lookup and run_command path for each test and
// checks both the JSON reply and what reaches stderr. The helpers build on each other: call()
// finds and runs a command, value_of() adds the expectation that it succeeded, and logged_by()
// keeps the log output and drops the reply. The log configuration is shared by the whole process,
// so tests that change it rely on the destructor to set it again from the environment.
class SafetyCommandsTest : public testing::Test {
protected:
    SafetyCommandsTest() { register_safety_commands(table_); }
    ~SafetyCommandsTest() override { base::log::init_from_env(); }

    // Runs the command directly on the test's thread even though its mode is Task, so the reply is
    // complete on return and its log lines fall inside the caller's stderr capture.
    platform::Reply call(const std::string& command, const Json& args) {
        const CommandSpec* spec = table_.find(command);
        EXPECT_NE(spec, nullptr) << command;
        // Their cost grows with the text, so they run on workers, never on the main loop.
        EXPECT_EQ(spec->mode, RunMode::Task) << command;
        return run_command(*spec, app_, args);
    }

    // A failed reply is reported with its value but does not end the test; the value is still
    // returned, so the caller's own comparison runs too.
    Json value_of(const std::string& command, const Json& args) {
        platform::Reply reply = call(command, args);
        EXPECT_TRUE(reply.ok) << dump_json(reply.value);
        return reply.value;
    }

    // What the command writes to the log at debug level.
    std::string logged_by(const std::string& command, const Json& args) {
        // The level has to be set before the command runs, or its debug line would be filtered out
        // and the capture would be empty.
        base::log::configure("debug", "never");
        testing::internal::CaptureStderr();
        call(command, args);
        return testing::internal::GetCapturedStderr();
    }

    // GoogleTest builds a new fixture for each test, so the table and the state registry start
    // fresh every time.
    CommandTable table_;
    platform::AppHandle app_{std::make_shared<platform::StateRegistry>(), nullptr};
};

TEST_F(SafetyCommandsTest, AnalyzeQuerySafetyRepliesWithTheAnalysis) {
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(dump_json(value_of("analyze_query_safety", {{"query", "TRUNCATE t"}})),
              R"({"riskLevel":"dangerous","operationType":"TRUNCATE","message":"TRUNCATE will instantly delete ALL rows from the table","details":"Unlike DELETE, TRUNCATE cannot be rolled back and bypasses triggers.","requiresConfirmation":true,"estimatedAffectedRows":"ALL rows","suggestions":["Use DELETE with WHERE clause for selective deletion"]})");
    // Every statement of the text is graded.
    EXPECT_EQ(value_of("analyze_query_safety", {{"query", "SELECT 1; DROP DATABASE x"}})["riskLevel"], "blocked");
}

TEST_F(SafetyCommandsTest, AnalyzeQueriesSafetyCombinesTheTexts) {
    Json combined = value_of("analyze_queries_safety",
                             {{"queries", {"UPDATE t SET a = 1 WHERE b = 2", "DELETE FROM t"}}});
    // The result comes from the second text, the DELETE without a WHERE, so the order in the list
    // does not decide it.
    EXPECT_EQ(combined["riskLevel"], "dangerous");
    EXPECT_EQ(combined["operationType"], "DELETE");
    // An empty list is valid input and gets an ordinary reply, not an error.
    EXPECT_EQ(value_of("analyze_queries_safety", {{"queries", Json::array()}})["operationType"], "SELECT");
    EXPECT_EQ(value_of("analyze_queries_safety", {{"queries", {"DROP DATABASE d"}}})["riskLevel"], "blocked");
}

TEST_F(SafetyCommandsTest, ConfirmationCommandsAnswerTrueOnlyForWarningAndDangerous) {
    struct Case {
        const char* command;
        Json args;
        bool expected;
    };
    const Case cases[] = {
        {"query_requires_confirmation", {{"query", "DELETE FROM t WHERE id = 1"}}, true},
        {"query_requires_confirmation", {{"query", "SELECT 1"}}, false},
        // A blocked statement is refused, never confirmed.
        {"query_requires_confirmation", {{"query", "DROP DATABASE d"}}, false},
        {"queries_require_confirmation", {{"queries", {"SELECT 1", "DELETE FROM t"}}}, true},
        {"queries_require_confirmation", {{"queries", Json::array()}}, false},
        {"queries_require_confirmation", {{"queries", {"DROP DATABASE d"}}}, false},
        {"queries_require_confirmation", {{"queries", {"DROP DATABASE d", "SELECT 1"}}}, false},
    };
    for (const auto& c : cases) {
        // Wrapping the expected value in Json demands a real JSON boolean. The command and
        // arguments are printed because all cases fail on this same line.
        EXPECT_EQ(value_of(c.command, c.args), Json(c.expected)) << c.command << " " << dump_json(c.args);
    }
}

TEST_F(SafetyCommandsTest, ArgumentsOfTheWrongTypeAreRejectedBeforeAnalysis) {
    base::log::configure("debug", "never");
    testing::internal::CaptureStderr();
    // Uses call() because value_of() would count the expected refusal as a failure, and captures
    // by hand because logged_by() discards the reply.
    platform::Reply reply = call("analyze_query_safety", {{"query", 5}});
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(reply.ok);
    // Must be an ASSERT: get<std::string>() on the next line throws if the value is not a string.
    ASSERT_TRUE(reply.value.is_string());
    EXPECT_NE(reply.value.get<std::string>().find("`query`"), std::string::npos);
    EXPECT_EQ(logged, "");  // the analysis did not run
    // A missing argument is refused just like one of the wrong type.
    EXPECT_FALSE(call("queries_require_confirmation", Json::object()).ok);
}

TEST_F(SafetyCommandsTest, DebugLineCutsTheQueryAtACharacterBoundary) {
    // Drops everything up to the first "] ". A line without that mark is returned whole, so a
    // failed comparison shows it.
    auto message_of = [](const std::string& line) {
        auto start = line.find("] ");
        return start == std::string::npos ? line : line.substr(start + 2);
    };

    // A two-byte character on bytes 100 and 101: the cut moves back to 99 bytes.
    std::string split_at_100 = std::string(99, 'a') + "\u00e9" + std::string(199, 'b');
    // 99 + 2 + 199 bytes: confirms that the accented letter was compiled to two bytes, which the
    // cut positions below depend on.
    ASSERT_EQ(split_at_100.size(), 300u);
    std::string line = logged_by("analyze_query_safety", {{"query", split_at_100}});
    EXPECT_EQ(message_of(line), "🔍 Analyzing query safety: " + std::string(99, 'a') + "\n");
    EXPECT_NE(line.find("DEBUG"), std::string::npos);
    EXPECT_NE(line.find("zentrova_lib::application::commands::safety_commands"), std::string::npos);

    // A two-byte character on bytes 99 and 100 ends exactly at the cut and stays.
    std::string ends_at_100 = std::string(98, 'a') + "\u00e9" + std::string(200, 'b');
    EXPECT_EQ(message_of(logged_by("analyze_query_safety", {{"query", ends_at_100}})),
              "🔍 Analyzing query safety: " + std::string(98, 'a') + "\u00e9\n");

    EXPECT_EQ(message_of(logged_by("analyze_query_safety", {{"query", "SELECT 1"}})),
              "🔍 Analyzing query safety: SELECT 1\n");
    // For a list, the line gives only the number of queries, not their text.
    EXPECT_EQ(message_of(logged_by("analyze_queries_safety", {{"queries", {"SELECT 1", "SELECT 2"}}})),
              "🔍 Analyzing 2 queries for safety\n");
    // The confirmation commands log nothing, even at debug level.
    EXPECT_EQ(logged_by("query_requires_confirmation", {{"query", "SELECT 1"}}), "");
    EXPECT_EQ(logged_by("queries_require_confirmation", {{"queries", {"SELECT 1"}}}), "");
}

TEST_F(SafetyCommandsTest, NothingIsLoggedAboveDebugLevel) {
    base::log::configure("info", "never");
    testing::internal::CaptureStderr();
    call("analyze_query_safety", {{"query", "SELECT 1"}});
    call("analyze_queries_safety", {{"queries", {"SELECT 1"}}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zentrova::application::commands
