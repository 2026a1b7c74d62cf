// Host parsing of the URL Standard. Each throws UrlParseError with the reference parser's
// reason.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::domain::entities::url {

// Hosts of non-special URLs: an IPv6 literal in brackets (kept in its bracketed, compressed
// form) or any text without a forbidden host code point, with C0 controls and non-ASCII
// bytes percent-encoded. Never lower-cased or decoded.
std::string parse_opaque_host(std::string_view text);

// Hosts of http-like URLs: IPv6, IPv4 (also in hex and octal parts) or a domain, decoded and
// converted to ASCII.
std::string parse_special_host(std::string_view text);

// Hosts of file URLs: empty and "localhost" give the empty host.
std::string parse_file_host(std::string_view text);

// The IPv6 parser and serialiser of the standard ("::1", "[" and "]" not included).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace zentrova::domain::entities::url
