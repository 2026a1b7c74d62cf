/*
 * Splits an absolute URL into its parts and normalises them on the way. parse_url cleans the text,
 * cuts off the scheme, then the fragment and the query, and handles the rest in one of three
 * branches: file, the other special schemes, and the remaining ones. The scheme has to be known
 * first, since it decides whether a backslash counts as a slash, which query set applies and how
 * the host is parsed. A missing scheme or a bad host or port ends the parse with UrlParseError.
 */
#include "domain/entities/url/url_parser.hpp"

#include "domain/entities/url/host_parser.hpp"
#include "domain/entities/url/percent_encoding.hpp"

#include <array>
#include <vector>

namespace zentrova::domain::entities::url {

namespace {

// Percent-encode sets of the standard (as the reference parser defines them).
bool in_c0_control_set(std::uint8_t b) { return b < 0x20 || b > 0x7E; }
// The sets nest: the path set extends this one and the userinfo set extends the path set, so a
// byte added here reaches both. "%" is in none of the sets, so escapes already in the input are
// kept.
bool in_fragment_set(std::uint8_t b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(std::uint8_t b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_special_query_set(std::uint8_t b) { return in_query_set(b) || b == '\''; }
bool in_path_set(std::uint8_t b) { return in_fragment_set(b) || b == '#' || b == '?' || b == '{' || b == '}'; }
bool in_userinfo_set(std::uint8_t b) {
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
           b == ']' || b == '^' || b == '|';
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view raw) {
    auto is_c0_or_space = [](char c) { return static_cast<std::uint8_t>(c) <= 0x20; };
    std::size_t begin = 0, end = raw.size();
    while (begin < end && is_c0_or_space(raw[begin])) ++begin;
    while (end > begin && is_c0_or_space(raw[end - 1])) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') out += raw[i];
    return out;
}

// Position of the ":" that ends a valid scheme, if the input starts with one.
std::optional<std::size_t> scheme_end(std::string_view input) {
    if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
    for (std::size_t i = 1; i < input.size(); ++i) {
        char c = input[i];
        if (c == ':') return i;
        // Stops at the first character a scheme cannot hold, so in "a/b:c" the colon is not taken
        // for the end of a scheme.
        if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    }
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 6> kSpecial{"ftp", "file", "http", "https", "ws", "wss"};
    for (auto s : kSpecial)
        if (s == scheme) return true;
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The encoded spellings count as dots in either case; otherwise "%2E" would survive as an ordinary
// segment.
bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
    std::string l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path text after the authority (empty, or starting with a separator), with dot
// segments resolved.
std::string parse_path(std::string_view text, bool special) {
    if (text.empty()) return "";
    auto is_separator = [&](char c) { return c == '/' || (special && c == '\\'); };
    // Dot segments are resolved on this stack: "/a/b/../c" pushes a and b, drops b, pushes c and
    // gives "/a/c".
    std::vector<std::string> segments;
    std::size_t start = 1;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end])) ++end;
        std::string_view piece = text.substr(start, end - start);
        bool last = end >= text.size();
        if (is_double_dot(piece)) {
            // At the root there is nothing to drop, so "/../a" gives "/a".
            if (!segments.empty()) segments.pop_back();
            // A closing dot segment leaves an empty one behind, which keeps the final slash:
            // "/a/b/.." gives "/a/".
            if (last) segments.emplace_back();
        } else if (is_single_dot(piece)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(piece, in_path_set));
        }
        if (last) break;
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out;
}

std::uint16_t parse_port(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) throw UrlParseError("invalid port number");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps `value` at 65535 or less before the next multiplication,
        // so a long run of digits cannot overflow 32 bits. Leading zeros do no harm: "0080" gives
        // 80.
        if (value > 65535) throw UrlParseError("invalid port number");
    }
    return static_cast<std::uint16_t>(value);
}

// Credentials, host and port of an authority (the text between "//" and the path).
void parse_authority(Url& url, std::string_view authority) {
    std::string_view host_and_port = authority;
    // The last "@" ends the credentials; an earlier one belongs to them and is encoded as "%40".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        host_and_port = authority.substr(at + 1);
        if (host_and_port.empty()) throw UrlParseError("empty host");
        auto colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
        if (colon != std::string_view::npos) {
            std::string password = percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
            // "user:@host" leaves the password as unset as "user@host" does.
            if (!password.empty()) url.password = std::move(password);
        }
    }

    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Colons inside brackets belong to an IPv6 literal: in "[::1]:8080" the port starts after the
    // "]".
    for (std::size_t i = 0; i < host_and_port.size(); ++i) {
        char c = host_and_port[i];
        if (c == '[') in_brackets = true;
        else if (c == ']') in_brackets = false;
        else if (c == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = host_and_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host_text.empty()) throw UrlParseError("empty host");
        std::string_view port_text = host_and_port.substr(colon + 1);
        if (!port_text.empty()) {
            std::uint16_t port = parse_port(port_text);
            if (port != default_port(url.scheme)) url.port = port;
        }
    }
    if (url.special) {
        if (host_text.empty()) throw UrlParseError("empty host");
        url.host = parse_special_host(host_text);
    } else {
        url.host = parse_opaque_host(host_text);
    }
}

// Gives the text's length in place of npos, so the result can go straight to substr and
// remove_prefix, which must not get npos.
std::size_t find_first_of(std::string_view text, std::string_view chars) {
    auto pos = text.find_first_of(chars);
    return pos == std::string_view::npos ? text.size() : pos;
}

}  // namespace

Url parse_url(std::string_view raw) {
    std::string input = clean_input(raw);
    auto colon = scheme_end(input);
    if (!colon) throw UrlParseError("relative URL without a base");

    Url url;
    url.scheme = lower(std::string_view(input).substr(0, *colon));
    url.special = is_special_scheme(url.scheme);
    std::string_view rest = std::string_view(input).substr(*colon + 1);

    // Query and fragment come off the end first; neither can contain the other's start.
    std::size_t hash = rest.find('#');
    // The fragment has to go first so that a "?" behind the "#" stays in it: "a#b?c" has the
    // fragment "b?c" and no query.
    if (hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), in_fragment_set);
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), url.special ? in_special_query_set : in_query_set);
        rest = rest.substr(0, question);
    }

    auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };
    if (url.scheme == "file") {
        if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
            rest.remove_prefix(2);
            std::size_t end = find_first_of(rest, "/\\");
            url.host = parse_file_host(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        url.path = parse_path(rest, true);
        return url;
    }
    if (url.special) {
        // Any run of slashes may stand before a special authority.
        while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
        std::size_t end = find_first_of(rest, "/\\");
        parse_authority(url, rest.substr(0, end));
        url.path = parse_path(rest.substr(end), true);
        return url;
    }
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        std::size_t end = find_first_of(rest, "/");
        parse_authority(url, rest.substr(0, end));
        url.path = parse_path(rest.substr(end), false);
    } else if (!rest.empty() && rest[0] == '/') {
        url.path = parse_path(rest, false);
    } else {
        // With no leading slash, as in "mailto:a@b", the text is not split into segments, so dots
        // and spaces stay as written.
        url.path = percent_encode(rest, in_c0_control_set);  // an opaque path
    }
    return url;
}

}  // namespace zentrova::domain::entities::url
