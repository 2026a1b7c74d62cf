// One streamed model call in a provider-neutral form. The agent loop keeps the conversation
// as ChatTurnMessage records; each client turns them into its API's wire form, streams the
// reply and hands every text piece over as the provider sent it.
#pragma once

#include "domain/entities/json.hpp"
#include "infrastructure/ai/http/provider_http.hpp"
#include "infrastructure/ai/tools/agent_tool.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::infrastructure::ai::providers {

using domain::entities::Json;

// The provider refused the call, the network failed or the stream broke; what() is the
// description that follows "CompletionError: ".
class CompletionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ToolCallRequest {
    std::string id;                        // the loop's own id, unique in the run
    std::optional<std::string> call_id;    // the provider's id, when it gave one
    std::string name;
    std::string arguments;                 // JSON text
    Json provider_data = Json::object();   // what the provider needs echoed back (thoughtSignature)
};

struct ChatTurnMessage {
    enum class Kind { User, Assistant, ToolResult } kind = Kind::User;
    std::string text;                      // user or assistant text, or the tool's result
    std::vector<ToolCallRequest> tool_calls;  // Assistant
    ToolCallRequest call;                  // ToolResult: the call it answers
    Json provider_data = Json::object();   // Assistant: the reply as the provider needs it back
};

struct TurnRequest {
    std::string model;
    std::string system_prompt;
    double temperature = 0.0;
    std::vector<ChatTurnMessage> messages;
    std::vector<tools::ToolDefinition> tools;
};

struct TurnResult {
    std::string text;
    std::vector<ToolCallRequest> tool_calls;
    bool stopped = false;  // the piece handler asked to stop
    Json provider_data = Json::object();
};

// Each text piece as the provider sent it (also empty ones); false stops the call.
using PieceHandler = std::function<bool(const std::string& piece)>;

class ProviderClient {
public:
    virtual ~ProviderClient() = default;
    // Throws CompletionError.
    virtual TurnResult stream_turn(const TurnRequest& request, const PieceHandler& on_piece) = 0;
};

struct ClientSettings {
    http::StreamLimits limits;
};

// The client of a provider id ("gemini", "openai", "anthropic", "deepseek", "ollama"), its
// key read from the environment now. Throws std::runtime_error when the key is not set.
std::unique_ptr<ProviderClient> make_provider_client(const std::string& provider, const ClientSettings& settings);

}  // namespace zentrova::infrastructure::ai::providers
