// HTTP for the model providers over libcurl: streamed chat calls and small JSON fetches.
//
// Keyed requests follow no redirect (a key must not travel to another host), and every
// text that leaves this module (errors, log lines) has the request's secrets replaced by
// "[redacted]" and any `key` query value cut from URLs. A streamed call fails when no byte
// arrives for the stall limit while it waits to read; time spent by the caller handling
// what arrived (a full chunk channel, a tool) never counts toward it.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::ai::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ProviderRequest {
    std::string method = "POST";
    std::string url;
    Headers headers;
    std::string body;
    std::vector<std::string> secrets;  // texts never to show: the key
};

// What went wrong, already redacted.
class ProviderHttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StreamLimits {
    std::chrono::milliseconds stall{std::chrono::seconds(180)};
    std::chrono::seconds connect{30};
    // Asked while the transfer waits as well as when data comes (the user's Stop): true ends
    // the transfer as if the data handler had stopped it, even while the provider is silent.
    std::function<bool()> stop_requested;
};

struct StreamOutcome {
    long status = 0;
    std::string error_body;  // the body of a reply whose status is not 2xx
    bool stopped = false;    // the data handler asked to stop
};

// Sends the request and hands every piece of a 2xx body to `on_data` as it arrives (false
// stops the transfer). A non-2xx body is collected instead. Throws ProviderHttpError when the
// request cannot be made, stalls or breaks off.
StreamOutcome stream_request(const ProviderRequest& request, const StreamLimits& limits,
                             const std::function<bool(std::string_view)>& on_data);

struct FetchResult {
    long status = 0;
    std::string body;
};

// A whole request bounded by `total` (connect, send, read). Throws ProviderHttpError.
FetchResult fetch(const ProviderRequest& request, std::chrono::seconds total);

// `text` with every non-empty secret replaced by "[redacted]".
std::string redact(std::string text, const std::vector<std::string>& secrets);
// `url` with the value of every `key` query parameter replaced by "[redacted]".
std::string redact_url(std::string_view url);
// "180 s", or "250 ms" for limits that are not whole seconds.
std::string describe_duration(std::chrono::milliseconds d);

}  // namespace zentrova::infrastructure::ai::http
