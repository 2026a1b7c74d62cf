// Plain HTTP(S) requests for the plugins that talk to a service (updates, analytics), over
// libcurl. Blocking: call from a runtime task, never from the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::platform::plugins {

// The request could not be made or did not complete (no connection, time-out, refused TLS).
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    std::chrono::seconds timeout{30};  // whole transfer; 0 for none (downloads)
};

HttpResponse http_request(const HttpRequest& request);

struct StreamHandlers {
    // Once, when the response's headers are in, before any chunk: its status and announced
    // length (none when the server did not say).
    std::function<void(long status, std::optional<std::uint64_t> length)> on_start;
    // Every piece of the body as it arrives. Throwing aborts the transfer.
    std::function<void(std::string_view chunk)> on_chunk;
};

// A GET whose body is handed over piece by piece. Transfers that stall (under one byte a
// second for a minute) fail. Returns the final status.
long http_stream(const std::string& url, const HttpHeaders& headers, const StreamHandlers& handlers);

}  // namespace zentrova::platform::plugins
