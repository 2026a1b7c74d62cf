// The socket stream of a MongoDB application connection, and connecting it.
#include "infrastructure/database/mongodb/mongo_socket_stream.hpp"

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
#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using Clock = std::chrono::steady_clock;

// A stream type number of our own, unlike libmongoc's, so that nothing takes the stream for
// one of its kinds.
constexpr int kSocketStreamType = 0x7a01;



struct SocketStream {
    // Must stay the first member: libmongoc holds a pointer to this table, and state_of() and
    // socket_destroy() cast it back to the whole SocketStream.
    mongoc_stream_t vtable;
    SocketState* state;
};

SocketState& state_of(mongoc_stream_t* stream) { return *reinterpret_cast<SocketStream*>(stream)->state; }

// Sorts a failed recv or sendmsg by its errno. ECONNRESET, EPIPE and ENOTCONN mean the connection
// is gone and become Reset; anything else becomes Error, with the number kept in last_errno.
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
            // poll() can return 0 before the deadline, because remaining_ms() caps very long waits
            // and drops a last fraction of a millisecond. The clock decides, not the return value.
            if (deadline && Clock::now() < *deadline) continue;
            return false;
        }
        if (errno != EINTR) return true;  // the next call reports the socket's state
    }
}

// Fills the buffers in order and returns as soon as min_bytes have come, without waiting for the
// buffers to be full. With min_bytes 5 and two buffers of 4, a first recv of 4 bytes is not
// enough; the next one asks for up to 4 more and returns 5 to 8 in total.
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
        // With min_bytes 0, a read that gets nothing returns 0 rather than -1, and errno still
        // holds the reason. With min_bytes 5 and only 3 bytes received, the result is -1.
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
            // The socket is non-blocking, so an empty receive buffer shows up here. The wait
            // happens in poll(), which keeps the whole call within one deadline however many recv
            // calls it takes.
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

// Sends all the buffers or fails. A -1 may come after part of the data has gone out, and that
// amount is not reported. When the total is 0, nothing is sent and the result is 0.
ssize_t socket_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
    SocketState& s = state_of(stream);
    s.last = SocketEnd::None;
    const auto deadline = deadline_after(timeout_msec);
    // A working copy, since a partial send moves the bases and lengths forward and the caller's
    // array must keep its values.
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
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it the default
        // SIGPIPE would end the process.
        ssize_t n = ::sendmsg(s.fd, &message, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            // Takes the n sent bytes off the front of the remaining buffers. With lengths 3 and 5
            // and n = 4, the first buffer is used up, `first` becomes 1, and the second is left
            // with 4 bytes starting one byte further on.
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

// Setting fd to -1 makes a second call do nothing. socket_destroy() may follow socket_close(), and
// by then the same number could belong to another descriptor of the process.
void socket_close_fd(SocketState& s) {
    if (s.fd < 0) return;
    s.sockets->remove_and_close(s.fd);
    s.fd = -1;
}

int socket_close(mongoc_stream_t* stream) {
    socket_close_fd(state_of(stream));
    return 0;
}

// Closes the socket before deleting the state, since closing needs both the descriptor and the
// shared ClientSockets held there. The state pointer given out by open_socket_stream() is invalid
// afterwards.
void socket_destroy(mongoc_stream_t* stream) {
    auto* self = reinterpret_cast<SocketStream*>(stream);
    socket_close_fd(*self->state);
    delete self->state;
    delete self;
}

// Nothing to do, as socket_writev() hands its data straight to the kernel and keeps no buffer.
int socket_flush(mongoc_stream_t*) { return 0; }

int socket_setsockopt(mongoc_stream_t* stream, int level, int optname, void* optval, mongoc_socklen_t optlen) {
    return ::setsockopt(state_of(stream).fd, level, optname, optval, optlen);
}

bool socket_check_closed(mongoc_stream_t* stream) {
    SocketState& s = state_of(stream);
    if (s.fd < 0) return true;
    pollfd p{s.fd, POLLIN, 0};
    // Nothing is pending on the socket, so there is no sign of a close. The zero time-out keeps
    // this check from waiting.
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte;
    // Readable can mean data or the end of the stream. Peeking at one byte tells them apart and
    // leaves the data for the next read: 0 is the peer's close, 1 is data.
    ssize_t n = ::recv(s.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Each entry must be a stream made by make_socket_stream(), because state_of() casts it without a
// check. The events and results are passed through as poll() flags.
ssize_t socket_poll(mongoc_stream_poll_t* streams, size_t count, int32_t timeout) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i)
        fds[i] = pollfd{state_of(streams[i].stream).fd, static_cast<short>(streams[i].events), 0};
    int rc = ::poll(fds.data(), fds.size(), timeout);
    for (size_t i = 0; i < count; ++i) streams[i].revents = fds[i].revents;
    return rc;
}

bool socket_timed_out(mongoc_stream_t* stream) { return state_of(stream).timed_out; }
// Interrupted calls and EAGAIN are already retried inside the read and write loops, so the caller
// has nothing left to repeat.
bool socket_should_retry(mongoc_stream_t*) { return false; }

SocketStream* make_socket_stream(int fd, std::shared_ptr<ClientSockets> sockets) {
    // The braces zero the whole table first, so callbacks not assigned below are null rather than
    // garbage.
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


void set_options(int fd, bool tcp) {
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // TCP_NODELAY exists only for TCP, so connect_host() passes false for Unix sockets. Failures
    // of either option are ignored, and the connection is used without it.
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
    // A finished poll() says only that the attempt is over, not that it succeeded. SO_ERROR holds
    // the outcome, which is copied to errno so that callers can report it: 0 is connected,
    // ECONNREFUSED a refusal.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    errno = error;
    return error == 0;
}

int connect_host(const mongoc_host_list_t* host, std::int32_t timeout_msec, bson_error_t* error) {
    // One deadline covers all the addresses tried below. With 10000 ms, a first address that takes
    // 4000 ms to fail leaves about 6000 ms for the rest.
    const auto deadline = deadline_after(timeout_msec);
    if (host->family == AF_UNIX) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must leave room for its terminating zero, which the strcpy below writes too. On
        // Linux, where sun_path has 108 bytes, 107 characters fit and 108 are refused.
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
        // Saved before close(), which may overwrite errno.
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
    // Tries the resolved addresses in order and stops at the first that connects. An address whose
    // socket cannot be created, such as IPv6 on a host without it, is skipped.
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

// The flag and the shutdowns share one lock with begin(), so a starting read or write is either in
// busy_ and shut down here, or sees stopped_ and is refused. shutdown() wakes the waiting call but
// leaves the descriptor open for its owner to close.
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

// Closes while holding the lock, so stop() can't shut down a number that has been closed and given
// to another socket meanwhile.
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

mongoc_stream_t* open_socket_stream(const mongoc_host_list_t* host, std::int32_t timeout_msec,
                                    std::shared_ptr<ClientSockets> sockets, SocketState*& state, bson_error_t* error) {
    int fd = connect_host(host, timeout_msec, error);
    if (fd < 0) return nullptr;
    // Must come before the next line, which moves `sockets` away.
    sockets->add(fd);
    SocketStream* socket = make_socket_stream(fd, std::move(sockets));
    state = socket->state;
    return &socket->vtable;
}

std::optional<StreamClock::time_point> deadline_after(std::int32_t timeout_msec) {
    if (timeout_msec < 0) return std::nullopt;
    return StreamClock::now() + std::chrono::milliseconds(timeout_msec);
}

int remaining_ms(const std::optional<StreamClock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - StreamClock::now()).count();
    if (left <= 0) return 0;
    // Rounds up so that poll() does not wake just short of the deadline: 1.4 ms left truncates to
    // 1 and waits 2. The cap keeps the value within int; callers loop when it cuts a wait short.
    return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

}  // namespace zentrova::infrastructure::database::mongodb
