// A scripted stand-in for the five language-model providers on 127.0.0.1: one HTTP/1.1
// server answering every chat and model-list route in each provider's real wire format,
// under a path prefix per provider (/openai, /anthropic, /gemini, /deepseek, /ollama), so
// each base URL variable can point at it. Each chat request takes the next scripted reply of
// its provider (pieces, tool calls, an HTTP error, a mid-stream error, a stall), written in
// the chosen splits, each write flushed on its own. It records every request and refuses
// what the real API refuses where a client can err: a wrong key, Anthropic without
// max_tokens, a temperature for a reasoning model, Gemini schema keys it does not know or a
// dropped thoughtSignature, a tool result for an unknown call id. The executable
// (fake_llm_main.cpp) serves the same, scripted through POST /_control/{enqueue, default,
// key, models, release, reset} and read through GET /_control/requests.
#pragma once

#include "domain/entities/json.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::tests::fakes {

using domain::entities::Json;

struct ScriptStep {
    enum class Kind { Text, ToolCall, Reasoning } kind = Kind::Text;
    std::string text;                        // Text, Reasoning
    std::string tool_name;                   // ToolCall
    std::vector<std::string> argument_parts; // ToolCall: the arguments' JSON text in pieces

    static ScriptStep piece(std::string text) { return {Kind::Text, std::move(text), {}, {}}; }
    static ScriptStep thinking(std::string text) { return {Kind::Reasoning, std::move(text), {}, {}}; }
    static ScriptStep tool(std::string name, std::vector<std::string> parts) {
        return {Kind::ToolCall, {}, std::move(name), std::move(parts)};
    }
};

struct ScriptedReply {
    std::vector<ScriptStep> steps;
    int http_status = 0;                      // non-zero: an error reply of that status instead
    std::string error_message = "scripted failure";
    std::optional<std::string> mid_stream_error;  // sent after the steps, in place of the end
    // The provider's reason for ending where it does not end of itself (a length limit, a
    // refusal): Gemini's finishReason, Anthropic's stop_reason, DeepSeek's finish_reason,
    // Ollama's done_reason, OpenAI's incomplete response with that reason.
    std::optional<std::string> stop_reason;
    std::optional<std::size_t> stall_after_bytes; // body bytes written before going silent
    std::optional<std::size_t> stall_after_pieces; // text pieces written before going silent (one write per frame)
    std::vector<std::size_t> split_at;        // body offsets where a write ends
    std::vector<std::string> split_inside;    // a write also ends after the first byte of each of these texts
    std::chrono::milliseconds write_gap{0};   // pause between writes
    // Writes each step's frames as writes of their own (each flushed), so every piece leaves
    // the server at a known moment.
    bool write_per_frame = false;
    std::optional<std::string> raw_body;      // written as the whole body instead of the steps (or of the error)

    static ScriptedReply from_json(const Json& j);
};

struct LlmRequest {
    std::string provider;
    std::string method;
    std::string path;   // without the provider prefix
    std::string query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    int answered_status = 0;

    Json json_body() const;
    Json to_json() const;
};

class FakeLlmServer {
public:
    explicit FakeLlmServer(std::uint16_t port = 0);
    ~FakeLlmServer();
    FakeLlmServer(const FakeLlmServer&) = delete;
    FakeLlmServer& operator=(const FakeLlmServer&) = delete;

    std::uint16_t port() const { return port_; }
    // http://127.0.0.1:PORT/{provider}
    std::string base_url(const std::string& provider) const;

    // The key the provider accepts; without one every key (and none) is accepted.
    void set_key(const std::string& provider, const std::string& key);
    void enqueue(const std::string& provider, ScriptedReply reply);
    // Answers requests once the queue is empty (a model that always calls a tool).
    void set_default(const std::string& provider, ScriptedReply reply);
    // The body of the provider's model-list route, with its HTTP status.
    void set_models(const std::string& provider, std::string body, int status = 200,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The time each text piece of the last reply was written (steady clock).
    std::vector<std::chrono::steady_clock::time_point> piece_write_times() const;

    std::vector<LlmRequest> requests() const;
    std::vector<LlmRequest> chat_requests(const std::string& provider) const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
    // Lets every stalled reply end (its connection is closed).
    void release_stalls();
    void reset();

private:
    void serve();
    void handle(int client);
    void answer(int client, LlmRequest& request);
    void control(int client, const LlmRequest& request, const Json& body);
    void write_chat(int client, const std::string& provider, const Json& body, const ScriptedReply& reply);
    std::optional<std::string> refusal(const LlmRequest& request, const Json& body, int& status) const;

    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t stall_generation_ = 0;
    std::map<std::string, std::string> keys_;
    std::map<std::string, std::deque<ScriptedReply>> queues_;
    std::map<std::string, ScriptedReply> defaults_;
    std::map<std::string, std::pair<int, std::string>> models_;
    std::map<std::string, std::chrono::milliseconds> models_delay_;
    std::vector<LlmRequest> requests_;
    std::vector<std::chrono::steady_clock::time_point> piece_times_;
    std::vector<std::thread> workers_;
    std::vector<int> open_clients_;
    std::thread thread_;
};

}  // namespace zentrova::tests::fakes
