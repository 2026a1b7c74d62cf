// The part of the WHATWG URL Standard that connection URLs need: the basic URL parser with
// no base URL and no state override.
//
// Non-special schemes (postgres, redis, mongodb, ...) are parsed fully: credentials split at
// the last "@", an opaque host kept as written (non-ASCII percent-encoded, never
// lower-cased or decoded), IPv6 literals validated and kept in brackets, any explicit port
// kept, dot segments of the path resolved, and username, password, path and query
// percent-encoded with their encode sets. Special schemes (http, https, ws, wss, ftp, file)
// are parsed only as far as deciding whether they are valid URLs, so that the caller can
// give the parser's own reason when they are not.
//
// Failure reasons are the texts of the reference parser: "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv6 address", "invalid IPv4 address",
// "invalid domain character", "invalid international domain name".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::domain::entities::url {

class UrlParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Url {
    std::string scheme;                 // ASCII lower-case
    bool special = false;               // http, https, ws, wss, ftp, file
    std::string username;               // percent-encoded, empty when none
    std::optional<std::string> password;  // percent-encoded; none when absent or empty
    std::optional<std::string> host;    // none without an authority ("//"); may be empty
    std::optional<std::uint16_t> port;  // none when not written
    std::string path;                   // serialised, e.g. "/db" or ""
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;
};

// Throws UrlParseError with the reason.
Url parse_url(std::string_view input);

}  // namespace zentrova::domain::entities::url
