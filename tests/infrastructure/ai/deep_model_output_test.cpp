// What a model provider sends is read with the program's one nesting bound: an event or a
// tool argument nested ten thousand levels deep is refused, not walked until the stack ends.
#include "infrastructure/ai/providers/streaming_call.hpp"
#include "infrastructure/ai/tools/tool_arguments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zentrova::infrastructure::ai {
namespace {

std::string deep_object(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
}

std::string error_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(DeepModelOutput, EventsAndToolArgumentsAreBounded) {
    const std::string deep = deep_object(10000);
    EXPECT_EQ(error_of([&] { tools::read_free_value(deep); }), "Document is nested too deeply (more than 100 levels)");
    EXPECT_EQ(error_of([&] { providers::parse_event_json(deep); }),
              "the provider sent an unreadable event: Document is nested too deeply (more than 100 levels)");
    EXPECT_EQ(providers::arguments_object(deep), base::Json::object());

    const std::string shallow = deep_object(100);
    EXPECT_EQ(error_of([&] { tools::read_free_value(shallow); }), "(no error)");
    EXPECT_EQ(error_of([&] { providers::parse_event_json(shallow); }), "(no error)");
    EXPECT_TRUE(providers::arguments_object(shallow).contains("a"));
}

}  // namespace
}  // namespace zentrova::infrastructure::ai
