// Waiting for a socket on the calling thread's main loop instead of on a thread of its own.
//
// A call that the loop answers itself, while its peer answers at once, saves the two thread
// hand-offs a task costs (the loop waking a worker, the worker waking the loop with the
// answer), which for a short call are most of its time. The loop never blocks for it: it
// watches the socket among its other sources and goes on with them meanwhile.
#pragma once

#include <chrono>
#include <functional>

namespace zentrova::platform {

// True when the calling thread is running its thread-default main context now (a source
// attached by watch_socket_once is then dispatched by this thread).
bool on_running_loop();

enum class SocketWait { read, write };

// Calls `then(true)` on this thread's main loop once `fd` is ready as `wait` asks (or has
// failed or hung up), or `then(false)` once `until` has passed first. Only on a running loop.
void watch_socket_once(int fd, SocketWait wait, std::chrono::steady_clock::time_point until,
                       std::function<void(bool ready)> then);

}  // namespace zentrova::platform
