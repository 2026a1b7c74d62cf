#include "platform/window.hpp"

#include <stdexcept>

namespace zentrova::platform {

// The desktop window is not built yet; every launch serves on loopback instead.
bool window_available() { return false; }

int run_main_window(const AppContext&, const WindowHooks&) {
    throw std::runtime_error("the desktop window is not available in this build");
}

}  // namespace zentrova::platform
