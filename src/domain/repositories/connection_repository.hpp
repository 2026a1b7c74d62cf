// The saved-connection store as the rest of the system sees it. Each operation completes
// on the caller's thread, keyring calls included, and throws on failure with a message meant
// to be passed on unchanged. Records read back never carry a password.
#pragma once

#include "domain/entities/connection.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zentrova::domain::repositories {

class ConnectionRepository {
public:
    virtual ~ConnectionRepository() = default;

    // Stores the password (when present and non-empty) in the keyring, then inserts the row.
    virtual void save(const entities::Connection& connection) = 0;
    // `delete`: removes the keyring item and the row; an unknown id is no failure.
    virtual void remove(const std::string& id) = 0;
    // With a password: a non-empty one is stored, an empty one removes the keyring item;
    // without one the keyring is left alone. Then the row is updated (updated_at = now).
    virtual void update(const entities::Connection& connection) = 0;
    // Without a folder first, then grouped by folder id, each group by sort order and name.
    virtual std::vector<entities::Connection> get_all() = 0;
    virtual std::optional<entities::Connection> get_by_id(const std::string& id) = 0;
};

}  // namespace zentrova::domain::repositories
