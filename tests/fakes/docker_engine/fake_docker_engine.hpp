// A container engine that speaks the Docker Engine API 1.47 on a Unix socket, as its
// public reference describes it: containers, images and volumes kept in memory, the
// engine's status codes (204, 304, 400, 404, 409, 500) with {"message"} bodies, image pulls
// as NDJSON streams, logs as multiplexed frames split across chunks, one-shot statistics,
// health that turns "healthy" after a number of inspections, label and `all` filters.
//
// Tests drive it in-process through its methods; the standalone executable exposes the
// same controls as JSON under /_fake/ (seed state, inject failures, read the recorded
// requests). Every engine request is recorded exactly as it arrived.
#pragma once

#include "domain/entities/json.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::tests::fakes {

using domain::entities::Json;

struct EngineRequest {
    std::string method;
    std::string target;  // as sent: path and query, undecoded
    std::string path;    // the path without query, undecoded
    std::map<std::string, std::string> query;  // decoded
    std::string body;

    // The path without the "/v1.47" prefix.
    std::string route() const;
    Json body_json() const;
};

struct PullStep {
    std::string line;  // one NDJSON record, sent with its line feed
    std::chrono::milliseconds delay{0};  // waited before the line
};

class FakeDockerEngine {
public:
    explicit FakeDockerEngine(std::filesystem::path socket_path);
    ~FakeDockerEngine();
    FakeDockerEngine(const FakeDockerEngine&) = delete;
    FakeDockerEngine& operator=(const FakeDockerEngine&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }
    std::string docker_host() const { return "unix://" + socket_path_.string(); }

    // Stops answering: the socket file stays, connections are refused (a stopped engine).
    void go_down();
    void come_up();

    // Seeding. A container spec: {"Name", "Image", "State" ("running", "exited",
    // "created"), "Labels", "Env", "Cmd", "PortBindings", "Mounts" [{"Name"}], "Healthcheck"
    // (any value: health reported), "Id" (optional)}. Returns the id.
    std::string add_container(const Json& spec);
    void add_image(const std::string& repo_tag, std::uint64_t size = 100 * 1048576ULL, std::string id = {},
                   std::int64_t created = 1700000000);
    void add_image_record(const Json& record);  // {"Id", "RepoTags", "Size", "Created"}
    void add_volume(const std::string& name, const Json& labels = Json::object());
    void remove_container(const std::string& ref);  // as someone outside the program would

    // Scripts. An empty pull script sends a short default pull of two layers.
    void set_pull(std::vector<PullStep> steps);
    void set_pull_refusal(int status, std::string message);
    void set_healthy_after(int inspections);  // -1: never healthy
    // Containers started from now on exit at once with this code, and the restart policy
    // starts them again and again ("restarting", RestartCount growing), as a database
    // server that cannot read its data directory does. Unset: they run.
    void set_crash_on_start(std::optional<int> exit_code);
    void set_logs(const std::string& ref, std::vector<std::pair<int, std::string>> frames, std::size_t chunk_size = 5,
                  bool break_midway = false);
    void set_stats(const std::string& ref, const Json& sample);
    // Answers `method` on paths matching `pattern` ("*" matches one segment, compared with
    // the route, e.g. "/containers/*/stop") with the status and {"message"}; status 0 drops
    // the connection without a reply. `times` < 0: always.
    void fail(std::string method, std::string pattern, int status, std::string message, int times = -1);
    // A slow engine: the reply to `method` on `pattern` is made when the request arrives
    // (so it shows the state of that moment, as the real engine's does) but sent only once
    // release_held() is called, so that other requests can run in between.
    void hold(std::string method, std::string pattern);
    void release_held();

    // Inspection.
    std::vector<EngineRequest> requests() const;
    void clear_requests();
    std::optional<Json> inspect(const std::string& ref) const;
    bool has_volume(const std::string& name) const;
    bool has_image(const std::string& repo_tag) const;
    std::vector<std::string> container_names() const;

    // The /_fake/ control paths of the executable (also usable in-process).
    std::pair<int, Json> control(const std::string& method, const std::string& route, const Json& body);

private:
    struct Container {
        std::string id, name;
        Json config;
        Json host_config;
        std::string state = "created";
        int inspections = 0;
        int restart_count = 0;
        int exit_code = 0;
        std::vector<std::pair<int, std::string>> logs;
        std::size_t log_chunk = 5;
        bool log_break = false;
        std::optional<Json> stats;
    };
    struct Failure {
        std::string method, pattern;
        int status;
        std::string message;
        int times;
    };
    struct Reply {
        int status = 200;
        std::string content_type = "application/json";
        std::string body;
        bool drop = false;
        // Streamed replies (chunked): pieces with the wait before each; `broken` ends the
        // connection without the closing chunk.
        std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
        bool streamed = false;
        bool broken = false;
        bool held = false;
    };

    void listen_socket();
    void serve(int listener);
    void answer(int client);
    Reply route(const EngineRequest& request);
    Reply engine_route(const EngineRequest& request);
    Container* find(const std::string& ref);
    const Container* find(const std::string& ref) const;
    Json inspect_doc(const Container& c) const;
    Json list_doc(const Container& c) const;
    bool sleep_unless_stopping(std::chrono::milliseconds duration);
    std::string new_id();

    std::filesystem::path socket_path_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread accept_thread_;
    std::vector<std::thread> connections_;
    std::mutex connections_mutex_;

    std::vector<EngineRequest> requests_;
    std::vector<Container> containers_;
    std::vector<Json> images_;
    std::map<std::string, Json> volumes_;
    std::vector<PullStep> pull_;
    std::optional<std::pair<int, std::string>> pull_refusal_;
    int healthy_after_ = 2;
    std::optional<int> crash_on_start_;
    bool dropping_ = false;  // /_fake/down: every engine request is dropped unanswered
    std::vector<Failure> failures_;
    std::vector<std::pair<std::string, std::string>> holds_;
    bool held_released_ = false;
    std::uint64_t next_id_ = 1;
};

}  // namespace zentrova::tests::fakes
