/*
 * Builds quoted, escaped text byte by byte, so an id holding a newline or a quote stays on one log
 * line and its end can be seen.
 */
#include "infrastructure/persistence/debug_text.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::persistence {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\u{{{:x}}}", byte);
            else out += c;
        }
    }
    out += '"';
    return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
    if (!text) return "None";
    return "Some(" + debug_quoted(*text) + ")";
}

}  // namespace zentrova::infrastructure::persistence
