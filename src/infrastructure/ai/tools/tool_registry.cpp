#include "infrastructure/ai/tools/tool_registry.hpp"

namespace zentrova::infrastructure::ai::tools {

ToolSet build_tool_set(const AgentToolContext&, const ToolSelection&) { return {}; }

}  // namespace zentrova::infrastructure::ai::tools
