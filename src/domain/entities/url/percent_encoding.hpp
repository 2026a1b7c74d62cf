// Percent-encoding and the UTF-8 checks that go with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::domain::entities::url {

// Every "%" followed by two hexadecimal digits (either case) becomes that byte; everything
// else, "+" included, stays. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// Every byte for which `in_set(byte)` holds is written as "%" and two upper-case hex digits.
template <class Predicate>
std::string percent_encode(std::string_view text, Predicate in_set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<std::uint8_t>(c);
        if (in_set(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Everything but the RFC 3986 unreserved characters (letters, digits, "-", ".", "_", "~").
std::string percent_encode_component(std::string_view text);

// None when `bytes` are valid UTF-8; otherwise the standard description of the first fault:
// "invalid utf-8 sequence of {n} bytes from index {i}" or, when the text ends inside a
// character, "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::string_view bytes);

// `bytes` as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zentrova::domain::entities::url
