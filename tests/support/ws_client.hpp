// Blocking HTTP and WebSocket clients for tests of the loopback transport, on libsoup 3.
//
// WsClient runs its own GMainContext on its own thread, so a test can talk to a server whose
// main context runs elsewhere (another thread or another process) with plain blocking calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::tests::support {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    unsigned status = 0;
    Headers headers;
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// One GET; `cookie` is sent as the Cookie header ("name=value"). Throws on a transport
// failure (no connection), never on an HTTP error status.
HttpResponse http_get(const std::string& url, const std::optional<std::string>& cookie = std::nullopt);

// The WebSocket handshake failed. status() is the HTTP status of the refusal (0 when the
// server could not be reached at all).
class HandshakeError : public std::runtime_error {
public:
    HandshakeError(const std::string& message, unsigned status) : std::runtime_error(message), status_(status) {}
    unsigned status() const { return status_; }

private:
    unsigned status_;
};

class WsClient {
public:
    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Opens ws:// or http:// `url` (http is taken as ws); `headers` are added to the
    // handshake request (Cookie, Origin...). Throws HandshakeError.
    void connect(const std::string& url, const Headers& headers = {});
    void send(const std::string& text);
    void send_binary(const std::string& bytes);
    // The next text message, or none after `timeout` or once the socket is closed and every
    // received message was read.
    std::optional<std::string> recv(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool is_open() const;
    // Closes (normal closure) and waits until the server has acknowledged.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zentrova::tests::support
