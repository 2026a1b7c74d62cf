// The map of live drivers: one per id, built outside the lock, the registered one winning
// a race; and the kinds whose drivers this build lacks.
#include "infrastructure/database/connection_pool.hpp"

#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "base/logging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Connection;
using domain::entities::ConnectionConfig;
using domain::entities::DatabaseDriver;

TEST(ConnectionPool, TwoParallelConnectsOfOneIdRegisterOneDriver) {
    ZT_REQUIRE_PG(db);
    std::atomic<int> built{0};
    std::latch both_building(2);
    ConnectionPool pool([&](const Connection& connection) -> ConnectionPool::Driver {
        ++built;
        both_building.arrive_and_wait();  // neither registers before both have built
        return PostgresRepository::connect(connection);
    });
    Connection connection = db.connection();
    testing::internal::CaptureStderr();
    base::log::configure("zentrova_lib::infrastructure::database::connection_pool=debug", "never");
    auto a = std::async(std::launch::async, [&] { return pool.connect(connection); });
    auto b = std::async(std::launch::async, [&] { return pool.connect(connection); });
    auto first = a.get();
    auto second = b.get();
    base::log::configure("info", "never");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(built.load(), 2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(pool.get(connection.id), first);
    EXPECT_EQ(pool.active_connections(), std::vector<std::string>{connection.id});
    EXPECT_NE(log.find("Connection " + connection.id + " already established by another thread, reusing"),
              std::string::npos)
        << log;

    // Connected already: the same driver at once, the factory not asked.
    EXPECT_EQ(pool.connect(connection), first);
    EXPECT_EQ(built.load(), 2);

    EXPECT_TRUE(pool.disconnect(connection.id));
    EXPECT_FALSE(pool.disconnect(connection.id));
    EXPECT_FALSE(pool.is_connected(connection.id));
    // A handle taken before the disconnect still works.
    EXPECT_TRUE(first->test_connection());
}

TEST(ConnectionPool, AFailedConnectRegistersNothing) {
    ZT_REQUIRE_PG(db);
    ConnectionPool pool;
    Connection connection = db.connection();
    connection.database = "no_such_db";
    EXPECT_THROW(pool.connect(connection), std::exception);
    EXPECT_FALSE(pool.is_connected(connection.id));
    EXPECT_TRUE(pool.active_connections().empty());
}

// At the program's end every driver closes whoever still holds it (a call still running): the
// session it holds is given up, the idle ones close, and a driver that finishes connecting
// afterwards is closed instead of being registered with its pool left running.
TEST(ConnectionPool, CloseAllClosesTheDriversStillHeldAndRefusesLaterOnes) {
    ZT_REQUIRE_PG(db);
    std::vector<ConnectionPool::Driver> built;
    ConnectionPool pool([&](const Connection& connection) -> ConnectionPool::Driver {
        built.push_back(PostgresRepository::connect(connection));
        return built.back();
    });
    Connection connection = db.connection();
    auto driver = pool.connect(connection);
    auto& sessions = driver->as_any<PostgresRepository>()->pool();
    auto held = sessions.acquire();
    ASSERT_GE(sessions.idle_count(), 1u);

    pool.close_all();
    EXPECT_TRUE(pool.active_connections().empty());
    EXPECT_EQ(sessions.idle_count(), 0u);
    try {
        held->exec_simple("SELECT 1");
        ADD_FAILURE() << "the held session still ran a statement";
    } catch (const PgError& error) {
        EXPECT_STREQ(error.what(), kGivenUpOnDisconnectText);
    }
    try {
        driver->test_connection();
        ADD_FAILURE() << "a closed driver handed out a session";
    } catch (const PgError& error) {
        EXPECT_STREQ(error.what(), kPoolClosedMessage);
    }

    try {
        pool.connect(connection);
        ADD_FAILURE() << "a connect after the close was registered";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), kProgramEndingText);
    }
    EXPECT_FALSE(pool.is_connected(connection.id));
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built.back()->as_any<PostgresRepository>()->pool().idle_count(), 0u);
    EXPECT_THROW(built.back()->test_connection(), PgError);
}

}  // namespace
}  // namespace zentrova::infrastructure::database
