/*
 * Builds the plugin registry and sends each page call either to a plugin or to the program's
 * dispatcher. A plugin call passes the permission check first, and the scope found there travels
 * with the request to the handler. The host shares one environment with several plugins, so an
 * event sink or parent window set after construction goes to the object they already hold.
 */
#include "platform/plugin_host.hpp"

#include "base/logging.hpp"
#include "platform/plugins/analytics_plugin.hpp"
#include "platform/plugins/clipboard_plugin.hpp"
#include "platform/plugins/dialog_plugin.hpp"
#include "platform/plugins/event_plugin.hpp"
#include "platform/plugins/fs_plugin.hpp"
#include "platform/plugins/image_plugin.hpp"
#include "platform/plugins/process_plugin.hpp"
#include "platform/plugins/updater_plugin.hpp"

#include <fmt/format.h>

namespace zentrova::platform {
namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::plugins";
constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

plugins::PluginRegistry build_plugin_registry(const AppContext& context,
                                              const std::shared_ptr<plugins::PluginEnvironment>& environment,
                                              plugins::UriLauncher launcher) {
    plugins::PluginRegistry registry;
    plugins::register_opener_plugin(registry, std::move(launcher));

    UpdaterConfig updater;
    // Without an "updater" section the default configuration stands, and the plugin is registered
    // all the same.
    if (auto found = context.plugins.find("updater"); found != context.plugins.end())
        updater = UpdaterConfig::from_json(found->second);
    plugins::register_updater_plugin(
        registry, environment,
        plugins::UpdaterSettings{updater.endpoints, updater.pubkey, context.version,
                                 plugins::updater_platform_target(), nullptr});

    plugins::register_process_plugin(registry);
    plugins::register_dialog_plugin(registry, environment);
    plugins::register_fs_plugin(registry, context.identifier);
    plugins::register_clipboard_plugin(registry, environment);
    plugins::register_analytics_plugin(registry, plugins::build_analytics_settings(context.version));
    plugins::register_image_plugin(registry, environment);
    plugins::register_event_plugin(registry);
    return registry;
}

// Members initialise in declaration order, which this relies on: the environment must exist before
// the registry is built from it, and the launcher is copied into the registry before being moved
// into its own member.
PluginHost::PluginHost(const AppContext& context, plugins::UriLauncher launcher)
    : authority_(context.authority ? context.authority : build_access_authority()),
      environment_(std::make_shared<plugins::PluginEnvironment>()),
      registry_(build_plugin_registry(context, environment_, launcher)),
      launcher_(std::move(launcher)) {}

PluginHost::PluginHost(std::shared_ptr<const AccessAuthority> authority,
                       std::shared_ptr<plugins::PluginEnvironment> environment, plugins::PluginRegistry registry,
                       plugins::UriLauncher launcher)
    : authority_(std::move(authority)),
      environment_(std::move(environment)),
      registry_(std::move(registry)),
      launcher_(std::move(launcher)) {}

void PluginHost::set_event_sink(std::shared_ptr<EventSink> events) { environment_->set_event_sink(std::move(events)); }

void PluginHost::set_parent_window(GtkWindow* window) { environment_->set_parent_window(window); }

bool PluginHost::route(Call call, const CallOrigin& origin, const std::function<bool(Call)>& dispatch) const {
    if (!call.cmd.starts_with(kPluginPrefix)) return dispatch(std::move(call));

    // Checked before the handler lookup, so an ungranted command gets the permission reason
    // whether or not a handler exists.
    AccessDecision decision = authority_->check(origin, call.cmd);
    if (!decision.allowed) {
        base::log::warn(kLogTarget, "refused {}", decision.reason);
        plugins::reply_error(call.respond, decision.reason);
        // True means the call has been answered, even by a refusal; false would have the transport
        // send a second answer.
        return true;
    }
    const plugins::PluginHandler* handler = registry_.find(call.cmd);
    // A grant does not imply a handler, since the permission tables and the registry are filled
    // separately.
    if (!handler) {
        plugins::reply_error(call.respond, fmt::format("{} is not available on this platform", call.cmd));
        return true;
    }
    // Kept apart from the request, so the catch can still answer after the handler has been given
    // the arguments.
    Responder respond = call.respond;
    try {
        (*handler)(plugins::PluginRequest{call.cmd, std::move(call.args), std::move(decision.scope), respond});
    } catch (const std::exception& error) {
        plugins::reply_error(respond, error.what());
    }
    return true;
}

// Applies the rule for the page's own open_url command: the origin needs that grant, and the URL
// must fit the resulting scope, which includes the opener's plugin-wide patterns.
bool PluginHost::open_external(const std::string& url, const CallOrigin& origin) const {
    AccessDecision decision = authority_->check(origin, plugin_command_key("opener", "open_url"));
    if (!decision.allowed || !plugins::url_in_scope(url, decision.scope)) {
        base::log::warn(kLogTarget, "not opening {}: outside the opener's URL scope", url);
        return false;
    }
    try {
        // A launcher that throws counts as not opened, so true means it returned normally.
        launcher_(url);
    } catch (const std::exception& error) {
        base::log::warn(kLogTarget, "{}", error.what());
        return false;
    }
    return true;
}

}  // namespace zentrova::platform
