// The file-access scope: which paths a scoped write may touch.
//
// A requested path is checked in the form it will actually be written through: made absolute
// and normal, its parent directory replaced by that directory's real path (so ".." and
// symbolic links along the way are resolved before the comparison, not after), and a final
// component that is itself a symbolic link replaced by its target. Patterns start with a
// variable naming a base folder, resolved when the check runs:
//   $APPDATA   the application's data folder ($XDG_DATA_HOME or ~/.local/share, + identifier)
//   $APPCONFIG the application's configuration folder ($XDG_CONFIG_HOME or ~/.config, + identifier)
//   $HOME      the user's home folder
// followed by a glob over the rest of the path: "**" any run of characters, "*" any run
// without "/", "?" one character other than "/".
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::platform::plugins {

class FileScopeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path a write of `requested` goes to. Throws FileScopeError when it is not absolute,
// names no file, or its folder does not exist.
std::filesystem::path resolve_write_target(std::string_view requested);

// The folder a scope variable names, or none when the environment does not give one.
std::optional<std::filesystem::path> scope_variable(std::string_view name, std::string_view identifier);

// Whether a resolved target matches one of the patterns.
bool within_scope(const std::filesystem::path& target, const std::vector<std::string>& patterns,
                  std::string_view identifier);

bool path_glob_match(std::string_view pattern, std::string_view path);

}  // namespace zentrova::platform::plugins
