// The socket, TLS and checking layers of an application connection, and its initiator.
#include "infrastructure/database/mongodb/checked_stream.hpp"

#include "infrastructure/database/mongodb/wire_reply_check.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using Clock = std::chrono::steady_clock;

// Stream type numbers of our own, unlike libmongoc's, so that nothing takes these streams
// for one of its kinds.
constexpr int kSocketStreamType = 0x7a01;
constexpr int kCheckedStreamType = 0x7a02;

thread_local std::optional<StreamFault> t_fault;

void note(StreamFault::Kind kind, std::string detail = {}) { t_fault = StreamFault{kind, std::move(detail)}; }

// libmongoc's time-outs: negative waits for ever, 0 does not wait.
std::optional<Clock::time_point> deadline_after(std::int32_t timeout_msec) {
    if (timeout_msec < 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeout_msec);
}

int remaining_ms(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// ---- the socket ----------------------------------------------------------------------------

enum class SocketEnd { None, Eof, Reset, TimedOut, Error };

struct SocketState {
    int fd = -1;
    std::shared_ptr<ClientSockets> sockets;
    SocketEnd last = SocketEnd::None;
    int last_errno = 0;
    bool timed_out = false;
};

struct SocketStream {
    mongoc_stream_t vtable;
    SocketState* state;
};

SocketState& state_of(mongoc_stream_t* stream) { return *reinterpret_cast<SocketStream*>(stream)->state; }

void end_with(SocketState& s, int error) {
    s.last_errno = error;
    s.last = (error == ECONNRESET || error == EPIPE || error == ENOTCONN) ? SocketEnd::Reset : SocketEnd::Error;
}

// Waits for `events` on the socket; false when the deadline passed.
bool wait_for(SocketState& s, short events, const std::optional<Clock::time_point>& deadline) {
    for (;;) {
        pollfd p{s.fd, events, 0};
        int rc = ::poll(&p, 1, remaining_ms(deadline));
        if (rc > 0) return true;
        if (rc == 0) {
            if (deadline && Clock::now() < *deadline) continue;
            return false;
        }
        if (errno != EINTR) return true;  // the next call reports the socket's state
    }
}

ssize_t socket_readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes,
                     int32_t timeout_msec) {
    SocketState& s = state_of(stream);
    s.last = SocketEnd::None;
    const auto deadline = deadline_after(timeout_msec);
    size_t got = 0;
    // As libmongoc's own socket stream: returns once `min_bytes` have come, and what came
    // counts only when it reaches that.
    auto partial = [&](int error) -> ssize_t {
        errno = error;
        if (got > 0 && got >= min_bytes) return static_cast<ssize_t>(got);
        return min_bytes == 0 ? 0 : -1;
    };
    for (size_t i = 0; i < iovcnt; ++i) {
        size_t done = 0;
        while (done < iov[i].iov_len) {
            ssize_t n = ::recv(s.fd, static_cast<char*>(iov[i].iov_base) + done, iov[i].iov_len - done, 0);
            if (n > 0) {
                done += static_cast<size_t>(n);
                got += static_cast<size_t>(n);
                if (got >= min_bytes) return static_cast<ssize_t>(got);
                continue;
            }
            if (n == 0) {
                s.last = SocketEnd::Eof;
                // Not EAGAIN: the TLS layer above would take that for "try again".
                return partial(ENOTCONN);
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (wait_for(s, POLLIN, deadline)) continue;
                s.last = SocketEnd::TimedOut;
                s.timed_out = true;
                return partial(ETIMEDOUT);
            }
            const int error = errno;
            end_with(s, error);
            return partial(error);
        }
    }
    return static_cast<ssize_t>(got);
}

ssize_t socket_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
    SocketState& s = state_of(stream);
    s.last = SocketEnd::None;
    const auto deadline = deadline_after(timeout_msec);
    std::vector<iovec> left(iovcnt);
    size_t total = 0;
    for (size_t i = 0; i < iovcnt; ++i) {
        left[i].iov_base = iov[i].iov_base;
        left[i].iov_len = iov[i].iov_len;
        total += iov[i].iov_len;
    }
    size_t first = 0;
    size_t sent = 0;
    while (sent < total) {
        msghdr message{};
        message.msg_iov = left.data() + first;
        message.msg_iovlen = left.size() - first;
        ssize_t n = ::sendmsg(s.fd, &message, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            for (size_t k = static_cast<size_t>(n); k > 0 && first < left.size();) {
                size_t take = std::min(k, left[first].iov_len);
                left[first].iov_base = static_cast<char*>(left[first].iov_base) + take;
                left[first].iov_len -= take;
                k -= take;
                if (left[first].iov_len == 0) ++first;
            }
            while (first < left.size() && left[first].iov_len == 0) ++first;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_for(s, POLLOUT, deadline)) continue;
            s.last = SocketEnd::TimedOut;
            s.timed_out = true;
            errno = ETIMEDOUT;
            return -1;
        }
        const int error = errno;
        end_with(s, error);
        errno = error;
        return -1;
    }
    return static_cast<ssize_t>(sent);
}

void socket_close_fd(SocketState& s) {
    if (s.fd < 0) return;
    s.sockets->remove_and_close(s.fd);
    s.fd = -1;
}

int socket_close(mongoc_stream_t* stream) {
    socket_close_fd(state_of(stream));
    return 0;
}

void socket_destroy(mongoc_stream_t* stream) {
    auto* self = reinterpret_cast<SocketStream*>(stream);
    socket_close_fd(*self->state);
    delete self->state;
    delete self;
}

int socket_flush(mongoc_stream_t*) { return 0; }

int socket_setsockopt(mongoc_stream_t* stream, int level, int optname, void* optval, mongoc_socklen_t optlen) {
    return ::setsockopt(state_of(stream).fd, level, optname, optval, optlen);
}

bool socket_check_closed(mongoc_stream_t* stream) {
    SocketState& s = state_of(stream);
    if (s.fd < 0) return true;
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte;
    ssize_t n = ::recv(s.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

ssize_t socket_poll(mongoc_stream_poll_t* streams, size_t count, int32_t timeout) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i)
        fds[i] = pollfd{state_of(streams[i].stream).fd, static_cast<short>(streams[i].events), 0};
    int rc = ::poll(fds.data(), fds.size(), timeout);
    for (size_t i = 0; i < count; ++i) streams[i].revents = fds[i].revents;
    return rc;
}

bool socket_timed_out(mongoc_stream_t* stream) { return state_of(stream).timed_out; }
bool socket_should_retry(mongoc_stream_t*) { return false; }

SocketStream* make_socket_stream(int fd, std::shared_ptr<ClientSockets> sockets) {
    auto* self = new SocketStream{};
    self->state = new SocketState{fd, std::move(sockets)};
    mongoc_stream_t& v = self->vtable;
    v.type = kSocketStreamType;
    v.destroy = socket_destroy;
    v.close = socket_close;
    v.flush = socket_flush;
    v.writev = socket_writev;
    v.readv = socket_readv;
    v.setsockopt = socket_setsockopt;
    v.check_closed = socket_check_closed;
    v.poll = socket_poll;
    v.timed_out = socket_timed_out;
    v.should_retry = socket_should_retry;
    return self;
}

// ---- the checking layer --------------------------------------------------------------------

struct CheckedState {
    mongoc_stream_t* inner;
    SocketState* socket;
    bool tls;
    std::vector<std::uint8_t> pending;  // checked bytes not handed out yet
    std::size_t offset = 0;
    bool broken = false;
    bool timed_out = false;
};

struct CheckedStream {
    mongoc_stream_t vtable;
    CheckedState* state;
};

CheckedState& checked_of(mongoc_stream_t* stream) { return *reinterpret_cast<CheckedStream*>(stream)->state; }

// Notes why a read or write below failed. A connection that a Stop shut down reads as that
// whatever the socket saw; so does one that timed out or carried a malformed reply for
// libmongoc's handling of the failure: only this connection is dropped, the server is not
// taken for gone.
void note_failure(CheckedState& c, bool reading, std::size_t seen, std::size_t expected) {
    c.broken = true;
    if (c.socket->sockets->stopped()) {
        c.timed_out = true;
        note(StreamFault::Kind::Stopped);
        return;
    }
    switch (c.socket->last) {
    case SocketEnd::TimedOut:
        c.timed_out = true;
        note(StreamFault::Kind::TimedOut);
        return;
    case SocketEnd::Eof:
    case SocketEnd::Reset:
        if (reading && seen > 0)
            note(StreamFault::Kind::Cut, fmt::format("{} of its {} bytes", seen, expected));
        else
            note(StreamFault::Kind::Closed);
        return;
    case SocketEnd::Error:
        note(StreamFault::Kind::Failed, std::strerror(c.socket->last_errno));
        return;
    case SocketEnd::None:
        break;
    }
    // Nothing went wrong on the socket itself: the TLS layer refused what came.
    c.timed_out = true;
    note(c.tls ? StreamFault::Kind::Malformed : StreamFault::Kind::Failed,
         c.tls ? "its TLS records could not be read" : "the connection failed");
}

void malformed(CheckedState& c, std::string what) {
    c.broken = true;
    c.timed_out = true;
    note(StreamFault::Kind::Malformed, std::move(what));
}

// Reads `size` bytes of the message into `into`, `seen` bytes of it being in already.
bool read_exact(CheckedState& c, std::uint8_t* into, std::size_t size, std::size_t seen, std::size_t expected,
                std::int32_t timeout_msec) {
    const auto deadline = deadline_after(timeout_msec);
    std::size_t got = 0;
    while (got < size) {
        int left = remaining_ms(deadline);
        if (deadline && left == 0) {
            c.socket->last = SocketEnd::TimedOut;
            c.socket->timed_out = true;
            note_failure(c, true, seen + got, expected);
            return false;
        }
        c.socket->last = SocketEnd::None;
        ssize_t n = mongoc_stream_read(c.inner, into + got, size - got, 1, left);
        if (n <= 0) {
            note_failure(c, true, seen + got, expected);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// One whole message, checked, appended to what waits to be handed out.
bool read_message(CheckedState& c, std::int32_t timeout_msec) {
    if (c.broken) {
        errno = ENOTCONN;
        return false;
    }
    std::uint8_t header[4];
    if (!read_exact(c, header, 4, 0, kWireHeaderBytes, timeout_msec)) return false;
    const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                                 static_cast<std::uint32_t>(header[2]) << 16 |
                                 static_cast<std::uint32_t>(header[3]) << 24;
    if (auto fault = wire_length_fault(length)) {
        malformed(c, *fault);
        return false;
    }
    std::vector<std::uint8_t> message(length);
    std::memcpy(message.data(), header, 4);
    if (!read_exact(c, message.data() + 4, length - 4, 4, length, timeout_msec)) return false;
    if (auto fault = wire_reply_fault(message.data(), message.size())) {
        malformed(c, *fault);
        return false;
    }
    if (c.offset == c.pending.size()) {
        c.pending = std::move(message);
        c.offset = 0;
    } else {
        c.pending.insert(c.pending.end(), message.begin(), message.end());
    }
    return true;
}

// A read or write of the call that holds the connection's client: a Stop shuts its socket
// down while it runs, and one that comes before it starts fails it at once.
class Busy {
public:
    explicit Busy(CheckedState& c) : c_(c), admitted_(c.socket->sockets->begin(c.socket->fd)) {
        if (!admitted_) {
            c.broken = true;
            c.timed_out = true;
            note(StreamFault::Kind::Stopped);
            errno = ECONNRESET;
        }
    }
    ~Busy() {
        if (admitted_) c_.socket->sockets->end(c_.socket->fd);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    bool admitted() const { return admitted_; }

private:
    CheckedState& c_;
    bool admitted_;
};

ssize_t checked_readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes,
                      int32_t timeout_msec) {
    CheckedState& c = checked_of(stream);
    Busy busy(c);
    if (!busy.admitted()) return -1;
    size_t wanted = 0;
    for (size_t i = 0; i < iovcnt; ++i) wanted += iov[i].iov_len;
    if (wanted == 0) return 0;
    const size_t needed = std::min(std::max<size_t>(min_bytes, 1), wanted);
    while (c.pending.size() - c.offset < needed) {
        if (!read_message(c, timeout_msec)) {
            if (errno == 0) errno = ECONNRESET;
            return -1;
        }
    }
    size_t copied = 0;
    for (size_t i = 0; i < iovcnt && c.offset < c.pending.size(); ++i) {
        size_t take = std::min(iov[i].iov_len, c.pending.size() - c.offset);
        std::memcpy(iov[i].iov_base, c.pending.data() + c.offset, take);
        c.offset += take;
        copied += take;
    }
    if (c.offset == c.pending.size()) {
        c.pending.clear();
        c.offset = 0;
    }
    return static_cast<ssize_t>(copied);
}

ssize_t checked_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
    CheckedState& c = checked_of(stream);
    // A request begins a round trip: what failed before it is no longer the news.
    clear_stream_fault();
    Busy busy(c);
    if (!busy.admitted()) return -1;
    if (c.broken) {
        note_failure(c, false, 0, 0);
        errno = ENOTCONN;
        return -1;
    }
    c.socket->last = SocketEnd::None;
    ssize_t n = mongoc_stream_writev(c.inner, iov, iovcnt, timeout_msec);
    if (n < 0) note_failure(c, false, 0, 0);
    return n;
}

void checked_destroy(mongoc_stream_t* stream) {
    auto* self = reinterpret_cast<CheckedStream*>(stream);
    mongoc_stream_destroy(self->state->inner);
    delete self->state;
    delete self;
}

void checked_failed(mongoc_stream_t* stream) {
    auto* self = reinterpret_cast<CheckedStream*>(stream);
    mongoc_stream_failed(self->state->inner);
    delete self->state;
    delete self;
}

int checked_close(mongoc_stream_t* stream) { return mongoc_stream_close(checked_of(stream).inner); }
int checked_flush(mongoc_stream_t* stream) { return mongoc_stream_flush(checked_of(stream).inner); }

int checked_setsockopt(mongoc_stream_t* stream, int level, int optname, void* optval, mongoc_socklen_t optlen) {
    return mongoc_stream_setsockopt(checked_of(stream).inner, level, optname, optval, optlen);
}

mongoc_stream_t* checked_base(mongoc_stream_t* stream) { return checked_of(stream).inner; }

bool checked_check_closed(mongoc_stream_t* stream) {
    CheckedState& c = checked_of(stream);
    return c.broken || mongoc_stream_check_closed(c.inner);
}

bool checked_timed_out(mongoc_stream_t* stream) { return checked_of(stream).timed_out; }
bool checked_should_retry(mongoc_stream_t*) { return false; }

mongoc_stream_t* make_checked_stream(mongoc_stream_t* inner, SocketState* socket, bool tls) {
    auto* self = new CheckedStream{};
    self->state = new CheckedState{inner, socket, tls};
    mongoc_stream_t& v = self->vtable;
    v.type = kCheckedStreamType;
    v.destroy = checked_destroy;
    v.failed = checked_failed;
    v.close = checked_close;
    v.flush = checked_flush;
    v.writev = checked_writev;
    v.readv = checked_readv;
    v.setsockopt = checked_setsockopt;
    v.get_base_stream = checked_base;
    v.check_closed = checked_check_closed;
    v.timed_out = checked_timed_out;
    v.should_retry = checked_should_retry;
    return &self->vtable;
}

// ---- connecting ----------------------------------------------------------------------------

void set_options(int fd, bool tcp) {
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (tcp) (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Connects `fd` to `address` without blocking past `deadline`; false with errno on failure.
bool connect_within(int fd, const sockaddr* address, socklen_t size, const std::optional<Clock::time_point>& deadline) {
    if (::connect(fd, address, size) == 0) return true;
    if (errno != EINPROGRESS && errno != EAGAIN) return false;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, remaining_ms(deadline));
        if (rc > 0) break;
        if (rc == 0) {
            if (deadline && Clock::now() < *deadline) continue;
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    errno = error;
    return error == 0;
}

int connect_host(const mongoc_host_list_t* host, std::int32_t timeout_msec, bson_error_t* error) {
    const auto deadline = deadline_after(timeout_msec);
    if (host->family == AF_UNIX) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::strlen(host->host) >= sizeof address.sun_path) {
            bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "Failed to connect to UNIX domain socket: the path is too long");
            return -1;
        }
        std::strcpy(address.sun_path, host->host);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0 && connect_within(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, deadline)) {
            set_options(fd, false);
            return fd;
        }
        const int why = errno;
        if (fd >= 0) ::close(fd);
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                       "Failed to connect to UNIX domain socket: %s", std::strerror(why));
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = host->family == AF_INET6 ? AF_INET6 : host->family == AF_INET ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(host->port);
    if (::getaddrinfo(host->host, port.c_str(), &hints, &found) != 0 || !found) {
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_NAME_RESOLUTION, "Failed to resolve '%s'",
                       host->host);
        return -1;
    }
    int connected = -1;
    for (addrinfo* at = found; at && connected < 0; at = at->ai_next) {
        int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0) continue;
        if (connect_within(fd, at->ai_addr, at->ai_addrlen, deadline)) {
            set_options(fd, true);
            connected = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (connected < 0)
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "Failed to connect to target host: %s",
                       host->host_and_port);
    return connected;
}

}  // namespace

std::optional<StreamFault> stream_fault() { return t_fault; }
void clear_stream_fault() { t_fault.reset(); }

void ClientSockets::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (int fd : busy_) ::shutdown(fd, SHUT_RDWR);
}

void ClientSockets::allow() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

bool ClientSockets::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void ClientSockets::add(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.insert(fd);
}

void ClientSockets::remove_and_close(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.erase(fd);
    busy_.erase(fd);
    ::close(fd);
}

bool ClientSockets::begin(int fd) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    busy_.insert(fd);
    return true;
}

void ClientSockets::end(int fd) {
    std::lock_guard lock(mutex_);
    busy_.erase(fd);
}

void read_tls_options(const mongoc_uri_t* uri, StreamContext& context) {
    context.tls = mongoc_uri_get_tls(uri);
    context.ssl = *mongoc_ssl_opt_get_default();
    auto text = [&](const char* option, std::string& into) {
        const char* value = mongoc_uri_get_option_as_utf8(uri, option, nullptr);
        into = value ? value : "";
        return into.empty() ? nullptr : into.c_str();
    };
    context.ssl.pem_file = text(MONGOC_URI_TLSCERTIFICATEKEYFILE, context.pem_file);
    context.ssl.pem_pwd = text(MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD, context.pem_password);
    context.ssl.ca_file = text(MONGOC_URI_TLSCAFILE, context.ca_file);
    const bool insecure = mongoc_uri_get_option_as_bool(uri, MONGOC_URI_TLSINSECURE, false);
    context.ssl.weak_cert_validation =
        insecure || mongoc_uri_get_option_as_bool(uri, MONGOC_URI_TLSALLOWINVALIDCERTIFICATES, false);
    context.ssl.allow_invalid_hostname =
        insecure || mongoc_uri_get_option_as_bool(uri, MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, false);
}

mongoc_stream_t* open_checked_stream(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* user_data,
                                     bson_error_t* error) {
    auto& context = *static_cast<StreamContext*>(user_data);
    auto refuse_stopped = [&]() -> mongoc_stream_t* {
        note(StreamFault::Kind::Stopped);
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "%s", kStoppedCallText);
        return nullptr;
    };
    if (context.sockets->stopped()) return refuse_stopped();
    const std::int32_t timeout = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 10000);
    int fd = connect_host(host, timeout, error);
    if (fd < 0) return nullptr;
    context.sockets->add(fd);
    SocketStream* socket = make_socket_stream(fd, context.sockets);
    SocketState* state = socket->state;
    mongoc_stream_t* stream = &socket->vtable;
    const char* mechanism = mongoc_uri_get_auth_mechanism(uri);
    const bool tls = context.tls || (mechanism && std::strcmp(mechanism, "MONGODB-X509") == 0);
    if (tls) {
        mongoc_stream_t* secured = mongoc_stream_tls_new_with_hostname(stream, host->host, &context.ssl, 1);
        if (!secured) {
            mongoc_stream_destroy(stream);
            bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "Failed initialize TLS state.");
            return nullptr;
        }
        if (!mongoc_stream_tls_handshake_block(secured, host->host, timeout, error)) {
            mongoc_stream_destroy(secured);
            return nullptr;
        }
        stream = secured;
    }
    return make_checked_stream(stream, state, tls);
}

}  // namespace zentrova::infrastructure::database::mongodb
