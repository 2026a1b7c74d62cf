// Where the window may go, whose messages its bridge accepts, and how a call envelope is read.
#include "platform/call_envelope.hpp"
#include "platform/web_view_policy.hpp"

#include <gtest/gtest.h>

namespace zentrova::tests {
namespace {

using platform::NavigationVerdict;

TEST(WebViewPolicyTest, OnlyTheApplicationsOwnPagesAreLoadedAndHeard) {
    auto release = platform::own_origins("");
    auto development = platform::own_origins("http://localhost:1420");
    // Each row holds one URL and the answer expected under either origin list. The rows also fix
    // that scheme case is ignored and that a blob: URL counts by the origin inside it.
    struct Case {
        std::string url;
        bool own_in_release;
        bool own_in_development;
    } cases[] = {
        {"zentrova://localhost/index.html", true, true},
        {"zentrova://localhost/", true, true},
        {"ZENTROVA://localhost/settings", true, true},
        {"blob:zentrova://localhost/5d3c", true, true},
        {"zentrova://evil/index.html", false, false},
        {"http://localhost:1420/", false, true},
        {"http://localhost:1421/", false, false},
        {"http://127.0.0.1:1420/", false, false},
        {"https://localhost:1420/", false, false},
        {"https://example.com/", false, false},
        {"blob:https://example.com/5d3c", false, false},
        {"file:///etc/passwd", false, false},
        {"data:text/html,<script>1</script>", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(platform::is_own_page(c.url, release), c.own_in_release);
        EXPECT_EQ(platform::is_own_page(c.url, development), c.own_in_development);
        EXPECT_EQ(platform::judge_navigation(c.url, release),
                  c.own_in_release ? NavigationVerdict::Allow : NavigationVerdict::Elsewhere);
    }
    EXPECT_EQ(platform::judge_navigation("about:blank", release), NavigationVerdict::Allow);
    EXPECT_EQ(platform::judge_navigation("about:srcdoc", release), NavigationVerdict::Allow);
    EXPECT_EQ(platform::app_page_url("index.html"), "zentrova://localhost/index.html");
}

TEST(CallEnvelopeTest, ReadsCallsAndSaysWhatIsWrongWithTheRest) {
    auto call = platform::parse_call_envelope(R"({"id": 3, "cmd": "get_connections"})");
    ASSERT_TRUE(std::holds_alternative<platform::CallEnvelope>(call));
    EXPECT_EQ(std::get<platform::CallEnvelope>(call).id, 3);
    // The message has no "args", which must read as an empty object and not as null or an error.
    EXPECT_EQ(std::get<platform::CallEnvelope>(call).args, base::Json::object());

    // The id is JSON because callers may use strings or numbers. A malformed call keeps its id, so
    // {"id": "a"} yields "a"; text that is no JSON object yields null.
    struct Case {
        std::string text;
        base::Json id;
        std::string reason;
    } cases[] = {
        {"{", nullptr, "the message is not JSON"},
        {"[1]", nullptr, "the message is not a JSON object"},
        {R"({"id": "a"})", "a", "call has no command name"},
        {R"({"id": 1, "cmd": 5})", 1, "call has no command name"},
        {R"({"id": 2, "cmd": "x", "args": [1]})", 2, "call arguments must be a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = platform::parse_call_envelope(c.text);
        // std::get below throws on the wrong alternative, so a mismatch ends the test here and
        // later rows do not run.
        ASSERT_TRUE(std::holds_alternative<platform::MalformedEnvelope>(parsed));
        EXPECT_EQ(std::get<platform::MalformedEnvelope>(parsed).id, c.id);
        EXPECT_EQ(std::get<platform::MalformedEnvelope>(parsed).reason, c.reason);
    }
}

}  // namespace
}  // namespace zentrova::tests
