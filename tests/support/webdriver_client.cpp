/*
 * Turns WebDriver commands into blocking HTTP exchanges with a driver on the loopback address.
 * Each command ends in request, which sends one JSON message with a fresh curl handle and either
 * returns the "value" of the answer or throws WebDriverError. start_session stores the id that
 * get, post and the two script calls put into their paths, so it has to succeed before them.
 * wait_until_ready needs no session and can be called first, while the driver is still starting.
 */
#include "support/webdriver_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <thread>

namespace zentrova::tests::support {
namespace {

// curl may deliver one body in several pieces, hence the append. Returning any other number than
// the bytes offered would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

WebDriverJson WebDriverClient::request(const std::string& method, const std::string& path,
                                       const std::string& body, long timeout_seconds) const {
    std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    // curl keeps a pointer to this list and does not copy it, so the list has to live until the
    // transfer is over.
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    std::string received;
    std::string url = base_ + path;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would affect the whole test process.
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    // Sets the verb for every method, which is how DELETE gets sent. The body is attached for POST
    // only and is not copied, so it must outlive the transfer.
    curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &received);
    if (method == "POST") curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
    CURLcode code = curl_easy_perform(handle.get());
    if (code != CURLE_OK) throw WebDriverError(method + " " + path + ": " + curl_easy_strerror(code));
    // With exceptions switched off, text that is not JSON gives a discarded value, so the raw
    // answer can be quoted in the error.
    WebDriverJson answer = WebDriverJson::parse(received, nullptr, false);
    if (answer.is_discarded()) throw WebDriverError(method + " " + path + " answered: " + received);
    WebDriverJson value = answer.value("value", WebDriverJson());
    if (value.is_object() && value.contains("error"))
        throw WebDriverError(method + " " + path + " failed: " + value.dump());
    return value;
}

// Any answer without an error counts as ready. The deadline is checked between attempts only, so a
// last request, limited to 2 seconds, can run past it. A timeout of zero returns false without
// asking.
bool WebDriverClient::wait_until_ready(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            request("GET", "/status", "", 2);
            return true;
        } catch (const WebDriverError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

void WebDriverClient::start_session(const std::string& binary, const WebDriverJson& args) {
    WebDriverJson body = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    // A program that cannot be driven never answers the driver; do not wait long for it.
    WebDriverJson value = request("POST", "/session", body.dump(), 30);
    // Assigned only after the driver has accepted the session. On a client that had none, a failed
    // start leaves the id empty and end_session does nothing.
    session_ = value.at("sessionId").get<std::string>();
}

// The id is cleared even when the DELETE fails, so a second call returns at once.
void WebDriverClient::end_session() {
    if (session_.empty()) return;
    try {
        request("DELETE", "/session/" + session_, "");
    } catch (const WebDriverError&) {
        // The browser may already be gone; nothing is left to end then.
    }
    session_.clear();
}

// With session "s1", a path of "/url" is requested as "/session/s1/url".
WebDriverJson WebDriverClient::get(const std::string& path) const { return request("GET", session_path(path), ""); }

WebDriverJson WebDriverClient::post(const std::string& path, const WebDriverJson& body) const {
    return request("POST", session_path(path), body.dump());
}

// The driver appends its callback after the entries of `args`: with two entries the script finds
// it in arguments[2]. The value passed to that callback is the result.
WebDriverJson WebDriverClient::execute_async(const std::string& script, const WebDriverJson& args) const {
    return post("/execute/async", {{"script", script}, {"args", args}});
}

WebDriverJson WebDriverClient::execute(const std::string& script, const WebDriverJson& args) const {
    return post("/execute/sync", {{"script", script}, {"args", args}});
}

}  // namespace zentrova::tests::support
