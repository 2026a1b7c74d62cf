#include "support/freezable_proxy.hpp"

#include "support/child_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zentrova::tests::support {

namespace {

// Each wait looks at the freeze and the end this often.
constexpr int kTurnMs = 20;

bool forward(int from, int to) {
    char buffer[16384];
    ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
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
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& pump : pumps_) pump.join();
    ::close(listener_);
}

void FreezableProxy::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (frozen_ || ::poll(&p, 1, kTurnMs) <= 0) {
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

void FreezableProxy::pump(int client, int server) {
    while (!stopping_) {
        if (frozen_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
            continue;
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, kTurnMs) <= 0) continue;
        if (frozen_) continue;
        if (fds[0].revents && !forward(client, server)) break;
        if (fds[1].revents && !forward(server, client)) break;
    }
    ::close(client);
    ::close(server);
}

}  // namespace zentrova::tests::support
