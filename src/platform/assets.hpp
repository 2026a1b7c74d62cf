// The page's files, embedded in the executable at build time.
//
// The build compresses every file of the built page with brotli into a generated table
// (cmake/embed_assets.cmake); the bytes stay in the executable's read-only data and each
// lookup decompresses only the file asked for, into a fresh buffer. Nothing is read from disk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentrova::platform {

// One embedded file: its path below the page's folder ("/index.html", "/assets/x.js"), its
// bytes as one raw brotli stream, and its decompressed size.
struct EmbeddedAsset {
    std::string_view path;
    std::string_view compressed;
    std::size_t size = 0;
};

// Sorted by path (byte order), so a lookup is a binary search for an exact match.
using AssetTable = std::span<const EmbeddedAsset>;

// The table generated from the built page (or the placeholder page when none was built).
AssetTable embedded_assets();

struct Asset {
    std::string content_type;
    std::string body;  // decompressed bytes
};

// The file for a request path, already percent-decoded: a trailing "/" is dropped and the
// empty path means index.html; a path not in the table is tried with ".html", then with
// "/index.html", then index.html itself is served (the page routes by itself). None when not
// even index.html is in the table. A stream that does not decode counts as missing.
std::optional<Asset> lookup_asset_in(AssetTable table, std::string_view path);

// lookup_asset_in over the embedded table.
std::optional<Asset> lookup_asset(std::string_view path);

// The decompressed bytes of one exact path, without fallbacks.
std::optional<std::string> read_embedded(AssetTable table, std::string_view path);

// The content type of a file, from its extension and, for unknown extensions, its first bytes.
std::string content_type_for(std::string_view path, std::string_view body);

// The asset store handed around in the application context: a handle on one table.
class AssetStore {
public:
    explicit AssetStore(AssetTable table) : table_(table) {}
    std::optional<Asset> lookup(std::string_view path) const { return lookup_asset_in(table_, path); }
    AssetTable table() const { return table_; }

private:
    AssetTable table_;
};

}  // namespace zentrova::platform
