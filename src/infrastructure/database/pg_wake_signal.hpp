// A file descriptor that becomes readable when signalled, so that a wait on a server
// socket can also be ended from another thread (a cancellation token firing).
#pragma once

#include <memory>

namespace zentrova::infrastructure::database {

class PgWakeSignal {
public:
    PgWakeSignal();
    ~PgWakeSignal();
    PgWakeSignal(const PgWakeSignal&) = delete;
    PgWakeSignal& operator=(const PgWakeSignal&) = delete;

    int fd() const { return fd_; }
    // Safe from any thread, any number of times.
    void notify() const;

private:
    int fd_ = -1;
};

}  // namespace zentrova::infrastructure::database
