/*
 * Talks HTTP to the container engine through libcurl, with a fresh handle for each request.
 * Ordinary and streamed requests build their URL and handle the same way, then part: one gathers
 * the whole body before judging the status, the other passes a successful body on piece by piece.
 * The streaming callbacks cannot throw through libcurl, so they record why they stopped in a
 * shared state, and the code after the transfer turns that into an exception.
 */
#include "infrastructure/docker/engine_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace zentrova::infrastructure::docker {
namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several %XX groups. With keep_dots
// false, "a/b.c" becomes "a%2Fb%2Ec": '/' is 0x2F, giving the digits at 2 and 15.
std::string encode(std::string_view value, bool keep_dots) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (unreserved(c) || (keep_dots && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// The path is appended as it stands, so it must start with '/' and be encoded already; only the
// query is encoded here. The pairs all=1 and name="a b" give "?all=1&name=a%20b". The host is a
// placeholder, as the connection goes to the Unix socket.
std::string url_for(const EngineClientSettings& settings, const std::string& path, const EngineQuery& query) {
    std::string url = fmt::format("http://localhost/v{}{}", settings.api_version, path);
    char separator = '?';
    for (const auto& [key, value] : query) {
        url += separator;
        url += encode(key, true);
        url += '=';
        url += encode(value, true);
        separator = '&';
    }
    return url;
}

Easy new_handle(const EngineClientSettings& settings, const std::string& method, const std::string& url) {
    static std::once_flag initialised;
    // The global set-up runs once even when several threads send their first requests together.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy handle(curl_easy_init());
    if (!handle) throw EngineError("cannot start a request to the container engine", 0);
    CURL* h = handle.get();
    // Keeps libcurl from using signals for its time-outs, which is unsuited to a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, settings.socket_path.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The path is sent exactly as built: no dot segment is ever resolved by the client.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // Matches every host, so a proxy set in the environment cannot divert the request.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Bounds connecting for streamed requests too, which set no total time-out.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
    // GET is libcurl's default and needs no option; any other method, such as DELETE, only
    // replaces the method word.
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return handle;
}

// The engine's {"message": ...} body, else the body itself, else the status.
std::string error_text(long status, const std::string& body) {
    try {
        Json parsed = Json::parse(body);
        if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string())
            return parsed["message"].get<std::string>();
    } catch (const std::exception&) {
    }
    // Reached when the body is not JSON or has no message text. A body of only line ends and
    // spaces trims to nothing and falls through to the status.
    std::string trimmed = body;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
        trimmed.pop_back();
    if (!trimmed.empty()) return trimmed;
    return fmt::format("the container engine answered with status {}", status);
}

// The engine answers 304 when a container is already started or stopped, so repeating such a
// request is no error.
bool success(long status) { return (status >= 200 && status < 300) || status == 304; }

std::string transport_text(const EngineClientSettings& settings, CURLcode code, const char* detail) {
    // The detail buffer stays empty when libcurl has nothing more specific to say than its general
    // text for the code.
    std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
    return fmt::format("cannot reach the container engine at {}: {}", settings.socket_path, reason);
}

Json parse_body(const std::string& body) {
    if (body.empty()) return Json();
    try {
        return Json::parse(body);
    } catch (const std::exception& error) {
        // Status 0 although the HTTP exchange succeeded: the reply itself could not be used.
        throw EngineError(fmt::format("the container engine sent an unreadable reply: {}", error.what()), 0);
    }
}

// libcurl takes any return value other than the number of bytes offered as an order to abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Lives on the stack of the streaming call. Both callbacks run inside curl_easy_perform on the
// calling thread, so no field needs a lock.
struct StreamState {
    CURL* handle = nullptr;
    const std::function<void(std::string_view)>* on_chunk = nullptr;
    std::chrono::milliseconds idle_limit{0};
    // Starts at construction, so the wait for the first byte counts against the idle limit as
    // well.
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    long status = 0;
    std::string error_body;
    bool idle = false;
    std::exception_ptr failure;
};

size_t stream_write(char* data, size_t size, size_t count, void* raw) {
    auto* state = static_cast<StreamState*>(raw);
    state->last_byte = std::chrono::steady_clock::now();
    // The status line has arrived before any body byte, so the first piece can already be sorted
    // into data or error text; 0 means not looked up yet.
    if (state->status == 0) curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &state->status);
    if (!success(state->status)) {
        state->error_body.append(data, size * count);
        return size * count;
    }
    try {
        (*state->on_chunk)(std::string_view(data, size * count));
    } catch (...) {
        // An exception must not unwind through libcurl's C frames: it is parked here, and
        // returning 0 aborts the transfer.
        state->failure = std::current_exception();
        return 0;
    }
    return size * count;
}

// libcurl calls this regularly even while no data moves, which is what lets a silent connection be
// noticed. A non-zero return aborts the transfer.
int stream_progress(void* raw, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(raw);
    if (std::chrono::steady_clock::now() - state->last_byte >= state->idle_limit) {
        state->idle = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::string percent_encode_segment(std::string_view value) { return encode(value, false); }

// A '/' inside a segment becomes %2F, so the path has exactly as many segments as were passed.
std::string engine_path(std::initializer_list<std::string_view> segments) {
    std::string path;
    for (auto segment : segments) {
        path += '/';
        path += encode(segment, false);
    }
    return path;
}

EngineClient::EngineClient(EngineClientSettings settings) : settings_(std::move(settings)) {}

Json EngineClient::get(const std::string& path, const EngineQuery& query) const {
    return parse_body(request("GET", path, query, std::nullopt));
}

// Goes around parse_body because the engine answers a ping with plain text, which would fail as
// JSON.
void EngineClient::ping() const { request("GET", "/_ping", {}, std::nullopt); }

Json EngineClient::post(const std::string& path, const EngineQuery& query, const std::optional<Json>& body) const {
    return parse_body(request("POST", path, query, body));
}

Json EngineClient::del(const std::string& path, const EngineQuery& query) const {
    return parse_body(request("DELETE", path, query, std::nullopt));
}

std::string EngineClient::request(const std::string& method, const std::string& path, const EngineQuery& query,
                                  const std::optional<Json>& body) const {
    std::string url = url_for(settings_, path, query);
    Easy handle = new_handle(settings_, method, url);
    CURL* h = handle.get();
    // libcurl keeps only pointers to the payload and the header list, so both must outlive
    // curl_easy_perform.
    std::string payload;
    Slist headers;
    if (body) {
        payload = domain::entities::dump_json(*body);
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    }
    // Done without a body too: a POST given no fields would make libcurl read its body from the
    // read callback, by default standard input.
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.request_timeout.count()));
    std::string reply;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    CURLcode code = curl_easy_perform(h);
    // Checked before the status, since a transfer that broke off may have left only part of the
    // reply.
    if (code != CURLE_OK) throw EngineError(transport_text(settings_, code, detail), 0);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (!success(status)) throw EngineError(error_text(status, reply), status);
    return reply;
}

void EngineClient::stream(const std::string& method, const std::string& path, const EngineQuery& query,
                          const std::function<void(std::string_view)>& on_chunk) const {
    std::string url = url_for(settings_, path, query);
    Easy handle = new_handle(settings_, method, url);
    CURL* h = handle.get();
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    }
    StreamState state;
    state.handle = h;
    state.on_chunk = &on_chunk;
    state.idle_limit = settings_.stream_idle_limit;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    // Progress callbacks are off by default; without this the idle limit would not be enforced.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stream_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    CURLcode code = curl_easy_perform(h);
    // The recorded reasons come before the transfer code: an abort by a callback also makes
    // curl_easy_perform fail, and would otherwise be reported as an unreachable engine.
    if (state.failure) std::rethrow_exception(state.failure);
    if (state.idle)
        throw EngineError(fmt::format("the container engine sent nothing for {} s", settings_.stream_idle_limit.count() / 1000.0), 0);
    long status = state.status;
    // A reply without a body never reaches stream_write, so its status is still to be fetched.
    if (status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && !success(status)) throw EngineError(error_text(status, state.error_body), status);
    if (code != CURLE_OK) {
        // If the transfer broke while an error body was arriving, the engine's error tells more
        // than the broken connection. Status 0 means no reply came at all.
        if (!success(status) && status != 0) throw EngineError(error_text(status, state.error_body), status);
        throw EngineError(transport_text(settings_, code, detail), 0);
    }
}

}  // namespace zentrova::infrastructure::docker
