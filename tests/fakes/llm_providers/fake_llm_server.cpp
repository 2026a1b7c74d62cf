/*
 * Imitates the streaming chat and model-list endpoints of five model providers on one loopback
 * port, told apart by the first path segment. An accept thread gives each connection its own
 * worker, which parses the request, checks it as the provider would, takes a scripted reply and
 * turns its steps into that provider's wire format. The writes can be cut, spaced out or stalled
 * to exercise a client's stream parser. Scripts, recorded requests, write times and open sockets
 * are shared under one mutex, and one condition variable announces new requests, released stalls
 * and shutdown. Replies must be scripted before the chat request that uses them arrives.
 */
#include "fakes/llm_providers/fake_llm_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace zentrova::tests::fakes {

namespace {

// One unit of a provider's stream, such as an SSE event or a JSON line. `piece` marks answer text:
// such frames are counted for stall_after_pieces and, when written one by one, have their write
// time recorded.
struct Frame {
    std::string bytes;
    bool piece = false;
};

// Invalid UTF-8 in a script or an echoed request is replaced in the output, where the default
// handler would throw in a worker thread.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Builds one server-sent event. An empty name leaves out the event line, as the Gemini and
// DeepSeek frames need. The compact dump escapes line breaks, so the data stays on one line and
// the blank line ends the event.
std::string sse(const std::string& event, const Json& data) {
    std::string out;
    if (!event.empty()) out += "event: " + event + "\n";
    return out + "data: " + dump(data) + "\n\n";
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

// Gemini and Ollama frames carry tool arguments as one object, not as text in parts. The parts are
// joined before parsing because a single one need not be valid JSON: `{"a":` and `1}` together
// give {"a":1}. Empty or malformed text becomes an empty object.
Json args_object(const std::vector<std::string>& parts) {
    std::string text = joined(parts);
    if (text.empty()) return Json::object();
    try {
        return Json::parse(text);
    } catch (const Json::parse_error&) {
        return Json::object();
    }
}

// Returns false once the client has gone, which write_chat() uses to stop streaming. MSG_NOSIGNAL
// keeps a closed connection from raising SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A query parameter's value as a web server reads it: "%XY" is that byte, "+" a space.
std::string query_value(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after it is copied as
        // it stands, so stoi below gets valid input.
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(raw[i] == '+' ? ' ' : raw[i]);
        }
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds a Responses API stream: an opening event, the events of each step, and one closing event
// that reports an error, an early stop or completion.
std::vector<Frame> openai_frames(const ScriptedReply& r) {
    std::vector<Frame> f;
    f.push_back({sse("response.created", {{"type", "response.created"}, {"response", {{"id", "resp_1"}, {"status", "in_progress"}}}})});
    int index = 0;
    for (const auto& s : r.steps) {
        if (s.kind == ScriptStep::Kind::Text) {
            f.push_back({sse("response.output_text.delta", {{"type", "response.output_text.delta"}, {"item_id", "msg_1"},
                                                             {"output_index", 0}, {"content_index", 0}, {"delta", s.text}}),
                         true});
        } else if (s.kind == ScriptStep::Kind::Reasoning) {
            f.push_back({sse("response.reasoning_summary_text.delta",
                             {{"type", "response.reasoning_summary_text.delta"}, {"item_id", "rs_1"}, {"delta", s.text}})});
        } else {
            // Raised before use, so tool calls get output_index 1, 2 and so on, because the text
            // deltas use 0. The item id ("fc_1") and the call id ("call_1") differ on purpose in
            // form: argument deltas name the item, while a later tool result must name the call.
            ++index;
            std::string item = "fc_" + std::to_string(index);
            std::string call = "call_" + std::to_string(index);
            f.push_back({sse("response.output_item.added",
                             {{"type", "response.output_item.added"}, {"output_index", index},
                              {"item", {{"type", "function_call"}, {"id", item}, {"call_id", call}, {"name", s.tool_name}, {"arguments", ""}}}})});
            // The call is announced with empty arguments, the deltas then bring them part by part,
            // and the closing item repeats them joined.
            for (const auto& part : s.argument_parts)
                f.push_back({sse("response.function_call_arguments.delta",
                                 {{"type", "response.function_call_arguments.delta"}, {"item_id", item}, {"delta", part}})});
            f.push_back({sse("response.output_item.done",
                             {{"type", "response.output_item.done"}, {"output_index", index},
                              {"item", {{"type", "function_call"}, {"id", item}, {"call_id", call}, {"name", s.tool_name},
                                        {"arguments", joined(s.argument_parts)}}}})});
        }
    }
    // A scripted error takes precedence over a stop reason, and either one replaces the completed
    // event.
    if (r.mid_stream_error)
        f.push_back({sse("error", {{"type", "error"}, {"code", "server_error"}, {"message", *r.mid_stream_error}})});
    else if (r.stop_reason)
        f.push_back({sse("response.incomplete", {{"type", "response.incomplete"},
                                                 {"response", {{"id", "resp_1"}, {"status", "incomplete"},
                                                               {"incomplete_details", {{"reason", *r.stop_reason}}}}}})});
    else
        f.push_back({sse("response.completed", {{"type", "response.completed"}, {"response", {{"id", "resp_1"}, {"status", "completed"}}}})});
    return f;
}

// Builds a Messages API stream, in which content comes in numbered blocks that are opened and
// closed. Neighbouring text steps share a block, while a reasoning or tool step opens its own:
// text, text, tool gives the block indexes 0, 0, 1.
std::vector<Frame> anthropic_frames(const ScriptedReply& r) {
    std::vector<Frame> f;
    f.push_back({sse("message_start", {{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"role", "assistant"}, {"content", Json::array()}}}})});
    f.push_back({sse("ping", {{"type", "ping"}})});
    // -1 means that no block has been opened yet, so the first close_block() sends nothing.
    int index = -1;
    bool in_text = false;
    bool tools = false;
    int tool_number = 0;
    auto close_block = [&] {
        if (index >= 0) f.push_back({sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}})});
    };
    for (const auto& s : r.steps) {
        if (s.kind == ScriptStep::Kind::Text) {
            // A new text block is needed only at the start or after a step of another kind;
            // otherwise the delta continues the open block.
            if (!in_text) {
                close_block();
                ++index;
                in_text = true;
                f.push_back({sse("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}})});
            }
            f.push_back({sse("content_block_delta", {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", s.text}}}}), true});
        } else if (s.kind == ScriptStep::Kind::Reasoning) {
            close_block();
            ++index;
            in_text = false;
            f.push_back({sse("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "thinking"}, {"thinking", ""}}}})});
            f.push_back({sse("content_block_delta", {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "thinking_delta"}, {"thinking", s.text}}}})});
        } else {
            close_block();
            ++index;
            in_text = false;
            // Remembered for the end of the message, where it changes the default stop reason from
            // "end_turn" to "tool_use".
            tools = true;
            std::string id = "toolu_" + std::to_string(++tool_number);
            f.push_back({sse("content_block_start", {{"type", "content_block_start"}, {"index", index},
                                                     {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", s.tool_name}, {"input", Json::object()}}}})});
            for (const auto& part : s.argument_parts)
                f.push_back({sse("content_block_delta", {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}})});
        }
    }
    // Closes the last block before the ending. A reply without steps has none, so nothing is sent
    // here.
    close_block();
    // An error ends the stream here, without the message_delta and message_stop that a complete
    // message has.
    if (r.mid_stream_error) {
        f.push_back({sse("error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", *r.mid_stream_error}}}})});
        return f;
    }
    f.push_back({sse("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", r.stop_reason.value_or(tools ? "tool_use" : "end_turn")}}}})});
    f.push_back({sse("message_stop", {{"type", "message_stop"}})});
    return f;
}

// Builds a Gemini stream of unnamed events, one for each step. A tool call goes out whole in one
// event, so the way its arguments were split in the script does not show.
std::vector<Frame> gemini_frames(const ScriptedReply& r) {
    std::vector<Frame> f;
    int tool_number = 0;
    for (const auto& s : r.steps) {
        Json part;
        bool piece = false;
        if (s.kind == ScriptStep::Kind::Text) {
            part = {{"text", s.text}};
            piece = true;
        } else if (s.kind == ScriptStep::Kind::Reasoning) {
            part = {{"text", s.text}, {"thought", true}};
        } else {
            // The signature differs for each call of a reply, for example "sig-lookup-1" and then
            // "sig-lookup-2". refusal() later rejects a history in which the model's function call
            // comes back without one.
            part = {{"functionCall", {{"name", s.tool_name}, {"args", args_object(s.argument_parts)}}},
                    {"thoughtSignature", "sig-" + s.tool_name + "-" + std::to_string(++tool_number)}};
        }
        // The arrays are spelled out with Json::array because a plain brace list of key-value
        // pairs would be read as an object.
        f.push_back({sse("", {{"candidates", Json::array({{{"content", {{"parts", Json::array({part})}, {"role", "model"}}}, {"index", 0}}})}}), piece});
    }
    if (r.mid_stream_error) {
        f.push_back({sse("", {{"error", {{"code", 500}, {"message", *r.mid_stream_error}, {"status", "INTERNAL"}}}})});
        return f;
    }
    // The finish reason comes in a last event of its own, which has no content parts.
    f.push_back({sse("", {{"candidates", Json::array({{{"finishReason", r.stop_reason.value_or("STOP")}, {"index", 0}}})},
                          {"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}}}})});
    return f;
}

// Builds a chat-completions stream of unnamed events. Each chunk carries a delta, and the finish
// reason stays null until the last one.
std::vector<Frame> deepseek_frames(const ScriptedReply& r) {
    std::vector<Frame> f;
    auto chunk = [](Json delta, Json finish) {
        return sse("", {{"id", "chat_1"}, {"object", "chat.completion.chunk"},
                        {"choices", Json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}})}});
    };
    // The first chunk gives just the role with null content, so a client must accept a delta
    // without text.
    f.push_back({chunk({{"role", "assistant"}, {"content", nullptr}}, nullptr)});
    int index = -1;
    for (const auto& s : r.steps) {
        if (s.kind == ScriptStep::Kind::Text) {
            f.push_back({chunk({{"content", s.text}}, nullptr), true});
        } else if (s.kind == ScriptStep::Kind::Reasoning) {
            f.push_back({chunk({{"content", nullptr}, {"reasoning_content", s.text}}, nullptr)});
        } else {
            // Tool calls count from 0 here, so the first one has the id "call_0". The value left
            // after the loop also tells whether there was a call at all.
            ++index;
            f.push_back({chunk({{"tool_calls", Json::array({{{"index", index}, {"id", "call_" + std::to_string(index)}, {"type", "function"},
                                                             {"function", {{"name", s.tool_name}, {"arguments", ""}}}}})}},
                               nullptr)});
            // Later parts repeat the index but not the id or the name, so a client has to match
            // them to the call by index.
            for (const auto& part : s.argument_parts)
                f.push_back({chunk({{"tool_calls", Json::array({{{"index", index}, {"function", {{"arguments", part}}}}})}}, nullptr)});
        }
    }
    // A failed stream ends with the error object and gets neither a finish reason nor the [DONE]
    // line.
    if (r.mid_stream_error) {
        f.push_back({sse("", {{"error", {{"message", *r.mid_stream_error}, {"type", "server_error"}}}})});
        return f;
    }
    // With no scripted reason, an index of 0 or more means that a tool was called. The text [DONE]
    // that follows is not JSON, so it is written out without sse().
    f.push_back({chunk(Json::object(), r.stop_reason.value_or(index >= 0 ? "tool_calls" : "stop"))});
    f.push_back({"data: [DONE]\n\n"});
    return f;
}

// Builds newline-delimited JSON instead of server-sent events: each line is a complete object. The
// model name from the request is repeated in the message lines.
std::vector<Frame> ollama_frames(const ScriptedReply& r, const std::string& model) {
    std::vector<Frame> f;
    auto line = [&](Json message, bool done) {
        Json j = {{"model", model}, {"created_at", "2026-01-01T00:00:00Z"}, {"message", std::move(message)}, {"done", done}};
        // The reason belongs to the closing line, the one with done set to true.
        if (done) j["done_reason"] = r.stop_reason.value_or("stop");
        // Line breaks inside strings are escaped by the dump, so this newline is the only one and
        // marks the end of the object.
        return dump(j) + "\n";
    };
    for (const auto& s : r.steps) {
        if (s.kind == ScriptStep::Kind::Text)
            f.push_back({line({{"role", "assistant"}, {"content", s.text}}, false), true});
        else if (s.kind == ScriptStep::Kind::Reasoning)
            f.push_back({line({{"role", "assistant"}, {"content", ""}, {"thinking", s.text}}, false)});
        else
            f.push_back({line({{"role", "assistant"}, {"content", ""},
                               {"tool_calls", Json::array({{{"function", {{"name", s.tool_name}, {"arguments", args_object(s.argument_parts)}}}}})}},
                              false)});
    }
    // The error line has no message and no done field, and no closing line follows it.
    if (r.mid_stream_error) {
        f.push_back({dump({{"error", *r.mid_stream_error}}) + "\n"});
        return f;
    }
    f.push_back({line({{"role", "assistant"}, {"content", ""}}, true)});
    return f;
}

// Wraps a message in the provider's own error shape, so that a client's error parsing is exercised
// too. A provider name without a case of its own gets the shape shared by OpenAI and DeepSeek.
Json error_body(const std::string& provider, int status, const std::string& message) {
    if (provider == "anthropic") return {{"type", "error"}, {"error", {{"type", status == 401 ? "authentication_error" : "invalid_request_error"}, {"message", message}}}};
    if (provider == "gemini") return {{"error", {{"code", status}, {"message", message}, {"status", status == 401 || status == 400 ? "INVALID_ARGUMENT" : "INTERNAL"}}}};
    if (provider == "ollama") return {{"error", message}};
    return {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"code", nullptr}}}};
}

// Searches objects and arrays to the bottom, since a schema nests its parts under properties and
// items. The first match ends the search.
bool schema_has_unsupported_keys(const Json& j) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it.key() == "additionalProperties" || it.key() == "oneOf" || it.key() == "$schema") return true;
            if (schema_has_unsupported_keys(*it)) return true;
        }
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (schema_has_unsupported_keys(e)) return true;
    }
    return false;
}

// The model list served until set_models() gives another one. The last line covers DeepSeek and
// names that have no case of their own.
std::string default_models(const std::string& provider) {
    if (provider == "ollama") return R"({"models":[{"name":"llama3.2:latest"},{"name":"nomic-embed-text:latest"}]})";
    if (provider == "gemini")
        return R"({"models":[{"name":"models/gemini-2.5-flash","displayName":"Gemini 2.5 Flash","supportedGenerationMethods":["generateContent"]}]})";
    if (provider == "anthropic") return R"({"data":[{"id":"claude-sonnet-4-6","display_name":"Claude Sonnet 4.6"}]})";
    if (provider == "openai") return R"({"data":[{"id":"gpt-4o","created":1}]})";
    return R"({"data":[{"id":"deepseek-chat"}]})";
}

}  // namespace

// Reads a reply script sent over the control route. Optional fields that are absent keep their
// defaults, while a value of the wrong type in a step or a cut list throws, which control()
// answers with status 400.
ScriptedReply ScriptedReply::from_json(const Json& j) {
    ScriptedReply r;
    if (j.contains("steps")) {
        for (const auto& s : j["steps"]) {
            // "tool" is looked for first, then "reasoning"; a step with neither is a text step,
            // with empty text if none is given.
            if (s.contains("tool")) {
                std::vector<std::string> parts;
                if (s.contains("arguments")) {
                    // An array gives the parts exactly as they will be streamed. A string is one
                    // part and is not checked, so a script can send broken JSON. Another value,
                    // such as an object, is dumped into one part.
                    if (s["arguments"].is_array())
                        for (const auto& p : s["arguments"]) parts.push_back(p.get<std::string>());
                    else
                        parts.push_back(s["arguments"].is_string() ? s["arguments"].get<std::string>() : s["arguments"].dump());
                }
                r.steps.push_back(ScriptStep::tool(s["tool"].get<std::string>(), std::move(parts)));
            } else if (s.contains("reasoning")) {
                r.steps.push_back(ScriptStep::thinking(s["reasoning"].get<std::string>()));
            } else {
                r.steps.push_back(ScriptStep::piece(s.value("text", "")));
            }
        }
    }
    // 0 stands for a normal streamed reply; another value makes answer() send a plain response
    // with that status.
    r.http_status = j.value("httpStatus", 0);
    r.error_message = j.value("errorMessage", r.error_message);
    if (j.contains("midStreamError") && j["midStreamError"].is_string()) r.mid_stream_error = j["midStreamError"].get<std::string>();
    if (j.contains("stopReason") && j["stopReason"].is_string()) r.stop_reason = j["stopReason"].get<std::string>();
    // A negative, fractional or null value is not an unsigned number and leaves the stall unset. 0
    // is valid and stalls right after the response head.
    if (j.contains("stallAfterBytes") && j["stallAfterBytes"].is_number_unsigned()) r.stall_after_bytes = j["stallAfterBytes"].get<std::size_t>();
    if (j.contains("stallAfterPieces") && j["stallAfterPieces"].is_number_unsigned()) r.stall_after_pieces = j["stallAfterPieces"].get<std::size_t>();
    if (j.contains("splitAt"))
        for (const auto& o : j["splitAt"]) r.split_at.push_back(o.get<std::size_t>());
    if (j.contains("splitInside"))
        for (const auto& m : j["splitInside"]) r.split_inside.push_back(m.get<std::string>());
    r.write_gap = std::chrono::milliseconds(j.value("writeGapMs", 0));
    r.write_per_frame = j.value("writePerFrame", false);
    if (j.contains("rawBody") && j["rawBody"].is_string()) r.raw_body = j["rawBody"].get<std::string>();
    return r;
}

// Gives a null value for an empty or malformed body instead of throwing. refusal() detects this by
// asking whether the body is an object.
Json LlmRequest::json_body() const {
    try {
        return Json::parse(body);
    } catch (const Json::parse_error&) {
        return Json();
    }
}

// The form in which the control route lists a request. The body stays the raw text, so a test in
// another process can also examine one that did not parse.
Json LlmRequest::to_json() const {
    Json headers_json = Json::object();
    for (const auto& [k, v] : headers) headers_json[k] = v;
    return {{"provider", provider}, {"method", method}, {"path", path}, {"query", query},
            {"headers", headers_json}, {"body", body}, {"status", answered_status}};
}

FakeLlmServer::FakeLlmServer(std::uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Address reuse lets a fixed port be bound again soon after an earlier run, while its old
    // connections still linger in the kernel.
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("fake model server: cannot listen");
    // Needed when the port asked for was 0: the kernel has then chosen one, and getsockname
    // reports it.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("fake model server: no pipe");
    // Comes last, because serve() polls the listener and the stop pipe as soon as it runs.
    thread_ = std::thread([this] { serve(); });
}

// Stops in a fixed order: wake the workers, end the accept thread, join the workers, close the
// descriptors. The accept thread goes before the workers so that no new one can be added while
// they are being joined.
FakeLlmServer::~FakeLlmServer() {
    {
        std::lock_guard lock(mutex_);
        // Wakes stalled streams together with the notify below, and makes serve() drop a
        // connection that it accepts from now on.
        stopping_ = true;
        // Shutdown makes a blocked recv or send return. The sockets are not closed here, because
        // handle() closes its own one.
        for (int fd : open_clients_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    char b = 0;
    (void)!::write(stop_pipe_[1], &b, 1);
    thread_.join();
    // The threads are moved out under the lock but joined without it: handle() takes the same
    // mutex at its end, so joining while holding it would deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string FakeLlmServer::base_url(const std::string& provider) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + provider;
}

// From now on requests to this provider must carry this key. A provider without an entry accepts
// whatever key comes, and Ollama's is not compared even when one is set.
void FakeLlmServer::set_key(const std::string& provider, const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_[provider] = key;
}

// Replies are used in the order they were added, one for each accepted chat request, and go before
// the default.
void FakeLlmServer::enqueue(const std::string& provider, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queues_[provider].push_back(std::move(reply));
}

// Used when the provider's queue is empty. It is copied for each request, so it does not run out.
void FakeLlmServer::set_default(const std::string& provider, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    defaults_[provider] = std::move(reply);
}

// The body is sent as given, so it may be malformed on purpose. Each call replaces the earlier
// status and delay along with the body.
void FakeLlmServer::set_models(const std::string& provider, std::string body, int status, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    models_[provider] = {status, std::move(body)};
    models_delay_[provider] = delay;
}

std::vector<std::chrono::steady_clock::time_point> FakeLlmServer::piece_write_times() const {
    std::lock_guard lock(mutex_);
    return piece_times_;
}

std::vector<LlmRequest> FakeLlmServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Selects by provider and method alone, so refused requests and posts to unknown paths are
// included; answered_status tells them apart.
std::vector<LlmRequest> FakeLlmServer::chat_requests(const std::string& provider) const {
    std::vector<LlmRequest> out;
    for (auto& r : requests())
        if (r.provider == provider && r.method == "POST") out.push_back(r);
    return out;
}

// Counts recorded requests of all providers, model lists and refusals included, from the last
// reset() on. Returns false if the limit passes first.
bool FakeLlmServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeLlmServer::release_stalls() {
    {
        std::lock_guard lock(mutex_);
        // Each stall waits for this number to change from the value it saw at its start. The call
        // therefore frees the streams held now, while a later stall waits for the next call.
        ++stall_generation_;
    }
    changed_.notify_all();
}

// Clears scripts and records between tests. Open connections go on, and a stalled stream stays
// held until release_stalls() or shutdown.
void FakeLlmServer::reset() {
    std::lock_guard lock(mutex_);
    keys_.clear();
    queues_.clear();
    defaults_.clear();
    models_.clear();
    models_delay_.clear();
    requests_.clear();
    piece_times_.clear();
}

// Runs on the accept thread. It hands each connection to a worker, so a stalled or slow reply does
// not keep other requests waiting.
void FakeLlmServer::serve() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The pipe is checked before the listener, so shutdown wins over a waiting connection.
        if (fds[1].revents) return;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        // Without TCP_NODELAY the kernel could hold back small writes and merge them, which would
        // blur the scripted cuts and the recorded write times.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Checking stopping_ and registering the socket happen under one lock. The destructor
        // therefore either finds the socket in the list and shuts it down, or this thread sees the
        // flag and drops the connection.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(client);
            return;
        }
        open_clients_.push_back(client);
        workers_.emplace_back([this, client] { handle(client); });
    }
}

// Serves one request on a worker thread and then closes the connection. A client that leaves
// before its headers are complete is dropped without a record.
void FakeLlmServer::handle(int client) {
    std::string data;
    char buffer[8192];
    std::size_t header_end = std::string::npos;
    // The search covers the whole text after each read, so a blank line split between two reads is
    // found.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (header_end != std::string::npos) {
        LlmRequest request;
        std::string head = data.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        auto sp2 = first.find(' ', sp1 + 1);
        request.method = first.substr(0, sp1);
        std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        if (auto q = target.find('?'); q != std::string::npos) {
            request.query = target.substr(q + 1);
            target = target.substr(0, q);
        }
        // "/openai/v1/responses" gives the provider "openai" and the path "/v1/responses";
        // "/openai" alone gives the path "/". For a bare "/" both fields keep their initial
        // values.
        if (target.size() > 1) {
            auto slash = target.find('/', 1);
            request.provider = target.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
            request.path = slash == std::string::npos ? "/" : target.substr(slash);
        }
        std::size_t pos = line_end + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string header = head.substr(pos, end - pos);
            if (auto colon = header.find(':'); colon != std::string::npos) {
                std::string value = header.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // Lower-case names let the lookups here and in refusal() work however the client
                // wrote them.
                request.headers[lower(header.substr(0, colon))] = value;
            }
            pos = end + 2;
        }
        std::size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
        // What was read past the blank line is the start of the body. The loop fetches the rest up
        // to Content-Length and settles for less if the client closes early.
        request.body = data.substr(header_end + 4);
        while (request.body.size() < length) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        answer(client, request);
    }
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that has been closed here and perhaps given to another file.
    std::lock_guard lock(mutex_);
    open_clients_.erase(std::remove(open_clients_.begin(), open_clients_.end(), client), open_clients_.end());
    ::close(client);
}

// Decides whether the provider would reject the request. Returns the error text and sets `status`
// to its code, or returns nothing for a request that may go on. The key is checked for each
// method, the body just for POST.
std::optional<std::string> FakeLlmServer::refusal(const LlmRequest& request, const Json& body, int& status) const {
    const std::string& p = request.provider;
    // Copied under the lock so that the checks below run without it.
    std::optional<std::string> expected;
    {
        std::lock_guard lock(mutex_);
        if (auto it = keys_.find(p); it != keys_.end()) expected = it->second;
    }
    auto header = [&](const char* name) -> std::string {
        auto it = request.headers.find(name);
        return it == request.headers.end() ? std::string() : it->second;
    };
    if (expected) {
        std::string given;
        if (p == "openai" || p == "deepseek") {
            given = header("authorization");
            if (given.rfind("Bearer ", 0) == 0) given = given.substr(7);
        } else if (p == "anthropic") {
            given = header("x-api-key");
        } else if (p == "gemini") {
            given = header("x-goog-api-key");
            // Gemini's key may also come in the URL. For "alt=sse&key=a%2Bb" the value starts at
            // 12 and decodes to "a+b". If no "&" follows, the length is past the end and substr
            // takes the rest.
            if (given.empty() && request.query.find("key=") != std::string::npos) {
                auto start = request.query.find("key=") + 4;
                given = query_value(request.query.substr(start, request.query.find('&', start) - start));
            }
        }
        // A missing header leaves `given` empty, which counts as a wrong key unless the expected
        // one is empty too.
        if (p != "ollama" && given != *expected) {
            status = p == "gemini" ? 400 : 401;
            // Real APIs echo (part of) the key they refused; a client must not pass it on.
            return "Incorrect API key provided: " + given + ".";
        }
    }
    // Model lists are fetched with GET and have no body to check.
    if (request.method != "POST") return std::nullopt;
    // Set in advance for the returns below; the accepted case puts it back to 0 at the end.
    status = 400;
    if (!body.is_object()) return "We could not parse the JSON body of your request.";
    const std::string model = body.value("model", "");
    if (p == "anthropic" && !body.contains("max_tokens")) return "max_tokens: Field required";
    // The second test matches names such as "o3", an "o" followed by a digit. "gpt-4o" matches
    // neither test and may set a temperature.
    if (p == "openai" && body.contains("temperature") &&
        (model.rfind("gpt-5", 0) == 0 || (model.size() > 1 && model[0] == 'o' && std::isdigit(static_cast<unsigned char>(model[1])))))
        return "Unsupported parameter: 'temperature' is not supported with this model.";
    if (p == "gemini") {
        if (body.contains("tools") && schema_has_unsupported_keys(body["tools"]))
            return "Invalid JSON payload received. Unknown name \"additionalProperties\" at 'tools[0].function_declarations'.";
        // Looks through the history the client sends back. Function calls in the model's turns
        // must still carry the signature that gemini_frames() gave them.
        for (const auto& content : body.value("contents", Json::array()))
            if (content.value("role", "") == "model")
                for (const auto& part : content.value("parts", Json::array()))
                    if (part.contains("functionCall") && !part.contains("thoughtSignature"))
                        return "Function call is missing a thought_signature in functionCall parts.";
    }
    // A tool result must answer a call the model made.
    std::set<std::string> calls;
    // The history is read once from front to back, so a call must come before its result; a result
    // placed ahead of its call is refused. Calls are remembered by the id that the provider uses
    // to link the two.
    if (p == "openai") {
        for (const auto& item : body.value("input", Json::array())) {
            if (item.value("type", "") == "function_call") calls.insert(item.value("call_id", ""));
            if (item.value("type", "") == "function_call_output" && !calls.count(item.value("call_id", "")))
                return "No tool call found for function call output with call_id " + item.value("call_id", "") + ".";
        }
    } else if (p == "anthropic") {
        for (const auto& m : body.value("messages", Json::array())) {
            // Content may also be a plain string, which cannot hold tool blocks.
            if (!m.contains("content") || !m["content"].is_array()) continue;
            for (const auto& block : m["content"]) {
                if (block.value("type", "") == "tool_use") calls.insert(block.value("id", ""));
                if (block.value("type", "") == "tool_result" && !calls.count(block.value("tool_use_id", "")))
                    return "messages: unexpected `tool_use_id` found in `tool_result` blocks: " + block.value("tool_use_id", "");
            }
        }
    } else if (p == "deepseek") {
        for (const auto& m : body.value("messages", Json::array())) {
            if (m.contains("tool_calls"))
                for (const auto& c : m["tool_calls"]) calls.insert(c.value("id", ""));
            if (m.value("role", "") == "tool" && !calls.count(m.value("tool_call_id", "")))
                return "Messages with role 'tool' must be a response to a preceding message with 'tool_calls'";
        }
    }
    status = 0;
    return std::nullopt;
}

// Routes a parsed request: control routes first, then the provider's checks, then model lists and
// chats. Provider requests are recorded once, before the first byte of their answer.
void FakeLlmServer::answer(int client, LlmRequest& request) {
    const Json body = request.json_body();
    if (request.provider == "_control") return control(client, request, body);
    int status = 0;
    // Runs before the path is looked at, so a wrong key is reported even for an unknown path, and
    // a refused chat leaves the scripted replies untouched.
    auto refused = refusal(request, body, status);
    const std::string p = request.provider;
    const bool is_chat = request.method == "POST" &&
                         ((p == "openai" && request.path == "/v1/responses") || (p == "anthropic" && request.path == "/v1/messages") ||
                          (p == "gemini" && request.path.find(":streamGenerateContent") != std::string::npos) ||
                          (p == "deepseek" && request.path == "/chat/completions") || (p == "ollama" && request.path == "/api/chat"));
    const bool is_models = request.method == "GET" &&
                           (((p == "openai" || p == "anthropic" || p == "deepseek") && request.path == "/v1/models") ||
                            (p == "gemini" && request.path == "/v1beta/models") || (p == "ollama" && request.path == "/api/tags"));

    std::optional<ScriptedReply> reply;
    std::pair<int, std::string> models{200, default_models(p)};
    std::chrono::milliseconds models_delay{0};
    {
        // Choosing and removing the reply under one lock keeps two chats running at once from
        // getting the same queued reply.
        std::lock_guard lock(mutex_);
        if (is_chat && !refused) {
            auto& queue = queues_[p];
            if (!queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            } else if (auto it = defaults_.find(p); it != defaults_.end()) {
                reply = it->second;
            }
        }
        if (auto it = models_.find(p); it != models_.end()) models = it->second;
        if (auto it = models_delay_.find(p); it != models_delay_.end()) models_delay = it->second;
    }

    // Sends a complete, non-streamed answer. The request is recorded before the send, so a client
    // that has its answer can already find it in requests().
    auto respond = [&](int code, const std::string& type, const std::string& text) {
        request.answered_status = code;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
        std::string head = "HTTP/1.1 " + std::to_string(code) + " Scripted\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
        send_all(client, head + text);
    };

    if (refused) return respond(status, "application/json", dump(error_body(p, status, *refused)));
    if (is_models) {
        // Sleeps without the lock, so other connections are served meanwhile. The request is
        // recorded after the delay.
        std::this_thread::sleep_for(models_delay);
        return respond(models.first, "application/json", models.second);
    }
    if (!is_chat) return respond(404, "application/json", dump(error_body(p, 404, "Not found: " + request.path)));
    // A chat with an empty queue and no default fails visibly, which shows a test that the client
    // asked more often than scripted.
    if (!reply) return respond(500, "application/json", dump(error_body(p, 500, "no scripted reply left")));
    // With a status, the raw body is the whole plain response. Without one, write_chat() sends it
    // in place of the stream's frames.
    if (reply->http_status && reply->raw_body) return respond(reply->http_status, "text/plain", *reply->raw_body);
    if (reply->http_status) return respond(reply->http_status, "application/json", dump(error_body(p, reply->http_status, reply->error_message)));

    // Recorded before streaming starts, so a test can wait for the request while its reply is
    // still being written or is stalled.
    request.answered_status = 200;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();
    write_chat(client, p, body, *reply);
}

// The control routes of the executable: a test in another process scripts and inspects
// the fake through them. They are not recorded.
void FakeLlmServer::control(int client, const LlmRequest& request, const Json& body) {
    // The reply allows every origin, so a page in a browser may call these routes and read the
    // answer.
    auto reply = [&](int code, const Json& value) {
        std::string text = dump(value);
        send_all(client, "HTTP/1.1 " + std::to_string(code) + " OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(text.size()) + "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + text);
    };
    try {
        const std::string& path = request.path;
        if (path == "/piece_times") {
            // Monotonic-clock nanoseconds, comparable with other processes' CLOCK_MONOTONIC.
            Json all = Json::array();
            for (auto t : piece_write_times())
                all.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
            return reply(200, all);
        }
        if (path == "/requests") {
            Json all = Json::array();
            for (const auto& r : requests()) all.push_back(r.to_json());
            return reply(200, all);
        }
        // The two routes above just read and accept each method; those below change state and need
        // POST.
        if (request.method != "POST") return reply(404, {{"error", "unknown control route"}});
        // at() throws for a missing field and get() for a wrong type. Both end in the handler
        // below as status 400 with the error's text, before the script is changed.
        if (path == "/enqueue") enqueue(body.at("provider").get<std::string>(), ScriptedReply::from_json(body.at("reply")));
        else if (path == "/default") set_default(body.at("provider").get<std::string>(), ScriptedReply::from_json(body.at("reply")));
        else if (path == "/key") set_key(body.at("provider").get<std::string>(), body.at("key").get<std::string>());
        else if (path == "/models") set_models(body.at("provider").get<std::string>(), body.at("body").get<std::string>(), body.value("status", 200));
        else if (path == "/release") release_stalls();
        else if (path == "/reset") reset();
        else if (path == "/clear_piece_times") {
            // Forgets just the write times, so a test can measure its next stream without losing
            // scripts or recorded requests.
            std::lock_guard lock(mutex_);
            piece_times_.clear();
        }
        else return reply(404, {{"error", "unknown control route"}});
        return reply(200, {{"ok", true}});
    } catch (const std::exception& error) {
        return reply(400, {{"error", error.what()}});
    }
}

// Streams a scripted reply in two stages: the frames are first arranged into a list of writes,
// which are then sent with the scripted gaps and stall. It returns early when the client
// disconnects.
void FakeLlmServer::write_chat(int client, const std::string& provider, const Json& body, const ScriptedReply& reply) {
    std::vector<Frame> frames;
    if (provider == "openai") frames = openai_frames(reply);
    else if (provider == "anthropic") frames = anthropic_frames(reply);
    else if (provider == "gemini") frames = gemini_frames(reply);
    else if (provider == "deepseek") frames = deepseek_frames(reply);
    else frames = ollama_frames(reply, body.is_object() ? body.value("model", "") : "");
    // The raw text replaces the frames built above and is not marked as a piece, so no write time
    // is recorded for it.
    if (reply.raw_body) frames = {Frame{*reply.raw_body, false}};

    const bool ndjson = provider == "ollama";
    std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + (ndjson ? "application/x-ndjson" : "text/event-stream") +
                       "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    // The head gives no length: the body ends when handle() closes the connection.
    if (!send_all(client, head)) return;

    // The writes: either one per frame, or the whole body cut at the chosen offsets.
    std::vector<std::pair<std::string, bool>> writes;
    std::string whole;
    for (const auto& f : frames) whole += f.bytes;
    // Counted in bytes of the body, without the response head.
    std::optional<std::size_t> stall_after = reply.stall_after_bytes;
    // Stalling after a piece needs the frame borders, so it also selects one write per frame, and
    // the chosen cuts are not used then.
    if (reply.write_per_frame || reply.stall_after_pieces) {
        std::size_t pieces = 0, offset = 0;
        for (const auto& f : frames) {
            writes.emplace_back(f.bytes, f.piece);
            offset += f.bytes.size();
            // Turns the piece count into a byte offset. With frames of 100 bytes and then two text
            // pieces of 80, a stall after 2 pieces means offset 260. A byte offset given in the
            // script takes precedence.
            if (f.piece && reply.stall_after_pieces && ++pieces == *reply.stall_after_pieces && !stall_after) stall_after = offset;
        }
    } else {
        std::size_t from = 0;
        std::vector<std::size_t> cuts = reply.split_at;
        // Cuts one byte into the first occurrence of the marker, so a multi-byte character or a
        // keyword arrives in two writes. A marker found at 40 gives a cut at 41; one that is not
        // found gives none.
        for (const auto& marker : reply.split_inside)
            if (auto at = whole.find(marker); at != std::string::npos) cuts.push_back(at + 1);
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t cut : cuts) {
            // Skips cuts that would give an empty write or lie outside the body. For 100 bytes and
            // the cuts 0, 30, 30 and 120, the writes are 30 and 70 bytes long.
            if (cut <= from || cut >= whole.size()) continue;
            writes.emplace_back(whole.substr(from, cut - from), false);
            from = cut;
        }
        writes.emplace_back(whole.substr(from), false);
    }

    std::size_t written = 0;
    for (auto& [bytes, piece] : writes) {
        std::string_view out = bytes;
        bool stall = false;
        // The write that reaches the offset is shortened to end exactly there. With a stall at 50
        // and writes of 30 and 40, the second sends 20 bytes and then stalls. An offset beyond the
        // end of the body has no effect.
        if (stall_after && written + out.size() >= *stall_after) {
            out = out.substr(0, *stall_after - written);
            stall = true;
        }
        if (!out.empty() && !send_all(client, out)) return;
        // The time is taken after the kernel has accepted the bytes. Writes cut at offsets are not
        // marked as pieces, so times exist just for frame-by-frame replies.
        if (piece) {
            std::lock_guard lock(mutex_);
            piece_times_.push_back(std::chrono::steady_clock::now());
        }
        written += out.size();
        if (stall) {
            std::unique_lock lock(mutex_);
            // Read under the lock that the wait uses, so a release cannot slip in between the two
            // unnoticed.
            const std::uint64_t generation = stall_generation_;
            changed_.wait(lock, [&] { return stopping_ || stall_generation_ != generation; });
            // A released stream is not continued. The connection closes with the rest unsent, and
            // the client sees the body end early.
            return;
        }
        if (reply.write_gap.count() > 0) std::this_thread::sleep_for(reply.write_gap);
    }
}

}  // namespace zentrova::tests::fakes
