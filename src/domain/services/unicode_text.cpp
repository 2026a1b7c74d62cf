/*
 * Decodes UTF-8 by hand and uses that to trim and split text at Unicode white space. Trimming and
 * splitting share one decoder, which answers a marker value for malformed bytes; those count as
 * ordinary text, so they stop a trim and stay inside a piece. The results are views into the
 * caller's buffer, which must outlive them.
 */
#include "domain/services/unicode_text.hpp"

#include <cstddef>
#include <cstdint>

namespace zentrova::domain::services {

namespace {

// Above U+10FFFF, the highest code point, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point whose encoding starts at `text[pos]`, with its length in `length`;
// kInvalid (length 1) for a malformed or truncated sequence.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(pos);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t need = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        need = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 3;
        value = lead & 0x07;
    } else {
        return kInvalid;
    }
    // Index `pos + need` is the last byte wanted. With E2 80 at the very end, need is 2 and pos +
    // 2 equals the size, so nothing is read past the text.
    if (pos + need >= text.size()) return kInvalid;
    for (std::size_t i = 1; i <= need; ++i) {
        std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return kInvalid;
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by `need`: the smallest value that takes so many continuation bytes. C0 A0 gives
    // 0x20, below 0x80, so an overlong space is not white space.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[need] || value > 0x10FFFF) return kInvalid;  // overlong or out of range
    length = need + 1;
    return value;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start_unicode(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        char32_t c = decode_at(text, pos, length);
        if (c == kInvalid || !is_unicode_white_space(c)) break;
        pos += length;
    }
    return text.substr(pos);
}

std::string_view trim_unicode(std::string_view text) {
    text = trim_start_unicode(text);
    std::size_t end = text.size();
    while (end > 0) {
        // Find where the last character starts: at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 1;
        char32_t c = decode_at(text, start, length);
        // The character must end exactly at `end`. For a space followed by a stray 0x80, the walk
        // back lands on the space, whose length 1 stops short of `end`, and trimming stops.
        if (c == kInvalid || start + length != end || !is_unicode_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_at_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        char32_t c = decode_at(text, pos, length);
        if (c != kInvalid && is_unicode_white_space(c)) {
            // After a run of white space `start` equals `pos`, so no empty piece is stored.
            if (pos > start) pieces.push_back(text.substr(start, pos - start));
            start = pos + length;
        }
        // A malformed byte has length 1: the scan goes on at the next byte and the current piece
        // keeps it.
        pos += length;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace zentrova::domain::services
