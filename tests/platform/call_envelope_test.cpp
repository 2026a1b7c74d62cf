// How a transport reads one received call: what runs, and what is refused with which answer.
// The desktop window and the loopback server read calls alike, so the page's calls mean the
// same whichever carries them.
#include "platform/call_envelope.hpp"

#include <gtest/gtest.h>

namespace zentrova::platform {
namespace {

using base::Json;

TEST(CallEnvelope, ACallWithoutAnIdIsNeverRunAndOthersAreReadOrRefusedByTheirId) {
    struct Case {
        const char* text;
        Json id;             // of the call, or of the refusal's answer (null: nobody to answer)
        const char* reason;  // nullptr when the call runs
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"echo","args":{"a":1}})", 1, nullptr},
        {R"({"id":"x","cmd":"echo"})", "x", nullptr},
        {R"({"id":2,"cmd":"echo","args":null})", 2, nullptr},
        // No answer could be matched to it, so it must not run either.
        {R"({"cmd":"delete_connection","args":{"id":"c"}})", nullptr, "call has no id"},
        {R"({"id":null,"cmd":"delete_connection","args":{"id":"c"}})", nullptr, "call has no id"},
        {R"({"id":3})", 3, "call has no command name"},
        {R"({"id":4,"cmd":"echo","args":[1]})", 4, "call arguments must be a JSON object"},
        {R"({"id":5,"cmd":)", 5, "the message is not JSON"},
        {R"([1,2])", nullptr, "the message is not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_call_envelope(c.text);
        if (!c.reason) {
            auto* call = std::get_if<CallEnvelope>(&parsed);
            ASSERT_NE(call, nullptr) << std::get<MalformedEnvelope>(parsed).reason;
            EXPECT_EQ(call->id, c.id);
            EXPECT_EQ(call->cmd, "echo");
            EXPECT_TRUE(call->args.is_object());
            continue;
        }
        auto* malformed = std::get_if<MalformedEnvelope>(&parsed);
        ASSERT_NE(malformed, nullptr) << "the call would run";
        EXPECT_EQ(malformed->id, c.id);
        EXPECT_EQ(malformed->reason, c.reason);
    }
}

}  // namespace
}  // namespace zentrova::platform
