#include "platform/paths.hpp"

#include "base/environment.hpp"

#include <stdexcept>

namespace zentrova::platform {

std::filesystem::path app_data_dir(std::string_view identifier) {
    // Relative values are ignored, as the XDG base directory rules require.
    auto xdg = base::get_env("XDG_DATA_HOME");
    if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) return std::filesystem::path(*xdg) / identifier;
    auto home = base::get_env("HOME");
    if (!home || home->empty() || !std::filesystem::path(*home).is_absolute())
        throw std::runtime_error("unknown path: neither XDG_DATA_HOME nor HOME is set");
    return std::filesystem::path(*home) / ".local" / "share" / identifier;
}

}  // namespace zentrova::platform
