/*
 * Carries a tool call from argument text to reply literal, and puts result blocks into the chunk
 * channel separately from that reply.
 */
#include "infrastructure/ai/tools/tool_support.hpp"

#include "infrastructure/ai/tools/agent_block.hpp"
#include "base/logging.hpp"

namespace zentrova::infrastructure::ai::tools {

BodyTool::BodyTool(std::string name, std::string description, std::string parameters_json,
                   std::vector<ArgumentField> fields, bool free_value, Body body)
    : name_(std::move(name)),
      description_(std::move(description)),
      parameters_json_(std::move(parameters_json)),
      fields_(std::move(fields)),
      free_value_(free_value),
      body_(std::move(body)) {}

// The schema text is parsed on each call, so malformed parameters would throw here and not in the
// constructor.
ToolDefinition BodyTool::definition() const { return {name_, description_, Json::parse(parameters_json_)}; }

std::string BodyTool::call(const std::string& arguments_json) {
    // Reading comes first: unreadable arguments throw before the body can have any effect.
    Json arguments = free_value_ ? read_free_value(arguments_json) : read_argument_record(arguments_json, fields_);
    return json_string_literal(body_(arguments));
}

std::string json_string_literal(const std::string& text) { return compact_json(Json(text)); }

void send_block(const AgentToolContext& context, std::string_view type, Json object) {
    domain::entities::AiStreamChunk chunk;
    chunk.delta = write_agent_block(type, std::move(object), context.block_nonce);
    chunk.chunk_type = domain::entities::AiChunkType::TextDelta;
    chunk.done = false;
    base::Sender<domain::entities::AiStreamChunk> sender = context.chunks;
    // Without a channel nothing is sent, and a failed send is ignored, so the tool's reply does
    // not depend on the block arriving.
    if (sender) (void)sender.send(std::move(chunk));
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
    return std::string(base::log::truncate_utf8(text, max_bytes));
}

}  // namespace zentrova::infrastructure::ai::tools
