// The one-time import of the legacy connection list `connections.json` (a JSON array of
// OldConnection objects) into an empty store.
//
// All or nothing: the rows are inserted in one transaction, the passwords go to the keyring,
// and the list is rewritten as `connections.json.backup` without its passwords before the
// transaction commits. If any step fails, the rows are rolled back, the keyring items the
// import stored are deleted again and the list stays where it was, so the next start
// imports the whole file again. A password that the keyring refuses is only logged: that
// connection is imported without a stored password.
#pragma once

#include "domain/entities/connection.hpp"
#include "domain/entities/json.hpp"
#include "infrastructure/persistence/secure_storage.hpp"
#include "infrastructure/persistence/store_lock.hpp"

#include <filesystem>
#include <vector>

namespace zentrova::infrastructure::persistence {

// The elements of the legacy list, as connections with their passwords. Throws
// domain::entities::JsonReadError with the reader's reason.
std::vector<domain::entities::Connection> read_legacy_connections(const domain::entities::Json& list);

// Imports `data_dir`/connections.json when it exists and the store holds no connection.
void migrate_from_json(const std::filesystem::path& data_dir, StoreLock& lock,
                       const SecureCredentialStore& credentials);

}  // namespace zentrova::infrastructure::persistence
