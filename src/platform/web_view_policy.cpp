/*
 * Tells the application's own pages from everything else by comparing origins. A URL is reduced to
 * scheme, host and port, then looked up in a list made of the built-in origin and an optional
 * development one. The comparison is between plain strings, so a development origin must be
 * spelled as url_origin writes it, without a trailing slash.
 */
#include "platform/web_view_policy.hpp"

#include "platform/glib_ptr.hpp"

#include <glib.h>

#include <algorithm>

namespace zentrova::platform {

// Leading slashes are dropped, so "/a.html" and "a.html" give the same URL.
std::string app_page_url(std::string_view page) {
    std::string url = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    return url + std::string(page);
}

std::string url_origin(std::string_view url) {
    // A blob URL belongs to the origin of the page that made it ("blob:zentrova://localhost/uuid").
    if (url.starts_with("blob:")) return url_origin(url.substr(5));
    GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::string origin;
    const char* host = g_uri_get_host(parsed);
    if (host && *host) {
        std::string scheme = g_uri_get_scheme(parsed);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        origin = scheme + "://" + host;
        if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

std::vector<std::string> own_origins(std::string_view dev_origin) {
    std::vector<std::string> origins{std::string(kAppScheme) + "://" + std::string(kAppHost)};
    if (!dev_origin.empty()) origins.emplace_back(dev_origin);
    return origins;
}

bool is_own_page(std::string_view url, const std::vector<std::string>& origins) {
    std::string origin = url_origin(url);
    // A URL that does not parse or has no host yields an empty origin, which must not match even
    // an empty list entry.
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

NavigationVerdict judge_navigation(std::string_view url, const std::vector<std::string>& origins) {
    if (is_own_page(url, origins)) return NavigationVerdict::Allow;
    // Empty frames the page's own scripts create carry no content of anyone else.
    if (url == "about:blank" || url == "about:srcdoc") return NavigationVerdict::Allow;
    return NavigationVerdict::Elsewhere;
}

}  // namespace zentrova::platform
