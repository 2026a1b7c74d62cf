/*
 * Carries connection settings through their forms. A ConnectionConfig is read from JSON with
 * defaults filled in, Connection::create turns it into a stored record with an id and times, and
 * ConnectionInfo::from derives the page's view, adding the driver's capabilities and masking
 * secret options. The to_json overloads write the config and the view; Connection itself has none,
 * so it must pass through ConnectionInfo to be written.
 */
#include "domain/entities/connection.hpp"
#include "domain/entities/connection_secret_options.hpp"

#include "domain/entities/uuid.hpp"

#include <utility>

namespace zentrova::domain::entities {

// The switch has no default branch; a value outside the four enumerators falls through to the
// initial record, with every flag false and both texts empty.
DatabaseCapabilities DatabaseCapabilities::for_driver(DatabaseDriver driver) {
    DatabaseCapabilities c;
    switch (driver) {
    case DatabaseDriver::PostgreSQL:
        // Filled by position in the order the struct declares its members. The first eight are all
        // bool, so reordering them there would shift meanings here without a compile error.
        c = {true, true, true, true, true, true, false, true, "sql", "postgres"};
        break;
    case DatabaseDriver::SQLite:
        // A read streams in chunks as PostgreSQL's does: a whole result of a large file would
        // hold every row in memory at once.
        c = {false, true, true, true, true, true, false, true, "sql", ""};
        break;
    case DatabaseDriver::Redis:
        // The only row with has_key_browser set, and the only flag set in it.
        c = {false, false, false, false, false, false, true, false, "redis", "0"};
        break;
    case DatabaseDriver::MongoDB:
        c = {true, true, false, true, false, false, false, false, "javascript", "test"};
        break;
    }
    return c;
}

std::string default_host() { return "localhost"; }

std::string default_username() { return "postgres"; }

ConnectionConfig ConnectionConfig::from_json_value(const Json& value) {
    // Twelve fields, of which an array may stop after nine. The calls below carry no positions, so
    // their order has to match the array's: folderId, useSrv and options are the three that may be
    // cut off.
    RecordReader r(value, json_name, 12, 9);
    ConnectionConfig c;
    c.name = r.required<std::string>("name");
    c.driver = r.or_default<DatabaseDriver>("driver", DatabaseDriver::PostgreSQL);
    c.host = r.or_default<std::string>("host", default_host());
    // The fallback does not depend on the driver just read: a "redis" config without a port gets
    // 5432 too.
    c.port = r.or_default<std::uint16_t>("port", 5432);
    c.username = r.or_default<std::string>("username", default_username());
    // Stays none when not given, which is distinct from an empty password.
    c.password = r.optional<std::string>("password");
    c.database = r.required<std::string>("database");
    c.ssl_mode = r.or_default<SslMode>("sslMode", SslMode::Prefer);
    c.color = r.optional<std::string>("color");
    c.folder_id = r.optional<std::string>("folderId");
    c.use_srv = r.or_default<bool>("useSrv", false);
    c.options = r.optional<std::string>("options");
    return c;
}

Connection Connection::create(ConnectionConfig config) {
    // Read once and passed on, so that both times of the new record are the same instant.
    TimePoint now = base::utc_now();
    return create(std::move(config), new_uuid_v4(), now);
}

// Takes the config by value and moves its texts out; a caller that still needs its config passes a
// copy. The id is stored as given, without a check of its form or uniqueness.
Connection Connection::create(ConnectionConfig config, std::string id, TimePoint now) {
    Connection c;
    c.id = std::move(id);
    c.name = std::move(config.name);
    c.driver = config.driver;
    c.host = std::move(config.host);
    c.port = config.port;
    c.username = std::move(config.username);
    c.password = std::move(config.password);
    c.database = std::move(config.database);
    c.ssl_mode = config.ssl_mode;
    c.color = std::move(config.color);
    c.folder = std::nullopt;
    c.folder_id = std::move(config.folder_id);
    c.sort_order = 0;
    c.use_srv = config.use_srv;
    c.options = std::move(config.options);
    c.created_at = now;
    c.updated_at = now;
    return c;
}

// Copies field by field, so a field added to Connection reaches the page only when it is added
// here and to ConnectionInfo as well. There is no member for the password, which keeps it out by
// type.
ConnectionInfo ConnectionInfo::from(const Connection& connection) {
    ConnectionInfo info;
    info.id = connection.id;
    info.name = connection.name;
    info.driver = connection.driver;
    info.host = connection.host;
    info.port = connection.port;
    info.username = connection.username;
    info.database = connection.database;
    info.ssl_mode = connection.ssl_mode;
    info.color = connection.color;
    info.folder_id = connection.folder_id;
    info.sort_order = connection.sort_order;
    // A stored record does not tell whether a connection is open; a caller that knows has to set
    // this afterwards.
    info.is_connected = false;
    // Worked out from the driver on each call and not stored, so a changed row in for_driver takes
    // effect for saved connections too.
    info.capabilities = DatabaseCapabilities::for_driver(connection.driver);
    info.use_srv = connection.use_srv;
    // The options that are credentials reach the page masked, as the password never does.
    info.options = mask_secret_options(connection.options);
    return info;
}

void to_json(Json& j, DatabaseDriver v) { j = std::string(to_string(v)); }

void to_json(Json& j, SslMode v) { j = std::string(to_string(v)); }

void to_json(Json& j, const DatabaseCapabilities& v) {
    j = Json::object();
    j["hasSchemas"] = v.has_schemas;
    j["hasTables"] = v.has_tables;
    j["hasSql"] = v.has_sql;
    j["hasTransactions"] = v.has_transactions;
    j["hasErDiagram"] = v.has_er_diagram;
    j["hasDdl"] = v.has_ddl;
    j["hasKeyBrowser"] = v.has_key_browser;
    j["hasStreaming"] = v.has_streaming;
    j["editorLanguage"] = v.editor_language;
    j["defaultDatabase"] = v.default_database;
}

// Unlike the page's view, this form carries the password and the options unmasked, so it must not
// be used in place of ConnectionInfo. Its keys are those from_json_value reads, in the same order.
void to_json(Json& j, const ConnectionConfig& v) {
    j = Json::object();
    j["name"] = v.name;
    j["driver"] = v.driver;
    j["host"] = v.host;
    j["port"] = v.port;
    j["username"] = v.username;
    j["password"] = optional_json(v.password);
    j["database"] = v.database;
    j["sslMode"] = v.ssl_mode;
    j["color"] = optional_json(v.color);
    j["folderId"] = optional_json(v.folder_id);
    j["useSrv"] = v.use_srv;
    j["options"] = optional_json(v.options);
}

void to_json(Json& j, const ConnectionInfo& v) {
    j = Json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["driver"] = v.driver;
    j["host"] = v.host;
    j["port"] = v.port;
    j["username"] = v.username;
    j["database"] = v.database;
    j["sslMode"] = v.ssl_mode;
    j["color"] = optional_json(v.color);
    j["folderId"] = optional_json(v.folder_id);
    j["sortOrder"] = v.sort_order;
    j["isConnected"] = v.is_connected;
    // Nested as an object of its own through the DatabaseCapabilities overload.
    j["capabilities"] = v.capabilities;
    j["useSrv"] = v.use_srv;
    // Written as held: the masking happens in ConnectionInfo::from, so a view filled in by hand
    // would go out unmasked.
    j["options"] = optional_json(v.options);
}

}  // namespace zentrova::domain::entities
