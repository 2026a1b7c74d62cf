// The container engine's HTTP API (Docker Engine API 1.47) over its Unix socket, through
// libcurl. Every path carries the API version ("/v1.47/..."); every path segment that holds
// a name or an id is percent-encoded, so no name can reach another object.
//
// Two kinds of request: ordinary ones, which end within the request time-out (120 s), and
// streamed ones (image pulls, logs), which may run as long as the engine keeps sending and
// fail only once no byte has arrived for the idle limit (120 s). Blocking: call from tasks.
//
// The client is a cheap value: copies share nothing but their settings, each request opens
// its own connection.
#pragma once

#include "domain/entities/json.hpp"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::docker {

using domain::entities::Json;

inline constexpr const char* kEngineApiVersion = "1.47";

// A failed request: the engine's own message for an HTTP error (status set), or what kept
// the request from completing (status 0).
class EngineError : public std::runtime_error {
public:
    EngineError(std::string message, long status) : std::runtime_error(std::move(message)), status_(status) {}
    long status() const { return status_; }
    bool not_found() const { return status_ == 404; }

private:
    long status_;
};

struct EngineClientSettings {
    std::string socket_path;
    std::chrono::milliseconds request_timeout{120'000};
    std::chrono::milliseconds stream_idle_limit{120'000};
    std::string api_version = kEngineApiVersion;
};

using EngineQuery = std::vector<std::pair<std::string, std::string>>;

// A path of percent-encoded segments: engine_path({"containers", id, "json"})
// is "/containers/<id percent-encoded>/json".
std::string engine_path(std::initializer_list<std::string_view> segments);
// Every byte but ASCII letters, digits, '-', '_' and '~' as %XX (dots too, so that a value
// can never form a dot segment).
std::string percent_encode_segment(std::string_view value);

class EngineClient {
public:
    explicit EngineClient(EngineClientSettings settings);

    const EngineClientSettings& settings() const { return settings_; }

    // The reply body parsed as JSON (null when empty). Throws EngineError.
    Json get(const std::string& path, const EngineQuery& query = {}) const;
    Json post(const std::string& path, const EngineQuery& query = {}, const std::optional<Json>& body = std::nullopt) const;
    Json del(const std::string& path, const EngineQuery& query = {}) const;

    // GET /_ping: any successful reply counts, its body is not read.
    void ping() const;

    // A streamed reply: each piece of the body as it arrives. No total time-out; fails after
    // the idle limit without a byte. An exception from `on_chunk` ends the transfer and is
    // rethrown. Throws EngineError for HTTP errors and broken transfers.
    void stream(const std::string& method, const std::string& path, const EngineQuery& query,
                const std::function<void(std::string_view)>& on_chunk) const;

private:
    std::string request(const std::string& method, const std::string& path, const EngineQuery& query,
                        const std::optional<Json>& body) const;

    EngineClientSettings settings_;
};

}  // namespace zentrova::infrastructure::docker
