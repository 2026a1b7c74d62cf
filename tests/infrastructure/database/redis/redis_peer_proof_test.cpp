// A Redis connection is made only once the peer has answered as Redis: a listener that takes
// the connection and says nothing, one that answers in another protocol, and a PostgreSQL
// server are each refused within the connect bound, with a text that says which it was.
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis_repository.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::infrastructure::database {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A loopback listener. With an empty `greeting` it never accepts: the kernel completes the
// handshakes and the peer stays silent. Otherwise it accepts every connection, writes the
// greeting once whatever it is sent, and keeps the socket open.
class FakePeer {
public:
    explicit FakePeer(std::string greeting) : greeting_(std::move(greeting)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (!greeting_.empty()) thread_ = std::thread([this] { serve(); });
    }
    ~FakePeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int client : clients_) ::close(client);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            clients_.push_back(client);
            [[maybe_unused]] auto n = ::write(client, greeting_.data(), greeting_.size());
        }
    }

    std::string greeting_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> clients_;
    std::thread thread_;
};

struct Attempt {
    std::string error;
    std::chrono::milliseconds took{};
};

Attempt connect_to(int port) {
    auto start = Clock::now();
    Attempt attempt;
    try {
        RedisRepository::create("redis://127.0.0.1:" + std::to_string(port) + "/0");
        attempt.error = "(connected)";
    } catch (const std::exception& error) {
        attempt.error = error.what();
    }
    attempt.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return attempt;
}

std::string not_redis(int port) {
    return "Failed to connect to Redis: The server at 127.0.0.1:" + std::to_string(port) + " did not answer as Redis";
}

TEST(RedisPeerProof, SilentListenerIsNoConnectionAfterTheTenSecondBound) {
    FakePeer silent("");
    Attempt attempt = connect_to(silent.port());
    EXPECT_EQ(attempt.error, "Failed to connect to Redis: Redis did not answer within 10 s");
    EXPECT_GE(attempt.took, 9500ms);
    EXPECT_LT(attempt.took, 11000ms);
}

TEST(RedisPeerProof, PeersSpeakingAnotherProtocolAreRefusedAtOnce) {
    struct Case {
        const char* peer;
        std::string greeting;
    } cases[] = {
        {"an HTTP server", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
        {"a well-formed reply that is not PONG", "+OK\r\n"},
        {"binary noise", std::string("\x00\x01\x02\xff", 4)},
    };
    for (const auto& c : cases) {
        FakePeer peer(c.greeting);
        Attempt attempt = connect_to(peer.port());
        EXPECT_EQ(attempt.error, not_redis(peer.port())) << c.peer;
        EXPECT_LT(attempt.took, 2000ms) << c.peer;
    }
}

TEST(RedisPeerProof, PostgresPortIsRefusedWithinTheBound) {
    auto port = tests::redis_support::env("ZENTROVA_TEST_PG_PORT");
    if (!port) GTEST_SKIP() << "ZENTROVA_TEST_PG_PORT is unset (scripts/test starts PostgreSQL)";
    Attempt attempt = connect_to(std::stoi(*port));
    EXPECT_EQ(attempt.error, not_redis(std::stoi(*port)));
    EXPECT_LT(attempt.took, 10500ms);
}

}  // namespace
}  // namespace zentrova::infrastructure::database
