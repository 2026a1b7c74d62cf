/*
 * Relays TCP connections to an upstream port and can stall or damage the traffic on demand. One
 * thread accepts clients and opens an upstream connection for each, then hands the pair to a pump
 * thread of its own. The pumps poll in short turns so that they notice the freeze and stop flags,
 * which tests set from other threads through atomics. Requests pass unchanged; replies may have
 * bytes flipped, or be garbled once after a request containing a chosen marker.
 */
#include "support/freezable_proxy.hpp"

#include "support/child_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <utility>
#include <stdexcept>

namespace zentrova::tests::support {

namespace {

// Each wait looks at the freeze and the end this often.
constexpr int kTurnMs = 20;

// Where the next byte to change lies in a stream's bytes: one in each window of `every`.
struct Flipper {
    std::minstd_rand random;
    std::uint64_t seen = 0;
    std::uint64_t next = 0;
    std::size_t every = 0;

    // Changes the bytes of `buffer` that fall on a chosen place; how many it changed.
    std::uint64_t apply(char* buffer, std::size_t size, std::size_t window) {
        if (window == 0) {
            // The position keeps advancing while flipping is off, and clearing `every` forces a
            // new place to be picked when it is switched on again.
            seen += size;
            every = 0;
            return 0;
        }
        if (every != window) {
            every = window;
            next = seen + random() % window;
        }
        std::uint64_t changed = 0;
        while (next < seen + size) {
            // The XOR value lies in 1 to 255 and is never zero, so the byte really does change.
            buffer[next - seen] = static_cast<char>(buffer[next - seen] ^ (1 + random() % 255));
            ++changed;
            // Moves to the start of the next window and picks a place inside it. With a window of
            // 100 and `next` at 137, the start is 137 - 37 + 100 = 200, and the new place falls in
            // 200 to 299.
            const std::uint64_t window_start = next - next % window + window;
            next = window_start + random() % window;
        }
        seen += size;
        return changed;
    }
};

bool send_all(int to, const char* buffer, ssize_t got) {
    for (ssize_t sent = 0; sent < got;) {
        ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// `flipped` must be non-null whenever `flipper` is given.
bool forward(int from, int to, Flipper* flipper = nullptr, std::size_t every = 0, std::uint64_t* flipped = nullptr) {
    char buffer[16384];
    ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    if (flipper) *flipped += flipper->apply(buffer, static_cast<std::size_t>(got), every);
    for (ssize_t sent = 0; sent < got;) {
        ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

}  // namespace

FreezableProxy::FreezableProxy(std::uint16_t upstream_port) : upstream_port_(upstream_port) {
    listener_ = listen_on_loopback(64, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FreezableProxy::~FreezableProxy() {
    stopping_ = true;
    // The acceptor is joined first, so no pump can be added while the pumps are being joined. Each
    // of those loops sees `stopping_` at its next turn.
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& pump : pumps_) pump.join();
    ::close(listener_);
}

void FreezableProxy::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (frozen_ || ::poll(&p, 1, kTurnMs) <= 0) {
            // The frozen case skips the poll, so this sleep keeps the loop from spinning.
            if (frozen_) std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
            continue;
        }
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        try {
            connect_to_loopback(server, upstream_port_);
        } catch (const std::exception&) {
            ::close(client);
            if (server >= 0) ::close(server);
            continue;
        }
        std::lock_guard lock(mutex_);
        pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
}

FreezableProxy::PendingGarble FreezableProxy::take_garble(std::string_view bytes) {
    std::lock_guard lock(garble_mutex_);
    // The marker is sought within a single received chunk, and a miss leaves the pending garble
    // for a later request.
    if (garble_.marker.empty() || bytes.find(garble_.marker) == std::string_view::npos) return {};
    // Swapping in an empty value under the lock lets just one connection take the garble.
    return std::exchange(garble_, {});
}

void FreezableProxy::pump(int client, int server) {
    // The seed is read once per connection; adding the descriptor gives connections open at the
    // same time different sequences.
    Flipper flipper{std::minstd_rand(seed_.load() + static_cast<std::uint32_t>(client))};
    PendingGarble garble;
    while (!stopping_) {
        if (frozen_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
            continue;
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, kTurnMs) <= 0) continue;
        // A freeze may have begun during the poll, so it is checked again before any byte is read.
        if (frozen_) continue;
        if (fds[0].revents) {
            char request[16384];
            ssize_t got = ::recv(client, request, sizeof request, 0);
            if (got <= 0 || !send_all(server, request, got)) break;
            // The request has already gone out, but only this thread reads the server's side, so
            // the garble is in place before the reply can be relayed.
            if (auto found = take_garble(std::string_view(request, static_cast<std::size_t>(got)));
                !found.marker.empty())
                garble = found;
        }
        if (!garble.marker.empty() && fds[1].revents) {
            char reply[16384];
            ssize_t got = ::recv(server, reply, sizeof reply, 0);
            if (got <= 0) break;
            if (garble.how == Garble::Cut) {
                // With `at` 10 and 200 bytes received, 10 are sent; leaving the loop then closes
                // both sockets.
                send_all(client, reply, std::min<ssize_t>(got, static_cast<ssize_t>(garble.at)));
                break;
            }
            if (garble.at < static_cast<std::size_t>(got)) reply[garble.at] = static_cast<char>(reply[garble.at] ^ 0xff);
            garble = {};
            if (!send_all(client, reply, got)) break;
            continue;
        }
        std::uint64_t changed = 0;
        const bool forwarded = !fds[1].revents || forward(server, client, &flipper, flip_every_.load(), &changed);
        flipped_ += changed;
        if (!forwarded) break;
    }
    ::close(client);
    ::close(server);
}

}  // namespace zentrova::tests::support
