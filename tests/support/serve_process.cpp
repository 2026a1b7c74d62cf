// The child runs in its own process group so that stopping it also stops anything it
// started; its output is read to the end on a thread of our own, so it never blocks on a
// full pipe however much it logs.
#include "support/serve_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace zentrova::tests::support {
namespace {

constexpr std::string_view kServingPrefix = "Zentrova serving at ";
constexpr auto kGracefulStop = std::chrono::seconds(5);

// Reads errno as the failed call left it, so it belongs directly after that call.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The current environment with `overrides` replacing or adding entries, as "NAME=value".
std::vector<std::string> merged_environment(const Environment& overrides) {
    Environment merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // Only the first '=' splits, so a value may contain more of them. emplace keeps the first
        // of two entries with one name, while the overrides below assign and so win.
        merged.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : overrides) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings themselves, so `texts` must stay alive and unchanged until
// posix_spawn has returned. The null at the end marks the end of the array, as argv and envp need.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Ties the two spawn objects to a scope, so they are destroyed whether or not the spawn succeeds.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentrova-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so afterwards `pattern` holds the name of the created
    // directory.
    if (!mkdtemp(pattern.data())) throw_errno("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Environment isolated_environment(const std::filesystem::path& root) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},          {"XDG_DATA_HOME", "data"},   {"XDG_CONFIG_HOME", "config"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"},
    };
    Environment environment;
    for (const auto& [variable, folder] : folders) {
        std::filesystem::path path = root / folder;
        std::filesystem::create_directories(path);
        environment[variable] = path.string();
    }
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return environment;
}

ServeProcess::ServeProcess(const std::string& executable, const Environment& environment,
                           std::chrono::milliseconds startup_timeout) {
    int pipe_fds[2];
    // With O_CLOEXEC the child does not inherit the pipe's own descriptors; the copies that dup2
    // makes below lose the flag and stay open as its output and error.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    output_fd_ = pipe_fds[0];

    // Port 0 leaves the choice of a port to the process; the real one is read from its serving
    // line below.
    std::vector<std::string> arguments = {executable, "--serve", "--port", "0"};
    std::vector<std::string> environment_entries = merged_environment(environment);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment_entries);

    int spawn_error = 0;
    {
        SpawnSetup setup;
        posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions_, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions_, pipe_fds[1], STDERR_FILENO);
        sigset_t no_signals;
        // The child would otherwise inherit this thread's signal mask, and a blocked SIGTERM would
        // not reach it.
        sigemptyset(&no_signals);
        posix_spawnattr_setsigmask(&setup.attributes_, &no_signals);
        // Group 0 means a new group whose id is the child's pid, which is what makes kill(-pid_)
        // reach the whole group.
        posix_spawnattr_setpgroup(&setup.attributes_, 0);
        posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        spawn_error = posix_spawn(&pid_, executable.c_str(), &setup.actions_, &setup.attributes_, argv.data(),
                                  envp.data());
    }
    // While this process held a write end, the reader would never see the end of the output and
    // joining it would hang.
    close(pipe_fds[1]);
    // posix_spawn returns its error number instead of setting errno, so throw_errno does not fit
    // here.
    if (spawn_error != 0) {
        close(output_fd_);
        throw std::system_error(spawn_error, std::generic_category(), "cannot start " + executable);
    }
    // From here on lines_ and output_ended_ are shared with the reader thread and are used under
    // mutex_.
    reader_ = std::thread([this] { read_output(); });

    std::string serving;
    {
        std::unique_lock lock(mutex_);
        // The wait ends at the serving line, at the end of the output or at the timeout. In the
        // last two cases `serving` stays empty.
        changed_.wait_for(lock, startup_timeout, [&] {
            for (const auto& line : lines_) {
                if (line.find(kServingPrefix) != std::string::npos) {
                    serving = line;
                    return true;
                }
            }
            return output_ended_;
        });
    }
    std::size_t at = serving.find(kServingPrefix);
    if (at != std::string::npos) {
        url_ = serving.substr(at + kServingPrefix.size());
        std::size_t port_at = url_.find("127.0.0.1:");
        std::size_t token_at = url_.find("token=");
        if (port_at != std::string::npos && token_at != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::strtoul(url_.c_str() + port_at + 10, nullptr, 10));
            token_ = url_.substr(token_at + 6);
        }
    }
    if (port_ == 0 || token_.empty()) {
        std::string reason = url_.empty() ? "no serving line" : "an unreadable serving line";
        // A constructor that throws gets no destructor call, and destroying a joinable thread
        // would end the program. stop() also joins the reader, so the message below holds the
        // complete output.
        stop();
        throw std::runtime_error(executable + " --serve gave " + reason + "; its output:\n" + describe_output());
    }
}

ServeProcess::~ServeProcess() { stop(); }

void ServeProcess::read_output() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(output_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::lock_guard lock(mutex_);
        // `pending` carries an unfinished line over to the next read: "ab\ncd" stores "ab" and
        // keeps "cd".
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(std::move(line));
            pending.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    // The last text may lack a newline and is stored as a line of its own.
    if (!pending.empty()) lines_.push_back(pending);
    output_ended_ = true;
    changed_.notify_all();
}

std::optional<int> ServeProcess::reap_by(std::chrono::steady_clock::time_point deadline) {
    siginfo_t info{};
    bool ended = false;
    // WNOWAIT reports the end without reaping. With WNOHANG the call also succeeds when nothing
    // has ended, and then si_pid stays 0. The state is checked at least once, even when the
    // deadline has passed.
    while (!(ended = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid != 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This also ends the process itself if it outlived the deadline, so the waitpid below does not
    // wait on a running one.
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the process as gone, so a later terminate() or stop() sends no signal to an id that
    // may be in use again.
    pid_ = -1;
    if (!ended) return std::nullopt;
    return status;
}

std::optional<int> ServeProcess::terminate(std::chrono::milliseconds bound, int signal) {
    if (pid_ <= 0) return std::nullopt;
    // Unlike stop(), this signals the process alone, so its status shows how it ended by itself
    // while its children still ran.
    kill(pid_, signal);
    const auto status = reap_by(std::chrono::steady_clock::now() + bound);
    if (reader_.joinable()) reader_.join();
    return status;
}

// Each step checks its own state, so this may run after terminate() or a second time. The reader
// is joined before the descriptor is closed, because it reads from it until then.
void ServeProcess::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        reap_by(std::chrono::steady_clock::now() + kGracefulStop);
    }
    if (reader_.joinable()) reader_.join();
    if (output_fd_ >= 0) {
        close(output_fd_);
        output_fd_ = -1;
    }
}

std::vector<std::string> ServeProcess::output() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool ServeProcess::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout) const {
    auto seen = [&] {
        for (const auto& line : lines_) {
            if (line.find(needle) != std::string::npos) return true;
        }
        return false;
    };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return seen() || output_ended_; });
    // Checked again after the wait, so a match in the very last line counts even though the output
    // has ended.
    return seen();
}

std::string ServeProcess::describe_output() const {
    std::string text;
    // output() takes mutex_ itself, so this must not be called with the lock held.
    for (const auto& line : output()) text += line + "\n";
    return text;
}

}  // namespace zentrova::tests::support
