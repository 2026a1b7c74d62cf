// The application context: the one record that describes the application to the platform
// layer. It holds the build-time configuration (identity, the main window, security, packaging,
// plugin settings), the embedded page, the package information, the default window icon and
// the access authority built from the permission tables. It has no behaviour of its own.
//
// It is built once at start-up, on a thread of its own (the caller's concern), from literal
// data only: nothing here reads a file, an environment variable or a setting.
#pragma once

#include "base/json.hpp"
#include "platform/assets.hpp"
#include "platform/permissions.hpp"
#include "platform/semver.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentrova::platform {

// One window of the configuration. Lengths are logical pixels. Settings that only mean
// something on another platform (macOS title bars, Windows installers) are kept so the record
// says what the application asks for; the window code uses those that apply here.
struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title = "Zentrova";
    double width = 1400;
    double height = 900;
    std::optional<double> min_width = 1000;
    std::optional<double> min_height = 600;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool accept_first_mouse = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool incognito = false;
    // The web view never zooms on the system's zoom keys; the page scales itself.
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool disable_input_accessory_view = false;
    std::string title_bar_style = "visible";
};

// The development server: plain HTTP on the loopback host. Only a development build
// (ZENTROVA_DEV_SERVER) loads the page from it; a release build never reads it.
struct DevServerUrl {
    std::string text;    // "http://localhost:1420/"
    std::string scheme;  // "http"
    std::string host;    // "localhost"
    std::uint16_t port = 0;
    std::string path;    // "/"
    // "http://localhost:1420": what the page's origin is when loaded from it.
    std::string origin() const;
};

struct BuildConfig {
    DevServerUrl dev_url;
    std::string frontend_dist = "../dist";
};

struct SecurityConfig {
    std::optional<std::string> csp;  // none: the page is served without a content-security policy
    std::vector<std::string> capabilities = {"default"};
};

struct AppConfig {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
};

struct BundleConfig {
    std::vector<std::string> icon;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct AppContext {
    std::string product_name = "Zentrova";
    std::string version = ZENTROVA_VERSION;
    std::string identifier = "com.zentrova.desktop";
    BuildConfig build;
    AppConfig app;
    BundleConfig bundle;
    // Plugin name -> its configuration; only "updater" has one.
    std::map<std::string, base::Json> plugins;
    std::shared_ptr<const AssetStore> assets;
    std::span<const std::uint8_t> default_window_icon;  // 32 x 32 RGBA, in read-only data
    PackageInfo package_info;
    std::shared_ptr<const AccessAuthority> authority;

    // The window labelled "main"; throws std::logic_error when the record has none.
    const WindowConfig& main_window() const;
};

// The updater plugin's settings as the context carries them.
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // release manifest URLs, tried in order
    std::string pubkey;                  // base64 of the minisign public-key text
    std::string windows_install_mode;    // "passive"; nothing on this platform uses it

    // Reads the context's "updater" plugin entry; throws std::runtime_error when it is malformed.
    static UpdaterConfig from_json(const base::Json& value);
};

// Builds the whole record from literal data in one pass. Throws only when a constant does not
// parse (a build defect), which ends start-up.
AppContext build_application_context();

// The name start-up calls on its context thread.
inline AppContext build_app_context() { return build_application_context(); }

}  // namespace zentrova::platform
