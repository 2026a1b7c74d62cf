#include "base/runtime.hpp"

#include <atomic>
#include <thread>

namespace zentrova::base {

namespace {

// Growth rule: a task submitted while no worker is idle gets a new worker. Workers beyond
// the base size leave after being idle for kIdleRetire.
constexpr std::size_t kBaseWorkers = 4;
constexpr auto kIdleRetire = std::chrono::seconds(30);

class WorkerPool {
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
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            bool got = ready_.wait_for(lock, kIdleRetire, [&] { return !queue_.empty(); });
            --idle_;
            if (!got) {
                if (workers_ > kBaseWorkers) {
                    --workers_;
                    return;
                }
                continue;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // A task owns its error reporting; nothing escapes into the pool.
            }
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
WorkerPool& pool() {
    static auto* instance = new WorkerPool();
    return *instance;
}

}  // namespace

void spawn(std::function<void()> task) { pool().submit(std::move(task)); }

std::size_t runtime_worker_count() { return pool().workers(); }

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
