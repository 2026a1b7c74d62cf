// Start-up: from the process entry to the running event loop, and the one-time setup that
// opens the store and registers the shared objects.
#pragma once

#include "platform/app_context.hpp"
#include "platform/bridge.hpp"
#include "platform/state.hpp"

#include <memory>
#include <string>

namespace zentrova {

inline constexpr const char* kLibTarget = "zentrova_lib";

// The application being set up: its configuration, state registry and command handle.
struct Application {
    platform::AppContext context;
    std::shared_ptr<platform::StateRegistry> state = std::make_shared<platform::StateRegistry>();
    platform::AppHandle handle{state, nullptr};
};

// Resolves the data directory, opens the store there and registers the shared objects.
// Throws with the text that ends start-up.
void setup_app(Application& app);

// The whole start-up; returns the process exit status.
int run(int argc, char** argv);

}  // namespace zentrova
