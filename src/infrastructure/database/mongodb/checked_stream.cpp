// The checking layer of an application connection, and the initiator that stacks it up.
#include "infrastructure/database/mongodb/checked_stream.hpp"

#include "infrastructure/database/mongodb/mongo_socket_stream.hpp"
#include "infrastructure/database/mongodb/wire_reply_check.hpp"

#include <fmt/format.h>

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
constexpr int kCheckedStreamType = 0x7a02;

thread_local std::optional<StreamFault> t_fault;

void note(StreamFault::Kind kind, std::string detail = {}) { t_fault = StreamFault{kind, std::move(detail)}; }



struct CheckedState {
    mongoc_stream_t* inner;
    SocketState* socket;
    bool tls;
    std::vector<std::uint8_t> pending;  // checked bytes not handed out yet
    std::size_t offset = 0;
    // A message whose four length bytes were handed out on their own: its length, and the
    // bytes of it still to come (0: none such).
    std::uint32_t length = 0;
    std::size_t body_due = 0;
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

// A message's four length bytes, into `header`, and the length they announce, checked.
bool read_length(CheckedState& c, std::uint8_t (&header)[4], std::uint32_t& length, std::int32_t timeout_msec) {
    if (c.broken) {
        errno = ENOTCONN;
        return false;
    }
    if (!read_exact(c, header, 4, 0, kWireHeaderBytes, timeout_msec)) return false;
    length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
             static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    if (auto fault = wire_length_fault(length)) {
        malformed(c, *fault);
        return false;
    }
    return true;
}

// The rest of a message of `length` bytes, after its length bytes, into `into`, checked.
bool read_body(CheckedState& c, std::uint8_t* into, std::uint32_t length, std::int32_t timeout_msec) {
    if (!read_exact(c, into, length - 4, 4, length, timeout_msec)) return false;
    if (auto fault = wire_body_fault(into, length - 4)) {
        malformed(c, *fault);
        return false;
    }
    return true;
}

// Room for `size` more bytes at the end of `pending`, which starts afresh once handed out.
std::uint8_t* pending_room(CheckedState& c, std::size_t size) {
    if (c.offset == c.pending.size()) {
        c.pending.assign(size, 0);
        c.offset = 0;
        return c.pending.data();
    }
    const std::size_t at = c.pending.size();
    c.pending.resize(at + size);
    return c.pending.data() + at;
}

// One whole message, checked, appended to what waits to be handed out.
bool read_message(CheckedState& c, std::int32_t timeout_msec) {
    std::uint8_t header[4];
    std::uint32_t length = 0;
    if (!read_length(c, header, length, timeout_msec)) return false;
    std::uint8_t* into = pending_room(c, length);
    std::memcpy(into, header, 4);
    return read_body(c, into + 4, length, timeout_msec);
}

// What remains of the message whose length bytes went out alone, checked, into `pending`.
bool read_due_body(CheckedState& c, std::int32_t timeout_msec) {
    const std::uint32_t length = c.length;
    c.body_due = 0;
    return read_body(c, pending_room(c, length - 4), length, timeout_msec);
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
    if (c.body_due > 0) {
        if (c.broken) {
            errno = ENOTCONN;
            return -1;
        }
        // libmongoc reads a message's length bytes, then all the rest into one buffer of its
        // own: the rest goes straight there, so that no reply is held twice. The caller acts
        // on none of it before this read returns, which it does only once the whole message
        // has passed its check.
        if (min_bytes == c.body_due && iov[0].iov_len >= c.body_due) {
            const std::uint32_t length = c.length;
            c.body_due = 0;
            if (!read_body(c, static_cast<std::uint8_t*>(iov[0].iov_base), length, timeout_msec)) {
                if (errno == 0) errno = ECONNRESET;
                return -1;
            }
            return static_cast<ssize_t>(length - 4);
        }
        if (!read_due_body(c, timeout_msec)) {
            if (errno == 0) errno = ECONNRESET;
            return -1;
        }
    } else if (c.offset == c.pending.size() && wanted == 4) {
        // A message's length bytes asked for alone: they go out as soon as the length they
        // announce is checked, and the rest is read when it is asked for.
        std::uint8_t header[4];
        std::uint32_t length = 0;
        if (!read_length(c, header, length, timeout_msec)) {
            if (errno == 0) errno = ECONNRESET;
            return -1;
        }
        size_t copied = 0;
        for (size_t i = 0; i < iovcnt && copied < 4; ++i) {
            size_t take = std::min(iov[i].iov_len, 4 - copied);
            std::memcpy(iov[i].iov_base, header + copied, take);
            copied += take;
        }
        c.length = length;
        c.body_due = length - 4;
        return 4;
    }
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
        // Handed out whole: the buffer goes too, or an idle pooled client would keep its last
        // reply (up to a 48 MB batch) until its next one comes.
        std::vector<std::uint8_t>().swap(c.pending);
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

}  // namespace

std::optional<StreamFault> stream_fault() { return t_fault; }
void clear_stream_fault() { t_fault.reset(); }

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
    SocketState* state = nullptr;
    mongoc_stream_t* stream = open_socket_stream(host, timeout, context.sockets, state, error);
    if (!stream) return nullptr;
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
