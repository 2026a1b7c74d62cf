// The shared connection's hand-off between callers and its I/O thread: a lone caller runs its
// round trip itself without waking the I/O thread, and bytes the server sends unasked while
// the connection is idle never become the next caller's reply.
#include "infrastructure/database/redis/redis_connection.hpp"
#include "infrastructure/database/redis/redis_endpoint.hpp"
#include "infrastructure/database/redis/redis_error.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::infrastructure::database::redis {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

template <class Condition>
bool wait_for_state(Condition done, std::chrono::milliseconds bound = 10s) {
    const auto until = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A loopback Redis stand-in: answers PING with PONG and every other command with its last
// argument, and lets the test write bytes unasked, or close, on the latest connection.
class ScriptedPeer {
public:
    ScriptedPeer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 8) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
        for (int client : clients_) ::close(client);
        ::close(listen_fd_);
    }
    int port() const { return port_; }
    int connections() const { return accepted_.load(); }
    void send_unasked(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        [[maybe_unused]] auto n = ::write(clients_.back(), bytes.data(), bytes.size());
    }
    void close_latest() {
        std::lock_guard lock(mutex_);
        ::shutdown(clients_.back(), SHUT_RDWR);
    }

private:
    void serve() {
        std::vector<std::string> pending;
        while (!stop_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (int client : clients_) fds.push_back({client, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            std::lock_guard lock(mutex_);
            if (fds[0].revents & POLLIN) {
                int client = ::accept(listen_fd_, nullptr, nullptr);
                if (client >= 0) {
                    clients_.push_back(client);
                    pending.emplace_back();
                    ++accepted_;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                char buffer[4096];
                auto got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) continue;
                pending[i - 1].append(buffer, static_cast<std::size_t>(got));
                answer(fds[i].fd, pending[i - 1]);
            }
        }
    }
    // Answers every whole multi-bulk request at the front of `in`.
    static void answer(int fd, std::string& in) {
        for (;;) {
            std::size_t at = 0;
            auto line = [&]() -> std::optional<std::string> {
                auto end = in.find("\r\n", at);
                if (end == std::string::npos) return std::nullopt;
                std::string text = in.substr(at, end - at);
                at = end + 2;
                return text;
            };
            auto count = line();
            if (!count) return;
            std::vector<std::string> args;
            for (int n = std::stoi(count->substr(1)); n > 0; --n) {
                auto size = line();
                if (!size) return;
                const auto length = static_cast<std::size_t>(std::stoi(size->substr(1)));
                if (in.size() < at + length + 2) return;
                args.push_back(in.substr(at, length));
                at += length + 2;
            }
            in.erase(0, at);
            const std::string reply = args.at(0) == "PING" ? "+PONG\r\n" : "+" + args.back() + "\r\n";
            [[maybe_unused]] auto n = ::write(fd, reply.data(), reply.size());
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::thread thread_;
};

std::unique_ptr<RedisConnection> open_on(int port) {
    return RedisConnection::open(parse_redis_url("redis://127.0.0.1:" + std::to_string(port) + "/0"));
}

TEST(RedisConnectionHandOff, ALoneCallerRunsItsRoundTripsWithoutWakingTheIoThread) {
    ZT_REQUIRE_REDIS();
    auto connection = RedisConnection::open(parse_redis_url(tests::redis_support::plain_url(0)));
    // The first calls may go through the I/O thread while it settles after the connect.
    ASSERT_TRUE(wait_for_state([&] {
        connection->command({"PING"});
        return connection->lent_calls() > 0;
    }));
    const auto lent_before = connection->lent_calls();
    const auto wakeups_before = connection->io_thread_wakeups();
    for (int i = 0; i < 200; ++i) {
        auto reply = connection->pipeline({{"ECHO", std::to_string(i)}, {"PING"}});
        ASSERT_EQ(reply.at(0).text, std::to_string(i));
        ASSERT_EQ(reply.at(1).text, "PONG");
    }
    EXPECT_EQ(connection->lent_calls() - lent_before, 200u);
    EXPECT_EQ(connection->io_thread_wakeups() - wakeups_before, 0u);
}

TEST(RedisConnectionHandOff, BytesSentUnaskedWhileIdleAreNeverTheNextReply) {
    struct Case {
        const char* name;
        std::string unasked;
        bool then_close;
    };
    const Case cases[] = {
        {"a stray reply", "+SURPRISE\r\n", false},
        {"an error before closing", "-ERR closing idle client\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        auto connection = open_on(peer.port());
        ASSERT_TRUE(wait_for_state([&] { return connection->command({"ECHO", "settled"}).text == "settled" &&
                                                connection->lent_calls() > 0; }));
        const auto wakeups = connection->io_thread_wakeups();
        peer.send_unasked(c.unasked);
        if (c.then_close) peer.close_latest();
        // The bytes have reached the client once its I/O thread saw them.
        ASSERT_TRUE(wait_for_state([&] { return connection->io_thread_wakeups() > wakeups; }));
        bool failed = false;
        std::string got;
        try {
            got = connection->command({"ECHO", "next"}).text;
        } catch (const std::exception& error) {
            failed = true;  // a lost connection may fail the call, never answer it wrongly
            got = error.what();
        }
        if (!c.then_close || !failed) {
            EXPECT_EQ(got, "next");
        }
        if (c.then_close) {
            EXPECT_EQ(connection->command({"ECHO", "again"}).text, "again");
            EXPECT_EQ(peer.connections(), 2);
        }
    }
}

// Drives `trip` as an event loop would: a step, then a wait for what it asked.
std::vector<RedisValue> drive(RedisConnection::LentTrip& trip) {
    for (auto next = trip.advance(); next != RedisConnection::LentTrip::Next::done; next = trip.advance()) {
        pollfd p{trip.fd(), static_cast<short>(next == RedisConnection::LentTrip::Next::write ? POLLOUT : POLLIN), 0};
        ::poll(&p, 1, 10000);
    }
    return trip.finish();
}

TEST(RedisConnectionHandOff, ACallerDrivesTheLentSocketStepByStepWhileOthersQueue) {
    ZT_REQUIRE_REDIS();
    auto connection = RedisConnection::open(parse_redis_url(tests::redis_support::plain_url(0)));
    std::unique_ptr<RedisConnection::LentTrip> trip;
    ASSERT_TRUE(wait_for_state([&] { return (trip = connection->try_lend({{"ECHO", "first"}, {"PING"}})) != nullptr; }));
    const auto wakeups = connection->io_thread_wakeups();
    // While the socket is lent nobody else takes it, and a pipeline waits for the I/O thread.
    EXPECT_EQ(connection->try_lend({{"PING"}}), nullptr);
    auto queued = std::async(std::launch::async, [&] { return connection->command({"ECHO", "queued"}).text; });
    auto replies = drive(*trip);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].text, "first");
    EXPECT_EQ(replies[1].text, "PONG");
    EXPECT_EQ(queued.get(), "queued");
    trip.reset();
    // Once the queued call is answered the socket can be lent again.
    ASSERT_TRUE(wait_for_state([&] { return (trip = connection->try_lend({{"ECHO", "again"}})) != nullptr; }));
    EXPECT_EQ(drive(*trip).at(0).text, "again");
    EXPECT_GE(connection->io_thread_wakeups(), wakeups);
}

// A trip given up before its answer came (its caller stopped waiting) leaves that answer on the
// socket: the socket is reset, so the answer is never taken as the next caller's.
TEST(RedisConnectionHandOff, ATripGivenUpBeforeItsAnswerNeverAnswersTheNextCall) {
    ZT_REQUIRE_REDIS();
    auto connection = RedisConnection::open(parse_redis_url(tests::redis_support::plain_url(0)));
    std::unique_ptr<RedisConnection::LentTrip> trip;
    const std::string key = "zt:lent:never:" + std::to_string(::getpid());
    ASSERT_TRUE(wait_for_state([&] { return (trip = connection->try_lend({{"BLPOP", key, "0.3"}})) != nullptr; }));
    ASSERT_EQ(trip->advance(), RedisConnection::LentTrip::Next::read);  // sent, its answer not in
    const auto reconnects = connection->reconnect_count();
    trip.reset();
    EXPECT_EQ(connection->command({"ECHO", "next"}).text, "next");
    EXPECT_EQ(connection->reconnect_count(), reconnects + 1);
}

// The program's end closes every connection after its main loop has stopped: a trip that loop
// was driving is never driven on, and the close must not wait for it to give the socket back.
TEST(RedisConnectionHandOff, ClosingDoesNotWaitForATripNobodyDrivesOn) {
    ZT_REQUIRE_REDIS();
    auto connection = RedisConnection::open(parse_redis_url(tests::redis_support::plain_url(0)));
    std::unique_ptr<RedisConnection::LentTrip> trip;
    const std::string key = "zt:lent:closed:" + std::to_string(::getpid());
    ASSERT_TRUE(wait_for_state([&] { return (trip = connection->try_lend({{"BLPOP", key, "5"}})) != nullptr; }));
    ASSERT_EQ(trip->advance(), RedisConnection::LentTrip::Next::read);
    auto closing = std::async(std::launch::async, [&] { connection->close_and_join("Redis connection closed"); });
    const bool closed = closing.wait_for(3s) == std::future_status::ready;
    EXPECT_TRUE(closed);
    // Driven on after all, it fails with the close's words.
    try {
        drive(*trip);
        ADD_FAILURE() << "answered after the close";
    } catch (const RedisError& error) {
        EXPECT_STREQ(error.what(), "Redis connection closed");
    }
    if (!closed) closing.wait();
}

}  // namespace
}  // namespace zentrova::infrastructure::database::redis
