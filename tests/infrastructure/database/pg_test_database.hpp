// A throwaway database on the test PostgreSQL server, one per test so tests can run in
// parallel. The server comes from ZENTROVA_TEST_PG_HOST / _PORT / _USER (scripts/test
// starts it); without them the tests that need it are skipped.
#pragma once

#include "domain/entities/connection.hpp"
#include "infrastructure/database/pg_connect_params.hpp"

#include <optional>
#include <string>

namespace zentrova::tests::support {

class PgTestDatabase {
public:
    // None when the server variables are unset.
    static std::optional<PgTestDatabase> create();
    ~PgTestDatabase();
    PgTestDatabase(PgTestDatabase&& other) noexcept;
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(PgTestDatabase&&) = delete;

    const std::string& name() const { return name_; }
    // A saved connection to this database (ssl "require": the server has a certificate).
    domain::entities::Connection connection() const;
    infrastructure::database::PgConnectParams params() const;
    // Runs statements on a connection of its own (setup and inspection).
    void exec(const std::string& sql) const;
    // The first column of the first row, as text.
    std::string scalar(const std::string& sql) const;

    static constexpr const char* kSkipMessage =
        "ZENTROVA_TEST_PG_HOST/PORT/USER are unset: no PostgreSQL test server (scripts/test starts one)";

private:
    PgTestDatabase(std::string host, std::string port, std::string user, std::string name);
    static void admin_exec(const std::string& host, const std::string& port, const std::string& user,
                           const std::string& sql);

    std::string host_, port_, user_, name_;
};

}  // namespace zentrova::tests::support

// Inside a TEST: skips unless the server is there; `var` is the database.
#define ZT_REQUIRE_PG(var)                                                  \
    auto var##_holder = ::zentrova::tests::support::PgTestDatabase::create(); \
    if (!var##_holder) GTEST_SKIP() << ::zentrova::tests::support::PgTestDatabase::kSkipMessage; \
    auto& var = *var##_holder
