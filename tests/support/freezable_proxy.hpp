// A loopback TCP proxy in front of a real server that a test can freeze: while frozen it
// forwards nothing either way and takes no new connection (the kernel still completes their
// handshakes), so the server looks to its clients like a host that stopped answering, its
// sockets open and silent, while the real server behind it, shared with other tests, runs on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrova::tests::support {

class FreezableProxy {
public:
    explicit FreezableProxy(std::uint16_t upstream_port);
    ~FreezableProxy();
    FreezableProxy(const FreezableProxy&) = delete;
    FreezableProxy& operator=(const FreezableProxy&) = delete;

    std::uint16_t port() const { return port_; }
    void freeze() { frozen_ = true; }
    void thaw() { frozen_ = false; }

private:
    void accept_loop();
    void pump(int client, int server);

    std::uint16_t upstream_port_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace zentrova::tests::support
