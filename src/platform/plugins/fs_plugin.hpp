// File access: writing a file, or a text file, at a path the grant's scope allows. Nothing
// is ever read through this plugin.
#pragma once

#include "platform/plugins/plugin_registry.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::platform::plugins {

// Registers write_file {path, data} and write_text_file {path, contents}. `identifier` names
// the application's folders that "$APPDATA" and "$APPCONFIG" stand for.
void register_fs_plugin(PluginRegistry& registry, std::string identifier);

// Writes `bytes` to `requested` when the scope allows it (replacing the file); throws with
// the reason otherwise. A final symbolic link is never followed by the write itself, so a
// link swapped in after the check cannot redirect it.
void write_scoped_file(std::string_view requested, std::string_view bytes, const std::vector<std::string>& scope,
                       std::string_view identifier);

}  // namespace zentrova::platform::plugins
