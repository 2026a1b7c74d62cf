// A loopback TCP proxy in front of a real server that a test can freeze: while frozen it
// forwards nothing either way and takes no new connection (the kernel still completes their
// handshakes), so the server looks to its clients like a host that stopped answering, its
// sockets open and silent, while the real server behind it, shared with other tests, runs on.
// It can also garble what the server sends: while flipping, one byte in every `every` bytes
// of the server's replies is changed (at a place the seed decides), as a bad link or a broken
// server would.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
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
    void flip_bytes(std::size_t every, std::uint32_t seed = 1) {
        seed_ = seed;
        flip_every_ = every;
    }
    void stop_flipping() { flip_every_ = 0; }
    // Once: the reply to the next request that holds `marker` is cut after its first `at`
    // bytes (the connection then closes), or has its byte at `at` changed.
    enum class Garble { Cut, Change };
    void garble_reply_to(std::string marker, Garble how, std::size_t at) {
        std::lock_guard lock(garble_mutex_);
        garble_ = {std::move(marker), how, at};
    }
    // Bytes changed so far.
    std::uint64_t flipped() const { return flipped_; }

private:
    void accept_loop();
    void pump(int client, int server);

    std::uint16_t upstream_port_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> frozen_{false};
    std::atomic<std::size_t> flip_every_{0};
    std::atomic<std::uint32_t> seed_{1};
    std::atomic<std::uint64_t> flipped_{0};
    struct PendingGarble {
        std::string marker;  // empty: none
        Garble how = Garble::Cut;
        std::size_t at = 0;
    };
    std::mutex garble_mutex_;
    PendingGarble garble_;  // under garble_mutex_
    // The garble for a connection whose client sent `bytes`, taken once.
    PendingGarble take_garble(std::string_view bytes);
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace zentrova::tests::support
