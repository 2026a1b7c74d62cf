// What the query command tests share: a state registry holding a pool with one driver, the
// two per-connection maps and timings whose pauses are recorded instead of slept, an event
// sink that keeps what the page would receive, and a capture of the log lines.
#pragma once

#include "application/commands/command_registry.hpp"
#include "application/commands/query_execution/query_timing.hpp"
#include "application/state/shared_state.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "platform/bridge.hpp"
#include "platform/state.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::tests::application {

using domain::entities::Json;
namespace app_state = ::zentrova::application::state;
namespace commands = ::zentrova::application::commands;
namespace qx = ::zentrova::application::commands::query_execution;

class RecordingEventSink : public platform::EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    void emit(std::string_view event, const Json& payload) override;
    // From the n-th emit on (0-based), every emit fails.
    void fail_from(std::size_t n);
    std::vector<Event> events() const;
    // Waits until an event whose payload has done = true arrived.
    bool wait_for_done(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::optional<std::size_t> fail_from_;
    std::size_t attempts_ = 0;
};

// The log lines written while it lives (standard error captured, every level on).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // The lines so far; ends the capture.
    std::vector<std::string> lines();
    // The message part of each line ("[time LEVEL target] " taken off), with its level.
    std::vector<std::string> messages();

private:
    bool active_ = true;
    std::vector<std::string> lines_;
};

// True when some message equals `text` exactly.
bool has_message(const std::vector<std::string>& messages, const std::string& text);

struct QueryHarness {
    std::shared_ptr<platform::StateRegistry> registry = std::make_shared<platform::StateRegistry>();
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    platform::AppHandle app{registry, sink};
    // Drivers the pool hands out when a connection id is attached.
    std::shared_ptr<std::map<std::string, infrastructure::database::ConnectionPool::Driver>> drivers =
        std::make_shared<std::map<std::string, infrastructure::database::ConnectionPool::Driver>>();
    std::shared_ptr<infrastructure::database::ConnectionPool> pool;
    std::shared_ptr<app_state::ActiveQueries> active_queries = std::make_shared<app_state::ActiveQueries>();
    std::shared_ptr<app_state::CancelTokens> cancel_tokens = std::make_shared<app_state::CancelTokens>();
    std::shared_ptr<qx::QueryTiming> timing;

    // `on_pause` sees every pause the commands take, in place of sleeping.
    explicit QueryHarness(std::function<void(std::chrono::milliseconds)> on_pause,
                          std::chrono::milliseconds cancel_limit = std::chrono::seconds(5));

    // Connects `connection_id` in the pool with `driver` as its live driver.
    void attach(const std::string& connection_id, infrastructure::database::ConnectionPool::Driver driver);
    void detach(const std::string& connection_id);

    // Runs the command on this thread, as the dispatcher's task would.
    platform::Reply call(const std::string& command, const Json& args);
    // The same on a thread of its own.
    std::future<platform::Reply> call_async(const std::string& command, Json args);
};

// The message of a failed reply ("" when the reply succeeded).
std::string error_of(const platform::Reply& reply);

}  // namespace zentrova::tests::application
