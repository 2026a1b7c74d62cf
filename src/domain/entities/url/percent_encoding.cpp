/*
 * Decodes and encodes percent sequences and checks bytes for valid UTF-8. Decoding can produce
 * arbitrary bytes, which utf8_error can then test and utf8_lossy can repair. Both walk their input
 * with step_at, which classifies the bytes at one position, and advance by the length it reports,
 * so they agree on where a fault begins. No state is kept between calls.
 */
#include "domain/entities/url/percent_encoding.hpp"

#include <fmt/format.h>

namespace zentrova::domain::entities::url {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_unreserved(std::uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// One step of UTF-8 validation at `pos`: the length of a valid character, or the fault.
struct Step {
    std::size_t valid_length = 0;   // > 0: a valid character of this many bytes
    std::size_t invalid_length = 0;  // > 0: an invalid sequence of this many bytes
    // both 0: the text ends inside a character
};

// `pos` must lie inside the text: past the end `at` gives -1, which would pass for an ASCII
// character. An invalid length covers the bytes that fitted so far, so the walk resumes at the
// byte that did not: E2 82 41 gives 2, and 41 is then read as "A".
Step step_at(std::string_view bytes, std::size_t pos) {
    auto at = [&](std::size_t i) -> int {
        return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : -1;
    };
    auto is_continuation = [](int b) { return b >= 0x80 && b <= 0xBF; };
    int first = at(pos);
    if (first < 0x80) return {1, 0};
    // C0 and C1 could start nothing but overlong forms, and F5 and above lie past U+10FFFF, so
    // they get width 0, as a stray continuation byte does.
    int width = (first >= 0xC2 && first <= 0xDF) ? 2 : (first >= 0xE0 && first <= 0xEF) ? 3
                                                   : (first >= 0xF0 && first <= 0xF4) ? 4
                                                                                       : 0;
    if (width == 0) return {0, 1};
    int second = at(pos + 1);
    if (second < 0) return {};
    // The second byte has a narrower range after four first bytes: E0 and F0 shut out overlong
    // forms, ED the surrogates, and F4 values above U+10FFFF.
    int low = 0x80, high = 0xBF;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
    if (second < low || second > high) return {0, 1};
    for (int k = 2; k < width; ++k) {
        int next = at(pos + static_cast<std::size_t>(k));
        if (next < 0) return {};
        if (!is_continuation(next)) return {0, static_cast<std::size_t>(k)};
    }
    return {static_cast<std::size_t>(width), 0};
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits behind it is kept, so "100%" comes out unchanged. The
        // output is not scanned again: "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string percent_encode_component(std::string_view text) {
    return percent_encode(text, [](std::uint8_t byte) { return !is_unreserved(byte); });
}

std::optional<std::string> utf8_error(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        Step s = step_at(bytes, pos);
        if (s.valid_length > 0) {
            pos += s.valid_length;
            continue;
        }
        if (s.invalid_length > 0)
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", s.invalid_length, pos);
        return fmt::format("incomplete utf-8 byte sequence from index {}", pos);
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        Step s = step_at(bytes, pos);
        if (s.valid_length > 0) {
            out.append(bytes.substr(pos, s.valid_length));
            pos += s.valid_length;
            continue;
        }
        out += "\xEF\xBF\xBD";
        if (s.invalid_length == 0) break;  // the rest is one truncated character
        pos += s.invalid_length;
    }
    return out;
}

}  // namespace zentrova::domain::entities::url
