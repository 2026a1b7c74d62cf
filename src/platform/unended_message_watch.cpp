#include "platform/unended_message_watch.hpp"

#include "base/logging.hpp"
#include "platform/tcp_progress.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

namespace zentrova::platform {

namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::server";

}  // namespace

UnendedMessageWatch::UnendedMessageWatch(std::uint64_t bound, std::chrono::milliseconds period)
    : bound_(bound), period_(period) {}

UnendedMessageWatch::~UnendedMessageWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto& [id, watched] : watched_) ::close(watched.fd);
}

void UnendedMessageWatch::watch(std::uint64_t id, int fd) {
    auto received = tcp_bytes_received(fd);
    if (!received) return;
    // A duplicate keeps the socket itself open: once libsoup closes its descriptor, the number
    // may be handed to another file, which a shutdown through it would then reach.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
        ::close(own);
        return;
    }
    watched_[id] = Watched{own, *received, false};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
}

void UnendedMessageWatch::message_ended(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = watched_.find(id);
    if (found == watched_.end()) return;
    if (auto received = tcp_bytes_received(found->second.fd)) found->second.received_at_last_message = *received;
}

void UnendedMessageWatch::forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = watched_.find(id);
    if (found == watched_.end()) return;
    ::close(found->second.fd);
    watched_.erase(found);
}

void UnendedMessageWatch::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (watched_.empty()) {
            changed_.wait(lock, [this] { return stopping_ || !watched_.empty(); });
            continue;
        }
        check_locked();
        changed_.wait_for(lock, period_, [this] { return stopping_; });
    }
}

void UnendedMessageWatch::check_locked() {
    for (auto& [id, watched] : watched_) {
        if (watched.cut) continue;
        auto received = tcp_bytes_received(watched.fd);
        if (!received) continue;
        const std::uint64_t sent = *received - std::min(*received, watched.received_at_last_message);
        // Bytes received since the last message ended belong to the message being gathered,
        // but for whole messages of later calls still in the kernel buffer, which libsoup has
        // not read yet.
        if (sent <= bound_ + tcp_receive_buffer(watched.fd)) continue;
        watched.cut = true;
        ::shutdown(watched.fd, SHUT_RD);
        base::log::warn(kLogTarget, "closed WebSocket {}: its page sent {} bytes without ending a message", id, sent);
    }
}

}  // namespace zentrova::platform
