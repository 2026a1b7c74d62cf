// One byte stream to a Redis server: a TCP socket, wrapped in OpenSSL for rediss://.
//
// The socket is non-blocking throughout. The connection's I/O thread drives it with
// try_read/try_write and poll(); the handshake and the short exchanges around it use the
// blocking forms, which wait with poll() up to a deadline. Every call on one transport comes
// from one thread at a time, so one SSL object is never used by two threads at once;
// `interrupt` is the exception, safe from any thread (it only shuts the socket down).
#pragma once

#include "infrastructure/database/redis/redis_endpoint.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace zentrova::infrastructure::database::redis {

class RedisTransport {
public:
    using Clock = std::chrono::steady_clock;

    enum class Io {
        done,        // some bytes moved (or none were asked for)
        want_read,   // wait until the socket is readable, then call again
        want_write,  // wait until the socket is writable, then call again
        closed,      // the peer closed the stream
    };

    // Resolves, connects and (for TLS) completes the handshake with the peer verified:
    // the certificate chain against the system store (SSL_CERT_FILE and SSL_CERT_DIR are
    // honoured) and the host name or IP address. Throws RedisError; verification failures
    // are final.
    static std::unique_ptr<RedisTransport> open(const RedisEndpoint& endpoint, Clock::time_point deadline);

    ~RedisTransport();
    RedisTransport(const RedisTransport&) = delete;
    RedisTransport& operator=(const RedisTransport&) = delete;

    int fd() const { return fd_; }

    // Throw RedisError on a broken stream.
    Io try_read(char* buffer, std::size_t size, std::size_t& got);
    Io try_write(const char* data, std::size_t size, std::size_t& written);
    // Bytes decrypted and buffered inside OpenSSL, readable without touching the socket.
    bool has_buffered() const;

    // Blocking forms up to the deadline; throw RedisError on time-out, close or error.
    void write_all(std::string_view data, Clock::time_point deadline);
    std::size_t read_some(char* buffer, std::size_t size, Clock::time_point deadline);

    // Makes every pending and later call fail soon; callable from any thread.
    void interrupt();

private:
    RedisTransport(int fd, std::string address);
    void start_tls(const RedisEndpoint& endpoint, Clock::time_point deadline);
    void wait(Io io, Clock::time_point deadline, const char* what);

    int fd_ = -1;
    std::string address_;
    struct Tls;
    std::unique_ptr<Tls> tls_;
};

}  // namespace zentrova::infrastructure::database::redis
