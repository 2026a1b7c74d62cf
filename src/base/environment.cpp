#include "base/environment.hpp"

#include <cstdlib>
#include <mutex>

namespace zentrova::base {

namespace {
std::mutex& env_mutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    std::lock_guard lock(env_mutex());
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env(std::string_view name, std::string_view value) {
    std::lock_guard lock(env_mutex());
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) {
    std::lock_guard lock(env_mutex());
    ::unsetenv(std::string(name).c_str());
}

}  // namespace zentrova::base
