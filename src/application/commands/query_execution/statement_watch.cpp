#include "application/commands/query_execution/statement_watch.hpp"

#include "application/commands/query_execution/preemption.hpp"
#include "base/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zentrova::application::commands::query_execution {

namespace {

constexpr std::chrono::milliseconds kRecancelInterval{100};
// A watch with nothing to watch keeps its beat this long before it sleeps for good: calls
// that follow each other closely then cost it no wake-up each.
constexpr std::chrono::seconds kLinger{10};

class StatementWatch {
public:
    std::uint64_t add(WatchedStatement statement) {
        std::unique_lock lock(mutex_);
        const std::uint64_t id = ++last_id_;
        const bool at_once = statement.cancel_own;
        entries_.emplace(id, Entry{std::move(statement), false, at_once});
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        // A sleeping watch must start its beat; a run to stop is stopped without waiting for it.
        if (asleep_ || at_once) {
            lock.unlock();
            changed_.notify_one();
        }
        return id;
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }

private:
    struct Entry {
        WatchedStatement statement;
        bool cancelling = false;  // a cancel request of it is under way
        bool due = false;         // to be cancelled at the next look, without waiting for the beat
    };

    void run() {
        std::unique_lock lock(mutex_);
        auto idle_since = std::chrono::steady_clock::now();
        for (;;) {
            if (entries_.empty() && std::chrono::steady_clock::now() - idle_since >= kLinger) {
                asleep_ = true;
                changed_.wait(lock, [&] { return !entries_.empty(); });
                asleep_ = false;
            } else {
                changed_.wait_for(lock, kRecancelInterval, [&] { return any_due_locked(); });
            }
            if (!entries_.empty()) idle_since = std::chrono::steady_clock::now();
            for (auto& [id, entry] : entries_) {
                if (entry.cancelling) continue;
                const auto& s = entry.statement;
                if (!entry.due && !s.cancel_own && !superseded(s.connection_id, s.run_id)) continue;
                entry.due = false;
                entry.cancelling = true;
                // On a worker of the Stops': a cancel that hangs holds up no other statement's.
                base::spawn_urgent(0, [this, id, state = s.state, driver = s.driver, pid = s.pid] {
                    cancel_superseded(state, driver, pid);
                    std::lock_guard done(mutex_);
                    if (auto found = entries_.find(id); found != entries_.end()) found->second.cancelling = false;
                });
            }
        }
    }

    bool any_due_locked() const {
        for (const auto& [id, entry] : entries_)
            if (entry.due && !entry.cancelling) return true;
        return false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::uint64_t last_id_ = 0;
    bool started_ = false;
    bool asleep_ = false;
};

// Never destroyed: its thread may still run while the process exits.
StatementWatch& statement_watch() {
    static auto* watch = new StatementWatch();
    return *watch;
}

}  // namespace

StatementWatchHandle& StatementWatchHandle::operator=(StatementWatchHandle&& other) noexcept {
    if (this != &other) {
        if (id_) statement_watch().remove(id_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

StatementWatchHandle::~StatementWatchHandle() {
    if (id_) statement_watch().remove(id_);
}

StatementWatchHandle watch_statement(WatchedStatement statement) {
    return StatementWatchHandle(statement_watch().add(std::move(statement)));
}

}  // namespace zentrova::application::commands::query_execution
