// Where the web view may go and whom its bridge listens to.
//
// The page is the program's own content: the embedded page on the application's scheme, or,
// in a development build only, the development server. The bridge accepts calls only while
// the view shows such a page, and the view navigates nowhere else: any other link the user
// follows is handed to the system's browser (within the opener's URL scope) instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::platform {

inline constexpr std::string_view kAppScheme = "zentrova";
inline constexpr std::string_view kAppHost = "localhost";

// "zentrova://localhost/" followed by `page` ("index.html").
std::string app_page_url(std::string_view page);

// "scheme://host[:port]" of an absolute URL (the port only when the URL names one), a blob
// URL's being that of the URL inside it; empty for URLs without a host (about:, data:, mailto:).
std::string url_origin(std::string_view url);

// The origins whose pages are the program's own: the application's scheme, and the
// development server's origin when `dev_origin` is not empty.
std::vector<std::string> own_origins(std::string_view dev_origin);

bool is_own_page(std::string_view url, const std::vector<std::string>& origins);

enum class NavigationVerdict {
    Allow,      // load it in the view
    Elsewhere,  // not ours: never loaded here; a link the user followed goes to the opener,
                // whose URL scope decides whether the system's browser gets it
};

// `url` is where a frame of the view is about to go.
NavigationVerdict judge_navigation(std::string_view url, const std::vector<std::string>& origins);

}  // namespace zentrova::platform
