#include "infrastructure/database/pg_running_statements.hpp"

#include "infrastructure/database/pg_connection.hpp"
#include "infrastructure/database/pg_error.hpp"

#include <utility>

namespace zentrova::infrastructure::database {

PgRunningStatements::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), pid_(other.pid_), serial_(other.serial_) {}

PgRunningStatements::Registration& PgRunningStatements::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        pid_ = other.pid_;
        serial_ = other.serial_;
    }
    return *this;
}

PgRunningStatements::Registration::~Registration() { release(); }

void PgRunningStatements::Registration::release() {
    if (owner_) owner_->remove(pid_, serial_);
    owner_ = nullptr;
}

PgRunningStatements::Registration PgRunningStatements::add(std::int32_t pid, PGconn* conn) {
    std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), PgCancelDeleter{});
    if (!cancel) throw PgError(PgError::Kind::ConnectionLost, pg_connection_message(conn));
    std::lock_guard lock(mutex_);
    const auto serial = ++next_serial_;
    running_[pid] = Entry{serial, std::move(cancel), std::make_shared<std::atomic<bool>>(false)};
    return Registration(this, pid, serial);
}

void PgRunningStatements::remove(std::int32_t pid, std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(pid); it != running_.end() && it->second.serial == serial) running_.erase(it);
}

std::optional<bool> PgRunningStatements::cancel(std::int32_t pid) {
    std::shared_ptr<PGcancel> cancel;
    std::shared_ptr<std::atomic<bool>> asking;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(pid);
        if (it == running_.end()) return std::nullopt;
        if (it->second.asking->exchange(true)) return true;
        cancel = it->second.cancel;
        asking = it->second.asking;
    }
    char error[256] = {};
    const bool sent = PQcancel(cancel.get(), error, sizeof error);
    asking->store(false);
    if (!sent) throw PgError(PgError::Kind::ConnectFailed, pg_trimmed_message(error));
    return true;
}

}  // namespace zentrova::infrastructure::database
