// A TLS stream whose server has gone away is that stream's error: writing to it never ends
// the process with SIGPIPE, which OpenSSL's plain write(2) would raise.
#include "infrastructure/database/redis/redis_error.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis/redis_transport.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace zentrova::infrastructure::database::redis {
namespace {

using namespace std::chrono_literals;

std::string command(std::initializer_list<std::string> words) {
    std::string text = "*" + std::to_string(words.size()) + "\r\n";
    for (const auto& word : words) text += "$" + std::to_string(word.size()) + "\r\n" + word + "\r\n";
    return text;
}

// One whole reply line, e.g. ":42\r\n".
std::string read_line(RedisTransport& transport) {
    std::string line;
    char c = 0;
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
        transport.read_some(&c, 1, RedisTransport::Clock::now() + 5s);
        line += c;
    }
    return line.substr(0, line.size() - 2);
}

TEST(RedisTransportTls, WritingAfterTheServerClosedTheStreamIsAnErrorNotSigpipe) {
    ZT_REQUIRE_SECURE_REDIS(server);
    // The default action, as a program that never set one has it.
    struct sigaction previous {};
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &deflt, &previous), 0);

    const char* old_ca = std::getenv("SSL_CERT_FILE");
    const std::string kept_ca = old_ca ? old_ca : "";
    ::setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
    RedisEndpoint endpoint;
    endpoint.tls = true;
    endpoint.host = "localhost";
    endpoint.port = static_cast<std::uint16_t>(server.tls_port);
    auto transport = RedisTransport::open(endpoint, RedisTransport::Clock::now() + 5s);
    if (old_ca) ::setenv("SSL_CERT_FILE", kept_ca.c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");

    const auto deadline = RedisTransport::Clock::now() + 5s;
    transport->write_all(command({"AUTH", "alice", server.password}), deadline);
    ASSERT_EQ(read_line(*transport), "+OK");
    transport->write_all(command({"CLIENT", "ID"}), deadline);
    const std::string id = read_line(*transport);
    ASSERT_EQ(id.front(), ':') << id;

    // Only this stream's client goes: other tests share the server.
    tests::redis_support::Admin admin(0, server.port, server.password);
    ASSERT_EQ(admin.run({"CLIENT", "KILL", "ID", id.substr(1)}), "1");

    // The first writes may still reach the kernel; once the peer's reset is in, write(2) fails
    // with EPIPE and would raise SIGPIPE.
    const std::string ping = command({"PING"});
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) {
        try {
            transport->write_all(ping, RedisTransport::Clock::now() + 2s);
            std::this_thread::sleep_for(5ms);
        } catch (const RedisError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed) << "writing to a killed TLS stream kept succeeding";
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending for the thread";
    ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace zentrova::infrastructure::database::redis
