// Two instances started together on an empty data folder both start: the file's creation,
// its journal switch and the migration steps are each done by one of them while the other
// waits. A store left by a newer program is refused and never written to.
//
// The openers are this test binary itself, executed afresh with only the disabled helper
// selected, so each is a process of its own with its own SQLite connection and file locks.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zentrova::infrastructure::persistence {
namespace {

using tests::fakes::FakeKeyring;
using tests::store::RawDb;
using tests::store::ScratchDir;

constexpr const char* kDirVariable = "ZENTROVA_STORE_RACE_DIR";
constexpr int kReadyFd = 3;  // the helper writes one byte here once it is loaded
constexpr int kGoFd = 4;     // and opens the store when this reaches its end

std::shared_ptr<SqliteConnectionRepository> open_store(const std::filesystem::path& dir) {
    return SqliteConnectionRepository::open(dir, SecureCredentialStore(std::make_shared<FakeKeyring>()));
}

TEST(StoreFirstStart, DISABLED_OpenerHelper) {
    const char* dir = std::getenv(kDirVariable);
    if (!dir) GTEST_SKIP() << "only run by StoreFirstStart.TwoInstancesOnAnEmptyFolderBothStart";
    base::log::configure("off", "never");
    char byte = 'r';
    ASSERT_EQ(::write(kReadyFd, &byte, 1), 1);
    while (::read(kGoFd, &byte, 1) > 0) {
    }
    try {
        open_store(dir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "open failed: %s\n", error.what());
        std::fflush(stderr);
        std::_Exit(101);
    }
}

struct Opener {
    pid_t pid = -1;
    int errors = -1;  // the helper's standard error
};

// `parent_ends`: the pipe ends the child must not hold, or the go pipe never reaches its end.
Opener spawn_opener(const std::filesystem::path& dir, int ready_write, int go_read, std::array<int, 2> parent_ends) {
    int errors[2];
    if (::pipe(errors) != 0) throw std::runtime_error("pipe failed");
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Each moved clear of the low numbers before it takes its place, so that no dup2
        // closes a descriptor still to be placed.
        for (int end : parent_ends) ::close(end);
        ::close(errors[0]);
        int ready = ::fcntl(ready_write, F_DUPFD, 10);
        int go = ::fcntl(go_read, F_DUPFD, 10);
        int error_out = ::fcntl(errors[1], F_DUPFD, 10);
        ::dup2(ready, kReadyFd);
        ::dup2(go, kGoFd);
        ::dup2(error_out, STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::setenv(kDirVariable, dir.c_str(), 1);
        const char* argv[] = {"zentrova_tests", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=StoreFirstStart.DISABLED_OpenerHelper", nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(errors[1]);
    return {child, errors[0]};
}

std::string drain(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

TEST(StoreFirstStart, TwoInstancesOnAnEmptyFolderBothStart) {
    for (int pair = 0; pair < 10; ++pair) {
        ScratchDir scratch;
        auto dir = scratch.path() / "com.zentrova.desktop";
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        std::array<Opener, 2> openers{spawn_opener(dir, ready[1], go[0], {ready[0], go[1]}),
                                      spawn_opener(dir, ready[1], go[0], {ready[0], go[1]})};
        ::close(ready[1]);
        ::close(go[0]);
        // Both loaded and waiting; then both are let go at once.
        char bytes[2];
        std::size_t got = 0;
        while (got < 2) {
            ssize_t n = ::read(ready[0], bytes + got, 2 - got);
            ASSERT_GT(n, 0) << "an opener ended before it was ready";
            got += static_cast<std::size_t>(n);
        }
        ::close(go[1]);
        ::close(ready[0]);

        for (auto& opener : openers) {
            std::string errors = drain(opener.errors);
            int status = 0;
            ASSERT_EQ(::waitpid(opener.pid, &status, 0), opener.pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "pair " << pair << ": status " << status << ": " << errors;
        }
        RawDb db(dir / "morvanta.db");
        EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(db.scalar("SELECT group_concat(version) FROM (SELECT version FROM schema_version ORDER BY version)"),
                  "1,2,3,4,5")
            << "pair " << pair;
    }
}

struct FileState {
    std::string bytes;
    struct timespec modified {};
};

FileState file_state(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw std::runtime_error("stat failed");
    return {tests::store::read_file(file), info.st_mtim};
}

TEST(StoreFirstStart, StoreOfANewerVersionIsRefusedAndLeftUntouched) {
    ScratchDir scratch;
    auto file = scratch.path() / "morvanta.db";
    open_store(scratch.path());
    {
        RawDb db(file);
        db.exec("INSERT INTO schema_version (version, applied_at) VALUES (7, datetime('now'))");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    FileState before = file_state(file);
    ::usleep(20'000);  // so that a write would show in the modification time

    try {
        open_store(scratch.path());
        FAIL() << "a store of schema 7 opened";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "The data folder was written by a newer version of Zentrova (schema 7)");
    }
    FileState after = file_state(file);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
    auto wal = scratch.path() / "morvanta.db-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0) << "the refused open wrote a log";
}

// Another program (a second instance in the middle of a write, a database browser with
// changes not yet committed) holds the file's write lock: a store that is already at the
// current version has nothing to write at start, so it opens and reads at once instead of
// failing after the busy time-out.
TEST(StoreFirstStart, StoreAtTheCurrentVersionOpensWhileAnotherProgramWrites) {
    ScratchDir scratch;
    auto first = open_store(scratch.path());
    first->save(tests::store::sample_connection("c1", "Shop"));
    first.reset();

    RawDb other(scratch.path() / "morvanta.db");
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO folders (id, name, created_at, updated_at) VALUES ('f', 'F', 'x', 'x')");
    auto started = std::chrono::steady_clock::now();
    std::shared_ptr<SqliteConnectionRepository> store;
    ASSERT_NO_THROW(store = open_store(scratch.path()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_EQ(store->get_all().size(), 1u);
    EXPECT_EQ(store->get_all()[0].name, "Shop");
    other.exec("COMMIT");
    EXPECT_EQ(store->get_all_folders().size(), 1u);
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
