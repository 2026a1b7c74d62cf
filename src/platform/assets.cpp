/*
 * Finds files of the embedded page, decompresses them and decides their content type. A request
 * path is normalised and expanded into candidates, and each is searched for in the table and
 * decompressed until one succeeds. The type then comes from the candidate's extension, or from the
 * bytes when the extension is unknown. The search is binary, so the table must be sorted by path.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace zentrova::platform {
namespace {

struct DecoderFree {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The table records each file's size, so the output buffer is allocated once; a stream that
// produces more or fewer bytes than recorded is as broken as one that does not decode.
std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::string out(asset.size, '\0');
    std::size_t available_in = asset.compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.compressed.data());
    std::size_t available_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    // Input and output are both passed whole, so one call must finish the stream; a result asking
    // for more of either counts as failure. With a recorded size of 100 and a stream of 90 bytes,
    // available_out ends at 10 and the file is rejected.
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0 || available_in != 0) return std::nullopt;
    return out;
}

const EmbeddedAsset* find_exact(AssetTable table, std::string_view path) {
    auto found = std::lower_bound(table.begin(), table.end(), path,
                                  [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
    // lower_bound gives the first path not less than the key, which may be another file: with
    // "/a.js" and "/c.js" in the table, "/b.js" lands on "/c.js".
    if (found == table.end() || found->path != path) return nullptr;
    return &*found;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Changes ASCII letters only, whatever the locale, and leaves UTF-8 bytes as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// substr stops at the end of the body, so a body shorter than the signature compares unequal.
bool starts_with_bytes(std::string_view body, std::string_view magic) { return body.substr(0, magic.size()) == magic; }

std::string_view skip_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t' || text.front() == '\f'))
        text.remove_prefix(1);
    // A UTF-8 byte-order mark may precede markup.
    if (starts_with_bytes(text, "\xEF\xBB\xBF")) return skip_space(text.substr(3));
    return text;
}

// Binary signatures are compared with the raw start of the body. Text forms are tried afterwards,
// on a lower-case copy of at most 256 bytes taken after leading space and a byte-order mark.
std::string sniff(std::string_view body) {
    if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(body, "wOF2")) return "font/woff2";
    if (starts_with_bytes(body, "wOFF")) return "font/woff";
    // The length is given explicitly because this signature begins with a zero byte: measured as a
    // C string it would be empty and match every body.
    if (starts_with_bytes(body, std::string_view("\x00\x01\x00\x00", 4)) ||
        starts_with_bytes(body, "OTTO"))
        return "font/ttf";
    std::string head = lower(skip_space(body).substr(0, 256));
    if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
    // An XML declaration alone does not make an image; "<svg" must also appear within those 256
    // bytes.
    if (head.starts_with("<svg") || (head.starts_with("<?xml") && head.find("<svg") != std::string::npos))
        return "image/svg+xml";
    if (head.starts_with("{") || head.starts_with("[")) return "application/json";
    return "application/octet-stream";
}

}  // namespace

std::string content_type_for(std::string_view path, std::string_view body) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    // Scripts are served as JavaScript: the page's entry and its chunks are module scripts,
    // which the web view refuses under any type that is not a JavaScript one.
    static constexpr std::array<Kind, 14> kKinds{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain"},
    }};
    // Keeps the part from the last slash on, so "/assets/Main.JS" is compared as "/main.js".
    std::string name = lower(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/')));
    for (const Kind& kind : kKinds) {
        if (ends_with(name, kind.extension)) return std::string(kind.type);
    }
    return sniff(body);
}

// An absent file and one that fails to decompress both give nullopt, so the lookup below moves on
// to its next candidate in either case.
std::optional<std::string> read_embedded(AssetTable table, std::string_view path) {
    const EmbeddedAsset* asset = find_exact(table, path);
    if (!asset) return std::nullopt;
    return decompress(*asset);
}

std::optional<Asset> lookup_asset_in(AssetTable table, std::string_view request_path) {
    std::string path(request_path);
    // One trailing slash is dropped, so "/docs/" becomes "/docs", and "/" becomes empty and then
    // "/index.html".
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    // For "/settings" the order is "/settings", "/settings.html", "/settings/index.html",
    // "/index.html". An unknown path therefore receives the start page, and nullopt is left for a
    // table whose "/index.html" cannot be read either.
    for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (auto body = read_embedded(table, candidate)) {
            // Typed by the candidate that matched, not the requested path, so a fallback to the
            // start page is sent as "text/html". This must precede the move of the body.
            std::string type = content_type_for(candidate, *body);
            return Asset{std::move(type), std::move(*body)};
        }
    }
    return std::nullopt;
}

std::optional<Asset> lookup_asset(std::string_view path) { return lookup_asset_in(embedded_assets(), path); }

}  // namespace zentrova::platform
