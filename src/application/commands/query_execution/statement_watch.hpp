// The editor statements that run on the worker that graded them, watched from one thread.
//
// A run's call waits in its driver, so it cannot itself repeat a cancel: a run superseded (by
// a newer run or a Stop) whose cancel reached the server before its statement started there
// stopped nothing. The watch asks again every 100 ms until the statement has ended; a run that
// must stop itself (its process id came after it was superseded) is asked at once.
#pragma once

#include "application/commands/query_execution/query_state.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}

namespace zentrova::application::commands::query_execution {

struct WatchedStatement {
    QueryState state;
    std::string connection_id;
    std::uint64_t run_id = 0;
    std::int32_t pid = 0;
    // Superseded before its id came, with nobody else to stop it: cancelled from the start.
    bool cancel_own = false;
    std::shared_ptr<domain::repositories::DatabaseRepository> driver;
};

// Watches the statement until the handle is destroyed (when the statement has ended).
class StatementWatchHandle {
public:
    StatementWatchHandle() = default;
    explicit StatementWatchHandle(std::uint64_t id) : id_(id) {}
    StatementWatchHandle(StatementWatchHandle&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    StatementWatchHandle& operator=(StatementWatchHandle&& other) noexcept;
    StatementWatchHandle(const StatementWatchHandle&) = delete;
    StatementWatchHandle& operator=(const StatementWatchHandle&) = delete;
    ~StatementWatchHandle();

private:
    std::uint64_t id_ = 0;
};

StatementWatchHandle watch_statement(WatchedStatement statement);

}  // namespace zentrova::application::commands::query_execution
