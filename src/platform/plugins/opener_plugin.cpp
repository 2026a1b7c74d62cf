/*
 * Opens URLs and containing folders through a launcher that is passed in, by default GIO's handler
 * for the URI. A refused request is answered with an error before the launcher is reached. If the
 * launcher throws, the exception leaves the handler before the success reply is sent.
 */
#include "platform/plugins/opener_plugin.hpp"

#include "platform/glib_ptr.hpp"
#include "platform/permissions.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <filesystem>
#include <stdexcept>

namespace zentrova::platform::plugins {

void launch_with_default_handler(const std::string& uri) {
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
        // Takes ownership before the throw, since the message is still read from the error while
        // the exception text is built.
        GErrorPtr error(raw_error);
        throw std::runtime_error(fmt::format("failed to open {}: {}", uri, error ? error->message : "unknown error"));
    }
}

// One matching pattern is enough; an empty scope allows nothing.
bool url_in_scope(std::string_view url, const std::vector<std::string>& scope) {
    for (const auto& pattern : scope)
        if (wildcard_match(pattern, url)) return true;
    return false;
}

void register_opener_plugin(PluginRegistry& registry, UriLauncher launcher) {
    registry.add("opener", "open_url", [launcher](PluginRequest request) {
        PluginArgs args("open_url", request.args);
        std::string url = args.string("url");
        // An absent or null "with" passes; any string is refused rather than silently ignored.
        if (args.optional_string("with")) args.reject("with", "opening with a chosen program is not supported");
        if (!url_in_scope(url, request.scope))
            return reply_error(request.respond, fmt::format("Not allowed to open url {}", url));
        launcher(url);
        reply_value(request.respond);
    });
    registry.add("opener", "reveal_item_in_dir", [launcher](PluginRequest request) {
        PluginArgs args("reveal_item_in_dir", request.args);
        std::filesystem::path path(args.string("path"));
        std::error_code error;
        // The error_code overload reports a failed lookup as false instead of throwing, so an
        // unreadable path gets the same answer as a missing one.
        if (!path.is_absolute() || !std::filesystem::exists(path, error))
            return reply_error(request.respond, fmt::format("the path does not exist: {}", path.string()));
        // Showing the folder that holds the item is what every file manager can do.
        GCharPtr uri(g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr));
        if (!uri) return reply_error(request.respond, fmt::format("cannot name the folder of {}", path.string()));
        launcher(uri.get());
        reply_value(request.respond);
    });
}

}  // namespace zentrova::platform::plugins
