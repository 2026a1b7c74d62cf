// TCP and TLS byte streams for the Redis connection.
#include "infrastructure/database/redis/redis_transport.hpp"

#include "infrastructure/database/redis/redis_error.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace zentrova::infrastructure::database::redis {

namespace {

// OpenSSL writes to the socket with write(2), which raises SIGPIPE once the peer has closed
// it, and SIGPIPE ends the process. The signal is blocked on this thread for the TLS call and
// one it raised is taken off again, so a peer that went away is this connection's error.
class SigpipeBlock {
public:
    // Whether SIGPIPE is already pending is recorded before the signal is blocked, so the
    // destructor can tell one raised by the TLS call from one that was there earlier. It has to
    // live on the thread that makes the call.
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        // Only this thread's mask changes. Keeping the old mask means a caller that had already
        // blocked SIGPIPE still has it blocked afterwards.
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock() {
        const int saved_errno = errno;  // the caller reads the TLS call's errno after this
        // A signal that was pending beforehand is not ours to consume and stays pending.
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                // The zero time-out makes sigtimedwait take the signal and return at once instead
                // of sleeping.
                const timespec now{0, 0};
                sigtimedwait(&pipe_, nullptr, &now);
            }
        }
        // The mask comes back only after the signal is taken off; in the other order the pending
        // SIGPIPE would be delivered on unblocking.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved_errno;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
};

// Rounded up: a wait that ends on its time-out has reached its deadline, never a fraction of
// a millisecond before it.
int remaining_ms(RedisTransport::Clock::time_point deadline) {
    // A deadline 0.4 ms away gives 1 and a passed one gives 0, which makes poll() return at once.
    // The result must not be negative, because poll() then waits without limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RedisTransport::Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

std::string openssl_reason() {
    // The queue belongs to the thread: the oldest entry is reported and the rest dropped, so later
    // calls do not pick up stale errors.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    // "error:0A000086:SSL routines::certificate verify failed" → the reason after the last ':'.
    std::string_view all = text;
    auto colon = all.rfind(':');
    return std::string(colon == std::string_view::npos ? all : all.substr(colon + 1));
}

bool is_ip_literal(const std::string& host) {
    in6_addr v6{};
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Returns a connected descriptor that the caller then owns, or -1 with the reason in `error`.
// Every failing path after socket() closes the descriptor itself.
int connect_one(const addrinfo& address, RedisTransport::Clock::time_point deadline, std::string& error) {
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // EINPROGRESS is the usual answer of a non-blocking connect; the attempt continues and its
    // outcome is collected below.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // The socket turns writable when the attempt ends, whether it succeeded or failed, so
    // readiness alone does not prove a connection.
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready <= 0) {
        error = ready == 0 ? "connection timed out" : std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // SO_ERROR holds the result of the finished attempt, for example ECONNREFUSED. It is delivered
    // in this variable and not in errno.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
        error = std::strerror(so_error);
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends small requests without waiting to merge them, and keepalive lets the
    // kernel notice a vanished peer on an idle connection.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return fd;
}

}  // namespace

// Owns both OpenSSL handles. Either may still be null when start_tls throws halfway, which the
// destructor allows for.
struct RedisTransport::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }
};

RedisTransport::RedisTransport(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}

RedisTransport::~RedisTransport() {
    // The SSL object uses the descriptor without owning it, so it is freed first and the socket is
    // closed here.
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<RedisTransport> RedisTransport::open(const RedisEndpoint& endpoint, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    auto port = std::to_string(endpoint.port);
    if (int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw RedisError(fmt::format("cannot resolve {}: {}", endpoint.address(), gai_strerror(rc)));
    std::string error = "no address";
    int fd = -1;
    // Addresses are tried in the resolver's order until one connects. All share one deadline, and
    // `error` keeps the reason of the last failure.
    for (auto* a = found; a && fd < 0; a = a->ai_next) fd = connect_one(*a, deadline, error);
    ::freeaddrinfo(found);
    if (fd < 0) throw RedisError(fmt::format("cannot connect to {}: {}", endpoint.address(), error));

    // The transport owns the descriptor before the handshake starts, so a throw from start_tls
    // still closes it.
    std::unique_ptr<RedisTransport> transport(new RedisTransport(fd, endpoint.address()));
    if (endpoint.tls) transport->start_tls(endpoint, deadline);
    return transport;
}

void RedisTransport::start_tls(const RedisEndpoint& endpoint, Clock::time_point deadline) {
    tls_ = std::make_unique<Tls>();
    tls_->context = SSL_CTX_new(TLS_client_method());
    if (!tls_->context) throw RedisError("TLS setup failed: " + openssl_reason(), true);
    SSL_CTX_set_min_proto_version(tls_->context, TLS1_2_VERSION);
    // The I/O thread appends new requests to its output buffer while a write waits, so a
    // retried write may start at a moved buffer and carry more bytes.
    SSL_CTX_set_mode(tls_->context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    // With SSL_VERIFY_PEER a chain that does not verify aborts the handshake. The chain says
    // nothing about which host it was issued for; that is set up further down.
    SSL_CTX_set_verify(tls_->context, SSL_VERIFY_PEER, nullptr);
    // The default paths read SSL_CERT_FILE / SSL_CERT_DIR when they are set.
    if (SSL_CTX_set_default_verify_paths(tls_->context) != 1)
        throw RedisError("TLS setup failed: " + openssl_reason(), true);
    tls_->ssl = SSL_new(tls_->context);
    if (!tls_->ssl) throw RedisError("TLS setup failed: " + openssl_reason(), true);
    // Certificates list IP addresses apart from DNS names, so a literal is matched against the IP
    // entries. It gets no server name indication, which carries host names only.
    if (is_ip_literal(endpoint.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_->ssl), endpoint.host.c_str());
    } else {
        // This name tells the server which certificate to present; the next call sets the name
        // that certificate must match. Neither replaces the other.
        SSL_set_tlsext_host_name(tls_->ssl, endpoint.host.c_str());
        SSL_set1_host(tls_->ssl, endpoint.host.c_str());
    }
    SSL_set_fd(tls_->ssl, fd_);
    ERR_clear_error();
    // SSL_connect goes as far as the socket allows and names the direction it needs next. The loop
    // ends on success or a throw, and wait() throws once the deadline has passed.
    for (;;) {
        int rc = 0;
        {
            SigpipeBlock quiet;
            rc = SSL_connect(tls_->ssl);
        }
        if (rc == 1) return;
        int why = SSL_get_error(tls_->ssl, rc);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            wait(why == SSL_ERROR_WANT_READ ? Io::want_read : Io::want_write, deadline, "TLS handshake");
            continue;
        }
        // Asked before the general cases, so a rejected certificate is reported with its own
        // reason instead of a generic handshake failure.
        long verify = SSL_get_verify_result(tls_->ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            throw RedisError(fmt::format("certificate verify failed: {} ({})",
                                         X509_verify_cert_error_string(verify), address_),
                             true);
        }
        if (why == SSL_ERROR_SYSCALL || why == SSL_ERROR_ZERO_RETURN) {
            ERR_clear_error();
            throw RedisError(fmt::format("TLS handshake with {} failed: the connection was closed", address_));
        }
        throw RedisError(fmt::format("TLS handshake with {} failed: {}", address_, openssl_reason()), true);
    }
}

// `got` is above zero only with Io::done. Over TLS a read may answer want_write, because the
// protocol sometimes has to send before it can deliver data.
RedisTransport::Io RedisTransport::try_read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (tls_) {
        ERR_clear_error();
        int rc = 0;
        {
            SigpipeBlock quiet;
            rc = SSL_read(tls_->ssl, buffer, static_cast<int>(size));
        }
        if (rc > 0) {
            got = static_cast<std::size_t>(rc);
            return Io::done;
        }
        int why = SSL_get_error(tls_->ssl, rc);
        if (why == SSL_ERROR_WANT_READ) return Io::want_read;
        if (why == SSL_ERROR_WANT_WRITE) return Io::want_write;
        if (why == SSL_ERROR_ZERO_RETURN) return Io::closed;
        // An empty error queue means the socket failed, not TLS. The errno read here is the one
        // SigpipeBlock preserved.
        if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            if (rc == 0 || errno == 0) return Io::closed;
            throw RedisError(fmt::format("read from {} failed: {}", address_, std::strerror(errno)));
        }
        throw RedisError(fmt::format("TLS read from {} failed: {}", address_, openssl_reason()));
    }
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return Io::done;
    }
    // Zero means end of stream only for a non-empty buffer, so `size` must be above zero.
    if (n == 0) return Io::closed;
    // An interrupted call is treated like an empty socket: the caller polls and tries again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::want_read;
    throw RedisError(fmt::format("read from {} failed: {}", address_, std::strerror(errno)));
}

RedisTransport::Io RedisTransport::try_write(const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    if (size == 0) return Io::done;
    if (tls_) {
        ERR_clear_error();
        int rc = 0;
        {
            SigpipeBlock quiet;
            // One call takes at most 1 << 20 = 1048576 bytes, which keeps the cast to int in
            // range. A 3 MiB request needs at least three calls, and `written` tells how far each
            // got.
            rc = SSL_write(tls_->ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        }
        if (rc > 0) {
            written = static_cast<std::size_t>(rc);
            return Io::done;
        }
        int why = SSL_get_error(tls_->ssl, rc);
        if (why == SSL_ERROR_WANT_READ) return Io::want_read;
        if (why == SSL_ERROR_WANT_WRITE) return Io::want_write;
        if (why == SSL_ERROR_ZERO_RETURN) return Io::closed;
        if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            throw RedisError(fmt::format("write to {} failed: {}", address_, std::strerror(errno)));
        throw RedisError(fmt::format("TLS write to {} failed: {}", address_, openssl_reason()));
    }
    // MSG_NOSIGNAL does for a plain socket what SigpipeBlock does for TLS: a closed peer shows up
    // as an error code.
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        written = static_cast<std::size_t>(n);
        return Io::done;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::want_write;
    throw RedisError(fmt::format("write to {} failed: {}", address_, std::strerror(errno)));
}

// Ask this before polling: OpenSSL may have taken these bytes off the socket already, and poll()
// would then report nothing to read.
bool RedisTransport::has_buffered() const { return tls_ && SSL_pending(tls_->ssl) > 0; }

void RedisTransport::wait(Io io, Clock::time_point deadline, const char* what) {
    pollfd p{fd_, static_cast<short>(io == Io::want_write ? POLLOUT : POLLIN), 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready == 0) throw RedisError(fmt::format("{} with {} timed out", what, address_));
    // An interrupted poll returns as if ready. Callers repeat their operation anyway, and as the
    // deadline is a fixed point in time, interruptions do not extend it.
    if (ready < 0 && errno != EINTR)
        throw RedisError(fmt::format("{} with {} failed: {}", what, address_, std::strerror(errno)));
}

void RedisTransport::write_all(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        std::size_t written = 0;
        Io io = try_write(data.data(), data.size(), written);
        if (io == Io::closed) throw RedisError(fmt::format("{} closed the connection", address_));
        // A write may take only part: if 4 of 10 bytes went out, the next round starts at the
        // fifth.
        if (io == Io::done) data.remove_prefix(written);
        else wait(io, deadline, "writing");
    }
}

// Returns after the first successful read, so callers that need a fixed amount must loop.
std::size_t RedisTransport::read_some(char* buffer, std::size_t size, Clock::time_point deadline) {
    for (;;) {
        std::size_t got = 0;
        Io io = try_read(buffer, size, got);
        if (io == Io::closed) throw RedisError(fmt::format("{} closed the connection", address_));
        if (io == Io::done) return got;
        wait(io, deadline, "reading");
    }
}

void RedisTransport::interrupt() {
    // Shutting down wakes a thread waiting in poll() while the descriptor number stays taken.
    // Closing it here could let the kernel reuse the number under that thread.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace zentrova::infrastructure::database::redis
