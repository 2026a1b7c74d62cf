// libmongoc keeps its statistics counters in a shared-memory segment named after the process
// (/dev/shm/mongoc-PID) and removes it only at a clean exit. A desktop program is often ended
// by a signal, and every such end used to leave one file behind; a later process that got the
// same id then found the name taken and wrote a warning to stderr before its first log line.
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace
