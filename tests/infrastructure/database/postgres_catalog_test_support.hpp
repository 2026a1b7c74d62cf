// A throwaway database on the test server for each PostgreSQL catalog test: created from
// the shop fixture (tests/fixtures/catalog/postgres_shop.sql) and dropped afterwards. The
// server comes from ZENTROVA_TEST_PG_HOST, _PORT and _USER (scripts/test starts one).
#pragma once

#include "domain/entities/connection.hpp"
#include "domain/entities/uuid.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zentrova::tests {

// Connects tests to a PostgreSQL server in two ways: raw libpq for setup and teardown scripts, and
// the project's own repository for the code under test. PgServer holds the address and turns it
// into either a conninfo string or a Connection entity, so both routes reach the same server with
// the same user. PgTestDatabase builds on it: create, load the script, then connect the
// repository, with the reverse order on destruction.
struct PgServer {
    std::string host;
    std::uint16_t port = 0;
    std::string user;

    static std::optional<PgServer> from_env() {
        const char* host = std::getenv("ZENTROVA_TEST_PG_HOST");
        const char* port = std::getenv("ZENTROVA_TEST_PG_PORT");
        const char* user = std::getenv("ZENTROVA_TEST_PG_USER");
        // An empty result means the environment names no server, so callers must check it before
        // use; one unset variable is enough.
        if (!host || !port || !user) return std::nullopt;
        return PgServer{host, static_cast<std::uint16_t>(std::stoi(port)), user};
    }

    std::string conninfo(const std::string& database) const {
        return "host=" + host + " port=" + std::to_string(port) + " user=" + user + " dbname=" + database +
               " sslmode=disable";
    }

    // Runs a script (several statements allowed) on `database`.
    void run(const std::string& database, const std::string& script) const {
        // PQconnectdb hands back an object even when the connection fails, so the owner frees it
        // on the throwing path too.
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo(database).c_str()), &PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), script.c_str()), &PQclear);
        auto status = PQresultStatus(result.get());
        // PQexec reports only the last statement's result, or the first error, which ends the
        // script. A script ending in SELECT gives PGRES_TUPLES_OK, hence two accepted codes.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(PQresultErrorMessage(result.get()));
    }

    domain::entities::Connection connection(const std::string& database) const {
        domain::entities::Connection c;
        c.id = domain::entities::new_uuid_v4();
        c.name = database;
        c.host = host;
        c.port = port;
        c.username = user;
        c.database = database;
        c.ssl_mode = domain::entities::SslMode::Disable;
        return c;
    }
};

// A database of its own, loaded with `script`, with a connected driver.
class PgTestDatabase {
public:
    PgTestDatabase(PgServer server, const std::string& script) : server_(std::move(server)) {
        name_ = "zt_catalog_" + domain::entities::new_uuid_v4().substr(0, 8);
        // Sent through the postgres database because the new one does not exist yet, and alone
        // because CREATE DATABASE cannot run inside a transaction block.
        server_.run("postgres", "CREATE DATABASE " + name_);
        server_.run(name_, script);
        repo_ = infrastructure::database::PostgresRepository::connect(server_.connection(name_));
    }
    ~PgTestDatabase() {
        // Releases this object's share of the driver before the drop; a copy taken through
        // handle() can still hold a session open, which FORCE terminates.
        repo_.reset();
        // An exception leaving a destructor would end the test process, so a failed drop is
        // ignored.
        try {
            server_.run("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (...) {
        }
    }
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    infrastructure::database::PostgresRepository& repo() { return *repo_; }
    const std::shared_ptr<infrastructure::database::PostgresRepository>& handle() const { return repo_; }
    const std::string& name() const { return name_; }
    void run(const std::string& script) const { server_.run(name_, script); }

private:
    PgServer server_;
    std::string name_;
    std::shared_ptr<infrastructure::database::PostgresRepository> repo_;
};

}  // namespace zentrova::tests
