// A key detail called from a running main loop, as the loopback server and the window call
// every command: the loop answers it itself while the server answers at once and the answer
// is small, and hands the rest to a worker otherwise (a large value, a refused script, a
// server that stopped answering), never waiting on the socket itself.
#include "application/commands/mod.hpp"
#include "application/commands/redis_detail_loop_wait.hpp"
#include "application/query_test_harness.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis_repository.hpp"
#include "support/private_peer.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace zentrova::tests::application {
namespace {

using namespace std::chrono_literals;
using redis_support::Admin;

constexpr int kLoopDb = 12;

struct LoopOutcome {
    platform::Reply reply;
    bool answered_on_loop = false;
    int ticks_before_answer = 0;  // turns of a 5 ms timer on the loop while the call was open
};

// Dispatches `command` from inside a main loop running on this thread and turns the loop
// until the call is answered.
LoopOutcome call_on_loop(QueryHarness& harness, const std::string& command, Json args) {
    struct State {
        std::mutex mutex;
        std::optional<platform::Reply> reply;
        bool on_loop = false;
        std::atomic<int> ticks{0};
        int ticks_at_answer = 0;
        std::thread::id loop_thread = std::this_thread::get_id();
        GMainLoop* loop = nullptr;
        QueryHarness* harness = nullptr;
        std::string command;
        Json args;
    } state;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    state.loop = g_main_loop_new(context, FALSE);
    state.harness = &harness;
    state.command = command;
    state.args = std::move(args);

    GSource* ticker = g_timeout_source_new(5);
    g_source_set_callback(
        ticker,
        [](gpointer data) -> gboolean {
            ++static_cast<State*>(data)->ticks;
            return G_SOURCE_CONTINUE;
        },
        &state, nullptr);
    g_source_attach(ticker, context);
    GSource* start = g_idle_source_new();
    g_source_set_callback(
        start,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            platform::Call call;
            call.cmd = s->command;
            call.args = s->args;
            call.respond = [s](platform::Reply reply) {
                std::lock_guard lock(s->mutex);
                s->on_loop = std::this_thread::get_id() == s->loop_thread;
                s->ticks_at_answer = s->ticks.load();
                s->reply = std::move(reply);
                g_main_loop_quit(s->loop);
            };
            EXPECT_TRUE(commands::invoke_handler(commands::command_table(), s->harness->app, std::move(call)));
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(start, context);
    g_main_loop_run(state.loop);

    g_source_destroy(ticker);
    g_source_unref(ticker);
    g_source_unref(start);
    g_main_loop_unref(state.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::lock_guard lock(state.mutex);
    return LoopOutcome{std::move(*state.reply), state.on_loop, state.ticks_at_answer};
}

// Whether a server answers within the loop's 2 ms depends on the machine: these tests, which
// look at which way a call went, give the loop as long as a busy machine may need.
struct LongLoopWait {
    std::chrono::milliseconds before = zentrova::application::commands::key_detail_loop_wait();
    LongLoopWait() { zentrova::application::commands::set_key_detail_loop_wait(5s); }
    ~LongLoopWait() { zentrova::application::commands::set_key_detail_loop_wait(before); }
};

TEST(RedisDetailOnTheLoop, TheLoopAnswersShortDetailsAndHandsTheRestToAWorker) {
    LongLoopWait wait;
    ZT_REQUIRE_REDIS();
    Admin admin(kLoopDb);
    admin.run({"FLUSHDB"});
    admin.run({"SET", "short", "v"});
    const std::string long_value(100 * 1024, 'x');
    admin.run({"SET", "long", long_value});
    admin.run({"SET", "open:k", "v"});
    admin.run({"SET", "closed:k", "v"});
    const std::string user = "zt_loop_open_only_" + std::to_string(::getpid());
    ASSERT_EQ(admin.run({"ACL", "SETUSER", user, "reset", "on", ">pw", "~open:*", "+@all"}), "OK");

    QueryHarness harness{[](std::chrono::milliseconds) {}};
    harness.attach("r", infrastructure::database::RedisRepository::create(redis_support::plain_url(kLoopDb)));
    harness.attach("acl", infrastructure::database::RedisRepository::create(
                              "redis://" + user + ":pw@127.0.0.1:" + std::to_string(*redis_support::plain_port()) +
                              "/" + std::to_string(kLoopDb)));
    // The first calls may go through the connections' I/O threads while they settle.
    for (const char* id : {"r", "acl"}) harness.call("redis_get_key_detail", Json{{"connectionId", id}, {"key", "open:k"}});

    struct Case {
        const char* name;
        const char* connection;
        const char* key;
        std::string value;  // "" when the call fails
        std::string error;  // the start of its failure
        bool on_loop;
    };
    const Case cases[] = {
        {"a short string", "r", "short", "v", "", true},
        {"a missing key", "r", "gone", "", "Key 'gone' does not exist", true},
        {"a value past what the loop reads", "r", "long", long_value, "", false},
        {"a key the script may not touch, read command by command", "acl", "closed:k", "",
         "Failed to get key metadata: NOPERM", false},
        {"a key the script may touch", "acl", "open:k", "v", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = call_on_loop(harness, "redis_get_key_detail", Json{{"connectionId", c.connection}, {"key", c.key}});
        if (c.error.empty()) {
            ASSERT_TRUE(got.reply.ok) << got.reply.value.dump();
            EXPECT_EQ(got.reply.value["value"]["value"], c.value);
            EXPECT_EQ(got.reply.value["key"], c.key);
        } else {
            const std::string error = error_of(got.reply);
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        }
        EXPECT_EQ(got.answered_on_loop, c.on_loop);
    }
    harness.detach("acl");
    admin.run({"ACL", "DELUSER", user});
}

// A server that stops answering after the request went out: the loop keeps turning while a
// worker waits out the request's deadline, and once the server runs again the loop answers.
TEST(RedisDetailOnTheLoop, AFrozenServerHoldsAWorkerNotTheLoop) {
    LongLoopWait wait;
    auto peer = support::PrivatePeer::redis();
    infrastructure::database::redis::RedisRetryPolicy policy;
    policy.request_timeout = 1500ms;
    const std::string url = "redis://127.0.0.1:" + std::to_string(peer->port()) + "/0";
    QueryHarness harness{[](std::chrono::milliseconds) {}};
    harness.attach("r", infrastructure::database::RedisRepository::create(url, policy));
    harness.call("execute_query", Json{{"connectionId", "r"}, {"query", "SET a 1"}});
    ASSERT_TRUE(call_on_loop(harness, "redis_get_key_detail", Json{{"connectionId", "r"}, {"key", "a"}}).answered_on_loop);

    peer->freeze();
    auto frozen = call_on_loop(harness, "redis_get_key_detail", Json{{"connectionId", "r"}, {"key", "a"}});
    EXPECT_EQ(error_of(frozen.reply), "Failed to get key metadata: Redis did not answer within 1.5 s");
    EXPECT_FALSE(frozen.answered_on_loop);
    EXPECT_GT(frozen.ticks_before_answer, 0);

    peer->thaw();
    // The reset socket is opened again by the connection's I/O thread; the calls meanwhile go
    // the task's way, and once it is idle the loop answers again.
    LoopOutcome again;
    for (int attempt = 0; attempt < 200; ++attempt) {
        again = call_on_loop(harness, "redis_get_key_detail", Json{{"connectionId", "r"}, {"key", "a"}});
        if (again.answered_on_loop) break;
    }
    ASSERT_TRUE(again.reply.ok) << again.reply.value.dump();
    EXPECT_EQ(again.reply.value["value"]["value"], "1");
    EXPECT_TRUE(again.answered_on_loop);
}

}  // namespace
}  // namespace zentrova::tests::application
