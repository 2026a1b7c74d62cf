// How the connection's engine reads a tool's SQL text: where its statements end, and whether
// the editor's gate, under the read-only policy, lets the text run as a read. The assistant's
// classifier reads every text by one set of rules; the engine that runs the text decides.
#pragma once

#include "infrastructure/ai/tools/agent_tool.hpp"

#include <string>

namespace zentrova::infrastructure::ai::tools {

// Whether the connection's engine finds more than one statement in `query` (a comment after
// the last ";" is no statement of its own). False without a SQL connection.
bool engine_reads_several(const AgentToolContext& context, const std::string& query);

// Whether `statement`, the text a read tool runs, only reads by the editor's gate read with
// the connection's engine. True without a SQL connection: there the driver's read-only path
// is the guard.
bool gate_lets_read(const AgentToolContext& context, const std::string& statement);

}  // namespace zentrova::infrastructure::ai::tools
