// A process killed (SIGKILL) in the middle of a burst of store writes loses none of the
// writes that had returned, and leaves a file that opens and passes SQLite's integrity
// check.
//
// The writer is this test binary itself, executed afresh with only the disabled helper
// test selected, so that it starts with no threads or locks inherited from this process.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace zentrova::infrastructure::persistence {
namespace {

using tests::fakes::FakeKeyring;
using tests::store::RawDb;
using tests::store::ScratchDir;

constexpr const char* kDirVariable = "ZENTROVA_STORE_BURST_DIR";
constexpr int kReportFd = 3;

std::shared_ptr<SqliteConnectionRepository> open_quietly(const std::filesystem::path& dir) {
    return SqliteConnectionRepository::open(dir, SecureCredentialStore(std::make_shared<FakeKeyring>()));
}

// Run only as the child of the test below: writes until killed, reporting on fd 3 each
// write that has returned (and so is committed).
TEST(StoreCrash, DISABLED_WriteBurstHelper) {
    const char* dir = std::getenv(kDirVariable);
    if (!dir) GTEST_SKIP() << "only run by StoreCrash.KilledWriterLosesNoCommittedRecord";
    base::log::configure("off", "never");
    auto store = open_quietly(dir);
    FILE* report = ::fdopen(kReportFd, "w");
    ASSERT_NE(report, nullptr);
    for (long i = 0;; ++i) {
        std::string id = std::to_string(i);
        if (i % 3 == 0) {
            store->save(tests::store::sample_connection("c-" + id, "Connection " + id));
            std::fprintf(report, "C c-%s\n", id.c_str());
        } else {
            store->save_snippet(QuerySnippet{"s-" + id, "Snippet " + id, std::nullopt, "SELECT " + id, {"t"}, i, i, 0});
            std::fprintf(report, "S s-%s\n", id.c_str());
        }
        std::fflush(report);
    }
}

TEST(StoreCrash, KilledWriterLosesNoCommittedRecord) {
    ScratchDir scratch;
    open_quietly(scratch.path());  // schema in place before the burst

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Moved clear of the low numbers first: when the pipe itself got 3 and 4, a plain
        // dup2 then close left fd 3 closed and the reports went nowhere.
        int report = ::fcntl(fds[1], F_DUPFD, 10);
        ::close(fds[0]);
        ::close(fds[1]);
        ::dup2(report, kReportFd);
        ::close(report);
        ::setenv(kDirVariable, scratch.path().c_str(), 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        const char* argv[] = {"zentrova_tests", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=StoreCrash.DISABLED_WriteBurstHelper", nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);

    std::set<std::string> connections, snippets;
    FILE* reports = ::fdopen(fds[0], "r");
    char line[128];
    while ((connections.size() + snippets.size()) < 600 && std::fgets(line, sizeof line, reports)) {
        std::string text(line);
        if (text.size() < 3 || text.back() != '\n') continue;
        std::string id = text.substr(2, text.size() - 3);
        (text[0] == 'C' ? connections : snippets).insert(id);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::fclose(reports);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own (status " << status << ")";
    ASSERT_GE(connections.size() + snippets.size(), 600u) << "the writer stopped reporting";

    {
        RawDb raw(scratch.path() / "morvanta.db");
        EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
    }
    auto store = open_quietly(scratch.path());
    std::set<std::string> stored_connections, stored_snippets;
    for (const auto& c : store->get_all()) stored_connections.insert(c.id);
    for (const auto& s : store->get_snippets()) stored_snippets.insert(s.id);
    for (const auto& id : connections) EXPECT_TRUE(stored_connections.count(id)) << id << " was lost";
    for (const auto& id : snippets) EXPECT_TRUE(stored_snippets.count(id)) << id << " was lost";
    // The store still takes writes.
    store->save_snippet(QuerySnippet{"after", "After", std::nullopt, "SELECT 1", {}, 1, 1, 0});
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
