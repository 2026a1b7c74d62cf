/*
 * Turns the agent loop's callbacks into chunks on the page's channel. Each callback looks at the
 * cancel token first, and otherwise sends its chunks and lets the loop proceed. on_tool_call draws
 * a new step number and on_tool_result reads the current one, so a result must arrive before the
 * next call starts for the two blocks to carry the same number.
 */
#include "infrastructure/ai/stream_hook.hpp"

#include "infrastructure/ai/tools/agent_block.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::ai {

using domain::entities::AiChunkType;
using domain::entities::AiStreamChunk;
using domain::entities::Json;

// The flag sets status and message together: step 2 of a tool "x" reads "Step 2 — x" while running
// and "Step 2 — x done" afterwards.
std::string progress_block(const std::string& tool_name, std::uint64_t step, bool done, const std::string& nonce) {
    Json object = Json::object();
    object["type"] = "progress";
    object["tool"] = tool_name;
    object["status"] = done ? "done" : "running";
    object["message"] = done ? fmt::format("Step {} \u2014 {} done", step, tool_name) : fmt::format("Step {} \u2014 {}", step, tool_name);
    return tools::write_agent_block("progress", std::move(object), nonce);
}

// The reason stays out of the message and goes in a member of its own; write_agent_block escapes
// any "<" in it.
std::string failed_progress_block(const std::string& tool_name, std::uint64_t step, const std::string& reason,
                                  const std::string& nonce) {
    Json object = Json::object();
    object["type"] = "progress";
    object["tool"] = tool_name;
    object["status"] = "error";
    object["message"] = fmt::format("Step {} \u2014 {} failed", step, tool_name);
    object["error"] = reason;
    return tools::write_agent_block("progress", std::move(object), nonce);
}

AgentStreamHook::AgentStreamHook(base::Sender<AiStreamChunk> chunks, base::CancellationToken cancel_token,
                                 std::string block_nonce)
    : chunks_(std::move(chunks)), cancel_token_(std::move(cancel_token)), block_nonce_(std::move(block_nonce)) {}

void AgentStreamHook::send(std::string delta, AiChunkType type) {
    // A closed channel means the page's listener has gone; the run goes on regardless.
    (void)chunks_.send(AiStreamChunk{std::move(delta), type, false});
}

// Forwards the new piece only; the text gathered so far is ignored.
HookAnswer AgentStreamHook::on_text_delta(const std::string& piece, const std::string&) {
    if (cancel_token_.is_cancelled()) return {HookVerdict::Terminate, kCancelledByUser};
    send(piece, AiChunkType::TextDelta);
    return HookAnswer::proceed();
}

// Cancelling here skips the tool rather than ending the run, and leaves the counter alone, so
// steps() does not include the skipped call.
HookAnswer AgentStreamHook::on_tool_call(const std::string& tool_name, const std::optional<std::string>&, const std::string&,
                                         const std::string&) {
    if (cancel_token_.is_cancelled()) return {HookVerdict::Skip, kCancelledByUser};
    // fetch_add returns the value before the addition, so the first call gets 0 + 1 = 1.
    const std::uint64_t step = step_counter_->fetch_add(1) + 1;
    send(progress_block(tool_name, step, false, block_nonce_), AiChunkType::ToolStart);
    return HookAnswer::proceed();
}

HookAnswer AgentStreamHook::on_tool_result(const std::string& tool_name, const std::optional<std::string>&, const std::string&,
                                           const std::string&, const std::string&,
                                           const std::optional<std::string>& failure) {
    // After a cancel no closing block is sent, so the step's last block remains the "running" one.
    if (cancel_token_.is_cancelled()) return {HookVerdict::Terminate, kCancelledByUser};
    const std::uint64_t step = step_counter_->load();
    // A refused or failed call is no finished step: the user sees why nothing was done.
    send(failure ? failed_progress_block(tool_name, step, *failure, block_nonce_)
                 : progress_block(tool_name, step, true, block_nonce_),
         AiChunkType::TextDelta);
    // Empty because the block has just gone out as a TextDelta; only the chunk's type matters
    // here.
    send("", AiChunkType::ToolResult);
    return HookAnswer::proceed();
}

}  // namespace zentrova::infrastructure::ai
