// Native dialogs: choosing a file to open or a path to save, with the GTK file chooser (the
// desktop's own through its portal where there is one).
#pragma once

#include "platform/plugins/plugin_environment.hpp"
#include "platform/plugins/plugin_registry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::platform::plugins {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // "db", "sqlite3", or "*" for any file
};

struct FileDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
    bool multiple = false;
    bool directory = false;
};

// Reads the page's options object {title, defaultPath, filters: [{name, extensions}],
// multiple, directory}; throws PluginArgumentError naming `command` when it is malformed.
FileDialogOptions read_dialog_options(std::string_view command, const Json& options);

// The GTK pattern of one extension: case-insensitive ("db" -> "*.[dD][bB]"), "*" for any file.
std::string extension_pattern(std::string_view extension);

// Shows the save dialog and calls `done` with the chosen path, or none when cancelled. Main
// thread only; throws std::runtime_error when there is no display.
void choose_save_path(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done);

// Registers open {options} -> path | paths | null, and save {options} -> path | null.
void register_dialog_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment);

}  // namespace zentrova::platform::plugins
