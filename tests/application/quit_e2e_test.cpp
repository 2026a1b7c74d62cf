// The served program asked to quit (SIGTERM, SIGINT) while a PostgreSQL connection is open and
// one of its statements runs: it closes the connection and exits with status 0 at once, rather
// than dying of the signal or waiting for the statement.
#include "domain/entities/json.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "support/bridge_client.hpp"
#include "support/pg_bridge_connection.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using namespace std::chrono_literals;

using support::connect_pg;

TEST(QuitEndToEnd, ASignalClosesTheOpenConnectionsAndExitsCleanly) {
    ZT_REQUIRE_PG(db);
    const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                 "query = 'SELECT pg_sleep(600)' AND state = 'active'";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        support::TempDir dir;
        support::ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
        support::BridgeClient bridge(server);
        const std::string id = connect_pg(bridge, db);
        // A call under way holds a session of the pool as the signal comes.
        auto running = std::async(std::launch::async, [&server, id] {
            support::BridgeClient other(server, std::chrono::seconds(900));
            try {
                other.call("execute_query", {{"connectionId", id}, {"query", "SELECT pg_sleep(600)"}});
            } catch (const std::exception&) {
                // The program went before it answered.
            }
        });
        for (int i = 0; i < 3000 && db.scalar(sleeping) == "0"; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(db.scalar(sleeping), "1") << "the statement did not start";

        const auto status = server.terminate(30s, signal);
        ASSERT_TRUE(status.has_value()) << "still running 30 s after the signal";
        EXPECT_TRUE(WIFEXITED(*status)) << (WIFSIGNALED(*status) ? strsignal(WTERMSIG(*status)) : "");
        if (WIFEXITED(*status)) {
            EXPECT_EQ(WEXITSTATUS(*status), 0);
        }
        running.get();
        db.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
                "pid <> pg_backend_pid()");
    }
}

}  // namespace
}  // namespace zentrova::tests
