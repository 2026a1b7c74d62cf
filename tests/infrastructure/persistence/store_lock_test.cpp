// The store lock: ordinary store failures pass through it; any other failure inside it
// poisons it for good.
#include "infrastructure/persistence/store_lock.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::persistence {
namespace {

// Runs operations through StoreLock::with on an in-memory SQLite database and checks which
// exceptions leave the lock usable. SqliteError and NoRowsError reach the caller and change
// nothing, while a std::logic_error also reaches the caller but marks the lock as poisoned. From
// then on, with throws StoreError before running the operation it was given.
StoreLock memory_lock() { return StoreLock(Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)); }

TEST(StoreLock, StoreErrorsLeaveTheLockUsable) {
    StoreLock lock = memory_lock();
    EXPECT_THROW(lock.with([](Database& db) { db.exec("SELECT * FROM missing"); }), SqliteError);
    EXPECT_THROW(lock.with([](Database&) -> int { throw NoRowsError(); }), NoRowsError);
    EXPECT_FALSE(lock.is_poisoned());
    EXPECT_EQ(lock.with([](Database&) { return 7; }), 7);
}

TEST(StoreLock, AFaultInsideOperationPoisonsEveryLaterAcquisition) {
    StoreLock lock = memory_lock();
    lock.with([](Database& db) { db.exec("CREATE TABLE t (x)"); });
    EXPECT_THROW(lock.with([](Database& db) {
        db.exec("INSERT INTO t VALUES (1)");
        throw std::logic_error("invariant broken half-way");
    }),
                 std::logic_error);
    EXPECT_TRUE(lock.is_poisoned());
    bool touched = false;
    // Tried twice to show that reporting the poisoning does not clear it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            lock.with([&](Database&) { touched = true; });
            FAIL();
        } catch (const StoreError& error) {
            EXPECT_STREQ(error.what(),
                         "Database lock poisoned (a previous operation panicked): poisoned lock: another task failed "
                         "inside");
        }
    }
    // Still false, so the refused operations were never entered.
    EXPECT_FALSE(touched);
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
