// The window's way back to the page, without a web view: events are refused while no page of
// ours is loaded, so their senders know the payload reached no one.
#include "platform/web_view_channel.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zentrova::tests {
namespace {

TEST(WebViewChannelTest, EventsAreRefusedWhileNoPageOfOursIsLoaded) {
    auto channel = std::make_shared<platform::WebViewChannel>(g_main_context_default());
    EXPECT_THROW(channel->emit("docker-progress", {{"stage", "pulling"}}), platform::EmitError);
    channel->attach(nullptr);
    EXPECT_THROW(channel->emit("docker-progress", {{"stage", "pulling"}}), platform::EmitError);
    channel->set_page_ready(true);
    EXPECT_NO_THROW(channel->emit("docker-progress", {{"stage", "pulling"}}));
    channel->set_page_ready(false);  // a new document is loading
    EXPECT_THROW(channel->emit("docker-progress", {{"stage", "ready"}}), platform::EmitError);
    channel->detach();
    EXPECT_THROW(channel->emit("docker-progress", {{"stage", "ready"}}), platform::EmitError);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(WebViewChannelTest, AnEmitterWaitsWhileThePageHoldsTooMuchEventText) {
    using namespace std::chrono_literals;
    GMainContext* context = g_main_context_new();
    auto channel = std::make_shared<platform::WebViewChannel>(context);
    channel->attach(nullptr);  // no view: a drain takes the envelopes and gives their size back
    channel->set_page_ready(true);
    const std::string big = R"({"event":"query-stream-1","payload":")" + std::string(3 << 20, 'r') + "\"}";

    std::atomic<int> emitted{0};
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            channel->emit_envelope(big);
            ++emitted;
        }
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(emitted.load(), 1) << "a second large envelope went in while the first was held";
    EXPECT_GE(channel->held_event_bytes(), big.size());

    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (emitted.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(context, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    producer.join();
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(emitted.load(), 3);
    EXPECT_EQ(channel->held_event_bytes(), 0u);
    channel->detach();
    channel.reset();
    g_main_context_unref(context);
}

}  // namespace
}  // namespace zentrova::tests
