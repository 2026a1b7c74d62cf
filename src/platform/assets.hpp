// The page's files, embedded in the executable at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::platform {

struct Asset {
    std::string content_type;
    std::string body;  // decompressed bytes
};

// The file for a request path ("/", "" and unknown paths fall back to index.html). None when
// not even index.html is embedded.
std::optional<Asset> lookup_asset(std::string_view path);

}  // namespace zentrova::platform
