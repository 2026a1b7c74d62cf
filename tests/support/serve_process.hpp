// A `zentrova --serve` process for end-to-end tests, and the throwaway directories it runs in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zentrova::tests::support {

using Environment = std::map<std::string, std::string>;

// A new empty directory under the system's temporary directory, removed with its contents
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// HOME and the XDG directories (data, config, cache, state, runtime) as fresh folders under
// `root`, created here; the runtime directory is private (0700) as its users require.
Environment isolated_environment(const std::filesystem::path& root);

// Starts `executable --serve --port 0` with this process's environment overlaid by
// `environment`, and waits for its line "Zentrova serving at http://127.0.0.1:PORT/?token=T".
// Standard output and error are collected together, line by line, for the process's whole
// life. The destructor stops the process (SIGTERM, then SIGKILL) with its process group.
class ServeProcess {
public:
    ServeProcess(const std::string& executable, const Environment& environment,
                 std::chrono::milliseconds startup_timeout = std::chrono::seconds(30));
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    const std::string& url() const { return url_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    pid_t pid() const { return pid_; }

    // Sends the process `signal` (SIGTERM, SIGINT) and waits up to `bound` for it to end by itself; its wait
    // status (waitpid), or none when it was still running then (it is killed then). Whatever
    // it left running in its group is killed either way.
    std::optional<int> terminate(std::chrono::milliseconds bound, int signal);

    // Every output line so far.
    std::vector<std::string> output() const;
    // Waits until some output line contains `needle`; false after `timeout` or at end of output.
    bool wait_for_output(std::string_view needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void read_output();
    void stop();
    // Waits until `deadline` for the process to end, leaving it unreaped so that its id cannot
    // be reused before its group is killed; then kills the group and reaps it. Its wait status,
    // or none when it had not ended by itself.
    std::optional<int> reap_by(std::chrono::steady_clock::time_point deadline);
    std::string describe_output() const;

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool output_ended_ = false;

    std::string url_;
    std::uint16_t port_ = 0;
    std::string token_;
};

}  // namespace zentrova::tests::support
