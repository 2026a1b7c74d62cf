// How much event text a transport holds for a page that has not taken it yet.
//
// Producers of large event streams (query chunks) must slow down to the page's pace instead
// of piling text up in the transport's queues. A producer acquires the size of each envelope
// before queueing it and blocks while the transport already holds more than the limit; the
// transport releases the size once the page has the text (or it was dropped). An envelope
// always goes through when nothing is held, so one larger than the limit still passes.
//
// reset() forgets everything held (the page went away): releases of the old sizes are then
// ignored by their generation.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zentrova::platform {

class DeliveryBudget {
public:
    struct Ticket {
        std::uint64_t generation = 0;
        std::size_t bytes = 0;
    };

    explicit DeliveryBudget(std::size_t limit) : limit_(limit) {}

    // Counts `bytes` as held, first waiting for room when `may_wait` (a thread that the
    // transport's own loop runs on must not wait for that loop).
    Ticket acquire(std::size_t bytes, bool may_wait) {
        std::unique_lock lock(mutex_);
        if (may_wait) changed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
        held_ += bytes;
        return Ticket{generation_, bytes};
    }

    void release(const Ticket& ticket) {
        {
            std::lock_guard lock(mutex_);
            if (ticket.generation != generation_) return;
            held_ -= ticket.bytes < held_ ? ticket.bytes : held_;
        }
        changed_.notify_all();
    }

    void reset() {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            held_ = 0;
        }
        changed_.notify_all();
    }

    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace zentrova::platform
