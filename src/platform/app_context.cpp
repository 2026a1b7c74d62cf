/*
 * Assembles the application record from compile-time constants, in one pass with no I/O. The
 * updater settings make a round trip: updater_settings writes them as JSON into the plugins map,
 * and UpdaterConfig::from_json later turns such an entry back into typed fields, so both must
 * agree on the key names. A constant that does not parse throws instead of yielding a partly
 * filled record.
 */
#include "platform/app_context.hpp"

#include "platform/window_icon.hpp"

#include <glib.h>

#include <stdexcept>

// Deployment settings of the release pipeline, given to the compiler. A build without them
// has no release endpoint, so its update checks fail with a clear message instead of asking
// some host nobody chose.
#ifndef ZENTROVA_UPDATE_HOST
#define ZENTROVA_UPDATE_HOST ""
#endif
#ifndef ZENTROVA_UPDATER_PUBKEY
#define ZENTROVA_UPDATER_PUBKEY ""
#endif

namespace zentrova::platform {
namespace {

using base::Json;

constexpr const char* kDevServerUrl = "http://localhost:1420/";
constexpr const char* kUpdatePath = "/updates/latest.json";

DevServerUrl parse_dev_url(const char* text) {
    GError* raw_error = nullptr;
    GUri* uri = g_uri_parse(text, G_URI_FLAGS_NONE, &raw_error);
    if (!uri) {
        std::string message = raw_error ? raw_error->message : "unknown error";
        if (raw_error) g_error_free(raw_error);
        throw std::runtime_error("the development server URL does not parse: " + message);
    }
    DevServerUrl url;
    url.text = text;
    url.scheme = g_uri_get_scheme(uri);
    // GLib returns null for a URI without a host, and a std::string must not be built from null.
    url.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    url.port = static_cast<std::uint16_t>(g_uri_get_port(uri));
    url.path = g_uri_get_path(uri);
    // The getters return pointers into the GUri, so it is released only after every part has been
    // copied.
    g_uri_unref(uri);
    return url;
}

Json updater_settings() {
    Json endpoints = Json::array();
    // Without a host no entry is added, but the key stays with an empty array, because from_json
    // requires it.
    if (std::string_view(ZENTROVA_UPDATE_HOST).size() > 0)
        endpoints.push_back(std::string("https://") + ZENTROVA_UPDATE_HOST + kUpdatePath);
    Json settings = Json::object();
    settings["endpoints"] = std::move(endpoints);
    settings["pubkey"] = ZENTROVA_UPDATER_PUBKEY;
    settings["windows"] = Json{{"installMode", "passive"}};
    return settings;
}

}  // namespace

std::string DevServerUrl::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

// The reference points into app.windows, so it holds only while the context lives and that vector
// is unchanged.
const WindowConfig& AppContext::main_window() const {
    for (const auto& window : app.windows)
        if (window.label == "main") return window;
    throw std::logic_error("the configuration has no window \"main\"");
}

// "endpoints" and "pubkey" are required, while a missing "windows" leaves the install mode empty.
// JSON errors are rethrown as std::runtime_error, so callers need not know the JSON library.
UpdaterConfig UpdaterConfig::from_json(const Json& value) {
    try {
        UpdaterConfig config;
        for (const auto& endpoint : value.at("endpoints")) config.endpoints.push_back(endpoint.get<std::string>());
        config.pubkey = value.at("pubkey").get<std::string>();
        if (auto windows = value.find("windows"); windows != value.end())
            config.windows_install_mode = windows->value("installMode", "");
        return config;
    } catch (const Json::exception& error) {
        throw std::runtime_error(std::string("the updater configuration is malformed: ") + error.what());
    }
}

AppContext build_application_context() {
    AppContext context;
    context.build.dev_url = parse_dev_url(kDevServerUrl);
    context.build.frontend_dist = "../dist";

    // A default WindowConfig carries the label "main", which is what main_window() searches for.
    context.app.windows = {WindowConfig{}};
    context.app.security.csp = std::nullopt;
    context.app.security.capabilities = {"default"};

    context.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    context.plugins.emplace("updater", updater_settings());

    context.assets = std::make_shared<const AssetStore>(embedded_assets());
    context.default_window_icon = default_window_icon();

    std::optional<SemVer> version = parse_semver(context.version);
    // Checked before PackageInfo below dereferences the optional.
    if (!version) throw std::runtime_error("the application version does not parse: " + context.version);
    context.package_info = PackageInfo{
        context.product_name, *version, "you", "A modern SQL client made with WebKit", "zentrova"};

    context.authority = build_access_authority();
    return context;
}

}  // namespace zentrova::platform
