// A minimal W3C WebDriver client over HTTP (libcurl), enough to drive the window through
// WebKitWebDriver: sessions, navigation, window rectangles and scripts.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zentrova::tests::support {

using WebDriverJson = nlohmann::json;

class WebDriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WebDriverClient {
public:
    explicit WebDriverClient(std::uint16_t port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

    // Waits until GET /status answers.
    bool wait_until_ready(std::chrono::milliseconds timeout) const;

    // Starts a session that launches `binary` with `args`; throws WebDriverError with the
    // driver's answer when it fails.
    void start_session(const std::string& binary, const WebDriverJson& args);
    void end_session();

    // The "value" of the answer; throws WebDriverError when the answer carries an error.
    WebDriverJson get(const std::string& path) const;
    WebDriverJson post(const std::string& path, const WebDriverJson& body) const;

    // Runs a script whose last argument is the completion callback.
    WebDriverJson execute_async(const std::string& script, const WebDriverJson& args = WebDriverJson::array()) const;
    WebDriverJson execute(const std::string& script, const WebDriverJson& args = WebDriverJson::array()) const;

    const std::string& session() const { return session_; }

private:
    WebDriverJson request(const std::string& method, const std::string& path, const std::string& body,
                          long timeout_seconds = 90) const;
    std::string session_path(const std::string& path) const { return "/session/" + session_ + path; }

    std::string base_;
    std::string session_;
};

}  // namespace zentrova::tests::support
