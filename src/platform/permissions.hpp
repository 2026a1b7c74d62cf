// The permission tables: which plugin commands a page may call, from which window, and with
// which scope. Every `plugin:<name>|<command>` call is checked here before anything of it runs;
// the program's own commands are not plugin calls and need no grant.
//
// The tables are data, in the shape the plugins and the application declare them:
// - each plugin declares permissions: an identifier naming some of its commands, optionally
//   including other permissions and carrying scope patterns;
// - a capability grants a list of permissions (an entry may add its own scope patterns) to the
//   windows whose label matches one of its patterns, for local content only.
// Resolving them gives, per capability, the granted commands with their scopes. A scope is
// the list of allowed patterns the command itself enforces (file paths for file access, URLs
// for the opener); patterns carried by a permission that names no command apply plugin-wide.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::platform {

// Who is calling.
struct CallOrigin {
    std::string window_label = "main";
    // The page is the program's own content (the embedded page, or the development server in a
    // development build), not a remote document.
    bool local_content = true;

    static CallOrigin main_window() { return CallOrigin{}; }
};

struct PermissionSpec {
    std::string identifier;             // "fs:allow-write-file", "core:app:default"
    std::string plugin;                 // "fs", "app": the <name> of the commands' keys
    std::vector<std::string> commands;  // bare command names of that plugin
    std::vector<std::string> includes;  // identifiers of permissions this one contains
    std::vector<std::string> allow;     // scope patterns
};

struct CapabilityEntry {
    std::string permission;
    std::vector<std::string> allow;  // scope patterns added for the commands of this entry
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // label patterns; "*" matches any run of characters
    bool local_only = true;
    std::vector<CapabilityEntry> permissions;
};

struct AccessDecision {
    bool allowed = false;
    std::string reason;               // why the call is refused, when it is
    std::vector<std::string> scope;   // the command's allowed patterns, then the plugin-wide ones
};

class AccessAuthority {
public:
    // Throws std::invalid_argument when a capability names a permission nobody declares.
    AccessAuthority(const std::vector<PermissionSpec>& permissions, const std::vector<Capability>& capabilities);

    // `command` is the full key, "plugin:fs|write_text_file".
    AccessDecision check(const CallOrigin& origin, std::string_view command) const;

    // Every command key granted to that origin, sorted.
    std::vector<std::string> granted_commands(const CallOrigin& origin) const;

private:
    struct ResolvedCapability {
        std::string identifier;
        std::vector<std::string> windows;
        bool local_only = true;
        std::map<std::string, std::vector<std::string>, std::less<>> commands;  // key -> scope
        std::map<std::string, std::vector<std::string>, std::less<>> plugin_scopes;
    };
    std::vector<ResolvedCapability> capabilities_;
};

// "plugin:<plugin>|<command>"
std::string plugin_command_key(std::string_view plugin, std::string_view command);

// Matches `text` against a pattern where "*" stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text);

// What the plugins of this program declare, and the one capability the program grants.
std::vector<PermissionSpec> plugin_permissions();
std::vector<Capability> application_capabilities();

// The authority built from the two tables above.
std::shared_ptr<const AccessAuthority> build_access_authority();

}  // namespace zentrova::platform
