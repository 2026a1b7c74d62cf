#include "platform/paths.hpp"

#include "base/environment.hpp"

#include <stdexcept>
#include <string>

namespace zentrova::platform {

namespace {

// $`variable` when it is an absolute path, else $HOME joined with `fallback`. Relative values
// are ignored, as the XDG base directory rules require.
std::filesystem::path xdg_dir(const char* variable, const std::filesystem::path& fallback, std::string_view identifier) {
    auto xdg = base::get_env(variable);
    if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) return std::filesystem::path(*xdg) / identifier;
    auto home = base::get_env("HOME");
    if (!home || home->empty() || !std::filesystem::path(*home).is_absolute())
        throw std::runtime_error(std::string("unknown path: neither ") + variable + " nor HOME is set");
    return std::filesystem::path(*home) / fallback / identifier;
}

}  // namespace

std::filesystem::path app_data_dir(std::string_view identifier) {
    return xdg_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share", identifier);
}

std::filesystem::path app_config_dir(std::string_view identifier) {
    return xdg_dir("XDG_CONFIG_HOME", ".config", identifier);
}

}  // namespace zentrova::platform
