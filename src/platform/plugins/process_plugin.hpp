// Process control: ending the program, and starting it again (after an update has replaced
// the executable, so the new version runs).
#pragma once

#include "platform/plugins/plugin_registry.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zentrova::platform::plugins {

// The running executable as a path that names it now: the link the kernel keeps, without the
// " (deleted)" mark it gets once an update has replaced the file (the path then holds the new
// version). $APPIMAGE when the program runs from an image.
std::filesystem::path current_executable();

// This process's own arguments, argv[0] first.
std::vector<std::string> current_arguments();

// Registers exit {code} and restart.
void register_process_plugin(PluginRegistry& registry);

}  // namespace zentrova::platform::plugins
