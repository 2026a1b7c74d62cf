// The live drivers of connected connections: one shared driver handle per connection id.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}

namespace zentrova::infrastructure::database {

class ConnectionPool {
public:
    using Driver = std::shared_ptr<domain::repositories::DatabaseRepository>;

    // The registered driver, or null. Holds the read lock for the lookup only.
    Driver get(std::string_view connection_id) const;
    bool is_connected(std::string_view connection_id) const;
    // Registers `driver` unless one is registered already; gives the one that is registered.
    Driver insert_if_absent(const std::string& connection_id, Driver driver);
    // Unregisters; gives the driver that was registered, if any.
    Driver remove(std::string_view connection_id);

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Driver> drivers_;
};

}  // namespace zentrova::infrastructure::database
