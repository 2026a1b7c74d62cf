// The settings a PostgreSQL connection is opened with, as libpq keyword/value pairs.
//
// Each setting is handed to libpq as its own keyword (PQconnectStartParams with
// expand_dbname off), never spliced into a connection string or URI: no character of a
// host, database, user or password can add or change another setting. The keep-alive
// settings make a silent network loss surface as a broken connection instead of a hang.
#pragma once

#include "domain/entities/connection.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::database {

class PgConnectParams {
public:
    PgConnectParams() = default;

    // host, port, user, password (left out when absent or empty), dbname, sslmode, the
    // keep-alive settings and client_encoding UTF8 (the cell readers expect UTF-8 text).
    static PgConnectParams from_connection(const domain::entities::Connection& connection);

    // Appends or replaces one setting.
    void set(const std::string& keyword, std::string value);
    const std::string* find(const std::string& keyword) const;

    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace zentrova::infrastructure::database
