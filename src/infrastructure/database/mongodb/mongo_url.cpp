/*
 * Prepares and reads MongoDB connection URLs. One function takes the database name out of a URL's
 * path by plain text search, giving none when the path is missing or empty. The other builds the
 * driver's URL from a copy of the connection, dropping the user name first when neither a password
 * nor an authentication option goes with it.
 */
#include "infrastructure/database/mongodb/mongo_url.hpp"

#include "domain/entities/connection_uri.hpp"

#include <cctype>

namespace zentrova::infrastructure::database::mongodb {

namespace {

// Compares whole keys without regard to case, so "authmechanism=X" matches "authMechanism" but
// "authMechanismProperties=X" does not. A key without "=" counts as present.
bool has_option(std::string_view options, std::string_view wanted) {
    while (!options.empty()) {
        std::size_t amp = options.find('&');
        std::string_view pair = options.substr(0, amp);
        std::string_view key = pair.substr(0, pair.find('='));
        if (key.size() == wanted.size()) {
            bool same = true;
            for (std::size_t i = 0; i < key.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(wanted[i]));
            if (same) return true;
        }
        if (amp == std::string_view::npos) break;
        options.remove_prefix(amp + 1);
    }
    return false;
}

}  // namespace

std::optional<std::string> extract_db_from_url(std::string_view url) {
    std::size_t b = url.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    url = url.substr(b, url.find_last_not_of(" \t\r\n\f\v") - b + 1);
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(scheme + 3);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view path = rest.substr(slash + 1);
    // Cuts off the options: "shop?w=1" gives "shop", and without a "?" the whole path stays.
    path = path.substr(0, path.find('?'));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

std::string driver_url(const domain::entities::Connection& connection) {
    domain::entities::Connection copy = connection;
    bool has_password = copy.password && !copy.password->empty();
    // An empty password counts as none.
    if (!has_password && !has_option(copy.options.value_or(""), "authMechanism")) copy.username.clear();
    return domain::entities::connection_string(copy);
}

}  // namespace zentrova::infrastructure::database::mongodb
