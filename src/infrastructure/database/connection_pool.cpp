/*
 * Joins the drivers of the four database kinds to callers that know only a connection id. connect
 * looks in the map through get, runs the factory without a lock, and hands the result to
 * insert_if_absent, where the exclusive lock decides which of two racing drivers stays. The shared
 * mutex guards both drivers_ and closed_: lookups take it shared, changes take it exclusively.
 * Nothing resets closed_ after close_all has set it, so from then on lookups find an empty map and
 * registration throws.
 */
#include "infrastructure/database/connection_pool.hpp"

#include "domain/entities/connection_uri.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/mongodb/mongodb_repository.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/redis_repository.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "base/logging.hpp"

#include <mutex>
#include <stdexcept>

namespace zentrova::infrastructure::database {

namespace log = base::log;
using domain::entities::Connection;
using domain::entities::DatabaseDriver;

namespace {

constexpr std::string_view kTarget = "zentrova_lib::infrastructure::database::connection_pool";

// Closes what of the driver runs by itself; the kinds not named hold nothing that does.
void shut_down(domain::repositories::DatabaseRepository& driver) {
    // as_any gives null when the driver is of another kind, so at most one branch runs.
    if (auto* postgres = driver.as_any<PostgresRepository>()) postgres->shut_down();
    else if (auto* redis = driver.as_any<RedisRepository>()) redis->shut_down();
}

}  // namespace

// PostgreSQL and MongoDB take the connection record itself; SQLite and Redis get a single
// connection string made from it.
ConnectionPool::Driver ConnectionPool::build_driver(const Connection& connection) {
    switch (connection.driver) {
    case DatabaseDriver::PostgreSQL:
        return PostgresRepository::connect(connection);
    case DatabaseDriver::SQLite:
        return SqliteRepository::create(domain::entities::connection_string(connection));
    case DatabaseDriver::Redis:
        return RedisRepository::create(domain::entities::connection_string(connection));
    case DatabaseDriver::MongoDB:
        return mongodb::MongoDBRepository::connect(connection);
    }
    // Every driver the records can name is handled above; a value outside them is a bug.
    throw std::logic_error("unknown database driver");
}

ConnectionPool::ConnectionPool() : ConnectionPool(&ConnectionPool::build_driver) {}

ConnectionPool::ConnectionPool(DriverFactory factory) : factory_(std::move(factory)) {}

ConnectionPool::Driver ConnectionPool::get(std::string_view connection_id) const {
    std::shared_lock lock(mutex_);
    // The map is keyed by std::string and has no lookup by view, hence the temporary string.
    auto it = drivers_.find(std::string(connection_id));
    // The handle is copied while the lock is held, so a disconnect right afterwards cannot destroy
    // the driver under the caller.
    return it == drivers_.end() ? nullptr : it->second;
}

// Tells whether a driver is registered, without asking the server; the answer may be outdated as
// soon as it is returned.
bool ConnectionPool::is_connected(std::string_view connection_id) const { return get(connection_id) != nullptr; }

// A snapshot in no particular order; an id in it may be gone by the time the caller uses it.
std::vector<std::string> ConnectionPool::active_connections() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(drivers_.size());
    for (const auto& entry : drivers_) ids.push_back(entry.first);
    return ids;
}

ConnectionPool::Driver ConnectionPool::connect(const Connection& connection) {
    // Two callers can both find nothing here and both build a driver; insert_if_absent settles
    // which one is kept.
    if (auto existing = get(connection.id)) return existing;
    // No lock is held while the driver is built: that waits on the network.
    return insert_if_absent(connection.id, factory_(connection));
}

ConnectionPool::Driver ConnectionPool::insert_if_absent(const std::string& connection_id, Driver driver) {
    Driver registered;
    {
        std::unique_lock lock(mutex_);
        // Checked under the same lock in which close_all sets it: a driver is either in the map
        // when close_all empties it, or refused here. None slips between.
        if (closed_) {
            // Closing sessions and joining threads can take time, so other callers are let in
            // first.
            lock.unlock();
            shut_down(*driver);
            throw std::runtime_error(kProgramEndingText);
        }
        // emplace leaves an existing entry alone. It is given a copy of the handle, so `driver`
        // can still be returned or reset below.
        auto [it, inserted] = drivers_.emplace(connection_id, driver);
        if (inserted) return driver;
        registered = it->second;
    }
    base::log::debug(kTarget, "Connection {} already established by another thread, reusing", connection_id);
    driver.reset();  // closes its sessions, outside the lock
    return registered;
}

bool ConnectionPool::disconnect(std::string_view connection_id) {
    Driver removed;
    {
        std::unique_lock lock(mutex_);
        auto it = drivers_.find(std::string(connection_id));
        if (it == drivers_.end()) return false;
        // Moved out before the erase, so that the driver's destructor cannot run while the lock is
        // held.
        removed = std::move(it->second);
        drivers_.erase(it);
    }
    if (auto* postgres = removed->as_any<PostgresRepository>()) postgres->disconnected();
    return true;  // `removed` is let go here, after the lock
}

void ConnectionPool::close_all() {
    std::unordered_map<std::string, Driver> drivers;
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        // After the swap the drivers are reachable only through the local map, so the slow closing
        // needs no lock, and a second call finds nothing to close.
        drivers.swap(drivers_);
    }
    for (auto& [id, driver] : drivers) shut_down(*driver);
}

}  // namespace zentrova::infrastructure::database
