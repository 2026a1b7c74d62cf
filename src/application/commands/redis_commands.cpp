// The key browser's commands: one SCAN step with each key's metadata, and one key's detail.
// Both work on the connection's RedisRepository and its shared connection.
#include "application/commands/command_registry.hpp"
#include "application/commands/mod.hpp"
#include "domain/entities/redis.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/database/redis/redis_command_text.hpp"
#include "infrastructure/database/redis/redis_key_browser.hpp"
#include "infrastructure/database/redis_repository.hpp"
#include "base/logging.hpp"

namespace zentrova::application::commands {

namespace {

namespace log = base::log;
namespace redis = infrastructure::database::redis;
using infrastructure::database::ConnectionPool;
using infrastructure::database::RedisRepository;

constexpr std::string_view kTarget = "zentrova_lib::application::commands::redis_commands";

// The driver handle stays held for the call, so a disconnect meanwhile cannot end it.
std::shared_ptr<domain::repositories::DatabaseRepository> redis_driver(ConnectionPool& pool,
                                                                       const std::string& connection_id,
                                                                       RedisRepository*& redis_repo) {
    auto driver = get_repo(pool, connection_id);
    redis_repo = driver->as_any<RedisRepository>();
    if (!redis_repo) throw CommandError("Not a Redis connection");
    return driver;
}

template <class Work>
Json run_or_fail(Work&& work) {
    try {
        return work();
    } catch (const CommandError&) {
        throw;
    } catch (const std::exception& error) {
        throw CommandError::from(error);
    }
}

}  // namespace

void register_redis_commands(CommandTable& table) {
    const std::string m = "redis_commands";
    table.add("redis_browse_keys", m, RunMode::Task, [](CommandContext& c) -> Json {
        auto connection_id = c.arg<std::string>("connectionId");
        auto pattern = c.optional_arg<std::string>("pattern").value_or("*");
        auto cursor = c.optional_arg<std::string>("cursor").value_or("0");
        auto count = redis::clamp_scan_count(c.optional_arg<std::uint64_t>("count"));
        auto pool = c.state<ConnectionPool>();
        return run_or_fail([&]() -> Json {
            RedisRepository* repo = nullptr;
            auto hold = redis_driver(*pool, connection_id, repo);
            auto result = redis::browse_keys(repo->connection(), pattern, cursor, count);
            base::log::info(kTarget, "Redis browse: {} keys returned, cursor={}, has_more={}", result.keys.size(),
                      result.cursor, result.has_more);
            return Json(result);
        });
    });
    table.add("redis_get_key_detail", m, RunMode::Task, [](CommandContext& c) -> Json {
        auto connection_id = c.arg<std::string>("connectionId");
        auto key = c.arg<std::string>("key");
        bool binary = c.optional_arg<bool>("binary").value_or(false);
        auto pool = c.state<ConnectionPool>();
        return run_or_fail([&]() -> Json {
            RedisRepository* repo = nullptr;
            auto hold = redis_driver(*pool, connection_id, repo);
            // A binary key travels in its escaped form; the server needs its bytes.
            auto bytes = binary ? redis::unescape_redis_text(key) : key;
            auto detail = redis::get_key_detail(repo->connection(), bytes, key, binary);
            base::log::info(kTarget, "Redis key detail: key={}, type={}", detail.key, detail.key_type);
            return Json(detail);
        });
    });
}

}  // namespace zentrova::application::commands
