/*
 * Starts helper programs and makes loopback sockets for tests. Commands and long-lived children
 * share one fork-and-exec routine, which puts each child in its own process group so that a signal
 * to the negative pid reaches its descendants in that group too. A command's output comes back
 * through a pipe under a deadline, while a long-lived child writes to a log file and is stopped by
 * its destructor. The X display is built on such a child and learns its number through an
 * inherited pipe.
 */
#include "support/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zentrova::tests::support {
namespace {

// Inherited entries whose name is overridden are dropped first and the overrides appended
// afterwards, so an overridden name appears once rather than leaving the child to pick between two
// values.
std::vector<std::string> overlay_environment(const Environment& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        if (!overrides.count(name)) entries.push_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers borrow the strings' own storage, so `texts` must outlive the result and stay
// unmodified. The closing null is the end marker that exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Forks a child in its own process group running argv with `env`; its output goes to
// `output_fd`. Only async-signal-safe calls after the fork.
pid_t start(const std::vector<std::string>& argv, const Environment& environment, int output_fd, int keep_fd) {
    // Everything that allocates is prepared before the fork: another thread could hold the
    // allocator's lock at that moment, and the child would then wait on it forever.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = overlay_environment(environment);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);
        int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) ::dup2(null_in, 0);
        ::dup2(output_fd, 1);
        ::dup2(output_fd, 2);
        // Clearing the descriptor flags removes close-on-exec, so this one descriptor survives
        // into the new program.
        if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
        ::execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

bool program_available(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        std::size_t end = rest.find(':');
        std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (end == std::string_view::npos) break;
        // For "/usr/bin:/bin", `end` is 8, so nine characters go and "/bin" is tried next.
        rest.remove_prefix(end + 1);
    }
    return false;
}

CommandResult run_command(const std::vector<std::string>& argv, const Environment& environment,
                          std::chrono::milliseconds timeout) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The parent's copy of the write end is closed straight after the start; while it stayed open,
    // the read below could never see end of file.
    pid_t pid = start(argv, environment, pipe_fds[1], -1);
    ::close(pipe_fds[1]);
    CommandResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd fd{pipe_fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        // End of file comes once every holder of the write end has closed it, including any
        // grandchild that inherited it.
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, as after the timeout, has no exit code and keeps the default of
    // -1.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                           const std::filesystem::path& log, int keep_fd) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + log.string());
    pid_ = start(argv, environment, fd, keep_fd);
    ::close(fd);
}

ChildProcess::~ChildProcess() {
    // A child already collected by running() must not be signalled, because the system may have
    // given its pid to another process.
    if (reaped_ || pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    // The child gets 50 checks 100 ms apart, about five seconds, to end after SIGTERM before its
    // group is killed.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool ChildProcess::running() {
    if (reaped_) return false;
    // A successful waitpid also collects the child, which can happen only once, so the result is
    // remembered for later calls and for the destructor.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

XvfbDisplay::XvfbDisplay(const std::filesystem::path& log, std::string_view screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The write end is passed twice: as text, so Xvfb knows where to report, and as the descriptor
    // to keep open. The read end remains close-on-exec.
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                             std::string(screen), "-nolisten", "tcp", "-noreset"},
                    Environment{}, log, fds[1]);
    ::close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The newline marks the number as complete. Reading "99\n" gives the name ":99"; a timeout or
    // early end of file leaves the newline missing and is reported as a failure below.
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') throw std::runtime_error("Xvfb did not report a display");
    number.pop_back();
    name_ = ":" + number;
}

std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at zero, which makes bind pick a free one; getsockname then reads back the
    // choice.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int listen_on_loopback(int backlog, std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The conditions run left to right and stop at the first failure, so getsockname fills in the
    // port only for a socket that is already bound and listening.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

void connect_to_loopback(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the server");
}

}  // namespace zentrova::tests::support
