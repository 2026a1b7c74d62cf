// Helper processes for the window tests: a long-running child (the X server, the WebDriver
// service) stopped with its process group when the object goes, and short commands run to
// completion with their output collected.
#pragma once

#include "support/serve_process.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::tests::support {

// Whether `name` is an executable found on PATH.
bool program_available(std::string_view name);

struct CommandResult {
    int exit_status = -1;  // -1 when it did not exit normally or timed out
    std::string output;    // standard output and error together
};

// Runs `argv` with this process's environment overlaid by `environment`.
CommandResult run_command(const std::vector<std::string>& argv, const Environment& environment,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

class ChildProcess {
public:
    // Output goes to `log`. `keep_fd` stays open in the child (for Xvfb's -displayfd).
    ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                 const std::filesystem::path& log, int keep_fd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A private X server (Xvfb) on a display number it picks itself.
class XvfbDisplay {
public:
    // Throws std::runtime_error when the server does not come up.
    XvfbDisplay(const std::filesystem::path& log, std::string_view screen = "1920x1080x24");
    const std::string& name() const { return name_; }  // ":N"

private:
    std::optional<ChildProcess> server_;
    std::string name_;
};

// A free loopback TCP port (free when asked; good enough for a test's own service).
std::uint16_t free_loopback_port();

// A TCP socket listening on 127.0.0.1 at a port of the kernel's choosing, written to `port`;
// throws when it cannot listen.
int listen_on_loopback(int backlog, std::uint16_t& port);

// Connects the TCP socket `fd` (made by the caller, who may set its options first) to
// 127.0.0.1:`port`; throws when `fd` is no socket or the connection is refused.
void connect_to_loopback(int fd, std::uint16_t port);

}  // namespace zentrova::tests::support
