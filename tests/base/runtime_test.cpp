#include "base/runtime.hpp"

#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>

#include <atomic>
#include <future>
#include <thread>

using namespace zentrova::base;
namespace support = zentrova::tests::support;
using namespace std::chrono_literals;

TEST(BoundedChannel, DeliversInOrderAndClosesWhenSendersAreGone) {
    auto [tx, rx] = bounded_channel<int>(4);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.recv(), std::nullopt);  // the only sender is gone
}

TEST(BoundedChannel, FullChannelBlocksTheSenderUntilRoomIsMade) {
    auto [tx, rx] = bounded_channel<int>(2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    std::atomic<bool> third_sent{false};
    std::thread producer([&, tx = std::move(tx)]() mutable {
        tx.send(3);
        third_sent = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third_sent.load());
    EXPECT_EQ(rx.recv(), 1);
    producer.join();
    EXPECT_TRUE(third_sent.load());
}

TEST(BoundedChannel, WeightBoundBlocksTheSenderButAlwaysAdmitsIntoAnEmptyQueue) {
    // Strings weighed by length: at most 10 bytes queued, at most 8 values.
    auto [tx, rx] = bounded_channel<std::string>(8, 10, [](const std::string& s) { return s.size(); });
    ASSERT_TRUE(tx.send("aaaaaa"));  // 6
    ASSERT_TRUE(tx.send("bbbb"));    // 10: exactly at the bound
    auto blocked = std::async(std::launch::async, [&tx = tx] { return tx.send("c"); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(rx.recv(), "aaaaaa");
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(blocked.get());
    EXPECT_EQ(rx.recv(), "bbbb");
    EXPECT_EQ(rx.recv(), "c");
    // Heavier than the whole bound: it waits for an empty queue, then goes through alone.
    ASSERT_TRUE(tx.send("d"));
    auto heavy = std::async(std::launch::async, [&tx = tx] { return tx.send(std::string(50, 'h')); });
    EXPECT_EQ(heavy.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(rx.recv(), "d");
    ASSERT_EQ(heavy.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(heavy.get());
    EXPECT_EQ(rx.recv()->size(), 50u);
}

TEST(BoundedChannel, DroppedReceiverReleasesABlockedSenderWithFailure) {
    auto [tx, rx] = bounded_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    auto blocked = std::async(std::launch::async, [tx = std::move(tx)]() mutable { return tx.send(2); });
    std::this_thread::sleep_for(30ms);
    rx.close();
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
}

TEST(BoundedChannel, ClonedSendersKeepTheChannelOpen) {
    auto [tx, rx] = bounded_channel<int>(8);
    Sender<int> second = tx;
    tx.reset();
    ASSERT_TRUE(second.send(7));
    EXPECT_EQ(rx.recv(), 7);
    bool timed_out = false;
    EXPECT_EQ(rx.recv_for(20ms, &timed_out), std::nullopt);
    EXPECT_TRUE(timed_out);
    second.reset();
    EXPECT_EQ(rx.recv_for(1s, &timed_out), std::nullopt);
    EXPECT_FALSE(timed_out);
}

TEST(OneshotChannel, CarriesOneValueOrReportsTheDroppedSender) {
    auto [tx, rx] = oneshot_channel<std::string>();
    EXPECT_TRUE(tx.is_open());
    EXPECT_TRUE(tx.send("first"));
    EXPECT_FALSE(tx.send("second"));
    EXPECT_EQ(rx.recv(), "first");

    auto [tx2, rx2] = oneshot_channel<int>();
    { auto gone = std::move(tx2); }
    EXPECT_EQ(rx2.recv(), std::nullopt);
}

TEST(CancellationToken, CopiesShareOneStateAndCallbacksRunOnce) {
    CancellationToken token;
    CancellationToken copy = token;
    int calls = 0;
    token.on_cancel([&] { ++calls; });
    EXPECT_FALSE(copy.is_cancelled());
    EXPECT_FALSE(token.wait_for(10ms));
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_EQ(calls, 1);
    token.on_cancel([&] { ++calls; });  // already cancelled: runs at once
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(sleep_unless_cancelled(5s, token));
}

// A burst of blocked tasks waits in the queue: the threads stay at the pool's size, and the
// queued tasks all run once the first ones are released.
TEST(Runtime, ABurstOfBlockedTasksQueuesOnTheFixedWorkers) {
    const std::size_t before = runtime_worker_count();
    constexpr int kTasks = 2000;
    CancellationToken release;
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i) {
        spawn([release, &done] {
            release.wait_for(10s);
            ++done;
        });
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(runtime_worker_count(), before + runtime_pool_size());
    EXPECT_EQ(done.load(), 0);
    release.cancel();
    for (int i = 0; i < 500 && done.load() < kTasks; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_GE(runtime_pool_size(), 8u);
}

// The pool is sized by the processors the process may run on, not by the machine's: run again
// confined to one processor, this test finds the pool of a one-processor machine there.
TEST(Runtime, ThePoolIsSizedByTheProcessorsTheProcessMayRunOn) {
    EXPECT_EQ(runtime_pool_size(), std::max<std::size_t>(8, 2 * usable_processors()));
    if (std::getenv("ZENTROVA_POOL_SIZE_CHILD")) {
        EXPECT_EQ(usable_processors(), 1u);
        return;
    }
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    auto child = support::run_command(
        {"taskset", "-c", std::to_string(first), std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=Runtime.ThePoolIsSizedByTheProcessorsTheProcessMayRunOn"},
        {{"ZENTROVA_POOL_SIZE_CHILD", "1"}});
    EXPECT_EQ(child.exit_status, 0) << child.output;
}

// Callers take turns: one caller's backlog does not delay another caller's next task.
TEST(Runtime, ACallersBacklogDoesNotDelayAnotherCaller) {
    constexpr int kBacklog = 400;
    std::atomic<int> backlog_done{0};
    for (int i = 0; i < kBacklog; ++i) {
        spawn_for(101, [&backlog_done] {
            std::this_thread::sleep_for(5ms);
            ++backlog_done;
        });
    }
    std::promise<int> seen;
    spawn_for(102, [&] { seen.set_value(backlog_done.load()); });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_LT(future.get(), kBacklog / 4);
    for (int i = 0; i < 1000 && backlog_done.load() < kBacklog; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(backlog_done.load(), kBacklog);
}

// Tasks of one peer that never end by themselves (a frozen server) hold at most half the
// fixed workers, whoever sends them: the same caller's task without a peer, or on another
// peer, still runs at once, and the peer's queued tasks all run once it answers again.
TEST(Runtime, TasksOfOnePeerLeaveWorkersForEveryOther) {
    CancellationToken release;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    const int piled = static_cast<int>(runtime_pool_size() * 3);
    for (int i = 0; i < piled; ++i) {
        spawn_for(104, "frozen", [release, &running, &most, &done] {
            const int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
            release.wait_for(10s);
            --running;
            ++done;
        });
    }
    const int cap = static_cast<int>(runtime_pool_size() / 2);
    for (int i = 0; i < 500 && running.load() < cap; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    for (const std::string peer : {"", "another"}) {
        std::promise<void> ran;
        spawn_for(104, peer, [&] { ran.set_value(); });
        EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready) << "peer \"" << peer << "\"";
    }
    EXPECT_EQ(most.load(), cap);
    release.cancel();
    for (int i = 0; i < 500 && done.load() < piled; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done.load(), piled);
}

// Every fixed worker held by a caller's blocked tasks, with more queued behind them: an urgent
// task (a Stop) still runs at once, and so does one it spawns.
TEST(Runtime, AnUrgentTaskRunsWhileEveryWorkerIsHeld) {
    CancellationToken release;
    // Shared with the tasks: the queued half still runs once they are released, and the one
    // the urgent task spawns may outlive a failed wait; none may touch this test's frame then.
    auto held = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<int>>(0);
    const int tasks = static_cast<int>(runtime_pool_size() * 2);
    for (int i = 0; i < tasks; ++i) {
        spawn_for(103, [release, held, ended] {
            ++*held;
            release.wait_for(10s);
            ++*ended;
        });
    }
    for (int i = 0; i < 500 && held->load() < static_cast<int>(runtime_pool_size()); ++i)
        std::this_thread::sleep_for(10ms);
    auto ran = std::make_shared<std::promise<int>>();
    spawn_urgent(103, [ran, held] {
        auto [tx, rx] = oneshot_channel<int>();
        spawn([tx = std::make_shared<OneshotSender<int>>(std::move(tx))] { tx->send(1); });
        bool timed_out = false;
        auto inner = rx.recv_for(5s, &timed_out);
        ran->set_value(inner && !timed_out ? held->load() : -1);
    });
    auto future = ran->get_future();
    const bool in_time = future.wait_for(5s) == std::future_status::ready;
    release.cancel();
    for (int i = 0; i < 500 && ended->load() < tasks; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(in_time) << "the urgent task waited behind the held workers";
    EXPECT_EQ(future.get(), static_cast<int>(runtime_pool_size()));
}

// Every worker busy with a task that waits for one it spawned itself (as a query's command
// waits for its driver task): the spawned ones must not queue behind their spawners.
TEST(Runtime, TasksWaitingForTheirOwnSpawnsDoNotDeadlock) {
    const int spawners = static_cast<int>(runtime_pool_size()) * 3;
    auto [tx, rx] = bounded_channel<int>(static_cast<std::size_t>(spawners));
    for (int i = 0; i < spawners; ++i) {
        spawn([tx]() mutable {
            auto [inner_tx, inner_rx] = oneshot_channel<int>();
            spawn([inner_tx = std::make_shared<OneshotSender<int>>(std::move(inner_tx))] {
                std::this_thread::sleep_for(20ms);
                inner_tx->send(1);
            });
            bool timed_out = false;
            auto value = inner_rx.recv_for(10s, &timed_out);
            tx.send(value && !timed_out ? 1 : 0);
        });
    }
    tx.reset();
    int finished = 0;
    bool timed_out = false;
    for (int i = 0; i < spawners; ++i) {
        auto value = rx.recv_for(20s, &timed_out);
        ASSERT_FALSE(timed_out) << "spawners deadlocked after " << finished;
        ASSERT_EQ(value, 1);
        ++finished;
    }
}

// The program's end waits for the calls still running, since they use what it tears down:
// a task running, or queued behind a busy line, or spawned by a task, is waited for.
TEST(Runtime, WaitUntilIdleWaitsForEveryQueuedAndRunningTask) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(zentrova::base::wait_until_idle(5s));
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i)
        zentrova::base::spawn_for(42, "one peer", [released, &ended] {
            released.wait();
            zentrova::base::spawn([&ended] { ++ended; });
            ++ended;
        });
    zentrova::base::spawn_urgent(42, [released, &ended] {
        released.wait();
        ++ended;
    });
    EXPECT_FALSE(zentrova::base::wait_until_idle(50ms));
    release.set_value();
    EXPECT_TRUE(zentrova::base::wait_until_idle(10s));
    EXPECT_EQ(ended.load(), 7);
}
