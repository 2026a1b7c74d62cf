// The window's way back to the page, without a web view: events are refused while no page of
// ours is loaded, so their senders know the payload reached no one.
#include "platform/web_view_channel.hpp"

#include <glib.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zentrova::tests
