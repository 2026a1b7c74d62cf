// Reading a plugin call's arguments. A missing or ill-typed argument refuses the call before
// the command runs, with a reason naming the argument and the command, as the program's own
// commands do.
#pragma once

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::platform::plugins {

using base::Json;

class PluginArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PluginArgs {
public:
    PluginArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

    std::string string(std::string_view key) const;
    std::optional<std::string> optional_string(std::string_view key) const;
    std::uint64_t unsigned_integer(std::string_view key) const;
    std::optional<std::int64_t> optional_integer(std::string_view key) const;
    std::optional<bool> optional_bool(std::string_view key) const;
    // Bytes sent either as base64 text or as an array of numbers 0..255.
    std::string bytes(std::string_view key) const;
    // The object under `key`; an empty object when it is absent or null.
    const Json& object_or_empty(std::string_view key) const;

    [[noreturn]] void reject(std::string_view key, std::string_view reason) const;

private:
    const Json* find(std::string_view key) const;

    std::string_view command_;
    const Json& args_;
};

// Standard base64 (with padding); throws std::invalid_argument on malformed input.
std::string decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace zentrova::platform::plugins
