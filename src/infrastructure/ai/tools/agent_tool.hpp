// What a tool is to the agent loop: a name, a definition the model reads (description and a
// JSON Schema of its arguments) and a call from the arguments' JSON text to a text for the
// model. What the user is to see a tool pushes itself, as a block, into the chat's chunks.
#pragma once

#include "domain/entities/ai.hpp"
#include "base/runtime.hpp"
#include "base/sharded_map.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}

namespace zentrova::infrastructure::ai::tools {

using domain::entities::Json;

// The failure of a tool body: refused input, before any database work.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A tool that ran and did not do its work (the database refused the statement, the user did
// not approve it): the model reads `text()` as the tool's result, as it would any answer, and
// the user's step shows `what()`, the short reason.
class ToolFailed : public std::runtime_error {
public:
    ToolFailed(std::string text_for_model, const std::string& reason)
        : std::runtime_error(reason), text_(std::move(text_for_model)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A tool the run does not offer, and why, so that a call of it the model makes anyway is
// refused with that reason rather than as an unknown name.
struct WithheldTool {
    std::string name;
    std::string reason;  // what the user's step shows
    std::string text_for_model;
};

// Request id ("mut-…") → the one-shot answer of a write waiting for the user.
using PendingApprovalMap = base::ShardedMap<std::string, std::shared_ptr<base::OneshotSender<bool>>>;

// How long a write waits for the user and how it waits; tests hand in their own clock.
struct ApprovalTiming {
    std::chrono::milliseconds limit{90000};
    // Waits on the answer for at most `limit`; sets *timed_out when the limit passed.
    std::function<std::optional<bool>(base::OneshotReceiver<bool>&, std::chrono::milliseconds limit, bool* timed_out)>
        wait;
};

struct AgentToolContext {
    std::optional<domain::entities::AgentContext> context;
    std::shared_ptr<domain::repositories::DatabaseRepository> repository;
    base::Sender<domain::entities::AiStreamChunk> chunks;
    std::shared_ptr<PendingApprovalMap> pending_approvals;
    // Stamped into every block this run writes, so the page can tell ours from text the
    // model was talked into repeating.
    std::string block_nonce;
    // Absent: the real 90 s wait.
    std::shared_ptr<const ApprovalTiming> approval_timing;
    // The run's stop: it withdraws every approval the run still waits for.
    base::CancellationToken cancellation;
};

struct ToolDefinition {
    std::string name;
    std::string description;
    Json parameters;  // a JSON Schema object
};

class AgentTool {
public:
    virtual ~AgentTool() = default;
    virtual std::string name() const = 0;
    virtual ToolDefinition definition() const = 0;
    // The text for the model; throws ToolError (or any exception) on failure.
    virtual std::string call(const std::string& arguments_json) = 0;
};

using ToolSet = std::vector<std::shared_ptr<AgentTool>>;
using WithheldTools = std::vector<WithheldTool>;

}  // namespace zentrova::infrastructure::ai::tools
