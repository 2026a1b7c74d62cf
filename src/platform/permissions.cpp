/*
 * Decides whether a page may call a plugin command, and with which scope patterns. Construction
 * flattens the declared permissions and the capabilities granting them into one record per
 * capability, keyed by command, so later queries need no walk through included permissions. Both
 * queries read that resolved state without changing it and merge what each matching capability
 * grants. Access is therefore a union: there is no deny entry, so adding a capability can widen
 * access but not narrow it. The tables at the end are the program's own input to this.
 */
#include "platform/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace zentrova::platform {
namespace {

using Scope = std::vector<std::string>;

// Keeps the order in which patterns were first added and skips repeats, so one permission reached
// by several routes does not lengthen a scope. The search is linear, which suits lists of a few
// patterns.
void append_unique(Scope& into, const Scope& patterns) {
    for (const auto& pattern : patterns)
        if (std::find(into.begin(), into.end(), pattern) == into.end()) into.push_back(pattern);
}

// The file-access scope of both granted write permissions: the application's data and
// configuration folders and the user's home folder, each with everything below it.
const Scope kWriteScope = {"$APPDATA/**", "$APPCONFIG/**", "$HOME/**"};

}  // namespace

// Both the resolved tables and the lookups depend on this exact spelling: "fs" and "write_file"
// give "plugin:fs|write_file".
std::string plugin_command_key(std::string_view plugin, std::string_view command) {
    return fmt::format("plugin:{}|{}", plugin, command);
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear enough for labels and URLs.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    // Each pass consumes a character, records a star or backtracks. A star first stands for
    // nothing and grows by one character at each mismatch.
    while (t < text.size()) {
        // Tested before the literal comparison, so that a '*' occurring in the text cannot use up
        // the wildcard as if it were an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Only the latest star needs retrying. For "*ab" against "aab", the star first takes
            // nothing, 'a' matches and 'b' fails on the second 'a'; the star then takes one
            // character, matching restarts at index 1 and "ab" fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars may stand for nothing, so "tel:*" matches "tel:", while any other leftover
    // pattern character means the text ended too early.
    return p == pattern.size();
}

AccessAuthority::AccessAuthority(const std::vector<PermissionSpec>& permissions,
                                 const std::vector<Capability>& capabilities) {
    std::map<std::string, const PermissionSpec*, std::less<>> by_id;
    // The map points into `permissions`, which is fine because it does not outlive the
    // constructor; what is kept gets copied. With a repeated identifier, emplace keeps the first
    // declaration.
    for (const auto& spec : permissions) by_id.emplace(spec.identifier, &spec);

    for (const auto& capability : capabilities) {
        ResolvedCapability resolved;
        resolved.identifier = capability.identifier;
        resolved.windows = capability.windows;
        resolved.local_only = capability.local_only;
        for (const auto& entry : capability.permissions) {
            // One set per entry, not per capability: it ends circular includes, yet lets another
            // entry reach the same permission again and add its own patterns to the commands.
            std::set<std::string> seen;
            // Walks a permission and everything it includes, depth first. The entry's extra
            // patterns go to the commands of included permissions as well, not just to those of
            // the permission it names.
            std::function<void(const std::string&)> expand = [&](const std::string& id) {
                if (!seen.insert(id).second) return;
                auto found = by_id.find(id);
                // Applies to included identifiers too, so a misspelt name in either table stops
                // construction instead of silently granting less.
                if (found == by_id.end())
                    throw std::invalid_argument(fmt::format("capability \"{}\" names the unknown permission \"{}\"",
                                                            capability.identifier, id));
                const PermissionSpec& spec = *found->second;
                for (const auto& command : spec.commands) {
                    // Indexing creates the key even when there are no patterns to add. The key's
                    // presence is the grant; an empty scope still means the command is allowed.
                    Scope& scope = resolved.commands[plugin_command_key(spec.plugin, command)];
                    append_unique(scope, spec.allow);
                    append_unique(scope, entry.allow);
                }
                // "opener:allow-default-urls" takes this path: it names no command, so its four
                // URL patterns are stored under "opener" and joined to that plugin's commands in
                // check(). The entry's own patterns are not added here.
                if (spec.commands.empty() && !spec.allow.empty())
                    append_unique(resolved.plugin_scopes[spec.plugin], spec.allow);
                for (const auto& included : spec.includes) expand(included);
            };
            expand(entry.permission);
        }
        capabilities_.push_back(std::move(resolved));
    }
}

// Starts from a refusal and goes through all capabilities even after a grant, because a later one
// may add patterns to the scope.
AccessDecision AccessAuthority::check(const CallOrigin& origin, std::string_view command) const {
    AccessDecision decision;
    bool window_matched = false;
    for (const auto& capability : capabilities_) {
        bool matches = std::any_of(capability.windows.begin(), capability.windows.end(),
                                   [&](const std::string& pattern) { return wildcard_match(pattern, origin.window_label); });
        if (!matches) continue;
        // Recorded before the local-content test, so that the refusal reason can tell an uncovered
        // window from a remote page.
        window_matched = true;
        if (capability.local_only && !origin.local_content) continue;
        auto found = capability.commands.find(command);
        if (found == capability.commands.end()) continue;
        decision.allowed = true;
        append_unique(decision.scope, found->second);
        // Reduces the key to the name used in plugin_scopes: "plugin:opener|open_url" is cut at
        // '|' to "plugin:opener", then loses the 7 characters of "plugin:" and leaves "opener".
        std::string_view plugin = command.substr(0, command.find('|'));
        if (plugin.starts_with("plugin:")) plugin.remove_prefix(7);
        if (auto wide = capability.plugin_scopes.find(plugin); wide != capability.plugin_scopes.end())
            append_unique(decision.scope, wide->second);
    }
    if (decision.allowed) return decision;
    if (!window_matched) {
        decision.reason = fmt::format("{} not allowed on window \"{}\": no capability applies to that window",
                                      command, origin.window_label);
    } else if (!origin.local_content) {
        decision.reason = fmt::format("{} not allowed: the calling page is not the application's own content", command);
    } else {
        decision.reason = fmt::format("{} not allowed on window \"{}\": no granted permission includes it", command,
                                      origin.window_label);
    }
    return decision;
}

std::vector<std::string> AccessAuthority::granted_commands(const CallOrigin& origin) const {
    // The set sorts the keys and merges commands granted by several capabilities.
    std::set<std::string> keys;
    for (const auto& capability : capabilities_) {
        bool matches = std::any_of(capability.windows.begin(), capability.windows.end(),
                                   [&](const std::string& pattern) { return wildcard_match(pattern, origin.window_label); });
        // Must stay the same filter as in check(), or the list would name commands that check()
        // refuses, or omit ones it allows.
        if (!matches || (capability.local_only && !origin.local_content)) continue;
        for (const auto& [key, scope] : capability.commands) keys.insert(key);
    }
    return {keys.begin(), keys.end()};
}

// Entries are filled by position: identifier, plugin, commands, includes, allow. The plugin field,
// not the identifier, forms the key, so "core:app:default" yields "plugin:app|version". An
// included identifier must have an entry of its own.
std::vector<PermissionSpec> plugin_permissions() {
    return {
        // The framework core: one default set per module, and the set of those sets.
        {"core:default", "core", {},
         {"core:app:default", "core:event:default", "core:image:default", "core:menu:default", "core:path:default",
          "core:resources:default", "core:tray:default", "core:webview:default", "core:window:default"},
         {}},
        {"core:app:default", "app",
         {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener"},
         {}, {}},
        {"core:event:default", "event", {"emit", "emit_to", "listen", "unlisten"}, {}, {}},
        {"core:image:default", "image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}, {}},
        {"core:menu:default", "menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
          "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
          "set_checked", "set_icon"},
         {}, {}},
        {"core:path:default", "path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         {}, {}},
        {"core:resources:default", "resources", {"close"}, {}, {}},
        {"core:tray:default", "tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
         {}, {}},
        {"core:webview:default", "webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, {}, {}},
        {"core:window:default", "window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "theme", "is_always_on_top", "internal_toggle_maximize"},
         {}, {}},

        {"analytics:allow-track-event", "analytics", {"track_event"}, {}, {}},

        {"clipboard-manager:allow-read-text", "clipboard-manager", {"read_text"}, {}, {}},
        {"clipboard-manager:allow-write-text", "clipboard-manager", {"write_text"}, {}, {}},
        {"clipboard-manager:allow-write-image", "clipboard-manager", {"write_image"}, {}, {}},

        {"dialog:default", "dialog", {"ask", "confirm", "message", "open", "save"}, {}, {}},

        // The plugin's read permissions are left out: nothing here grants them.
        {"fs:allow-write-file", "fs", {"open", "write", "write_file"}, {}, {}},
        {"fs:allow-write-text-file", "fs", {"write_text_file"}, {}, {}},

        {"opener:default", "opener", {}, {"opener:allow-open-url", "opener:allow-reveal-item-in-dir",
                                          "opener:allow-default-urls"}, {}},
        {"opener:allow-open-url", "opener", {"open_url"}, {}, {}},
        {"opener:allow-reveal-item-in-dir", "opener", {"reveal_item_in_dir"}, {}, {}},
        {"opener:allow-default-urls", "opener", {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}},

        {"process:default", "process", {"exit", "restart"}, {}, {}},

        {"updater:default", "updater", {"check", "download", "install", "download_and_install"}, {}, {}},
    };
}

// The `true` limits the grant to local content. An entry with `{}` adds no patterns of its own;
// the two file permissions declare none themselves, so their scope comes entirely from
// kWriteScope.
std::vector<Capability> application_capabilities() {
    return {
        {"default",
         {"main"},
         true,
         {
             {"core:default", {}},
             {"analytics:allow-track-event", {}},
             {"clipboard-manager:allow-read-text", {}},
             {"clipboard-manager:allow-write-text", {}},
             {"clipboard-manager:allow-write-image", {}},
             {"dialog:default", {}},
             {"fs:allow-write-file", kWriteScope},
             {"fs:allow-write-text-file", kWriteScope},
             {"opener:default", {}},
             {"process:default", {}},
             {"updater:default", {}},
         }},
    };
}

// Both tables are temporaries that die with this statement, which works because the authority
// keeps copies and no references into them.
std::shared_ptr<const AccessAuthority> build_access_authority() {
    return std::make_shared<const AccessAuthority>(plugin_permissions(), application_capabilities());
}

}  // namespace zentrova::platform
