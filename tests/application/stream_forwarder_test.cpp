// The relay of a stream's chunks to its page, when the page goes while the statement is still
// reading its next rows.
#include "application/commands/query_execution/stream_forwarder.hpp"
#include "application/query_test_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zentrova::domain::entities::StreamChunk;
namespace base = zentrova::base;
namespace platform = zentrova::platform;
namespace qx = zentrova::application::commands::query_execution;

// A statement whose rows trickle has no chunk to fail to send for a long time after its page
// went: the forwarder stops the run as soon as it sees the page gone, and the driver's next
// send fails.
TEST(StreamForwarder, APageGoneBetweenChunksStopsTheRun) {
    auto sink = std::make_shared<zentrova::tests::application::RecordingEventSink>();
    platform::AppHandle app(std::make_shared<platform::StateRegistry>(), sink);
    base::CancellationToken gone;
    std::atomic<int> stops{0};
    app.set_caller_gone(gone);
    auto [tx, rx] = base::bounded_channel<StreamChunk>(4);
    ASSERT_TRUE(tx.send(StreamChunk{}));

    std::promise<void> ended;
    std::thread forwarder([&, rx = std::move(rx)]() mutable {
        qx::forward_stream_chunks(app, "query-stream-trickle", rx, [&] { ++stops; });
        ended.set_value();
    });
    for (int i = 0; i < 200 && sink->events().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sink->events().size(), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stops.load(), 0) << "a page that is there keeps its stream";

    gone.cancel();
    const bool stopped = ended.get_future().wait_for(2s) == std::future_status::ready;
    if (!stopped) tx.reset();  // lets the forwarder end, so that the test can
    forwarder.join();
    EXPECT_TRUE(stopped) << "the forwarder waited for a chunk nobody could receive";
    EXPECT_EQ(stops.load(), 1);
    if (stopped) {
        EXPECT_FALSE(tx.send(StreamChunk{}));
    }
}

}  // namespace
