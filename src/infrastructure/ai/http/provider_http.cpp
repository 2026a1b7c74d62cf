/*
 * Sends one HTTP request per call through libcurl, either streaming the body to a callback or
 * collecting it whole. Each call has its own handle and its own transfer state, which curl's
 * callbacks reach through a user pointer and where they note why they aborted. After the transfer
 * those notes are read before curl's result code, since curl reports such an abort only as a
 * general error. A status outside 2xx is returned to the caller, not thrown.
 */
#include "infrastructure/ai/http/provider_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace zentrova::infrastructure::ai::http {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global setup must be done before the first handle is made; call_once makes requests
// that start together wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A reply that is not 2xx is kept for its message only; its start says what went wrong.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// A whole reply read at once (a model list): an account's list with its fine-tuned models runs
// to hundreds of kilobytes, while a peer that never ends its body must not grow it without end.
constexpr std::size_t kFetchedBodyLimit = 32 * 1024 * 1024;

// What the curl callbacks and the waiting function share for one request. It must stay in place
// until curl_easy_perform returns. A null `on_data` means that the body is collected, as fetch
// does.
struct Transfer {
    const std::function<bool(std::string_view)>* on_data = nullptr;
    std::string collected;
    bool too_large = false;
    long status = 0;
    bool status_known = false;
    bool stopped = false;
    bool stalled = false;
    std::chrono::milliseconds stall{0};
    const std::function<bool()>* stop_requested = nullptr;
    Clock::time_point last_byte = Clock::now();
    CURL* curl = nullptr;
};

bool is_success(long status) { return status >= 200 && status < 300; }

// Any return other than `n` makes curl abort the transfer, so each early return of 0 first sets
// the flag that tells the reason.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The headers come before the body, so the status is already known at the first piece and is
    // asked for only once.
    if (!t->status_known) {
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
        t->status_known = true;
    }
    if (!is_success(t->status)) {
        // Tested before appending, so the kept text may pass the limit by part of one piece. Later
        // bytes are dropped but still reported as taken, so that the transfer ends normally and
        // the status reaches the caller.
        if (t->collected.size() < kErrorBodyLimit) t->collected.append(data, n);
    } else if (!t->on_data) {
        if (t->collected.size() + n > kFetchedBodyLimit) {
            t->too_large = true;
            return 0;
        }
        t->collected.append(data, n);
    } else if (!(*t->on_data)(std::string_view(data, n))) {
        t->stopped = true;
        return 0;
    }
    // The clock restarts once the caller is done with this piece, so its own time never
    // counts as the provider's silence.
    t->last_byte = Clock::now();
    return n;
}

// curl also calls this while no data arrives, which is why silence is noticed here and not in
// on_write. A non-zero answer aborts the transfer. A stop request is tested before the stall, and
// a stall limit of zero turns that check off.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop_requested && *t->stop_requested && (*t->stop_requested)()) {
        t->stopped = true;
        return 1;
    }
    if (t->stall.count() > 0 && Clock::now() - t->last_byte >= t->stall) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

// Frees the handle and the header list also when an exception leaves the function. curl keeps only
// a pointer to the list, so the list has to last as long as the transfer.
struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        if (headers) curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

// curl keeps the addresses of `t` and of the request's body, so both must outlive the transfer.
void prepare(CurlHandle& h, const ProviderRequest& request, Transfer& t) {
    if (!h.curl) throw ProviderHttpError("the HTTP client could not be created");
    t.curl = h.curl;
    // curl_slist_append copies its text, so the temporary string may go.
    for (const auto& [name, value] : request.headers)
        h.headers = curl_slist_append(h.headers, fmt::format("{}: {}", name, value).c_str());
    curl_easy_setopt(h.curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    // A redirect comes back with its 3xx status, which counts as no success here, and the
    // request's headers are not sent on to another address.
    curl_easy_setopt(h.curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which does not go with several threads.
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &t);
    if (request.method == "GET") {
        curl_easy_setopt(h.curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h.curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // Sets a POST whose method name is replaced by the one above. The explicit size lets the
        // body hold NUL bytes.
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
}

std::string transfer_error(const ProviderRequest& request, CURLcode code, const char* detail) {
    // curl's own detail is preferred; the buffer stays empty when curl wrote none, and the general
    // text for the code is used.
    std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
    return redact(fmt::format("request to {} failed: {}", redact_url(request.url), reason), request.secrets);
}

}  // namespace

StreamOutcome stream_request(const ProviderRequest& request, const StreamLimits& limits,
                             const std::function<bool(std::string_view)>& on_data) {
    global_init();
    CurlHandle h;
    Transfer t;
    t.on_data = &on_data;
    t.stall = limits.stall;
    t.stop_requested = &limits.stop_requested;
    prepare(h, request, t);
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
    // curl calls the progress function only when this is 0.
    curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &t);
    // Silence is counted from here and only body bytes restart it, so connecting and waiting for
    // the headers count too.
    t.last_byte = Clock::now();
    CURLcode code = curl_easy_perform(h.curl);
    if (t.stalled) throw ProviderHttpError(fmt::format("no data from the provider for {}", describe_duration(limits.stall)));
    StreamOutcome outcome;
    outcome.stopped = t.stopped;
    // A stop by the caller is an outcome and not an error; the status is not filled in.
    if (t.stopped) return outcome;
    if (code != CURLE_OK) throw ProviderHttpError(transfer_error(request, code, detail));
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (!is_success(outcome.status)) outcome.error_body = std::move(t.collected);
    return outcome;
}

// `total` bounds the whole exchange, connecting included. No progress function is set, so a fetch
// cannot be stopped midway. The caller must look at the status, as an error reply is returned like
// any other.
FetchResult fetch(const ProviderRequest& request, std::chrono::seconds total) {
    global_init();
    CurlHandle h;
    Transfer t;
    prepare(h, request, t);
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT, static_cast<long>(total.count()));
    CURLcode code = curl_easy_perform(h.curl);
    if (t.too_large)
        throw ProviderHttpError(redact(fmt::format("request to {} failed: the reply is larger than {} MB",
                                                   redact_url(request.url), kFetchedBodyLimit / (1024 * 1024)),
                                       request.secrets));
    if (code != CURLE_OK) throw ProviderHttpError(transfer_error(request, code, detail));
    FetchResult result;
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.body = std::move(t.collected);
    return result;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // An empty string is found at every position, so the loop below would never end.
        if (secret.empty()) continue;
        std::size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            text.replace(pos, secret.size(), "[redacted]");
            // Steps over the 10 characters of the mark. Otherwise a secret such as "red" would be
            // found inside the mark again and again.
            pos += 10;
        }
    }
    return text;
}

// Hides the value of query parameters named `key`: "?a=1&key=abc&b=2" becomes
// "?a=1&key=[redacted]&b=2".
std::string redact_url(std::string_view url) {
    std::string out(url);
    auto query = out.find('?');
    if (query == std::string::npos) return out;
    std::size_t pos = query + 1;
    while (pos < out.size()) {
        std::size_t end = out.find_first_of("&#", pos);
        if (end == std::string::npos) end = out.size();
        if (out.compare(pos, 4, "key=") == 0) {
            out.replace(pos + 4, end - (pos + 4), "[redacted]");
            // The mark is seldom as long as the value it replaced, so `end` is set anew, just
            // behind the mark's 10 characters.
            end = pos + 4 + 10;
        }
        if (end >= out.size() || out[end] == '#') break;
        pos = end + 1;
    }
    return out;
}

std::string describe_duration(std::chrono::milliseconds d) {
    // 30000 gives "30 s", while 1500 stays "1500 ms" and is not rounded.
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

}  // namespace zentrova::infrastructure::ai::http
