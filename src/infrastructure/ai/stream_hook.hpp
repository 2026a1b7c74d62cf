// The program's handler inside the agent loop: forwards every text piece to the page as
// it arrives, wraps each tool call in numbered "running" and "done" (or "error", with the
// reason the tool did not do its work) progress blocks, and stops
// the run, or keeps a called tool from running, once the user has cancelled.
#pragma once

#include "domain/entities/ai.hpp"
#include "base/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::infrastructure::ai {

enum class HookVerdict { Continue, Skip, Terminate };

struct HookAnswer {
    HookVerdict verdict = HookVerdict::Continue;
    std::string reason;
    static HookAnswer proceed() { return {}; }
};

inline constexpr const char* kCancelledByUser = "Cancelled by user";

class AgentStreamHook {
public:
    AgentStreamHook(base::Sender<domain::entities::AiStreamChunk> chunks, base::CancellationToken cancel_token,
                    std::string block_nonce);

    HookAnswer on_text_delta(const std::string& piece, const std::string& text_so_far);
    HookAnswer on_tool_call(const std::string& tool_name, const std::optional<std::string>& call_id,
                            const std::string& internal_call_id, const std::string& arguments);
    HookAnswer on_tool_result(const std::string& tool_name, const std::optional<std::string>& call_id,
                              const std::string& internal_call_id, const std::string& arguments, const std::string& result,
                              const std::optional<std::string>& failure = std::nullopt);

    std::uint64_t steps() const { return step_counter_->load(); }

private:
    void send(std::string delta, domain::entities::AiChunkType type);

    base::Sender<domain::entities::AiStreamChunk> chunks_;
    std::shared_ptr<std::atomic<std::uint64_t>> step_counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    base::CancellationToken cancel_token_;
    std::string block_nonce_;
};

// The progress block of a step: status "running" or "done".
std::string progress_block(const std::string& tool_name, std::uint64_t step, bool done, const std::string& nonce);
// The block that ends a step whose tool did not do its work: status "error", the reason in "error".
std::string failed_progress_block(const std::string& tool_name, std::uint64_t step, const std::string& reason,
                                  const std::string& nonce);

}  // namespace zentrova::infrastructure::ai
