/*
 * Cuts the engine's byte stream into log entries and turns each payload into trimmed, valid UTF-8.
 * Bytes collect in `pending_` until a header and its full payload are there, so one reader must
 * serve one stream, with pieces fed in order. Repair works on a complete payload, so a character
 * split between two pieces is not damaged.
 */
#include "infrastructure/docker/log_frames.hpp"

#include <cstdint>

namespace zentrova::infrastructure::docker {
namespace {

constexpr std::size_t kHeaderSize = 8;

// Valid UTF-8 kept, each invalid byte replaced by U+FFFD.
std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as
        // a stray continuation byte.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
        if (ok && length > 1) {
            // Overlong forms and values outside Unicode are invalid too.
            std::uint32_t cp = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            // Smallest value allowed for each length. C0 80 decodes to 0, below 0x80, and is
            // therefore rejected as overlong.
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Advancing by one byte lets a valid character right after a broken one survive.
            ++i;
        }
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string log_entry_text(std::string_view payload) {
    std::string text = repair_utf8(payload);
    std::size_t start = 0, end = text.size();
    while (start < end && is_space(text[start])) ++start;
    while (end > start && is_space(text[end - 1])) --end;
    return text.substr(start, end - start);
}

void LogFrameReader::feed(std::string_view piece, std::vector<std::string>& entries) {
    pending_.append(piece);
    std::size_t offset = 0;
    while (pending_.size() - offset >= kHeaderSize) {
        const auto* header = reinterpret_cast<const unsigned char*>(pending_.data() + offset);
        std::size_t length = (std::size_t(header[4]) << 24) | (std::size_t(header[5]) << 16) |
                             (std::size_t(header[6]) << 8) | std::size_t(header[7]);
        // The payload is incomplete: `offset` stays at its header, so the next call reads that
        // header again.
        if (pending_.size() - offset - kHeaderSize < length) break;
        entries.push_back(log_entry_text(std::string_view(pending_).substr(offset + kHeaderSize, length)));
        offset += kHeaderSize + length;
    }
    // Erasing once after the loop avoids shifting the buffer for every frame.
    pending_.erase(0, offset);
}

}  // namespace zentrova::infrastructure::docker
