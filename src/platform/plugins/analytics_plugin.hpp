// Usage analytics: sends a named event with flat properties to the analytics service. With
// no service endpoint configured (the default of every build that is not a release), every
// event is accepted and dropped.
#pragma once

#include "platform/plugins/plugin_registry.hpp"

#include <string>

namespace zentrova::platform::plugins {

struct AnalyticsSettings {
    std::string app_key;   // the service's application key, a build setting
    std::string endpoint;  // where events are posted; empty: nothing is sent
    std::string app_version;
};

// The build's settings (ZENTROVA_ANALYTICS_KEY, ZENTROVA_ANALYTICS_ENDPOINT).
AnalyticsSettings build_analytics_settings(std::string app_version);

// Registers track_event {name, props?}.
void register_analytics_plugin(PluginRegistry& registry, AnalyticsSettings settings);

}  // namespace zentrova::platform::plugins
