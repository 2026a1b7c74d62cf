/*
 * Runs commands through the real command table against drivers chosen by the test, and records the
 * events, log lines and replies that result. QueryHarness shares one registry among the pool, the
 * two maps and the timing, and its pool finds a driver by connection id, so attach must come
 * before a command that needs the connection. RecordingEventSink guards its list with a mutex
 * because commands may emit from other threads, while LogCapture reads stderr back as text.
 */
#include "application/query_test_harness.hpp"

#include "domain/entities/connection.hpp"
#include "base/logging.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zentrova::tests::application {

void RecordingEventSink::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    // Attempts are counted only once a limit is set. With the count at 0 and a limit of 2, two
    // events are recorded and the third attempt throws without being recorded.
    if (fail_from_ && attempts_++ >= *fail_from_) throw platform::EmitError("the page went away");
    events_.push_back(Event{std::string(event), payload});
    changed_.notify_all();
}

void RecordingEventSink::fail_from(std::size_t n) {
    std::lock_guard lock(mutex_);
    fail_from_ = n;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool RecordingEventSink::wait_for_done(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Only the newest event is examined, and a payload without "done" counts as unfinished. The
    // result is false when the limit passes first.
    return changed_.wait_for(lock, limit, [&] {
        return !events_.empty() && events_.back().payload.value("done", false);
    });
}

LogCapture::LogCapture() {
    base::log::configure("debug", "never");
    ::testing::internal::CaptureStderr();
}

LogCapture::~LogCapture() {
    // Ends a capture that the test never read; GoogleTest allows just one stderr capture at a
    // time, so the next LogCapture would otherwise abort.
    lines();
    base::log::configure("info", "never");
}

std::vector<std::string> LogCapture::lines() {
    // The captured text can be fetched once, so later calls return the stored lines.
    if (active_) {
        active_ = false;
        std::istringstream text(::testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(text, line);) lines_.push_back(line);
    }
    return lines_;
}

std::vector<std::string> LogCapture::messages() {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        // "[2026-01-02T03:04:05.678Z LEVEL target] message" → "LEVEL message"
        auto close = line.find("] ");
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        auto level_start = line.find(' ') + 1;
        // Levels fill five columns: "INFO " is trimmed to "INFO", and "ERROR" stays whole.
        auto level = line.substr(level_start, 5);
        while (!level.empty() && level.back() == ' ') level.pop_back();
        out.push_back(level + " " + line.substr(close + 2));
    }
    return out;
}

bool has_message(const std::vector<std::string>& messages, const std::string& text) {
    for (const auto& message : messages)
        if (message == text) return true;
    return false;
}

QueryHarness::QueryHarness(std::function<void(std::chrono::milliseconds)> on_pause,
                           std::chrono::milliseconds cancel_limit) {
    // The factory shares the driver map, so drivers attached later are found; at() throws for an
    // id that has none.
    pool = std::make_shared<infrastructure::database::ConnectionPool>(
        [drivers = drivers](const domain::entities::Connection& connection) { return drivers->at(connection.id); });
    timing = std::make_shared<qx::QueryTiming>();
    timing->sleep = std::move(on_pause);
    timing->cancel_limit = cancel_limit;
    registry->manage(pool);
    registry->manage(active_queries);
    registry->manage(cancel_tokens);
    registry->manage(timing);
}

void QueryHarness::attach(const std::string& connection_id, infrastructure::database::ConnectionPool::Driver driver) {
    (*drivers)[connection_id] = std::move(driver);
    domain::entities::Connection connection;
    connection.id = connection_id;
    pool->connect(connection);
}

void QueryHarness::detach(const std::string& connection_id) {
    pool->disconnect(connection_id);
    drivers->erase(connection_id);
}

platform::Reply QueryHarness::call(const std::string& command, const Json& args) {
    const auto* spec = commands::command_table().find(command);
    if (!spec) return platform::Reply{false, Json("unknown command " + command)};
    auto reply = commands::run_command(*spec, app, args);
    // Results written as text reach the page as that text; the tests read what it reads.
    if (!reply.text.empty()) reply.value = Json::parse(reply.text);
    return reply;
}

std::future<platform::Reply> QueryHarness::call_async(const std::string& command, Json args) {
    // The task uses this harness, so the harness must outlive the future.
    return std::async(std::launch::async, [this, command, args = std::move(args)] { return call(command, args); });
}

std::string error_of(const platform::Reply& reply) {
    if (reply.ok) return "";
    if (reply.value.is_string()) return reply.value.get<std::string>();
    return reply.value.value("message", std::string());
}

}  // namespace zentrova::tests::application
