#include "infrastructure/database/pg_connect_params.hpp"

#include "domain/entities/url/percent_encoding.hpp"

namespace zentrova::infrastructure::database {

namespace {

// A pasted URL's host is kept as the URL wrote it, and libpq is given each setting by itself
// rather than the URL. So the two URL forms libpq itself would read are read here: an IPv6
// address in brackets, which libpq takes bare and would look "[::1]" up as a host name, and a
// socket directory written encoded ("%2Frun%2Fpostgresql"), which no host name can be.
std::string libpq_host(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' && host.find(':') != std::string::npos)
        return host.substr(1, host.size() - 2);
    if (host.size() >= 3 && host[0] == '%' && host[1] == '2' && (host[2] == 'F' || host[2] == 'f'))
        return domain::entities::url::percent_decode(host);
    return host;
}

// The database as libpq reads a URL's path: a pasted URL keeps its path encoded (a name typed
// with a blank or an accent is encoded by the URL parser itself), and a name given by itself
// would be looked up with its "%20" and "%C3%A9". A "%" that starts no byte, or bytes that are
// no text, are kept as typed, so a name such as "100%" still names itself.
std::string libpq_dbname(const std::string& database) {
    if (database.find('%') == std::string::npos) return database;
    std::string decoded = domain::entities::url::percent_decode(database);
    if (domain::entities::url::utf8_error(decoded) || decoded.find('\0') != std::string::npos) return database;
    return decoded;
}

}  // namespace

PgConnectParams PgConnectParams::from_connection(const domain::entities::Connection& connection) {
    PgConnectParams params;
    params.set("host", libpq_host(connection.host));
    params.set("port", std::to_string(connection.port));
    params.set("user", connection.username);
    if (connection.password && !connection.password->empty()) params.set("password", *connection.password);
    params.set("dbname", libpq_dbname(connection.database));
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
