/*
 * Hands out subscription ids from one counter that starts at 1 and lives as long as the listen
 * handler. Unlisten reads its arguments and changes no state.
 */
#include "platform/plugins/event_plugin.hpp"

#include "platform/plugins/plugin_args.hpp"

#include <atomic>
#include <cstdint>

namespace zentrova::platform::plugins {

void register_event_plugin(PluginRegistry& registry) {
    // Atomic, so two calls get different ids even from different threads.
    auto next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
    registry.add("event", "listen", [next_id](PluginRequest request) {
        PluginArgs args("listen", request.args);
        args.string("event");
        reply_value(request.respond, next_id->fetch_add(1));
    });
    registry.add("event", "unlisten", [](PluginRequest request) {
        PluginArgs args("unlisten", request.args);
        args.string("event");
        args.unsigned_integer("eventId");
        reply_value(request.respond);
    });
}

}  // namespace zentrova::platform::plugins
