// Errors inside the back end are exceptions that carry a chain of context: each layer may
// wrap what it caught with a message of its own (std::throw_with_nested). The page only ever
// sees the outermost message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::domain {

// Runs `body`; anything it throws is re-thrown with `context` as the outer message.
template <class F>
auto with_context(std::string_view context, F&& body) -> decltype(body()) {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        std::throw_with_nested(std::runtime_error(std::string(context)));
    }
}

// Every message of a chain, outermost first (for logs that want the causes too).
inline std::vector<std::string> error_chain(const std::exception& error) {
    std::vector<std::string> out{error.what()};
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        auto rest = error_chain(inner);
        out.insert(out.end(), rest.begin(), rest.end());
    } catch (...) {
    }
    return out;
}

}  // namespace zentrova::domain
