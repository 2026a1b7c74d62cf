// ServeProcess against stand-in executables (shell scripts), so its parsing, environment and
// clean-up are checked without depending on the real program's start-up.
#include "support/serve_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

namespace zentrova::tests::support {
namespace {

// The temporary ofstream is destroyed at the end of its statement, so the script is flushed and
// closed before it is made executable and run.
std::string write_script(const TempDir& dir, const std::string& body) {
    std::filesystem::path path = dir.path() / "fake-zentrova";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

TEST(ServeProcess, ReadsTheServingLineAndKeepsCollectingOutput) {
    TempDir dir;
    // The pause puts "later line" after the serving line, so wait_for_output has to pick up output
    // that arrives once the address is known. The final exec replaces the shell with sleep under
    // the same pid, leaving no child behind when that pid is stopped.
    std::string script = write_script(dir, R"(echo "starting with $*" >&2
echo "home=$HOME marker=$SERVE_MARKER"
echo "Zentrova serving at http://127.0.0.1:43210/?token=abc123"
sleep 0.2
echo "later line" >&2
exec sleep 60
)");
    // Declared outside the block because the pid is probed after the block's end has destroyed the
    // ServeProcess.
    pid_t pid = 0;
    {
        Environment environment = isolated_environment(dir.path() / "env");
        environment["SERVE_MARKER"] = "m1";
        ServeProcess process(script, environment);
        pid = process.pid();
        EXPECT_EQ(process.url(), "http://127.0.0.1:43210/?token=abc123");
        EXPECT_EQ(process.port(), 43210);
        EXPECT_EQ(process.token(), "abc123");
        EXPECT_TRUE(process.wait_for_output("later line"));
        auto lines = process.output();
        // An ASSERT, since going on with fewer lines would index past the end below.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "starting with --serve --port 0");
        EXPECT_EQ(lines[1], "home=" + (dir.path() / "env" / "home").string() + " marker=m1");
        EXPECT_FALSE(process.wait_for_output("never printed", std::chrono::milliseconds(50)));
    }
    // Signal 0 only probes for the pid. An unreaped zombie would still be found, so ESRCH shows
    // that the process was waited for as well as ended.
    EXPECT_EQ(kill(pid, 0), -1);  // stopped and reaped
    EXPECT_EQ(errno, ESRCH);
}

TEST(ServeProcess, FailsWithTheOutputWhenTheProgramEndsWithoutServing) {
    TempDir dir;
    std::string script = write_script(dir, "echo 'cannot open the store' >&2\nexit 101\n");
    try {
        ServeProcess process(script, {});
        FAIL() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot open the store"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace zentrova::tests::support
