#include "infrastructure/database/pg_parsing_threads.hpp"

#include "base/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

// Beside the calling thread, which parses too: the library's parse and the reading of its
// output take about three times the grading that follows, so three threads keep the grading
// fed.
constexpr std::size_t kParsingThreads = 3;

thread_local bool kept_thread = false;

class ParsingThreads {
public:
    explicit ParsingThreads(std::size_t size) : size_(size) {}

    bool submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (started_ < size_ && idle_ <= queued_.size()) {
                try {
                    std::thread([this] { work(); }).detach();
                    ++started_;
                } catch (const std::system_error&) {
                    // Fewer threads than wanted: the ones started take the job in turn.
                    if (started_ == 0) return false;
                }
            }
            queued_.push_back(std::move(job));
        }
        ready_.notify_one();
        return true;
    }

private:
    void work() {
        kept_thread = true;
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            ready_.wait(lock, [&] { return !queued_.empty(); });
            --idle_;
            std::function<void()> job = std::move(queued_.front());
            queued_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job reports its own failures to the caller that waits for it.
            }
            job = nullptr;  // its captures are let go before the next job is taken
            lock.lock();
        }
    }

    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queued_;
    std::size_t started_ = 0;
    std::size_t idle_ = 0;
};

ParsingThreads& threads() {
    // Never destroyed: its detached threads wait for jobs while the process exits.
    static auto* instance = new ParsingThreads(parsing_thread_count());
    return *instance;
}

}  // namespace

std::size_t parsing_thread_count() {
    static const std::size_t count = std::min(kParsingThreads, base::usable_processors() - 1);
    return count;
}

bool run_on_parsing_thread(std::function<void()> job) {
    if (parsing_thread_count() == 0) return false;
    return threads().submit(std::move(job));
}

bool on_parsing_thread() { return kept_thread; }

}  // namespace zentrova::infrastructure::database
