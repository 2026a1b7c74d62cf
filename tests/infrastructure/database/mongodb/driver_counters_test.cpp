// libmongoc keeps its statistics counters in a shared-memory segment named after the process
// (/dev/shm/mongoc-PID) and removes it only at a clean exit. A desktop program is often ended
// by a signal, and every such end used to leave one file behind; a later process that got the
// same id then found the name taken and wrote a warning to stderr before its first log line.
#include "support/child_process.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

using namespace zentrova::tests::support;

namespace {

std::filesystem::path counters_segment_of(pid_t pid) { return "/dev/shm/mongoc-" + std::to_string(pid); }

TEST(MongoDriverCounters, TheProgramLeavesNoSegmentBehindWhileRunningOrOnceKilled) {
    TempDir dir;
    auto server = std::make_unique<ServeProcess>(ZENTROVA_BINARY, isolated_environment(dir.path()));
    const auto segment = counters_segment_of(server->pid());
    EXPECT_FALSE(std::filesystem::exists(segment)) << segment << " is there while the program runs";
    server.reset();  // SIGTERM, then SIGKILL
    EXPECT_FALSE(std::filesystem::exists(segment)) << segment << " outlived the program";
}

// The same for every other program that links the driver, this test program first: run again
// as a child that waits, and killed once it is in its test.
TEST(MongoDriverCounters, AProgramLinkingTheDriverLeavesNoSegmentBehindOnceKilled) {
    if (std::getenv("ZENTROVA_COUNTERS_CHILD")) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return;
    }
    TempDir dir;
    const auto log = dir.path() / "child.log";
    ChildProcess child({std::filesystem::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=MongoDriverCounters.AProgramLinkingTheDriverLeavesNoSegmentBehindOnceKilled"},
                       {{"ZENTROVA_COUNTERS_CHILD", "1"}}, log);
    const auto read_log = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int i = 0; i < 3000 && read_log().find("[ RUN      ]") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(read_log().find("[ RUN      ]"), std::string::npos) << read_log();
    const auto segment = counters_segment_of(child.pid());
    ::kill(child.pid(), SIGKILL);
    for (int i = 0; i < 500 && child.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(child.running());
    EXPECT_FALSE(std::filesystem::exists(segment)) << segment << " outlived the killed program";
}

}  // namespace
