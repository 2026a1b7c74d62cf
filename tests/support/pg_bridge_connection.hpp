// A connection to the run's PostgreSQL test database, saved and connected through the bridge.
#pragma once

#include "domain/entities/json.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "support/bridge_client.hpp"

#include <cstdlib>
#include <string>

namespace zentrova::tests::support {

// Its connection id.
inline std::string connect_pg(BridgeClient& bridge, const PgTestDatabase& db) {
    // Host, port and user come from the run's environment and only the database name from `db`, so
    // connections for different test databases reach the same server.
    domain::entities::Json config{{"name", "pg"},
                                  {"driver", "postgresql"},
                                  {"host", std::getenv("ZENTROVA_TEST_PG_HOST")},
                                  {"port", std::atoi(std::getenv("ZENTROVA_TEST_PG_PORT"))},
                                  {"username", std::getenv("ZENTROVA_TEST_PG_USER")},
                                  {"database", db.name()},
                                  {"sslMode", "disable"}};
    // Saving comes first because the id it returns is what the connect call names.
    const std::string id = bridge.ok("create_connection", {{"config", config}})["id"];
    // The password travels with this call and is not part of the saved config.
    bridge.ok("connect_to_database", {{"id", id}, {"password", "unused"}});
    return id;
}

}  // namespace zentrova::tests::support
