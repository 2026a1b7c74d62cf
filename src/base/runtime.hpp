// The task runtime: a worker pool for command tasks, channels and cancellation tokens.
//
// Command tasks run on a fixed number of workers (runtime_pool_size) fed by a queue, so the
// threads and memory a burst of calls takes stay bounded however many calls come. Command
// tasks block on client libraries and may wait for tasks they spawn themselves (a stream's
// command waits for the first result its producer task sends): a task spawned from a runtime
// thread therefore never queues behind the fixed workers but gets a helper thread at once,
// and helpers retire after a while idle. A task must not wait for a task that some other
// caller queued: that one may still be behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::base {

// Runs `task` on a worker thread of the process-wide pool. Never blocks the caller.
// Called from a runtime thread, the task starts at once on a helper thread (see above).
void spawn(std::function<void()> task);

// As spawn, for one caller (a page): each caller's queued tasks wait in a line of their own
// and the lines take turns at the workers, so one caller's burst delays nobody else's.
// Caller 0 is the line of spawn.
void spawn_for(std::uint64_t caller, std::function<void()> task);

// As spawn_for, for a task that works on one peer (a database connection, named by `peer`):
// the tasks of one peer hold at most half the fixed workers at once, and the rest wait in
// their line without holding one. A peer that stops answering (a frozen host) holds each of
// its tasks until its bound, or for good; without the cap a few more of them than there are
// workers would hold up every other task, on every other connection and of every page.
// An empty `peer` is no peer (as spawn_for).
void spawn_for(std::uint64_t caller, std::string peer, std::function<void()> task);

// As spawn_for, on a few workers of their own: for a task that stops other tasks (a Stop).
// When a page's statements hold every fixed worker (a slow server), a Stop queued behind
// them would wait for one of them to end by itself, which is what it was sent to bring about.
void spawn_urgent(std::uint64_t caller, std::function<void()> task);

// Waits until no task spawned above is queued or running, for at most `bound`; true when none
// is. For the program's end: the tasks use state that the end tears down.
bool wait_until_idle(std::chrono::milliseconds bound);

// Number of workers that run queued command tasks.
std::size_t runtime_pool_size();

// Processors this process may run on (its affinity), at least 1.
std::size_t usable_processors();

// Number of worker threads alive now, helpers included (for tests and diagnostics).
std::size_t runtime_worker_count();

// Fired once, observed by anyone holding a copy. Copies share one state.
class CancellationToken {
public:
    CancellationToken();
    void cancel() const;
    bool is_cancelled() const;
    // Waits until cancelled or until `timeout` passes; true when cancelled.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // Registers a callback run once on cancel (at once if already cancelled). Used to wire
    // cancellation to server-side cancel requests.
    void on_cancel(std::function<void()> callback) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Sleeps for `duration`, returning early (false) if `token` is cancelled first.
bool sleep_unless_cancelled(std::chrono::milliseconds duration, const CancellationToken& token);

class ChannelClosed : public std::runtime_error {
public:
    ChannelClosed() : std::runtime_error("channel closed") {}
};

namespace detail {
template <class T>
struct ChannelState {
    struct Item {
        T value;
        std::size_t weight;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> items;
    std::size_t capacity = 0;
    // Optional second bound: the summed weight of the queued values (0 = none).
    std::size_t max_weight = 0;
    std::size_t weight = 0;
    std::function<std::size_t(const T&)> weigh;
    std::size_t senders = 0;
    bool receiver_alive = true;

    // A value always fits an empty queue, however heavy, so nothing can block for good.
    bool has_room_for(std::size_t value_weight) const {
        if (items.size() >= capacity) return false;
        return max_weight == 0 || items.empty() || weight + value_weight <= max_weight;
    }
};
}  // namespace detail

// Bounded multi-producer, single-consumer channel. A full channel blocks `send`; `send`
// fails (returns false) once the receiver is gone, so no producer hangs on a dead consumer.
// The channel closes for the receiver when the last sender is destroyed.
template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity);
// As above, and also full while the queued values weigh `max_weight` or more by `weigh`
// (for values whose size varies by orders of magnitude, such as batches of rows).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity, std::size_t max_weight,
                                                  std::function<std::size_t(const T&)> weigh);

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Blocks while full. False when the receiver is gone (the value is dropped).
    bool send(T value) {
        if (!state_) return false;
        // Weighed outside the lock; the function is fixed when the channel is made.
        const std::size_t weight = state_->weigh ? state_->weigh(value) : 0;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->has_room_for(weight); });
        if (!state_->receiver_alive) return false;
        state_->items.push_back({std::move(value), weight});
        state_->weight += weight;
        state_->changed.notify_all();
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    // Drops this sender now.
    void reset() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->changed.notify_all();
        state_.reset();
    }

    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
    friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t, std::size_t,
                                                                std::function<std::size_t(const T&)>);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Receiver() { close(); }

    // Blocks until a value arrives; none once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(lock);
    }

    // As recv, but gives up after `timeout`; `timed_out` tells the two empty outcomes apart.
    std::optional<T> recv_for(std::chrono::milliseconds timeout, bool* timed_out = nullptr) {
        if (timed_out) *timed_out = false;
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        bool ready = state_->changed.wait_for(
            lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (!ready) {
            if (timed_out) *timed_out = true;
            return std::nullopt;
        }
        return take(lock);
    }

    // Drops the receiver: pending and later sends fail.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->items.clear();
            state_->weight = 0;
        }
        state_->changed.notify_all();
        state_.reset();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
    friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t, std::size_t,
                                                                std::function<std::size_t(const T&)>);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front().value);
        state_->weight -= state_->items.front().weight;
        state_->items.pop_front();
        state_->changed.notify_all();
        return value;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity == 0 ? 1 : capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity, std::size_t max_weight,
                                                  std::function<std::size_t(const T&)> weigh) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity == 0 ? 1 : capacity;
    state->max_weight = max_weight;
    state->weigh = std::move(weigh);
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that carries at most one value. The sender is consumed by `send`.
template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
    // A sender whose value is handed to `deliver` on the sending thread, with no receiver to
    // wake: for a caller that runs the sending work itself and must act the moment the value
    // is sent (it must outlive nothing it captures: the sender may be kept past the work).
    static OneshotSender calling(std::function<void(T)> deliver) {
        OneshotSender sender;
        sender.deliver_ = std::move(deliver);
        return sender;
    }
    // False when the receiver is gone or the value was already sent.
    bool send(T value) {
        if (deliver_) {
            auto deliver = std::move(deliver_);
            deliver_ = nullptr;
            deliver(std::move(value));
            return true;
        }
        if (!inner_) return false;
        bool ok = inner_.send(std::move(value));
        inner_.reset();
        return ok;
    }
    bool is_open() const { return deliver_ ? true : static_cast<bool>(inner_) && inner_.receiver_alive(); }
    explicit operator bool() const { return deliver_ ? true : static_cast<bool>(inner_); }

private:
    Sender<T> inner_;
    std::function<void(T)> deliver_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(Receiver<T> inner) : inner_(std::move(inner)) {}
    // The value, or none when the sender was dropped without sending.
    std::optional<T> recv() { return inner_.recv(); }
    std::optional<T> recv_for(std::chrono::milliseconds timeout, bool* timed_out = nullptr) {
        return inner_.recv_for(timeout, timed_out);
    }
    void close() { inner_.close(); }

private:
    Receiver<T> inner_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
    auto [tx, rx] = bounded_channel<T>(1);
    return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace zentrova::base
