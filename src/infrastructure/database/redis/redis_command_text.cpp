// Splitting and tokenizing Redis command text, and the escaped form of binary bytes.
#include "infrastructure/database/redis/redis_command_text.hpp"

#include "domain/services/unicode_text.hpp"

#include <cstdint>

namespace zentrova::infrastructure::database::redis {

namespace {

// Length of the valid UTF-8 sequence at `i` (with its code point), or 0 when invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
    // Plain char may be signed; without the cast a byte such as 0xE2 would be negative and pass
    // for ASCII.
    auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The lead byte gives the length n and its first bits, and min is the smallest code point that
    // needs that length. For E2 82 AC, n is 3 and cp goes from 0x2 to 0x82 to 0x20AC.
    std::size_t n = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07, min = 0x10000;
    else return 0;
    // A sequence cut off by the end of the text counts as invalid, and the check keeps the loop
    // below from reading past it.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode: C0 AF decodes to 0x2F, which
    // is below min 0x80. cp has been written by then, so callers must test the returned length
    // before using it.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Returns -1 for anything but a hex digit; callers check this before they shift the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    // Only a to z change, whatever the locale, so the bytes of multi-byte characters pass through
    // untouched.
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_blank_or_comment(std::string_view trimmed_line) {
    return trimmed_line.empty() || trimmed_line.starts_with("#") || trimmed_line.starts_with("//");
}

std::vector<RedisCommandLine> split_command_lines(std::string_view text) {
    std::vector<RedisCommandLine> lines;
    std::size_t start = 0;
    // With <= the piece after the last newline is visited even when empty. "GET a\nGET b" has 11
    // bytes: start goes 0, 6, 12 and the loop ends. Since lines are cut before quotes are read, a
    // quoted argument cannot span two lines.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = domain::services::trim_unicode(text.substr(start, end - start));
        start = end + 1;
        if (is_blank_or_comment(line)) continue;
        lines.push_back(RedisCommandLine{std::string(line), tokenize_command_line(line)});
    }
    return lines;
}

// Quotes switch a mode rather than delimit a token, so a"b c"d is the single argument ab cd.
// Backslashes are read only between double quotes. A quote left open runs to the end of the line,
// and its text still becomes an argument.
std::vector<std::string> tokenize_command_line(std::string_view line) {
    std::vector<std::string> tokens;
    std::string current;
    bool started = false;  // an opened quote makes a token even when it stays empty
    char quote = 0;
    for (std::size_t i = 0; i < line.size();) {
        char c = line[i];
        // A backslash that ends the line has nothing to escape; it falls through to the quoted
        // branch below and is kept.
        if (quote == '"' && c == '\\' && i + 1 < line.size()) {
            char next = line[i + 1];
            switch (next) {
            case '\\': current += '\\'; i += 2; continue;
            case '"': current += '"'; i += 2; continue;
            case 't': current += '\t'; i += 2; continue;
            case 'r': current += '\r'; i += 2; continue;
            case 'n': current += '\n'; i += 2; continue;
            case 'x':
                // Both digits must exist and be hex: \x41 gives (4 << 4) | 1, the byte A.
                // Otherwise the break leads to the literal backslash below, and the x is read as
                // an ordinary character on the next pass.
                if (i + 3 < line.size()) {
                    int hi = hex_value(line[i + 2]);
                    int lo = hex_value(line[i + 3]);
                    if (hi >= 0 && lo >= 0) {
                        current += static_cast<char>((hi << 4) | lo);
                        i += 4;
                        continue;
                    }
                }
                break;
            default:
                break;
            }
            current += c;  // any other backslash stays as it stands
            ++i;
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
            else current += c;
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            started = true;
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = utf8_sequence(line, i, cp);
        // n is tested first because cp means nothing for an invalid sequence. Advancing by n skips
        // a multi-byte space such as U+3000 whole.
        if (n > 0 && domain::services::is_unicode_white_space(cp)) {
            if (started || !current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // is gathered.
            current.clear();
            started = false;
            i += n;
            continue;
        }
        // An invalid byte is taken alone and unchanged, so arguments that are not UTF-8 keep their
        // bytes.
        std::size_t take = n == 0 ? 1 : n;
        current.append(line.substr(i, take));
        i += take;
    }
    if (started || !current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

std::string escape_redis_bytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(bytes, i, cp);
        // Only one byte is consumed, so decoding resumes at the very next one: FF 41 becomes \xff
        // followed by A.
        if (n == 0) {
            auto b = static_cast<std::uint8_t>(bytes[i]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
            ++i;
            continue;
        }
        switch (cp) {
        // Doubling the backslash keeps the result reversible: the four literal characters \x41
        // would otherwise be read back as the single byte A.
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out.append(bytes.substr(i, n));
        }
        i += n;
    }
    return out;
}

// Reads the same escapes as the double-quoted part of tokenize_command_line, so the two must
// change together. An unknown escape such as \q, an incomplete \x and a backslash at the end stay
// as they are.
std::string unescape_redis_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char next = text[i + 1];
        switch (next) {
        case '\\': out += '\\'; ++i; continue;
        case '"': out += '"'; ++i; continue;
        case 't': out += '\t'; ++i; continue;
        case 'r': out += '\r'; ++i; continue;
        case 'n': out += '\n'; ++i; continue;
        case 'x':
            if (i + 3 < text.size() && hex_value(text[i + 2]) >= 0 && hex_value(text[i + 3]) >= 0) {
                out += static_cast<char>((hex_value(text[i + 2]) << 4) | hex_value(text[i + 3]));
                // Skips three characters, and the loop's own step takes the fourth of \xHH.
                i += 3;
                continue;
            }
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

RedisText redis_text(std::string_view bytes) {
    // Valid text is returned without escaping, even when it contains backslashes. Only a result
    // with binary set may go through unescape_redis_text; otherwise a literal \n in plain text
    // would turn into a line feed.
    if (is_valid_utf8(bytes)) return RedisText{std::string(bytes), false};
    return RedisText{escape_redis_bytes(bytes), true};
}

}  // namespace zentrova::infrastructure::database::redis
