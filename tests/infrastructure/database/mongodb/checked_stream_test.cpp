// The checked stream under libmongoc's application connections, fed by a scripted peer: a
// reply reaches its reader only whole and checked, however the reader asks for it, and
// libmongoc's way of asking (the length, then the rest) needs the rest only when it asks.
#include "infrastructure/database/mongodb/checked_stream.hpp"

#include <arpa/inet.h>
#include <bson/bson.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::tests {
namespace {

namespace mongodb = infrastructure::database::mongodb;
using Bytes = std::vector<std::uint8_t>;

// An OP_MSG reply whose body is {ok: 1.0, s: "…"}, about `size` bytes long.
Bytes reply(std::size_t size) {
    bson_t body = BSON_INITIALIZER;
    BSON_APPEND_DOUBLE(&body, "ok", 1.0);
    const std::string text(size > 64 ? size - 64 : 1, 'x');
    BSON_APPEND_UTF8(&body, "s", text.c_str());
    Bytes out(21, 0);
    out[12] = 2013 & 0xff;
    out[13] = 2013 >> 8;
    out.insert(out.end(), bson_get_data(&body), bson_get_data(&body) + body.len);
    bson_destroy(&body);
    const auto length = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data(), &length, 4);
    return out;
}

// A peer on loopback that, once a connection comes, writes what `script` says to it.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::function<void(int)> script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            script(fd);
            ::close(fd);
        });
    }
    ~ScriptedPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void write_all(int fd, const Bytes& bytes, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, bytes.size());
    while (from < to) {
        ssize_t n = ::send(fd, bytes.data() + from, to - from, MSG_NOSIGNAL);
        if (n <= 0) return;
        from += static_cast<std::size_t>(n);
    }
}

// The checked stream to `port`, as the client pool's initiator opens it.
struct Connection {
    explicit Connection(std::uint16_t port) {
        mongoc_init();
        const std::string url = "mongodb://127.0.0.1:" + std::to_string(port) + "/?directConnection=true";
        uri = mongoc_uri_new(url.c_str());
        context.uri = uri;
        context.sockets = std::make_shared<mongodb::ClientSockets>();
        bson_error_t error{};
        stream = mongodb::open_checked_stream(uri, mongoc_uri_get_hosts(uri), &context, &error);
        EXPECT_NE(stream, nullptr) << error.message;
    }
    ~Connection() {
        if (stream) mongoc_stream_destroy(stream);
        mongoc_uri_destroy(uri);
    }
    // One read as libmongoc's buffer makes it: `size` bytes, all of them required.
    ssize_t read(std::uint8_t* into, std::size_t size) {
        return mongoc_stream_read(stream, into, size, size, 5000);
    }
    mongoc_uri_t* uri = nullptr;
    mongodb::StreamContext context;
    mongoc_stream_t* stream = nullptr;
};

// Reads one message of `expected.size()` bytes in reads of the sizes `steps` says (the last
// takes what is left); true when every read succeeded and the bytes are the peer's.
::testing::AssertionResult read_in_steps(Connection& connection, const Bytes& expected, std::vector<std::size_t> steps) {
    Bytes got(expected.size());
    std::size_t at = 0;
    for (std::size_t i = 0; at < got.size(); ++i) {
        const std::size_t size = i < steps.size() ? std::min(steps[i], got.size() - at) : got.size() - at;
        ssize_t n = connection.read(got.data() + at, size);
        if (n != static_cast<ssize_t>(size))
            return ::testing::AssertionFailure() << "read " << i << " of " << size << " bytes returned " << n;
        at += size;
    }
    if (got != expected) return ::testing::AssertionFailure() << "the bytes differ";
    return ::testing::AssertionSuccess();
}

// libmongoc's way (the length, then the rest), the whole message at once, and small pieces:
// each gets both replies as sent, a large one and a small one.
TEST(CheckedStream, RepliesReachTheReaderWholeHoweverItReads) {
    const Bytes large = reply(300'000), small = reply(100);
    const std::vector<std::pair<const char*, std::vector<std::size_t>>> ways{
        {"length, then the rest", {4}},
        {"the whole message", {}},
        {"small pieces", {4, 3, 100, 7}},
        {"more than the length first", {10}},
    };
    for (const auto& [way, steps] : ways) {
        ScriptedPeer peer([&](int fd) {
            write_all(fd, large);
            write_all(fd, small);
            char byte;
            (void)::recv(fd, &byte, 1, 0);  // until the reader is done
        });
        Connection connection(peer.port());
        EXPECT_TRUE(read_in_steps(connection, large, steps)) << way;
        EXPECT_TRUE(read_in_steps(connection, small, steps)) << way;
    }
}

// The length goes out before the rest of the reply has come, so that the rest can be read
// straight into the reader's buffer.
TEST(CheckedStream, TheLengthIsHandedOnBeforeTheRestComes) {
    const Bytes message = reply(50'000);
    std::promise<void> length_read;
    auto length_was_read = length_read.get_future();
    ScriptedPeer peer([&](int fd) {
        write_all(fd, message, 0, 4);
        length_was_read.wait();
        write_all(fd, message, 4);
        char byte;
        (void)::recv(fd, &byte, 1, 0);
    });
    Connection connection(peer.port());
    Bytes got(message.size());
    const ssize_t length = connection.read(got.data(), 4);
    length_read.set_value();
    ASSERT_EQ(length, 4);
    ASSERT_EQ(connection.read(got.data() + 4, got.size() - 4), static_cast<ssize_t>(got.size() - 4));
    EXPECT_EQ(got, message);
}

// A garbled reply fails the read that would complete it, whichever way it is read, and the
// connection with it; a reply cut short says how much of it came.
TEST(CheckedStream, AGarbledOrCutReplyFailsTheReadThatCompletesIt) {
    Bytes garbled = reply(2'000);
    garbled[25] = 0xfc;  // the body's first element type
    const std::vector<std::pair<const char*, std::vector<std::size_t>>> ways{
        {"length, then the rest", {4}},
        {"the whole message", {}},
        {"small pieces", {4, 3, 100}},
    };
    for (const auto& [way, steps] : ways) {
        ScriptedPeer peer([&](int fd) {
            write_all(fd, garbled);
            char byte;
            (void)::recv(fd, &byte, 1, 0);
        });
        Connection connection(peer.port());
        mongodb::clear_stream_fault();
        Bytes got(garbled.size());
        std::size_t at = 0;
        ssize_t n = 0;
        for (std::size_t i = 0; at < got.size(); ++i) {
            const std::size_t size = i < steps.size() ? std::min(steps[i], got.size() - at) : got.size() - at;
            n = connection.read(got.data() + at, size);
            if (n < 0) break;
            at += size;
        }
        EXPECT_LT(n, 0) << way;
        // Only the length may have gone out before the check.
        EXPECT_LE(at, 4u) << way;
        auto fault = mongodb::stream_fault();
        ASSERT_TRUE(fault) << way;
        EXPECT_EQ(fault->kind, mongodb::StreamFault::Kind::Malformed) << way;
        EXPECT_EQ(fault->detail, "an element has the unknown type 0xfc") << way;
        EXPECT_TRUE(mongoc_stream_check_closed(connection.stream)) << way;
    }

    const Bytes whole = reply(2'000);
    ScriptedPeer cutting([&](int fd) { write_all(fd, whole, 0, 1'000); });
    Connection connection(cutting.port());
    mongodb::clear_stream_fault();
    Bytes got(whole.size());
    ASSERT_EQ(connection.read(got.data(), 4), 4);
    EXPECT_LT(connection.read(got.data() + 4, got.size() - 4), 0);
    auto fault = mongodb::stream_fault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, mongodb::StreamFault::Kind::Cut);
    EXPECT_EQ(fault->detail, "1000 of its " + std::to_string(whole.size()) + " bytes");
}

}  // namespace
}  // namespace zentrova::tests
