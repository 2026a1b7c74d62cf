// Connection records: the driver and SSL enumerations, the fixed capability table
// of each driver, the user-edited ConnectionConfig, the stored Connection and the page's
// ConnectionInfo. Plain values: no I/O, no locks.
//
// Connection-URI import and export live in connection_uri.hpp.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/record_json.hpp"
#include "base/timestamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::domain::entities {

using base::TimePoint;

enum class DatabaseDriver { PostgreSQL, SQLite, Redis, MongoDB };

inline constexpr EnumTexts<DatabaseDriver, 4> kDatabaseDriverTexts{
    "DatabaseDriver", {"postgresql", "sqlite", "redis", "mongodb"}};

inline std::string_view to_string(DatabaseDriver v) { return kDatabaseDriverTexts.text(v); }
inline std::optional<DatabaseDriver> parse_database_driver(std::string_view text) {
    return kDatabaseDriverTexts.parse(text);
}

enum class SslMode { Disable, Prefer, Require };

inline constexpr EnumTexts<SslMode, 3> kSslModeTexts{"SslMode", {"disable", "prefer", "require"}};

inline std::string_view to_string(SslMode v) { return kSslModeTexts.text(v); }
inline std::optional<SslMode> parse_ssl_mode(std::string_view text) { return kSslModeTexts.parse(text); }

template <>
struct JsonRead<DatabaseDriver> {
    static std::string expected() { return kDatabaseDriverTexts.expected(); }
    static DatabaseDriver read(const Json& v) { return kDatabaseDriverTexts.read(v); }
};

template <>
struct JsonRead<SslMode> {
    static std::string expected() { return kSslModeTexts.expected(); }
    static SslMode read(const Json& v) { return kSslModeTexts.read(v); }
};

// What the user interface may offer for a connection of a driver. Only written.
struct DatabaseCapabilities {
    bool has_schemas = false;
    bool has_tables = false;
    bool has_sql = false;
    bool has_transactions = false;
    bool has_er_diagram = false;
    bool has_ddl = false;
    bool has_key_browser = false;
    bool has_streaming = false;
    std::string editor_language;
    std::string default_database;

    // The fixed row of `driver` (DatabaseDriver::capabilities).
    static DatabaseCapabilities for_driver(DatabaseDriver driver);

    friend bool operator==(const DatabaseCapabilities&, const DatabaseCapabilities&) = default;
};

// The loopback host name: `host` of a ConnectionConfig without that key.
std::string default_host();
// "postgres": `username` of a ConnectionConfig without that key.
std::string default_username();

// The user-edited settings of one connection. Read from IPC arguments (object or 12-element
// array, shortest 9) and written back by URL import.
struct ConnectionConfig {
    std::string name;
    DatabaseDriver driver = DatabaseDriver::PostgreSQL;
    std::string host = default_host();
    std::uint16_t port = 5432;
    std::string username = default_username();
    std::optional<std::string> password;
    std::string database;
    SslMode ssl_mode = SslMode::Prefer;
    std::optional<std::string> color;
    std::optional<std::string> folder_id;
    bool use_srv = false;
    std::optional<std::string> options;  // "k=v&k2=v2", percent-encoded, without "?"

    static constexpr const char* json_name = "ConnectionConfig";
    static ConnectionConfig from_json_value(const Json& value);

    friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

// A saved connection as the store and the pool see it. No JSON form.
struct Connection {
    std::string id;  // UUID v4 text
    std::string name;
    DatabaseDriver driver = DatabaseDriver::PostgreSQL;
    std::string host;
    std::uint16_t port = 5432;
    std::string username;
    std::optional<std::string> password;
    std::string database;
    SslMode ssl_mode = SslMode::Prefer;
    std::optional<std::string> color;
    std::optional<std::string> folder;  // legacy folder name; none for connections made now
    std::optional<std::string> folder_id;
    std::int32_t sort_order = 0;
    bool use_srv = false;
    std::optional<std::string> options;
    TimePoint created_at;
    TimePoint updated_at;

    // Connection::new: a fresh UUID v4 id, created_at = updated_at = now (one clock reading),
    // the config's settings, no legacy folder, sort_order 0.
    static Connection create(ConnectionConfig config);
    // The same with the id and the instant given (tests, callers with injected clocks).
    static Connection create(ConnectionConfig config, std::string id, TimePoint now);

    friend bool operator==(const Connection&, const Connection&) = default;
};

// The page's view of a saved connection: never the password, legacy folder or times.
struct ConnectionInfo {
    std::string id;
    std::string name;
    DatabaseDriver driver = DatabaseDriver::PostgreSQL;
    std::string host;
    std::uint16_t port = 5432;
    std::string username;
    std::string database;
    SslMode ssl_mode = SslMode::Prefer;
    std::optional<std::string> color;
    std::optional<std::string> folder_id;
    std::int32_t sort_order = 0;
    bool is_connected = false;
    DatabaseCapabilities capabilities;
    bool use_srv = false;
    std::optional<std::string> options;

    // ConnectionInfo::from: is_connected false, capabilities of the connection's driver.
    static ConnectionInfo from(const Connection& connection);

    friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;
};

void to_json(Json& j, DatabaseDriver v);
void to_json(Json& j, SslMode v);
void to_json(Json& j, const DatabaseCapabilities& v);
void to_json(Json& j, const ConnectionConfig& v);
void to_json(Json& j, const ConnectionInfo& v);

}  // namespace zentrova::domain::entities
