// Reading Redis URLs with the project's URL parser.
#include "infrastructure/database/redis/redis_endpoint.hpp"

#include "domain/entities/url/percent_encoding.hpp"
#include "domain/entities/url/url_parser.hpp"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

namespace zentrova::infrastructure::database::redis {

namespace url = domain::entities::url;

std::string RedisEndpoint::address() const {
    // A colon inside the host means an IPv6 literal, since the port is held separately; the
    // brackets keep its last group apart from the port.
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// Each rejection leaves as std::runtime_error, parser failures included, so callers need not know
// the URL parser's own exception type.
RedisEndpoint parse_redis_url(const std::string& text) {
    url::Url parsed;
    try {
        parsed = url::parse_url(text);
    } catch (const url::UrlParseError& error) {
        throw std::runtime_error(fmt::format("invalid Redis URL: {}", error.what()));
    }
    RedisEndpoint endpoint;
    if (parsed.scheme == "rediss") endpoint.tls = true;
    else if (parsed.scheme != "redis") throw std::runtime_error("invalid Redis URL: the scheme must be redis or rediss");
    if (!parsed.host || parsed.host->empty()) throw std::runtime_error("invalid Redis URL: missing host");
    endpoint.host = *parsed.host;
    // Brackets are stripped so that "[::1]" is stored as "::1"; address() puts them back.
    if (endpoint.host.size() >= 2 && endpoint.host.front() == '[' && endpoint.host.back() == ']')
        endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    endpoint.port = parsed.port.value_or(6379);
    // Decoding comes after the URL is split, so an escaped "@" or ":" in the credentials cannot be
    // taken for a delimiter.
    endpoint.username = url::percent_decode(parsed.username);
    if (parsed.password) endpoint.password = url::percent_decode(*parsed.password);

    std::string_view path = parsed.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // An empty path or a bare "/" keeps database 0.
    if (!path.empty()) {
        std::int64_t number = 0;
        auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), number);
        // The whole path must be consumed: "12ab" stops at "a", "-1" parses but is negative, and a
        // value beyond 64 bits sets `ec`.
        if (ec != std::errc() || end != path.data() + path.size() || number < 0)
            throw std::runtime_error("invalid Redis URL: the database must be a number");
        endpoint.database = number;
    }
    return endpoint;
}

// Unlike parse_redis_url, this checks neither scheme nor digits: "/abc" gives "abc".
std::string redis_url_database(const std::string& text) {
    try {
        auto parsed = url::parse_url(text);
        std::string_view path = parsed.path;
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        // The view points into `parsed`, which ends with this block, so the result is copied out.
        if (!path.empty()) return std::string(path);
    } catch (const url::UrlParseError&) {
    }
    return "0";
}

}  // namespace zentrova::infrastructure::database::redis
