/*
 * Wraps libcurl's blocking transfers in two calls: http_request gathers the body in a string, and
 * http_stream passes it on in pieces as they arrive. Both take a fresh handle from new_handle, so
 * calls share no connection state. Transfer failures become HttpError, while an HTTP error status
 * is a normal result for the caller to judge. The header list and the callback targets are lent to
 * libcurl by pointer and have to outlive the transfer.
 */
#include "platform/plugins/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <mutex>

namespace zentrova::platform::plugins {
namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

Easy new_handle() {
    static std::once_flag initialised;
    // Global initialisation is to happen once, before the first handle, and is not thread-safe in
    // every libcurl build; call_once makes concurrent first requests wait for it.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy handle(curl_easy_init());
    if (!handle) throw HttpError("cannot start an HTTP request");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, 10L);
    // The same limit is set for redirects, so a server cannot send the request on to another
    // scheme such as file.
    curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, "Zentrova/" ZENTROVA_VERSION);
    return handle;
}

Slist header_list(const HttpHeaders& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        // libcurl copies the string, so the temporary may go. On failure it returns null and
        // leaves the old list alone, which is why `list` is kept apart from `grown` and freed by
        // hand.
        curl_slist* grown = curl_slist_append(list, fmt::format("{}: {}", name, value).c_str());
        if (!grown) {
            curl_slist_free_all(list);
            throw HttpError("out of memory building HTTP headers");
        }
        list = grown;
    }
    return Slist(list);
}

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // A return value other than the number of bytes offered would make libcurl abort the transfer.
    return size * count;
}

// What the chunk callback needs during one streamed transfer; it lives on http_stream's stack and
// borrows the handle and the handlers.
struct StreamState {
    CURL* handle = nullptr;
    const StreamHandlers* handlers = nullptr;
    bool started = false;
    std::exception_ptr failure;

    void start() {
        if (started) return;
        // Set before the handler runs, so on_start is not called again even if it throws.
        started = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // libcurl reports -1 when the server gives no length; the handler then gets no value
        // instead of a wrong size.
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (handlers->on_start)
            handlers->on_start(status, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                                   : std::nullopt);
    }
};

size_t stream_chunk(char* data, size_t size, size_t count, void* raw) {
    auto* state = static_cast<StreamState*>(raw);
    try {
        state->start();
        if (state->handlers->on_chunk) state->handlers->on_chunk(std::string_view(data, size * count));
    } catch (...) {
        // An exception must not unwind through libcurl's C frames, so it is stored here and
        // rethrown by http_stream after the transfer has ended.
        state->failure = std::current_exception();
        return 0;  // aborts the transfer
    }
    return size * count;
}

// The URL as error texts show it: a `key` query value (an API key) is cut out.
std::string shown_url(const std::string& url) {
    std::string out = url;
    auto query = out.find('?');
    if (query == std::string::npos) return out;
    for (std::size_t pos = query + 1; pos < out.size();) {
        std::size_t end = out.find_first_of("&#", pos);
        if (end == std::string::npos) end = out.size();
        // `pos` stands at the start of a parameter, so "monkey=1" is left alone. In "?key=abc&x=1"
        // the value up to "&" is replaced, giving "?key=[redacted]&x=1".
        if (out.compare(pos, 4, "key=") == 0) {
            out.replace(pos + 4, end - pos - 4, "[redacted]");
            // "key=" and "[redacted]" are 4 + 10 characters, so this is the separator's new place
            // after the text changed length.
            end = pos + 14;
        }
        if (end >= out.size() || out[end] == '#') break;
        pos = end + 1;
    }
    return out;
}

void perform(CURL* handle, const std::string& url) {
    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) throw HttpError(fmt::format("request to {} failed: {}", shown_url(url), curl_easy_strerror(code)));
}

}  // namespace

HttpResponse http_request(const HttpRequest& request) {
    Easy handle = new_handle();
    Slist headers = header_list(request.headers);
    HttpResponse response;
    curl_easy_setopt(handle.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &response.body);
    // Limits the whole transfer, in seconds; libcurl takes 0 as no limit.
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    if (request.method == "POST") {
        curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
        // libcurl does not copy the body, so `request` has to stay unchanged until perform
        // returns. The explicit size lets a body contain NUL bytes.
        curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    perform(handle.get(), request.url);
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

long http_stream(const std::string& url, const HttpHeaders& headers, const StreamHandlers& handlers) {
    Easy handle = new_handle();
    Slist list = header_list(headers);
    StreamState state;
    state.handle = handle.get();
    state.handlers = &handlers;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, stream_chunk);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &state);
    // A stream may run for any length of time, so there is no total limit; it is given up when it
    // stays below 1 byte a second for 60 seconds.
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    CURLcode code = curl_easy_perform(handle.get());
    // Comes before the code check: a handler's exception also makes libcurl report a write error,
    // which would hide the real cause.
    if (state.failure) std::rethrow_exception(state.failure);
    if (code != CURLE_OK) throw HttpError(fmt::format("request to {} failed: {}", shown_url(url), curl_easy_strerror(code)));
    state.start();  // an empty body never reached the chunk callback
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace zentrova::platform::plugins
