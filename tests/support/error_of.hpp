// The message a call fails with, or "<no error>": tests compare refusal texts with it.
#pragma once

#include <exception>
#include <functional>
#include <string>

inline std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}
