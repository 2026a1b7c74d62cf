// Event subscriptions of the page. Every event the back end emits is delivered to the page,
// whose bridge hands it to the listeners of that name; listen and unlisten only keep the
// ids of the subscriptions so the page's calls are answered as it expects.
#pragma once

#include "platform/plugins/plugin_registry.hpp"

namespace zentrova::platform::plugins {

// Registers listen {event, handler?} -> id and unlisten {event, eventId}.
void register_event_plugin(PluginRegistry& registry);

}  // namespace zentrova::platform::plugins
