// Where and how to reach a Redis server, read from a "redis://" or "rediss://" URL:
// TLS or not, host and port, the ACL user and password (percent-decoded), the logical
// database. The credentials stay in this record; only `address()` (host:port) may be shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zentrova::infrastructure::database::redis {

struct RedisEndpoint {
    bool tls = false;
    std::string host;  // without IPv6 brackets
    std::uint16_t port = 6379;
    std::string username;                // empty: the default user
    std::optional<std::string> password;  // none: no AUTH
    std::int64_t database = 0;

    // "host:port" ("[::1]:6379" for IPv6), for messages and log lines.
    std::string address() const;
};

// Throws std::runtime_error with the reason (never the URL itself) when the text is not a
// Redis URL.
RedisEndpoint parse_redis_url(const std::string& url);

// The logical database of the URL's path without its leading "/" characters; "0" when the
// URL does not parse or has no path. Never fails.
std::string redis_url_database(const std::string& url);

}  // namespace zentrova::infrastructure::database::redis
