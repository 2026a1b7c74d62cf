// The `connections` table row: writing a Connection into it and reading one back.
//
// Reading is tolerant where old or hand-edited rows may differ (driver and SSL texts in any
// case or unknown, times that are not RFC 3339) and strict elsewhere: a NULL or mistyped
// value in a required column, or a port outside 0..65535, makes the row unreadable.
#pragma once

#include "domain/entities/connection.hpp"
#include "infrastructure/persistence/sqlite_database.hpp"

namespace zentrova::infrastructure::persistence {

// The sixteen columns in insert order.
inline constexpr const char* kConnectionColumns =
    "id, name, driver, host, port, username, database_name, ssl_mode, color, folder, folder_id, sort_order, "
    "use_srv, options, created_at, updated_at";

// One INSERT of the record's own values (its times included). The password has no column.
void insert_connection_row(Database& db, const domain::entities::Connection& connection);

// The current row of a statement that selected kConnectionColumns. Throws StoreError when
// the row cannot be read. The password is always absent.
domain::entities::Connection read_connection_row(const Statement& row);

}  // namespace zentrova::infrastructure::persistence
