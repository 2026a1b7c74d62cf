/*
 * Gives each test a PostgreSQL database of its own on a server named by environment variables.
 * create() makes the database under a fresh name and returns the object that owns it, and the
 * destructor drops it. Creating and dropping go through the postgres database, while exec and
 * scalar connect to the new one. Each such call opens its own connection, so session state such as
 * SET or temporary tables does not last from one call to the next.
 */
#include "infrastructure/database/pg_test_database.hpp"

#include "domain/entities/uuid.hpp"
#include "infrastructure/database/pg_connection.hpp"

#include <cstdlib>
#include <stdexcept>

namespace zentrova::tests::support {

using infrastructure::database::PgClock;
using infrastructure::database::PgConnection;
using infrastructure::database::PgConnectParams;

namespace {

// A variable set to an empty value counts as unset.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::unique_ptr<PgConnection> open(const std::string& host, const std::string& port, const std::string& user,
                                   const std::string& db) {
    PgConnectParams params;
    params.set("host", host);
    params.set("port", port);
    params.set("user", user);
    params.set("dbname", db);
    return PgConnection::open(params, PgClock::now() + std::chrono::seconds(10));
}

}  // namespace

std::optional<PgTestDatabase> PgTestDatabase::create() {
    auto host = env("ZENTROVA_TEST_PG_HOST");
    auto port = env("ZENTROVA_TEST_PG_PORT");
    auto user = env("ZENTROVA_TEST_PG_USER");
    if (!host || !port || !user) return std::nullopt;
    std::string uuid = domain::entities::new_uuid_v4();
    std::string name = "zt_";
    // Hyphens are not allowed in an unquoted name, and the zt_ prefix keeps it from starting with
    // a digit. The name stands unquoted in SQL but is passed as is when connecting, so it must
    // stay lower case.
    for (char c : uuid)
        if (c != '-') name += c;
    admin_exec(*host, *port, *user, "CREATE DATABASE " + name);
    return PgTestDatabase(*host, *port, *user, name);
}

PgTestDatabase::PgTestDatabase(std::string host, std::string port, std::string user, std::string name)
    : host_(std::move(host)), port_(std::move(port)), user_(std::move(user)), name_(std::move(name)) {}

PgTestDatabase::PgTestDatabase(PgTestDatabase&& other) noexcept
    : host_(std::move(other.host_)), port_(std::move(other.port_)), user_(std::move(other.user_)),
      name_(std::move(other.name_)) {
    // An empty name marks an object that owns nothing. A moved-from string need not be empty, so
    // without this the old object could drop the new owner's database.
    other.name_.clear();
}

PgTestDatabase::~PgTestDatabase() {
    if (name_.empty()) return;
    try {
        // FORCE ends sessions still connected, such as those of a pool that outlives this object,
        // which would otherwise block the drop.
        admin_exec(host_, port_, user_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // A database left behind goes with the throwaway server.
    }
}

void PgTestDatabase::admin_exec(const std::string& host, const std::string& port, const std::string& user,
                                const std::string& sql) {
    open(host, port, user, "postgres")->exec_simple(sql);
}

domain::entities::Connection PgTestDatabase::connection() const {
    domain::entities::ConnectionConfig config;
    config.name = name_;
    config.host = host_;
    config.port = static_cast<std::uint16_t>(std::stoi(port_));
    config.username = user_;
    config.database = name_;
    config.ssl_mode = domain::entities::SslMode::Require;
    return domain::entities::Connection::create(config);
}

PgConnectParams PgTestDatabase::params() const {
    return PgConnectParams::from_connection(connection());
}

void PgTestDatabase::exec(const std::string& sql) const { open(host_, port_, user_, name_)->exec_simple(sql); }

// Returns the first column of the first row as text. NULL comes back as an empty string, and a
// result without rows throws.
std::string PgTestDatabase::scalar(const std::string& sql) const {
    auto result = open(host_, port_, user_, name_)->exec_simple(sql);
    if (PQntuples(result.get()) < 1) throw std::runtime_error("no rows: " + sql);
    return PQgetvalue(result.get(), 0, 0);
}

}  // namespace zentrova::tests::support
