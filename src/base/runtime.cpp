#include "base/runtime.hpp"

#include "base/free_memory.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>


namespace zentrova::base {

namespace {

// Command tasks: a fixed number of workers, whatever the page sends; calls beyond them wait
// in the queue. Threads are a process-wide resource (pid_max), so they never scale with load.
// Counted from the processors the process may run on, not the machine's: confined to two of
// fifteen (a container's cpuset, taskset), thirty busy workers would take turns with the
// thread that answers the pages on those two, and every page would wait its turn among them.
std::size_t fixed_worker_count() {
    static const std::size_t count = std::max<std::size_t>(8, 2 * usable_processors());
    return count;
}

// Stops only ask a peer to stop (a cancel request with a time limit), so a few workers serve
// every page's.
constexpr std::size_t kUrgentWorkers = 4;

// Helpers of running tasks leave after this long idle.
constexpr auto kIdleRetire = std::chrono::seconds(30);
// Tasks leave their freed memory in the allocator's arenas, one per worker; after this many
// it is given back to the system once the queue is empty.
constexpr std::size_t kTrimAfterTasks = 128;

thread_local bool on_runtime_thread = false;

void run_guarded(std::function<void()>& task) {
    try {
        task();
    } catch (...) {
        // A task owns its error reporting; nothing escapes into the pool.
    }
    task = nullptr;  // its captures are freed here, not when the slot is reused
}

// The queue of top-level tasks and the fixed workers that run them. Each caller (a page)
// has its own line and the lines take turns, so a burst from one page waits behind itself
// and not in front of another page's next call.
class FixedPool {
public:
    explicit FixedPool(std::size_t size) : size_(size), peer_cap_(std::max<std::size_t>(1, size / 2)) {}

    void submit(std::uint64_t caller, std::string peer, std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (started_ < size_ && idle_ <= queued_) {
                ++started_;
                std::thread([this] { work(); }).detach();
            }
            auto& line = lines_[caller];
            if (line.empty()) turns_.push_back(caller);
            line.push_back(Queued{std::move(task), std::move(peer)});
            ++queued_;
        }
        ready_.notify_one();
    }

    std::size_t workers() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    struct Queued {
        std::function<void()> task;
        std::string peer;
    };

    bool may_start_locked(const Queued& queued) const {
        if (queued.peer.empty()) return true;
        auto running = running_.find(queued.peer);
        return running == running_.end() || running->second < peer_cap_;
    }

    // The next task in turn that may start: a caller's first one whose peer is below its cap.
    // None when every queued task waits for its peer.
    std::optional<Queued> take_locked() {
        for (std::size_t looked = turns_.size(); looked > 0; --looked) {
            const std::uint64_t caller = turns_.front();
            turns_.pop_front();
            auto found = lines_.find(caller);
            auto& line = found->second;
            auto next = std::find_if(line.begin(), line.end(), [&](const Queued& q) { return may_start_locked(q); });
            if (next == line.end()) {
                turns_.push_back(caller);
                continue;
            }
            Queued taken = std::move(*next);
            line.erase(next);
            if (line.empty()) {
                lines_.erase(found);
            } else {
                turns_.push_back(caller);
            }
            --queued_;
            if (!taken.peer.empty()) ++running_[taken.peer];
            return taken;
        }
        return std::nullopt;
    }

    void finished_locked(const std::string& peer) {
        if (peer.empty()) return;
        auto running = running_.find(peer);
        if (--running->second == 0) running_.erase(running);
        // A task of that peer that waited for its cap may start now.
        ready_.notify_one();
    }

    void work() {
        on_runtime_thread = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queued_ == 0 && ran_since_trim_ >= kTrimAfterTasks) {
                ran_since_trim_ = 0;
                lock.unlock();
                release_free_memory();
                lock.lock();
                continue;
            }
            ++idle_;
            std::optional<Queued> next;
            ready_.wait(lock, [&] { return queued_ > 0 && (next = take_locked()).has_value(); });
            --idle_;
            ++ran_since_trim_;
            lock.unlock();
            run_guarded(next->task);
            lock.lock();
            finished_locked(next->peer);
        }
    }

    const std::size_t size_;
    const std::size_t peer_cap_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::unordered_map<std::uint64_t, std::deque<Queued>> lines_;
    // Tasks running now, by peer (only peers with some).
    std::unordered_map<std::string, std::size_t> running_;
    std::deque<std::uint64_t> turns_;  // callers with queued tasks, in turn order
    std::size_t queued_ = 0;
    std::size_t started_ = 0;
    std::size_t idle_ = 0;
    std::size_t ran_since_trim_ = 0;
};

// Tasks spawned by a running task: the spawner often waits for them (a query's command waits
// for the driver task it started), so queueing them behind the spawner's peers could
// deadlock the fixed pool. Each gets a thread at once instead; their number is bounded by
// the fixed workers that spawn them.
class HelperPool {
public:
    void submit(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ < queue_.size()) {
            ++workers_;
            std::thread([this] { work(); }).detach();
        }
        lock.unlock();
        ready_.notify_one();
    }

    std::size_t workers() {
        std::lock_guard lock(mutex_);
        return workers_;
    }

private:
    void work() {
        on_runtime_thread = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            bool got = ready_.wait_for(lock, kIdleRetire, [&] { return !queue_.empty(); });
            --idle_;
            if (!got) {
                --workers_;
                return;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(task);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
};

// Never destroyed: detached workers may still run while the process exits.
FixedPool& fixed_pool() {
    static auto* instance = new FixedPool(fixed_worker_count());
    return *instance;
}

FixedPool& urgent_pool() {
    static auto* instance = new FixedPool(kUrgentWorkers);
    return *instance;
}

HelperPool& helper_pool() {
    static auto* instance = new HelperPool();
    return *instance;
}

// Tasks queued or running, over every pool.
std::atomic<std::size_t> open_tasks{0};

std::function<void()> counted(std::function<void()> task) {
    open_tasks.fetch_add(1, std::memory_order_relaxed);
    return [task = std::move(task)]() mutable {
        struct Ended {
            ~Ended() { open_tasks.fetch_sub(1, std::memory_order_release); }
        } ended;
        task();
    };
}

template <typename Submit>
void submit_counted(std::function<void()> task, Submit submit) {
    auto counted_task = counted(std::move(task));
    try {
        submit(std::move(counted_task));
    } catch (...) {
        open_tasks.fetch_sub(1, std::memory_order_release);
        throw;
    }
}

}  // namespace

bool wait_until_idle(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (open_tasks.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void spawn(std::function<void()> task) { spawn_for(0, std::move(task)); }

void spawn_for(std::uint64_t caller, std::function<void()> task) { spawn_for(caller, std::string(), std::move(task)); }

void spawn_for(std::uint64_t caller, std::string peer, std::function<void()> task) {
    submit_counted(std::move(task), [&](std::function<void()> counted_task) {
        if (on_runtime_thread) {
            helper_pool().submit(std::move(counted_task));
        } else {
            fixed_pool().submit(caller, std::move(peer), std::move(counted_task));
        }
    });
}

void spawn_urgent(std::uint64_t caller, std::function<void()> task) {
    submit_counted(std::move(task), [&](std::function<void()> counted_task) {
        if (on_runtime_thread) {
            helper_pool().submit(std::move(counted_task));
        } else {
            urgent_pool().submit(caller, std::string(), std::move(counted_task));
        }
    });
}

std::size_t runtime_pool_size() { return fixed_worker_count(); }

std::size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t runtime_worker_count() {
    return fixed_pool().workers() + urgent_pool().workers() + helper_pool().workers();
}
struct CancellationToken::State {
    std::mutex mutex;
    std::condition_variable fired;
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    state_->fired.notify_all();
    for (auto& callback : callbacks) callback();
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->fired.wait_for(lock, timeout, [&] { return state_->cancelled; });
}

void CancellationToken::on_cancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            state_->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

bool sleep_unless_cancelled(std::chrono::milliseconds duration, const CancellationToken& token) {
    return !token.wait_for(duration);
}

}  // namespace zentrova::base
