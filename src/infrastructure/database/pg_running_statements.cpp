#include "infrastructure/database/pg_running_statements.hpp"

#include "infrastructure/database/pg_connection.hpp"
#include "infrastructure/database/pg_error.hpp"
#include "infrastructure/database/pg_log_target.hpp"
#include "base/logging.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

constexpr std::chrono::milliseconds kSilenceAfterCancel{1000};

// What the socket has received so far, where the kernel says (TCP; not a Unix socket).
std::optional<std::uint64_t> bytes_received(int socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

}  // namespace

// The watch of a cancelled statement may outlive the driver: it holds this, not the driver.
struct PgRunningStatements::Shared {
    struct Entry {
        std::uint64_t serial;
        std::shared_ptr<PGcancel> cancel;
        // The statement's own socket: it stays open until the registration has gone, since the
        // session is closed only after the statement's caller is done with it.
        int socket;
        // A request for this statement is on its way.
        std::shared_ptr<std::atomic<bool>> asking;
        std::shared_ptr<std::atomic<bool>> abandoned;
        bool watched = false;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::milliseconds grace{10'000};
    std::uint64_t next_serial = 0;
    std::unordered_map<std::int32_t, Entry> running;

    bool runs_locked(std::int32_t pid, std::uint64_t serial) const {
        auto it = running.find(pid);
        return it != running.end() && it->second.serial == serial;
    }

    void remove(std::int32_t pid, std::uint64_t serial) {
        {
            std::lock_guard lock(mutex);
            if (runs_locked(pid, serial)) running.erase(pid);
        }
        changed.notify_all();
    }

    // Gives the statement's session up once the grace has passed with the statement still on,
    // or sooner once a whole second has passed without a byte from the server: a statement
    // the cancel reached answers with its error at once, so a session that hears nothing is
    // on a host that stopped answering, or out of step with its server (a garbled reply left
    // libpq waiting for bytes the idle server will never send).
    static void watch(std::shared_ptr<Shared> shared, std::int32_t pid, std::uint64_t serial,
                      std::chrono::milliseconds grace) {
        std::thread([shared = std::move(shared), pid, serial, grace] {
            std::unique_lock lock(shared->mutex);
            auto ended = [&] { return !shared->runs_locked(pid, serial); };
            const auto give_up_at = std::chrono::steady_clock::now() + grace;
            const auto silence = std::min<std::chrono::milliseconds>(grace, kSilenceAfterCancel);
            // It may have ended before this thread took the lock.
            if (ended()) return;
            // The socket stays open while the statement is registered, and so while this holds the lock.
            auto heard = bytes_received(shared->running.at(pid).socket);
            bool silent = false;
            for (;;) {
                const auto until = std::min(give_up_at, std::chrono::steady_clock::now() + silence);
                if (shared->changed.wait_until(lock, until, ended)) return;
                if (std::chrono::steady_clock::now() >= give_up_at) break;
                auto now_heard = bytes_received(shared->running.at(pid).socket);
                if (heard && now_heard && *heard == *now_heard) {
                    silent = true;
                    break;
                }
                heard = now_heard;
            }
            auto& entry = shared->running.at(pid);
            entry.abandoned->store(true);
            ::shutdown(entry.socket, SHUT_RDWR);
            if (silent)
                base::log::warn(kPostgresTarget,
                                "The server sent nothing for the statement of pid={} in the {} ms after its cancel "
                                "request; its session is given up",
                                pid, silence.count());
            else
                base::log::warn(kPostgresTarget,
                                "The statement of pid={} still ran {} ms after its cancel request; its session is "
                                "given up",
                                pid, grace.count());
        }).detach();
    }
};

PgRunningStatements::Registration::Registration(Registration&& other) noexcept
    : owner_(std::move(other.owner_)), pid_(other.pid_), serial_(other.serial_),
      abandoned_(std::move(other.abandoned_)) {}

PgRunningStatements::Registration& PgRunningStatements::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        pid_ = other.pid_;
        serial_ = other.serial_;
        abandoned_ = std::move(other.abandoned_);
    }
    return *this;
}

PgRunningStatements::Registration::~Registration() { release(); }

void PgRunningStatements::Registration::release() {
    if (owner_) owner_->remove(pid_, serial_);
    owner_.reset();
}

PgRunningStatements::PgRunningStatements() : shared_(std::make_shared<Shared>()) {}

void PgRunningStatements::set_cancel_grace(std::chrono::milliseconds grace) {
    std::lock_guard lock(shared_->mutex);
    shared_->grace = grace;
}

PgRunningStatements::Registration PgRunningStatements::add(std::int32_t pid, PGconn* conn) {
    std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), PgCancelDeleter{});
    if (!cancel) throw PgError(PgError::Kind::ConnectionLost, pg_connection_message(conn));
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(shared_->mutex);
    const auto serial = ++shared_->next_serial;
    shared_->running[pid] = Shared::Entry{serial, std::move(cancel), PQsocket(conn),
                                          std::make_shared<std::atomic<bool>>(false), abandoned};
    return Registration(shared_, pid, serial, std::move(abandoned));
}

std::optional<bool> PgRunningStatements::cancel(std::int32_t pid) {
    std::shared_ptr<PGcancel> cancel;
    std::shared_ptr<std::atomic<bool>> asking;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->running.find(pid);
        if (it == shared_->running.end()) return std::nullopt;
        auto& entry = it->second;
        if (!entry.watched) {
            entry.watched = true;
            Shared::watch(shared_, pid, entry.serial, shared_->grace);
        }
        if (entry.asking->exchange(true)) return true;
        cancel = entry.cancel;
        asking = entry.asking;
    }
    char error[256] = {};
    const bool sent = PQcancel(cancel.get(), error, sizeof error);
    asking->store(false);
    if (!sent) throw PgError(PgError::Kind::ConnectFailed, pg_trimmed_message(error));
    return true;
}

}  // namespace zentrova::infrastructure::database
