#include "platform/assets.hpp"

namespace zentrova::platform {

// Until the page is embedded, every path answers a small placeholder page.
std::optional<Asset> lookup_asset(std::string_view) {
    return Asset{"text/html",
                 "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zentrova</title></head>"
                 "<body><p>Zentrova</p></body></html>"};
}

}  // namespace zentrova::platform
