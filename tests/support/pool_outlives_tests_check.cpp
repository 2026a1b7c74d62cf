// After the last test of a process: no PostgreSQL pool's maintenance thread may still run, as
// nothing may own a pool past the end of main (its thread would connect during the exit).
#include "infrastructure/database/pg_connection_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

class NoPoolOutlivesTheTests : public testing::Environment {
public:
    void TearDown() override {
        using zentrova::infrastructure::database::PgConnectionPool;
        // A call a test left running on a worker may still end and let its pool go.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (PgConnectionPool::maintenance_threads() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t left = PgConnectionPool::maintenance_threads();
        if (left > 0) std::fprintf(stderr, "POOL-LEAK: %zu pool maintenance thread(s) still run after the tests\n", left);
        EXPECT_EQ(left, 0u) << "a PostgreSQL pool outlives the tests";
    }
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment(new NoPoolOutlivesTheTests);

}  // namespace
