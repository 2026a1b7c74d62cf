// The external opener: URLs in the system's default handler (browser, mail, phone), and a
// file shown in the file manager. Only URLs the grant's scope allows are opened.
#pragma once

#include "platform/plugins/plugin_registry.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::platform::plugins {

// Hands a URI to the desktop; throws std::runtime_error when nothing could open it.
using UriLauncher = std::function<void(const std::string& uri)>;

// The desktop's default handler for the URI's scheme.
void launch_with_default_handler(const std::string& uri);

bool url_in_scope(std::string_view url, const std::vector<std::string>& scope);

// Registers open_url {url} and reveal_item_in_dir {path}.
void register_opener_plugin(PluginRegistry& registry, UriLauncher launcher = launch_with_default_handler);

}  // namespace zentrova::platform::plugins
