#include "infrastructure/database/pg_connect_params.hpp"

namespace zentrova::infrastructure::database {

PgConnectParams PgConnectParams::from_connection(const domain::entities::Connection& connection) {
    PgConnectParams params;
    params.set("host", connection.host);
    params.set("port", std::to_string(connection.port));
    params.set("user", connection.username);
    if (connection.password && !connection.password->empty()) params.set("password", *connection.password);
    params.set("dbname", connection.database);
    params.set("sslmode", std::string(domain::entities::to_string(connection.ssl_mode)));
    params.set("keepalives", "1");
    params.set("keepalives_idle", "30");
    params.set("keepalives_interval", "10");
    params.set("keepalives_count", "3");
    params.set("client_encoding", "UTF8");
    return params;
}

void PgConnectParams::set(const std::string& keyword, std::string value) {
    for (auto& entry : entries_) {
        if (entry.first == keyword) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(keyword, std::move(value));
}

const std::string* PgConnectParams::find(const std::string& keyword) const {
    for (const auto& entry : entries_)
        if (entry.first == keyword) return &entry.second;
    return nullptr;
}

}  // namespace zentrova::infrastructure::database
