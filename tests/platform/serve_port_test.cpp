// The port the served page last used, as kept in the configuration directory.
#include "platform/serve_port.hpp"

#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zentrova::platform {
namespace {

TEST(ServePort, AWrittenPortIsReadBackAndReplaced) {
    tests::support::TempDir dir;
    auto file = serve_port_file(dir.path() / "config" / "com.zentrova.desktop");
    // Nothing has been written yet, so a missing file must read as no port rather than throw.
    EXPECT_EQ(read_serve_port(file), std::nullopt);
    write_serve_port(file, 41234);  // the directory is made
    EXPECT_EQ(read_serve_port(file), 41234);
    write_serve_port(file, 8080);
    EXPECT_EQ(read_serve_port(file), 8080);
}

TEST(ServePort, AnythingButAPortNumberReadsAsNone) {
    tests::support::TempDir dir;
    auto file = serve_port_file(dir.path());
    // 0 and 65536 sit just outside 1 to 65535; "80a" and "12.5" begin with a valid number, so the
    // whole text must count; the twenty nines overflow even 64 bits.
    for (const char* text : {"", "0", "65536", "-1", "80a", "abc", " 80", "99999999999999999999", "12.5"}) {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the read.
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(read_serve_port(file), std::nullopt) << '"' << text << '"';
    }
    // One trailing newline is accepted, unlike the leading space above.
    std::ofstream(file, std::ios::trunc) << "65535\n";
    EXPECT_EQ(read_serve_port(file), 65535);
}

TEST(ServePort, AnUnwritableDirectoryFailsTheWrite) {
    tests::support::TempDir dir;
    // A regular file in the directory's place fails the write even for root, which permission bits
    // would not stop.
    std::ofstream(dir.path() / "taken") << "a file, not a directory";
    EXPECT_THROW(write_serve_port(serve_port_file(dir.path() / "taken"), 8080), std::runtime_error);
}

}  // namespace
}  // namespace zentrova::platform
