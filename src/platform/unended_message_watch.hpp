// Bounds what a WebSocket page may send without ending a message.
//
// libsoup refuses a frame larger than the connection's incoming bound, but gathers the frames
// of a fragmented message without any bound of its own; and while a page keeps sending, it
// reads on without giving the main loop back, so neither its signals nor the loop's timers see
// such a message grow. A thread of its own therefore reads each socket's TCP counter of bytes
// received, and a socket that has received more than the bound (plus what its kernel buffer
// may hold of later messages) since its last whole message has its reading side shut down:
// libsoup reads what the kernel still holds, sees the end of the stream and closes the
// connection, and the page's partial message is freed with it.
//
// Threading: every member may be called from any thread; `message_ended` is called on the
// thread libsoup delivers messages on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace zentrova::platform {

class UnendedMessageWatch {
public:
    UnendedMessageWatch(std::uint64_t bound, std::chrono::milliseconds period);
    ~UnendedMessageWatch();
    UnendedMessageWatch(const UnendedMessageWatch&) = delete;
    UnendedMessageWatch& operator=(const UnendedMessageWatch&) = delete;

    // Watches the TCP socket `fd` (kept open by a duplicate of its own until `forget`) from
    // now on; a socket whose counter cannot be read is not watched.
    void watch(std::uint64_t id, int fd);
    // The socket's page ended a message: what it sent so far is behind it.
    void message_ended(std::uint64_t id);
    void forget(std::uint64_t id);

private:
    struct Watched {
        int fd = -1;  // our duplicate
        std::uint64_t received_at_last_message = 0;
        bool cut = false;
    };
    void run();
    void check_locked();

    const std::uint64_t bound_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Watched> watched_;
    bool stopping_ = false;
    std::thread thread_;  // started with the first socket
};

}  // namespace zentrova::platform
