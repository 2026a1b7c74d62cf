// The live drivers of connected connections: one shared driver handle per connection id.
//
// connect builds the driver of the connection's kind without holding the lock (it talks
// to the server), then registers it under the exclusive lock; when another caller
// registered one for the same id meanwhile, that one stays, is returned to both, and the
// new one is dropped after the lock is released. Nothing but disconnect removes an entry,
// and a handle obtained earlier keeps working for its holder.
//
// At the program's end close_all closes every driver's sessions and stops their threads at
// once, whoever still holds them (a call still running on a worker): nothing of theirs may run
// on into the tear-down of the libraries they use.
#pragma once

#include "domain/entities/connection.hpp"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}

namespace zentrova::infrastructure::database {

inline constexpr const char* kProgramEndingText = "the program is ending";

class ConnectionPool {
public:
    using Driver = std::shared_ptr<domain::repositories::DatabaseRepository>;
    // Builds a connected driver for a saved connection (password filled in), or throws.
    using DriverFactory = std::function<Driver(const domain::entities::Connection&)>;

    ConnectionPool();
    explicit ConnectionPool(DriverFactory factory);

    // The registered driver, or null. Holds the read lock for the lookup only.
    Driver get(std::string_view connection_id) const;
    bool is_connected(std::string_view connection_id) const;
    std::vector<std::string> active_connections() const;

    // The driver of connection.id: the registered one at once, else a new one built and
    // registered. Throws the driver's own error; nothing is registered then.
    Driver connect(const domain::entities::Connection& connection);

    // True when an entry was removed. The driver goes when its last holder lets it go.
    bool disconnect(std::string_view connection_id);

    // The program is ending: every registered driver is removed and closed (sessions closed or
    // given up, background threads joined), and a driver built later is closed and refused
    // (kProgramEndingText) instead of registered.
    void close_all();

    // Registers an already built driver unless one is registered; gives the registered one
    // (the same race rule as connect, for callers that build drivers themselves).
    Driver insert_if_absent(const std::string& connection_id, Driver driver);

    // The drivers this program has, by kind.
    static Driver build_driver(const domain::entities::Connection& connection);

private:
    DriverFactory factory_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Driver> drivers_;
    bool closed_ = false;
};

}  // namespace zentrova::infrastructure::database
