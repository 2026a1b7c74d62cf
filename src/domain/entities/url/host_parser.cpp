/*
 * Turns the host text of a URL into the form that is stored, or throws UrlParseError.
 * parse_special_host decodes the text, converts it to ASCII, looks for forbidden characters and
 * then tests for IPv4, an order in which the later checks see the final characters.
 * parse_file_host builds on it, while parse_opaque_host keeps the text undecoded. Text that opens
 * with "[" goes through parse_ipv6 and back through serialize_ipv6, so different spellings of one
 * address give the same host.
 */
#include "domain/entities/url/host_parser.hpp"

#include "domain/entities/url/percent_encoding.hpp"
#include "domain/entities/url/url_parser.hpp"

#include <glib.h>

#include <memory>
#include <vector>

namespace zentrova::domain::entities::url {

namespace {

bool is_forbidden_host_code_point(char c) {
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// "%" is forbidden here because the check runs on decoded text, where it comes from a broken
// sequence or from "%25".
bool is_forbidden_domain_code_point(char c) {
    auto b = static_cast<std::uint8_t>(c);
    return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns at least one part, even for empty text, so callers may use back() unchecked. "a..b"
// gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal. None on failure or
// when the value does not fit in 64 bits (which is out of range anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    // A lone "0" is too short for either prefix and stays decimal. "010" reads as 8, and "0x"
    // leaves no digits and reads as 0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        // The bound is solved for `value`, so the test itself cannot wrap.
        if (value > (UINT64_MAX - static_cast<unsigned>(d)) / radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(d);
    }
    return value;
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

void check_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) throw UrlParseError("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) throw UrlParseError("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) throw UrlParseError("invalid IPv4 address");
    // The last part fills the bytes that the earlier parts leave. Four parts give 8 * 1 bits and a
    // limit of 256; "127.1" has two parts, so 8 * 3 bits and a limit of 16777216. With one to four
    // numbers the shift stays between 8 and 32.
    std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) throw UrlParseError("invalid IPv4 address");
}

std::string parse_bracketed_ipv6(std::string_view text) {
    if (text.size() < 2 || text.back() != ']') throw UrlParseError("invalid IPv6 address");
    auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) throw UrlParseError("invalid IPv6 address");
    return "[" + serialize_ipv6(*address) + "]";
}

// g_hostname_to_ascii returns a newly allocated string that the caller owns and must release with
// g_free.
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};

// Domain to ASCII: ASCII labels are lower-cased, anything else goes through IDNA.
std::string domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
    if (ascii) {
        std::string out = domain;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // GLib works on UTF-8 here, and percent-decoding can yield arbitrary bytes, so this check
    // comes before the call.
    if (utf8_error(domain)) throw UrlParseError("invalid international domain name");
    std::unique_ptr<gchar, GFreeDeleter> converted(g_hostname_to_ascii(domain.c_str()));
    if (!converted) throw UrlParseError("invalid international domain name");
    return converted.get();
}

}  // namespace

std::string parse_opaque_host(std::string_view text) {
    if (!text.empty() && text[0] == '[') return parse_bracketed_ipv6(text);
    for (char c : text)
        if (is_forbidden_host_code_point(c)) throw UrlParseError("invalid domain character");
    // "%" is not in the set, so sequences that are already escaped are not escaped twice.
    return percent_encode(text, [](std::uint8_t b) { return b < 0x20 || b > 0x7E; });
}

std::string parse_special_host(std::string_view text) {
    if (!text.empty() && text[0] == '[') return parse_bracketed_ipv6(text);
    // Decoding comes first so that "ex%61mple" and "example" give the same host, and so that "%2F"
    // shows up as "/" in the check below.
    std::string domain = domain_to_ascii(percent_decode(text));
    if (domain.empty()) throw UrlParseError("empty host");
    for (char c : domain)
        if (is_forbidden_domain_code_point(c)) throw UrlParseError("invalid domain character");
    if (ends_in_a_number(domain)) check_ipv4(domain);
    return domain;
}

std::string parse_file_host(std::string_view text) {
    if (text.empty()) return "";
    std::string host = parse_special_host(text);
    return host == "localhost" ? "" : host;
}

// Fills the pieces from the left. `compress` holds the index just after the "::", and once the
// number of pieces is known, those behind it are moved to the right end.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < text.size() ? static_cast<unsigned char>(text[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex belong to an IPv4 tail, so the position goes back to
            // read them as decimal. The tail takes two pieces and can therefore start at piece 6
            // at the latest.
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    unsigned number = static_cast<unsigned>(at(p) - '0');
                    // A number that begins with 0 can take no further digit, so "01" is refused.
                    if (!ipv4_piece) ipv4_piece = number;
                    else if (*ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: "192.168" gives 192 * 256 + 168 = 49320.
                // `piece` moves on after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ":" at the end is refused. "1::" passes, because its second colon is still
            // there for the top of the loop.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // For "1::2" the pieces are 1, 0, 2 with `compress` 2 and `piece` 3, so one swap moves the
        // 2 from index 2 to index 7 and leaves zeros between.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress && *compress == i) {
            // Past the start, the piece before has already written one colon, so one more
            // completes the "::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = address[i];
        // The body runs at least once, so a zero piece outside the compressed run is written as
        // "0".
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    return out;
}

}  // namespace zentrova::domain::entities::url
