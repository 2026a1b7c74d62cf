// Call messages as the page's browser writes them: lone surrogate escapes read as U+FFFD,
// and the id of an unreadable message found so that it can be answered.
#include "platform/call_envelope.hpp"
#include "platform/call_json.hpp"

#include <gtest/gtest.h>

using namespace zentrova::platform;
using zentrova::base::Json;

TEST(CallJson, LoneSurrogatesReadAsTheReplacementCharacter) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {R"("\ud800")", "\xEF\xBF\xBD"},
        {R"("a\udc00b")", "a\xEF\xBF\xBD" "b"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},              // a pair stays one character
        {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"("\\ud800")", "\\ud800"},                               // an escaped backslash, no escape
        {"\"\xC3\x28\"", "\xEF\xBF\xBD("},                         // bytes that are not UTF-8
    };
    for (const auto& c : cases) {
        Json value = parse_call_json(c.text);
        ASSERT_TRUE(value.is_string()) << c.text;
        EXPECT_EQ(value.get<std::string>(), c.value) << c.text;
    }
    EXPECT_TRUE(parse_call_json(R"({"a": 1,})").is_discarded());
}

TEST(CallJson, TheIdOfAnUnreadableMessageIsFoundAtItsTopLevel) {
    EXPECT_EQ(find_call_id(R"({"cmd":"x","id":7,"args":{"q":"\x"}})"), 7);
    EXPECT_EQ(find_call_id(R"({"args":{"id":1,"s":"\",\"id\":2"},"id" : "k", "cmd": 1e99999})"), "k");
    EXPECT_EQ(find_call_id(R"({"id":"\ud800","cmd":)"), "\xEF\xBF\xBD");
    EXPECT_TRUE(find_call_id(R"({"cmd":"x","args":{"id":3}, oops})").is_null());
    EXPECT_TRUE(find_call_id(R"([{"id":3}])").is_null());
    EXPECT_TRUE(find_call_id(R"({"id":{"a":1} x})").is_null());

    auto envelope = parse_call_envelope(R"({"id":4,"cmd":"is_connected","args":{"id":"\x"}})");
    ASSERT_TRUE(std::holds_alternative<MalformedEnvelope>(envelope));
    EXPECT_EQ(std::get<MalformedEnvelope>(envelope).id, 4);
    auto readable = parse_call_envelope(R"({"id":5,"cmd":"c","args":{"q":"\udfff"}})");
    ASSERT_TRUE(std::holds_alternative<CallEnvelope>(readable));
    EXPECT_EQ(std::get<CallEnvelope>(readable).args["q"], "\xEF\xBF\xBD");
}

TEST(CallJson, MessagesNestedDeeperThanADocumentMayBeAreAnsweredUnread) {
    // The envelope and its arguments hold two levels; a document argument may hold 100 more.
    auto call_with = [](std::size_t levels) {
        return R"({"id":9,"cmd":"c","args":{"doc":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    EXPECT_TRUE(std::holds_alternative<CallEnvelope>(parse_call_envelope(call_with(100))));
    for (std::size_t levels : {101u, 100000u}) {
        auto envelope = parse_call_envelope(call_with(levels));
        ASSERT_TRUE(std::holds_alternative<MalformedEnvelope>(envelope)) << levels;
        EXPECT_EQ(std::get<MalformedEnvelope>(envelope).id, 9);
        EXPECT_EQ(std::get<MalformedEnvelope>(envelope).reason, "Document is nested too deeply (more than 100 levels)");
    }
    // Unbalanced depth before the id still leaves the id readable at the top level.
    auto broken = parse_call_envelope(R"({"id":"z","args":{"x":)" + std::string(5000, '{'));
    ASSERT_TRUE(std::holds_alternative<MalformedEnvelope>(broken));
    EXPECT_EQ(std::get<MalformedEnvelope>(broken).id, "z");
    EXPECT_TRUE(call_nested_too_deeply(std::string(103, '[')));
    EXPECT_FALSE(call_nested_too_deeply("\"" + std::string(5000, '[') + "\""));
}
