/*
 * Turns a pasted database URL into connection settings and a saved connection back into its
 * driver's URL. On import, SQLite is handled apart; other URLs go through the parser, pick a row
 * of kSchemes for their defaults, and have their parts checked before the config is filled. On
 * export, a switch on the driver builds the text from the helpers in namespace uri. Both
 * directions hold MongoDB options as a ParamList, which is stored as one encoded text in between.
 * Refusals on import are thrown as ConnectionUriError, while export replaces or omits what it
 * cannot write.
 */
#include "domain/entities/connection_uri.hpp"

#include "domain/entities/url/form_urlencoded.hpp"
#include "domain/entities/url/percent_encoding.hpp"
#include "domain/entities/url/url_parser.hpp"
#include "domain/services/unicode_text.hpp"

#include <fmt/format.h>

#include <array>

namespace zentrova::domain::entities {

namespace {

// 253 is the longest DNS name in text form. This limit and the two below are compared with
// std::string::size(), so they count bytes.
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxUsernameBytes = 128;
constexpr std::size_t kMaxDatabaseBytes = 128;

// What a URL scheme settles by itself: the driver, the values used where the URL is silent, and
// the transport.
struct SchemeRule {
    std::string_view scheme;
    DatabaseDriver driver;
    std::string_view default_username;
    std::uint16_t default_port;
    std::optional<std::string_view> default_database;  // none: an empty path is an error
    // When set, the mode is Require and the TLS words of the query have no say in it.
    bool forces_tls;
    bool use_srv;
};

// SQLite has no row because it is recognised before the parser runs. Schemes are compared byte for
// byte with the parsed one, so they are written here in lower case.
constexpr std::array<SchemeRule, 6> kSchemes{{
    {"postgresql", DatabaseDriver::PostgreSQL, "postgres", 5432, std::nullopt, false, false},
    {"postgres", DatabaseDriver::PostgreSQL, "postgres", 5432, std::nullopt, false, false},
    {"redis", DatabaseDriver::Redis, "default", 6379, "0", false, false},
    {"rediss", DatabaseDriver::Redis, "default", 6379, "0", true, false},
    {"mongodb", DatabaseDriver::MongoDB, "root", 27017, "test", false, false},
    {"mongodb+srv", DatabaseDriver::MongoDB, "root", 27017, "test", true, true},
}};

// Shown in the unsupported-scheme message. It is not built from kSchemes, so a new row there needs
// an entry here too.
constexpr std::string_view kSupportedSchemes =
    "postgresql://, postgres://, redis://, rediss://, mongodb://, mongodb+srv://, sqlite://";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The last component of a path read as a file-system path: none when the path ends in
// "..", names only the root, or has no component at all ("." and empty parts do not count).
std::optional<std::string> file_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

// The path is taken as written, without percent-decoding, and an empty one means an in-memory
// database. With no name given, "/data/app.db" is named "app.db", and a path without a usable last
// component serves as the name itself.
ConnectionConfig sqlite_config(std::string_view path_text, const std::optional<std::string>& name) {
    std::string path = path_text.empty() ? std::string(":memory:") : std::string(path_text);
    ConnectionConfig config;
    if (name) config.name = *name;
    else config.name = file_name(path).value_or(path);
    config.driver = DatabaseDriver::SQLite;
    config.host = "";
    config.port = 0;
    config.username = "";
    config.password = std::nullopt;
    config.database = path;
    config.ssl_mode = SslMode::Disable;
    config.use_srv = false;
    return config;
}

// Any other word, "prefer" and the empty text included, gives Prefer, so an unknown word is no
// error.
SslMode ssl_word(std::string_view value) {
    std::string word = ascii_lowercase(value);
    if (word == "disable" || word == "false" || word == "off" || word == "no") return SslMode::Disable;
    if (word == "require" || word == "true" || word == "on" || word == "yes") return SslMode::Require;
    // A URL that asks for the server's certificate to be verified asks for TLS at the least:
    // prefer would connect without it when the server offers none.
    if (word == "verify-ca" || word == "verify-full") return SslMode::Require;
    return SslMode::Prefer;
}

// The UTF-8 check has to follow the decoding, since plain ASCII such as "%FF" can decode to bytes
// that are not valid text. `what` only names the field in the message.
std::string decode_credential(std::string_view encoded, std::string_view what) {
    std::string decoded = url::percent_decode(encoded);
    if (auto fault = url::utf8_error(decoded))
        throw ConnectionUriError(fmt::format("Invalid {} encoding: {}", what, *fault));
    return decoded;
}

// Accepts 0 to 255 with an optional leading "+", and writes number only on success. "+5" gives 5,
// while "+" alone and "-1" are refused.
bool is_redis_database_number(std::string_view text, unsigned& number) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow value: "256" reaches
        // 25 * 10 + 6 = 256 and is refused.
        if (value > 255) return false;
    }
    number = value;
    return true;
}

// Stored MongoDB options back into a list: values decoded (kept as written when the bytes
// are not UTF-8), keys as written, empty pieces and empty keys skipped.
uri::ParamList read_stored_options(std::string_view options) {
    uri::ParamList params;
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find('&', start);
        if (end == std::string_view::npos) end = options.size();
        std::string_view piece = options.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        if (key.empty()) continue;
        // A key without "=" gets an empty value, and join_params later writes it as "key=".
        std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        std::string value = url::percent_decode(raw);
        if (url::utf8_error(value)) value = std::string(raw);
        // Of several pieces with an equal key, the last value wins, in the place and spelling of
        // the first.
        uri::upsert_param(params, key, value);
    }
    return params;
}

// A host that is a socket directory is written as libpq writes it in a URI, every "/"
// encoded: left bare it would end the authority, and the directory would read as the database.
std::string postgres_host_port(const std::string& host, std::uint16_t port) {
    // "/var/run/postgresql" with port 5432 becomes "%2Fvar%2Frun%2Fpostgresql:5432".
    if (!host.empty() && host.front() == '/') return fmt::format("{}:{}", url::percent_encode_component(host), port);
    return uri::format_host_port(host, port);
}

}  // namespace

namespace uri {

void upsert_param(ParamList& params, std::string_view key, std::string_view value) {
    for (auto& [k, v] : params) {
        if (equals_ignore_ascii_case(k, key)) {
            v = std::string(value);
            return;
        }
    }
    params.emplace_back(std::string(key), std::string(value));
}

void set_param_if_absent(ParamList& params, std::string_view key, std::string_view value) {
    for (const auto& [k, v] : params)
        if (equals_ignore_ascii_case(k, key)) return;
    params.emplace_back(std::string(key), std::string(value));
}

std::optional<std::string> take_param(ParamList& params, std::string_view key) {
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (equals_ignore_ascii_case(it->first, key)) {
            // The value is moved out before erase, which destroys the pair it points to.
            std::string value = std::move(it->second);
            params.erase(it);
            return value;
        }
    }
    return std::nullopt;
}

std::string join_params(const ParamList& params) {
    std::string out;
    for (const auto& [k, v] : params) {
        if (!out.empty()) out += '&';
        out += url::percent_encode_component(k);
        out += '=';
        out += url::percent_encode_component(v);
    }
    return out;
}

// The outer loop runs over the names, so rank decides and not position:
// "ssl=false&sslmode=require" gives Require. The first name found settles it even when its word is
// unknown: "sslmode=other&tls=true" gives Prefer.
SslMode ssl_mode_from_params(const ParamList& params) {
    for (std::string_view name : {"sslmode", "tls", "ssl"})
        for (const auto& [k, v] : params)
            if (equals_ignore_ascii_case(k, name)) return ssl_word(v);
    return SslMode::Prefer;
}

// Both parts are encoded, so a "@" or ":" inside a password is not read as a separator.
std::string format_userinfo(std::string_view username, const std::optional<std::string>& password) {
    bool has_password = password && !password->empty();
    if (username.empty() && !has_password) return "";
    std::string out = url::percent_encode_component(username);
    if (has_password) {
        out += ':';
        out += url::percent_encode_component(*password);
    }
    out += '@';
    return out;
}

// A colon in the host marks it as IPv6, whose own colons would run into the port: "::1" with 5432
// gives "[::1]:5432". A host that already starts with "[" is left alone.
std::string format_host_port(std::string_view host, std::uint16_t port) {
    if (host.find(':') != std::string_view::npos && (host.empty() || host[0] != '['))
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

}  // namespace uri

// Checks run in the order scheme, host, port, username, password, database, and the first one that
// fails decides the message.
ConnectionConfig connection_config_from_url(std::string_view raw_url, const std::optional<std::string>& name) {
    std::string_view text = services::trim_unicode(raw_url);
    if (text.empty()) throw ConnectionUriError("Connection URL is empty");

    constexpr std::string_view kSqlitePrefix = "sqlite://";
    if (text.size() >= kSqlitePrefix.size() &&
        equals_ignore_ascii_case(text.substr(0, kSqlitePrefix.size()), kSqlitePrefix))
        return sqlite_config(text.substr(kSqlitePrefix.size()), name);

    url::Url parsed;
    try {
        // The parser's exception is turned into ConnectionUriError, the one type callers are
        // promised.
        parsed = url::parse_url(text);
    } catch (const url::UrlParseError& error) {
        throw ConnectionUriError(fmt::format("Invalid URL: {}", error.what()));
    }

    const SchemeRule* rule = nullptr;
    for (const auto& candidate : kSchemes)
        if (candidate.scheme == parsed.scheme) rule = &candidate;
    if (!rule)
        throw ConnectionUriError(
            fmt::format("Unsupported scheme '{}'. Supported: {}", parsed.scheme, kSupportedSchemes));

    if (!parsed.host) throw ConnectionUriError("Missing host in URL");
    if (parsed.host->empty()) throw ConnectionUriError("Host cannot be empty");
    if (parsed.host->size() > kMaxHostBytes)
        throw ConnectionUriError(fmt::format("Host name is too long (max {} characters)", kMaxHostBytes));

    if (rule->use_srv && parsed.port)
        throw ConnectionUriError(
            "mongodb+srv URIs must not specify a port (hosts and ports are resolved via DNS SRV records)");
    // The default ports are not zero, so a zero here was written in the URL. For mongodb+srv the
    // config still gets 27017, which connection_string leaves out of the URI.
    std::uint16_t port = parsed.port.value_or(rule->default_port);
    if (port == 0) throw ConnectionUriError("Port cannot be 0");

    std::string username = parsed.username.empty() ? std::string(rule->default_username)
                                                    : decode_credential(parsed.username, "username");
    // The length is measured after decoding, so "%41" counts as one byte.
    if (username.size() > kMaxUsernameBytes)
        throw ConnectionUriError(fmt::format("Username is too long (max {} characters)", kMaxUsernameBytes));

    std::optional<std::string> password;
    // "user:@host" is treated like "user@host": an empty password is no password.
    if (parsed.password && !parsed.password->empty()) password = decode_credential(*parsed.password, "password");

    // Leading slashes are all dropped, so "/app" and "//app" both name "app", and "/" alone counts
    // as an empty database.
    std::string_view path = parsed.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string database(path);
    if (database.empty()) {
        if (!rule->default_database) throw ConnectionUriError("Missing database name in URL");
        database = std::string(*rule->default_database);
    }
    if (database.size() > kMaxDatabaseBytes)
        throw ConnectionUriError(fmt::format("Database name is too long (max {} characters)", kMaxDatabaseBytes));
    // These sequences end a statement or open a comment in SQL, so a PostgreSQL name holding one
    // is refused.
    if (rule->driver == DatabaseDriver::PostgreSQL &&
        (database.find(';') != std::string::npos || database.find("--") != std::string::npos ||
         database.find("/*") != std::string::npos))
        throw ConnectionUriError("Database name contains invalid characters");

    uri::ParamList params;
    // A repeated key keeps its first place and takes its last value.
    for (auto& [k, v] : url::parse_form_urlencoded(parsed.query.value_or(""))) uri::upsert_param(params, k, v);

    ConnectionConfig config;
    // The mode must be read before the MongoDB branch below takes "sslmode" and "tls" out of the
    // list.
    config.ssl_mode = rule->forces_tls ? SslMode::Require : uri::ssl_mode_from_params(params);
    if (rule->driver == DatabaseDriver::MongoDB) {
        // ssl_mode now carries what these two said. "tls=true&replicaSet=rs0" leaves Require and
        // the options "replicaSet=rs0". For the other drivers the rest of the query is not kept.
        uri::take_param(params, "sslmode");
        uri::take_param(params, "tls");
        if (!params.empty()) config.options = uri::join_params(params);
    }
    // Uses database, so it has to come before database is moved into the config.
    config.name = name ? *name : fmt::format("{}@{}", database, *parsed.host);
    config.driver = rule->driver;
    config.host = *parsed.host;
    config.port = port;
    config.username = std::move(username);
    config.password = std::move(password);
    config.database = std::move(database);
    config.color = std::nullopt;
    config.folder_id = std::nullopt;
    config.use_srv = rule->use_srv;
    return config;
}

// Each case follows its driver's URI form. Parts the import would fill in by itself may be left
// out.
std::string connection_string(const Connection& c) {
    switch (c.driver) {
    case DatabaseDriver::SQLite: {
        std::string_view path = services::trim_unicode(c.database);
        if (path == ":memory:") return "sqlite://:memory:";
        return fmt::format("sqlite://{}", path);
    }
    case DatabaseDriver::PostgreSQL:
        return fmt::format("postgres://{}{}/{}?sslmode={}", uri::format_userinfo(c.username, c.password),
                           postgres_host_port(c.host, c.port), c.database, to_string(c.ssl_mode));
    case DatabaseDriver::Redis: {
        // The redis schemes can only say TLS or no TLS, so Prefer and Disable both become "redis".
        const char* scheme = c.ssl_mode == SslMode::Require ? "rediss" : "redis";
        std::string_view username = c.username == "default" ? std::string_view() : std::string_view(c.username);
        unsigned number = 0;
        // A database that is not a number from 0 to 255 is written as 0.
        if (!is_redis_database_number(c.database, number)) number = 0;
        return fmt::format("{}://{}{}/{}", scheme, uri::format_userinfo(username, c.password),
                           uri::format_host_port(c.host, c.port), number);
    }
    case DatabaseDriver::MongoDB: {
        std::string scheme = c.use_srv ? "mongodb+srv" : "mongodb";
        // SRV records supply the ports, and connection_config_from_url refuses a mongodb+srv URL
        // that has one.
        std::string host_part = c.use_srv ? c.host : uri::format_host_port(c.host, c.port);
        uri::ParamList params = read_stored_options(c.options.value_or(""));
        bool has_password = c.password && !c.password->empty();
        // Without authSource MongoDB checks the credentials against the database in the path,
        // while users are commonly created in "admin". A stored authSource wins.
        if (has_password && c.username != "default") uri::set_param_if_absent(params, "authSource", "admin");
        // The mongodb+srv scheme turns TLS on by itself, so only the plain scheme needs the option
        // spelled out.
        if (!c.use_srv && c.ssl_mode == SslMode::Require) uri::set_param_if_absent(params, "tls", "true");
        std::string query = params.empty() ? std::string() : "?" + uri::join_params(params);
        return fmt::format("{}://{}{}/{}{}", scheme, uri::format_userinfo(c.username, c.password), host_part,
                           c.database, query);
    }
    }
    return "";
}

}  // namespace zentrova::domain::entities
