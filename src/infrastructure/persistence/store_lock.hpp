// The store lock: the one SQLite connection of the application store behind one mutex, held
// for each whole store operation.
//
// An operation that ends with a StoreError (SQLite's errors, unreadable rows and the like)
// leaves the lock as it was. Any other exception passing through means the operation was
// cut short by a fault somewhere in the program, possibly half-way through its statements;
// the lock is then marked poisoned and every later acquisition fails without touching the
// database, until the process restarts.
#pragma once

#include "infrastructure/persistence/sqlite_database.hpp"

#include <mutex>
#include <utility>

namespace zentrova::infrastructure::persistence {

inline constexpr const char* kPoisonedLockMessage =
    "Database lock poisoned (a previous operation panicked): poisoned lock: another task failed inside";

class StoreLock {
public:
    explicit StoreLock(Database db) : db_(std::move(db)) {}

    // Runs `operation(Database&)` under the lock and returns its result.
    template <class Operation>
    auto with(Operation&& operation) -> decltype(operation(std::declval<Database&>())) {
        std::lock_guard guard(mutex_);
        if (poisoned_) throw StoreError(kPoisonedLockMessage);
        try {
            return operation(db_);
        } catch (const StoreError&) {
            throw;
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool is_poisoned() const {
        std::lock_guard guard(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    Database db_;
};

}  // namespace zentrova::infrastructure::persistence
