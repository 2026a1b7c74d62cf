/*
 * Maps a Connection to and from its row by position alone. Both directions follow the order of
 * kConnectionColumns, so a column added or moved there has to change the placeholders, the bind
 * list and the read indexes together. Enums and times travel as text.
 */
#include "infrastructure/persistence/connection_rows.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::persistence {

using namespace domain::entities;

namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Text that matches none of the names, an empty one included, becomes PostgreSQL instead of making
// the row unreadable.
DatabaseDriver read_driver(const std::string& text) {
    std::string lower = ascii_lower(text);
    if (lower == "sqlite") return DatabaseDriver::SQLite;
    if (lower == "redis") return DatabaseDriver::Redis;
    if (lower == "mongodb") return DatabaseDriver::MongoDB;
    return DatabaseDriver::PostgreSQL;
}

SslMode read_ssl_mode(const std::string& text) {
    std::string lower = ascii_lower(text);
    if (lower == "disable") return SslMode::Disable;
    if (lower == "require") return SslMode::Require;
    return SslMode::Prefer;
}

// A time that cannot be parsed becomes the moment of reading, so such a row gives a different
// value on each read until it is rewritten.
TimePoint read_time(const std::string& text) { return base::parse_rfc3339(text).value_or(base::utc_now()); }

}  // namespace

void insert_connection_row(Database& db, const Connection& c) {
    Statement insert = db.prepare(fmt::format(
        "INSERT INTO connections ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        kConnectionColumns));
    // Placeholders count from 1 and read indexes from 0: the port is ?5 here and index 4 in
    // read_connection_row.
    insert.bind_all(c.id, c.name, std::string(to_string(c.driver)), c.host, static_cast<std::int64_t>(c.port),
                    c.username, c.database, std::string(to_string(c.ssl_mode)), c.color, c.folder, c.folder_id,
                    c.sort_order, c.use_srv, c.options, base::format_rfc3339_plus(c.created_at),
                    base::format_rfc3339_plus(c.updated_at));
    insert.run();
}

Connection read_connection_row(const Statement& row) {
    Connection c;
    c.id = row.text(0);
    c.name = row.text(1);
    c.driver = read_driver(row.text(2));
    c.host = row.text(3);
    std::int64_t port = row.int64(4);
    // Tested before the narrowing cast, which would turn 65536 into port 0.
    if (port < 0 || port > 65535) throw StoreError(fmt::format("Integer {} out of range at index 4", port));
    c.port = static_cast<std::uint16_t>(port);
    c.username = row.text(5);
    c.database = row.text(6);
    c.ssl_mode = read_ssl_mode(row.text(7));
    c.color = row.optional_text(8);
    c.folder = row.optional_text(9);
    c.folder_id = row.optional_text(10);
    c.sort_order = row.int32(11);
    c.use_srv = row.int32(12) != 0;
    c.options = row.optional_text(13);
    c.created_at = read_time(row.text(14));
    c.updated_at = read_time(row.text(15));
    return c;
}

}  // namespace zentrova::infrastructure::persistence
