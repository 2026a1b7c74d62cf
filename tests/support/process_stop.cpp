#include "support/process_stop.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace zentrova::tests::support {

namespace {

// The state letter of /proc/PID/task/TID/stat, after the command's closing parenthesis (the
// command itself may hold one).
char thread_state(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::stringstream text;
    text << in.rdbuf();
    const std::string line = text.str();
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Whether every thread (stopped) or no thread (!stopped) of the process is in the stopped state.
bool all_threads(pid_t pid, bool stopped) {
    std::error_code error;
    std::filesystem::directory_iterator tasks(std::filesystem::path("/proc") / std::to_string(pid) / "task", error);
    if (error) throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    for (const auto& task : tasks) {
        const char state = thread_state(task.path() / "stat");
        if (state == '?') continue;  // a thread that ended while it was read
        if ((state == 'T') != stopped) return false;
    }
    return true;
}

void signal_and_wait(pid_t pid, int signal, bool stopped) {
    if (::kill(pid, signal) != 0) throw std::runtime_error("cannot signal process " + std::to_string(pid));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_threads(pid, stopped)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("process " + std::to_string(pid) + (stopped ? " did not stop" : " did not continue"));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

void stop_process(pid_t pid) { signal_and_wait(pid, SIGSTOP, true); }

void continue_process(pid_t pid) { signal_and_wait(pid, SIGCONT, false); }

}  // namespace zentrova::tests::support
