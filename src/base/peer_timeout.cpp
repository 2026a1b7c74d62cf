/*
 * Works out the wait once, on the first call, and returns that same value for the rest of the
 * process.
 */
#include "base/peer_timeout.hpp"

#include "base/environment.hpp"

#include <charconv>
#include <string>

namespace zentrova::base {

std::chrono::milliseconds peer_answer_timeout() {
    static const std::chrono::milliseconds timeout = [] {
        std::chrono::milliseconds value(30000);
        if (auto text = get_env("ZENTROVA_TEST_PEER_TIMEOUT_MS")) {
            long long ms = 0;
            auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
            // The whole text must be a positive number; "500ms" or "0" keeps 30000.
            if (error == std::errc() && end == text->data() + text->size() && ms > 0) value = std::chrono::milliseconds(ms);
        }
        return value;
    }();
    return timeout;
}

}  // namespace zentrova::base
