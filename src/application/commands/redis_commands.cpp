// The key browser's commands: one SCAN step with each key's metadata, and one key's detail.
// Both work on the connection's RedisRepository and its shared connection.
#include "application/commands/command_registry.hpp"
#include "application/commands/mod.hpp"
#include "application/commands/redis_detail_loop_wait.hpp"
#include "domain/entities/redis.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/database/redis/redis_command_text.hpp"
#include "infrastructure/database/redis/redis_key_browser.hpp"
#include "infrastructure/database/redis_repository.hpp"
#include "base/logging.hpp"
#include "platform/loop_watch.hpp"

#include <atomic>
#include <chrono>
#include <exception>

namespace zentrova::application::commands {

namespace {

namespace log = base::log;
namespace redis = infrastructure::database::redis;
using infrastructure::database::ConnectionPool;
using infrastructure::database::RedisRepository;
using infrastructure::database::redis::RedisConnection;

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

Json detail_answer(const domain::entities::RedisKeyDetail& detail) {
    base::log::info(kTarget, "Redis key detail: key={}, type={}", detail.key, detail.key_type);
    return Json(detail);
}

// A key detail whose one round trip the caller's loop drives: the loop answers it while the
// server answers within key_detail_loop_wait() and the answer stays under kLoopReplyBytes (its reading and
// writing as JSON then cost the loop no more than a call's frame does); otherwise the rest
// moves to a worker, which waits out the request's own deadline, so a slow server or a large
// value holds up no other call.
std::atomic<std::chrono::milliseconds::rep> loop_wait_ms{2};
constexpr std::size_t kLoopReplyBytes = std::size_t{64} << 10;

struct LoopDetail {
    std::shared_ptr<domain::repositories::DatabaseRepository> hold;  // first: the trip ends before it
    RedisRepository* repo = nullptr;
    std::unique_ptr<RedisConnection::LentTrip> trip;
    std::string key;    // as shown
    std::string bytes;  // as the server knows it
    bool binary = false;
    LoopCall call;
    std::chrono::steady_clock::time_point loop_until;
};

void finish_on_worker(const std::shared_ptr<LoopDetail>& detail) {
    detail->call.to_worker([detail]() -> CommandResult {
        return run_or_fail([&]() -> Json {
            detail->trip->wait();
            auto read = redis::finish_key_detail(*detail->trip, detail->key, detail->binary);
            if (!read)
                read = redis::get_key_detail_by_commands(detail->repo->connection(), detail->bytes, detail->key,
                                                         detail->binary);
            return detail_answer(*read);
        });
    });
}

// Nothing may unwind into the loop: a step that fails (a worker that cannot be started) is the
// call's answer.
template <class Step>
void guarded(const std::shared_ptr<LoopDetail>& detail, Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        detail->call.answer([&]() -> CommandResult { throw CommandError::from(error); });
    }
}

void step_on_loop(const std::shared_ptr<LoopDetail>& detail) {
    using Next = RedisConnection::LentTrip::Next;
    const Next next = detail->trip->advance(kLoopReplyBytes);
    if (next != Next::done) {
        const auto now = std::chrono::steady_clock::now();
        if (detail->trip->bytes_read() >= kLoopReplyBytes || now >= detail->loop_until)
            return finish_on_worker(detail);
        platform::watch_socket_once(detail->trip->fd(), next == Next::write ? platform::SocketWait::write
                                                                            : platform::SocketWait::read,
                                    std::min(detail->loop_until, detail->trip->deadline()), [detail](bool ready) {
                                        guarded(detail, [&] {
                                            if (ready) step_on_loop(detail);
                                            else finish_on_worker(detail);
                                        });
                                    });
        return;
    }
    std::optional<domain::entities::RedisKeyDetail> read;
    std::exception_ptr failed;
    try {
        read = redis::finish_key_detail(*detail->trip, detail->key, detail->binary);
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed && !read) {
        // The server would not run the script: the detail is read command by command, which
        // blocks, on a worker.
        return detail->call.to_worker([detail]() -> CommandResult {
            return run_or_fail([&] {
                return detail_answer(redis::get_key_detail_by_commands(detail->repo->connection(), detail->bytes,
                                                                       detail->key, detail->binary));
            });
        });
    }
    detail->call.answer([&]() -> CommandResult {
        if (failed) std::rethrow_exception(failed);
        return detail_answer(*read);
    });
}

bool start_key_detail_on_loop(CommandContext& c, const LoopCall& call) {
    auto detail = std::make_shared<LoopDetail>();
    const auto connection_id = c.arg<std::string>("connectionId");
    detail->key = c.arg<std::string>("key");
    detail->binary = c.optional_arg<bool>("binary").value_or(false);
    auto pool = c.state<ConnectionPool>();
    detail->hold = pool->get(connection_id);
    if (!detail->hold) return false;
    detail->repo = detail->hold->as_any<RedisRepository>();
    if (!detail->repo) return false;
    // A binary key travels in its escaped form; the server needs its bytes.
    detail->bytes = detail->binary ? redis::unescape_redis_text(detail->key) : detail->key;
    detail->trip = redis::start_key_detail(detail->repo->connection(), detail->bytes);
    if (!detail->trip) return false;
    detail->call = call;
    detail->loop_until = std::chrono::steady_clock::now() + key_detail_loop_wait();
    guarded(detail, [&] { step_on_loop(detail); });
    return true;
}

}  // namespace

std::chrono::milliseconds key_detail_loop_wait() { return std::chrono::milliseconds(loop_wait_ms.load()); }

void set_key_detail_loop_wait(std::chrono::milliseconds wait) { loop_wait_ms.store(wait.count()); }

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
            return detail_answer(redis::get_key_detail(repo->connection(), bytes, key, binary));
        });
    });
    table.set_loop_start("redis_get_key_detail", start_key_detail_on_loop);
}

}  // namespace zentrova::application::commands
