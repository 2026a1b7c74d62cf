// The platform plugins behind one transport, and the router every page call goes through:
// `plugin:<name>|<command>` calls are checked against the permission table and run by their
// plugin; every other call goes to the program's own dispatcher.
//
// Each transport owns one host (the window its own; `zentrova --serve` one for the loopback
// server), because the host carries that transport's event sink and dialog parent.
#pragma once

#include "platform/app_context.hpp"
#include "platform/bridge.hpp"
#include "platform/permissions.hpp"
#include "platform/plugins/opener_plugin.hpp"
#include "platform/plugins/plugin_environment.hpp"
#include "platform/plugins/plugin_registry.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zentrova::platform {

class PluginHost {
public:
    // Every plugin of the program, configured from the context.
    explicit PluginHost(const AppContext& context,
                        plugins::UriLauncher launcher = plugins::launch_with_default_handler);
    // A host over a given registry (tests).
    PluginHost(std::shared_ptr<const AccessAuthority> authority, std::shared_ptr<plugins::PluginEnvironment> environment,
               plugins::PluginRegistry registry, plugins::UriLauncher launcher = plugins::launch_with_default_handler);

    // Where plugin events (update progress) go. Any thread.
    void set_event_sink(std::shared_ptr<EventSink> events);
    // The window dialogs are attached to. Main thread.
    void set_parent_window(GtkWindow* window);

    // Routes one page call; main thread. A plugin call is answered here, refused with the
    // permission table's reason when not granted to `origin`. Any other call is handed to
    // `dispatch`, whose answer is returned: false when it does not know the command (the
    // transport then answers "Command {} not found").
    bool route(Call call, const CallOrigin& origin, const std::function<bool(Call)>& dispatch) const;

    // Opens a URL the page may not navigate to in the system's handler, if the opener's URL
    // scope allows it to `origin`. False (and nothing opened) otherwise.
    bool open_external(const std::string& url, const CallOrigin& origin) const;

private:
    std::shared_ptr<const AccessAuthority> authority_;
    std::shared_ptr<plugins::PluginEnvironment> environment_;
    plugins::PluginRegistry registry_;
    plugins::UriLauncher launcher_;
};

// The registry of every plugin the program has, in start-up's order: opener, updater,
// process, dialogs, file access, clipboard, analytics; then the core's image, resources and
// event commands.
plugins::PluginRegistry build_plugin_registry(const AppContext& context,
                                              const std::shared_ptr<plugins::PluginEnvironment>& environment,
                                              plugins::UriLauncher launcher);

}  // namespace zentrova::platform
