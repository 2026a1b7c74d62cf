#include "base/environment.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace zentrova::base {

namespace {

struct Overlay {
    std::mutex mutex;
    // none = removed by the program, masking whatever the process inherited
    std::map<std::string, std::optional<std::string>, std::less<>> values;
};

Overlay& overlay() {
    static Overlay instance;
    return instance;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    auto& o = overlay();
    std::lock_guard lock(o.mutex);
    auto it = o.values.find(name);
    if (it != o.values.end()) return it->second;
    // The inherited environment is only read, never written, after start-up.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env(std::string_view name, std::string_view value) {
    auto& o = overlay();
    std::lock_guard lock(o.mutex);
    o.values.insert_or_assign(std::string(name), std::string(value));
}

void unset_env(std::string_view name) {
    auto& o = overlay();
    std::lock_guard lock(o.mutex);
    o.values.insert_or_assign(std::string(name), std::nullopt);
}

}  // namespace zentrova::base
