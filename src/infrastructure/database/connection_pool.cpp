#include "infrastructure/database/connection_pool.hpp"

#include <mutex>

namespace zentrova::infrastructure::database {

ConnectionPool::Driver ConnectionPool::get(std::string_view connection_id) const {
    std::shared_lock lock(mutex_);
    auto it = drivers_.find(std::string(connection_id));
    return it == drivers_.end() ? nullptr : it->second;
}

bool ConnectionPool::is_connected(std::string_view connection_id) const { return get(connection_id) != nullptr; }

ConnectionPool::Driver ConnectionPool::insert_if_absent(const std::string& connection_id, Driver driver) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = drivers_.emplace(connection_id, std::move(driver));
    return it->second;
}

ConnectionPool::Driver ConnectionPool::remove(std::string_view connection_id) {
    std::unique_lock lock(mutex_);
    auto it = drivers_.find(std::string(connection_id));
    if (it == drivers_.end()) return nullptr;
    Driver removed = std::move(it->second);
    drivers_.erase(it);
    return removed;
}

}  // namespace zentrova::infrastructure::database
