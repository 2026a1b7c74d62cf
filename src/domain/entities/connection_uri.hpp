// Connection URIs both ways: the import of a pasted URL into the settings of the connection
// form (ConnectionConfig::from_url) and the export of a saved connection as the URI of its
// driver (Connection::connection_string). Pure text processing, callable from any thread.
#pragma once

#include "domain/entities/connection.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::domain::entities {

// A refused URL; what() is the whole message, meant for the user as it is.
class ConnectionUriError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ConnectionConfig::from_url. `name` is the name the user typed, if any (an empty text
// counts as given). Throws ConnectionUriError.
ConnectionConfig connection_config_from_url(std::string_view url, const std::optional<std::string>& name);

// Connection::connection_string: never fails. Uses driver, host, port, username, password
// (absent or empty: none), database, ssl_mode, use_srv and options.
std::string connection_string(const Connection& connection);

namespace uri {

// An ordered list of (key, value) pairs whose keys compare ignoring ASCII case; a key keeps
// the spelling under which it was first added.
using ParamList = std::vector<std::pair<std::string, std::string>>;

// Replaces the value of an equal key in place, or appends the pair.
void upsert_param(ParamList& params, std::string_view key, std::string_view value);
// Appends the pair only when no equal key is present.
void set_param_if_absent(ParamList& params, std::string_view key, std::string_view value);
// Removes the first pair with an equal key and gives back its value.
std::optional<std::string> take_param(ParamList& params, std::string_view key);
// "k=v&k2=v2" with keys and values percent-encoded; "" for an empty list.
std::string join_params(const ParamList& params);

// The SSL mode a parameter list asks for: "sslmode", then "tls", then "ssl" decides through
// the word table; prefer when none is present.
SslMode ssl_mode_from_params(const ParamList& params);

// "user:password@", "user@", ":password@" or "" (an empty password counts as none).
std::string format_userinfo(std::string_view username, const std::optional<std::string>& password);
// "host:port", or "[host]:port" for a bare IPv6 address.
std::string format_host_port(std::string_view host, std::uint16_t port);

}  // namespace uri

}  // namespace zentrova::domain::entities
