// Tracks the local database environments run as containers.
#pragma once

#include <atomic>
#include <shared_mutex>

namespace zentrova::infrastructure::docker {

class DockerManager {
public:
    // Only one environment is created at a time.
    bool try_begin_creation() { return !creating_.exchange(true); }
    void end_creation() { creating_.store(false); }

private:
    mutable std::shared_mutex mutex_;
    std::atomic<bool> creating_{false};
};

}  // namespace zentrova::infrastructure::docker
