// What every tool shares: the call path from the model's argument text to the JSON string
// literal the loop hands back, the sending of a tool's result block, and the log target.
#pragma once

#include "infrastructure/ai/tools/agent_tool.hpp"
#include "infrastructure/ai/tools/tool_arguments.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::ai::tools {

inline constexpr std::string_view kToolsTarget = "zentrova_lib::infrastructure::ai::tools";

// A tool made of its definition, how its arguments are read and its body. The body gets the
// record (or the free value) and gives the model's text, or throws ToolError.
class BodyTool : public AgentTool {
public:
    using Body = std::function<std::string(const Json& arguments)>;

    // `fields` empty and `free_value` false: a record without fields (any object).
    BodyTool(std::string name, std::string description, std::string parameters_json,
             std::vector<ArgumentField> fields, bool free_value, Body body);

    std::string name() const override { return name_; }
    ToolDefinition definition() const override;
    std::string call(const std::string& arguments_json) override;

private:
    std::string name_;
    std::string description_;
    std::string parameters_json_;
    std::vector<ArgumentField> fields_;
    bool free_value_;
    Body body_;
};

// A text as the JSON string literal the model receives.
std::string json_string_literal(const std::string& text);

// Sends one block as a "text_delta" chunk, waiting for room; a closed channel drops it.
void send_block(const AgentToolContext& context, std::string_view type, Json object);

// The first `max_bytes` bytes of a text, cut back to a character boundary.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace zentrova::infrastructure::ai::tools
