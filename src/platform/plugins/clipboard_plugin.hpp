// The system clipboard: writing text or an image, reading text.
#pragma once

#include "platform/plugins/plugin_environment.hpp"
#include "platform/plugins/plugin_registry.hpp"

#include <memory>

namespace zentrova::platform::plugins {

// Registers write_text {text}, read_text -> text, write_image {image: rid of an image}.
void register_clipboard_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment);

}  // namespace zentrova::platform::plugins
