// The tools a run offers the model, in table order, decided by the run's complexity and its
// write-tools switch: 10 for a Simple task, 24 otherwise, and the two write tools last when
// the request enables them.
#pragma once

#include "infrastructure/ai/tools/agent_tool.hpp"

#include <functional>

namespace zentrova::infrastructure::ai::tools {

struct ToolSelection {
    bool extended = false;       // every complexity but Simple
    bool write_enabled = false;  // the request's writeToolsEnabled
};

// Makes the set for one run. Each tool that carries a context gets its own copy.
using ToolSetFactory = std::function<ToolSet(const AgentToolContext&, const ToolSelection&)>;

ToolSet build_tool_set(const AgentToolContext& context, const ToolSelection& selection);

// The tools of the set that the selection leaves out on purpose: the write tools while the
// request does not enable them.
std::vector<WithheldTool> withheld_tools(const ToolSelection& selection);

}  // namespace zentrova::infrastructure::ai::tools
