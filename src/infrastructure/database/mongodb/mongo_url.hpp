// Connection URLs of MongoDB connections as the driver needs them.
#pragma once

#include "domain/entities/connection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

// The database named in the URL's path (no percent-decoding), or none.
std::optional<std::string> extract_db_from_url(std::string_view url);

// The URL the driver connects with. It is the connection's URL, except that a user name
// travels only with a password or an explicit authMechanism option: libmongoc
// authenticates whenever a user name is present, and servers without authentication
// refuse that, which would make the default user name "root" unusable against them.
std::string driver_url(const domain::entities::Connection& connection);

}  // namespace zentrova::infrastructure::database::mongodb
