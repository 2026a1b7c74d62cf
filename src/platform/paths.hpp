// Per-user directories.
#pragma once

#include <filesystem>
#include <string_view>

namespace zentrova::platform {

// $XDG_DATA_HOME (default ~/.local/share) joined with the bundle identifier. Throws when
// neither XDG_DATA_HOME nor HOME gives an absolute directory.
std::filesystem::path app_data_dir(std::string_view identifier);

// $XDG_CONFIG_HOME (default ~/.config) joined with the bundle identifier. Throws when neither
// XDG_CONFIG_HOME nor HOME gives an absolute directory.
std::filesystem::path app_config_dir(std::string_view identifier);

}  // namespace zentrova::platform
