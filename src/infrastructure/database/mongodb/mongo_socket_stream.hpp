// The socket under a MongoDB application connection: ours rather than libmongoc's, so that a
// Stop can shut it down under the call that waits on it (libmongoc does not give out the
// descriptor of its own). It reads and writes as libmongoc's socket stream does, and notes
// how its last read or write ended, for the checking layer above to say what happened.
#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace zentrova::infrastructure::database::mongodb {

// The sockets of one pooled client, so that a Stop can end what its call waits on.
//
// A Stop must not reach past its call: a socket shut down while the call is between two
// round trips would still be the client's connection when the next caller leases it, and
// that caller's first command would fail on it. So only a socket that is reading or writing
// for the call at that moment is shut down; the others stay, and the call's next read or
// write on any of them fails at once instead, until the lease ends and allow() is called.
class ClientSockets {
public:
    // Marks the client's call stopped and shuts down the socket it waits on, if any.
    void stop();
    void allow();
    bool stopped() const;

    // For the sockets themselves. begin() (a read or a write starts on `fd`) is refused
    // (false) once stopped; end() ends it.
    void add(int fd);
    void remove_and_close(int fd);
    bool begin(int fd);
    void end(int fd);

private:
    mutable std::mutex mutex_;
    std::set<int> sockets_;
    std::set<int> busy_;
    bool stopped_ = false;
};

using StreamClock = std::chrono::steady_clock;

// libmongoc's time-outs as deadlines: a negative one waits for ever (none), 0 does not wait.
std::optional<StreamClock::time_point> deadline_after(std::int32_t timeout_msec);
// What is left of `deadline` as a time-out for poll(): -1 for none, 0 once it has passed.
int remaining_ms(const std::optional<StreamClock::time_point>& deadline);

// How the socket's last read or write ended.
enum class SocketEnd { None, Eof, Reset, TimedOut, Error };

struct SocketState {
    int fd = -1;
    std::shared_ptr<ClientSockets> sockets;
    SocketEnd last = SocketEnd::None;
    int last_errno = 0;
    bool timed_out = false;
};

// A connected socket stream to `host` (TCP or a Unix socket) within `timeout_msec`, known to
// `sockets`; null with `error` set when it cannot connect. `state` is the socket's, valid as
// long as the stream.
mongoc_stream_t* open_socket_stream(const mongoc_host_list_t* host, std::int32_t timeout_msec,
                                    std::shared_ptr<ClientSockets> sockets, SocketState*& state, bson_error_t* error);

}  // namespace zentrova::infrastructure::database::mongodb
