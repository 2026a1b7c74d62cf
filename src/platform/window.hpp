// The desktop window: one GTK window "main" showing the embedded page in a web view, the
// bridge carried by the web view's script message handler "ipc" one way and calls of the
// page's window.__ZENTROVA_DISPATCH__ the other.
#pragma once

#include "platform/app_context.hpp"
#include "platform/bridge.hpp"

#include <functional>
#include <memory>

namespace zentrova::platform {

struct WindowHooks {
    // Hands a page call to the dispatcher; false when the command name is unknown. Plugin
    // calls never get here: the window answers them through its own plugin host.
    std::function<bool(Call)> dispatch;
    // Receives the window's event sink once the window exists.
    std::function<void(std::shared_ptr<EventSink>)> attach_events;
    // Runs once on the main thread after the window was created, before any call is
    // dispatched. Throws to end start-up.
    std::function<void()> setup;
    // Let a WebDriver session that launched the program (WebKitWebDriver, `--automation`)
    // drive the window. Off for every ordinary launch.
    bool automation = false;
};

// True when a window can be opened here (a display is reachable).
bool window_available();

// Opens the window and runs the main loop until the window is closed; gives the exit status.
int run_main_window(const AppContext& context, const WindowHooks& hooks);

}  // namespace zentrova::platform
