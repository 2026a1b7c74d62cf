// The embedded page: lookups with their fallbacks and content types over a small table made
// here, the table the build generated against the files it was made from, and the page served
// by the loopback transport from that table.
#include "platform/assets.hpp"
#include "platform/server.hpp"
#include "support/ws_client.hpp"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace zentrova::tests {
namespace {

using platform::AssetTable;
using platform::EmbeddedAsset;

std::string brotli(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    // The encoder takes the buffer's capacity through this variable and writes the packed length
    // back into it. The resize below then cuts off the unused tail, which would otherwise become
    // part of the stream.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A table like the generated one, over files given here.
class FixtureTable {
public:
    explicit FixtureTable(std::map<std::string, std::string> files) {
        // The recorded size is that of the plain body, not of the packed stream.
        for (auto& [path, body] : files) entries_.push_back({path, brotli(body), body.size()});
        // The table is filled in a second pass, once entries_ has stopped growing. Growth moves
        // the strings, and a view of a short one, whose characters sit inside the string object,
        // would be left pointing at freed memory.
        for (const auto& entry : entries_) table_.push_back(EmbeddedAsset{entry.path, entry.packed, entry.size});
    }
    // Replaces one file's stream with bytes that do not decode.
    void corrupt(std::string_view path) {
        // Both vectors were filled in the same order, so an index found in entries_ is valid in
        // table_. Only the stream changes; path and size stay, so the entry is still found but
        // can't be unpacked. An unknown path changes nothing.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].path == path) table_[i].compressed = "\xff\xff\xff not brotli";
    }
    AssetTable table() const { return table_; }

private:
    // Owns the strings the table's entries are made from.
    struct Entry {
        std::string path;
        std::string packed;
        std::size_t size;
    };
    std::vector<Entry> entries_;  // std::map order: sorted by path, as the generator sorts
    std::vector<EmbeddedAsset> table_;
};

// The two bodies differ, so comparing a result with kIndex tells a fallback from a direct hit.
const std::string kIndex = "<!doctype html><title>Zentrova</title>";
const std::string kScript = "export const answer = 42;\n";

// A request that matches no file by itself, with ".html" or with "/index.html" still succeeds,
// with the entry document as its body. "/about" has no entry of that name but finds "/about.html",
// while "/settings" finds neither form and gets kIndex. A missing leading slash or an extra
// trailing one makes no difference.
TEST(AssetLookupTest, ServesExactPathsAndFallsBackToTheEntryDocument) {
    FixtureTable fixture({{"/index.html", kIndex},
                          {"/assets/index-abc123.js", kScript},
                          {"/about.html", "<!doctype html>about"},
                          {"/docs/index.html", "<!doctype html>docs"},
                          {"/db-icons/pg.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"}});
    struct Case {
        std::string request;
        std::string body;
        std::string type;
    } cases[] = {
        {"/", kIndex, "text/html"},
        {"", kIndex, "text/html"},
        {"index.html", kIndex, "text/html"},
        {"/settings", kIndex, "text/html"},           // the page routes by itself
        {"/settings/", kIndex, "text/html"},
        {"/assets/index-abc123.js", kScript, "text/javascript"},
        {"/assets/index-abc123.js/", kScript, "text/javascript"},
        {"/about", "<!doctype html>about", "text/html"},  // + ".html"
        {"/docs", "<!doctype html>docs", "text/html"},    // + "/index.html"
        {"/docs/", "<!doctype html>docs", "text/html"},
        {"/db-icons/pg.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"/assets/INDEX-abc123.js", kIndex, "text/html"},  // paths match exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto asset = platform::lookup_asset_in(fixture.table(), c.request);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->body, c.body);
        EXPECT_EQ(asset->content_type, c.type);
    }
}

TEST(AssetLookupTest, UndecodableStreamCountsAsMissingAndNoIndexMeansNothing) {
    FixtureTable fixture({{"/index.html", kIndex}, {"/assets/app.js", kScript}});
    fixture.corrupt("/assets/app.js");
    // The path is in the table, yet the answer is the entry document, just as for a path that
    // isn't there.
    auto fallback = platform::lookup_asset_in(fixture.table(), "/assets/app.js");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->body, kIndex);

    FixtureTable without_index({{"/assets/app.js", kScript}});
    EXPECT_FALSE(platform::lookup_asset_in(without_index.table(), "/settings"));
    EXPECT_FALSE(platform::lookup_asset_in(without_index.table(), "/"));
    // The file that is present is still served, so the two misses above come from the absent entry
    // document and not from an unusable table.
    EXPECT_TRUE(platform::lookup_asset_in(without_index.table(), "/assets/app.js"));

    // The fixture now has no readable entry left, so the fallback has nothing to give either.
    fixture.corrupt("/index.html");
    EXPECT_FALSE(platform::lookup_asset_in(fixture.table(), "/"));
}

TEST(AssetContentTypeTest, FromExtensionThenFromContents) {
    // Rows with an empty body can be decided by the extension alone, and its case is ignored
    // ("/a.JS"). The "/blob" rows have no extension, so the leading bytes decide, and unknown ones
    // become application/octet-stream. The font row passes its length, 8, because its first byte
    // is zero and a plain literal would end there.
    struct Case {
        std::string path;
        std::string body;
        std::string type;
    } cases[] = {
        {"/a.html", "", "text/html"},
        {"/a.JS", "", "text/javascript"},
        {"/a.mjs", "", "text/javascript"},
        {"/a.css", "", "text/css"},
        {"/a.svg", "", "image/svg+xml"},
        {"/a.ttf", "", "font/ttf"},
        {"/a.woff2", "", "font/woff2"},
        {"/a.png", "", "image/png"},
        {"/a.json", "", "application/json"},
        {"/blob", "\x89PNG\r\n\x1a\nrest", "image/png"},
        {"/blob", "wOF2....", "font/woff2"},
        {"/blob", std::string("\x00\x01\x00\x00glyf", 8), "font/ttf"},
        {"/blob", "  <!DOCTYPE html><html>", "text/html"},
        {"/blob", "<?xml version='1.0'?><svg/>", "image/svg+xml"},
        {"/blob", "{\"a\": 1}", "application/json"},
        {"/blob", "plain bytes", "application/octet-stream"},
        {"/assets.d/blob", "<svg/>", "image/svg+xml"},  // a dot in a folder is no extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        EXPECT_EQ(platform::content_type_for(c.path, c.body), c.type);
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The build embeds frontend/dist when the page has been built, else the placeholder page.
std::filesystem::path embedded_source() {
    std::filesystem::path dist = std::filesystem::path(ZENTROVA_SOURCE_DIR) / "frontend" / "dist";
    // index.html is what marks the page as built. This choice has to match the build's own, or the
    // tests would compare the table with the wrong directory.
    if (std::filesystem::is_regular_file(dist / "index.html")) return dist;
    return std::filesystem::path(ZENTROVA_SOURCE_DIR) / "tools" / "asset_embedder" / "placeholder";
}

TEST(EmbeddedAssetsTest, HoldsEveryBuiltFileByteForByte) {
    std::filesystem::path root = embedded_source();
    std::vector<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) on_disk.push_back("/" + std::filesystem::relative(entry.path(), root).generic_string());
    // Directory iteration has no defined order, while the comparison below depends on it, so the
    // embedded table must also be sorted by path.
    std::sort(on_disk.begin(), on_disk.end());

    AssetTable table = platform::embedded_assets();
    std::vector<std::string> embedded;
    for (const auto& asset : table) embedded.emplace_back(asset.path);
    ASSERT_EQ(embedded, on_disk) << "the embedded table is stale: rebuild after building the page";

    for (const auto& path : on_disk) {
        SCOPED_TRACE(path);
        auto bytes = platform::read_embedded(table, path);
        ASSERT_TRUE(bytes);
        // The leading slash is cut off because joining an absolute path to root would discard
        // root. Comparing inside EXPECT_TRUE keeps whole file bodies out of a failure's output.
        EXPECT_TRUE(*bytes == read_file(root / path.substr(1))) << "differs from " << root / path.substr(1);
        if (path.ends_with(".js")) {
            EXPECT_EQ(platform::lookup_asset(path)->content_type, "text/javascript");
        }
    }
    EXPECT_EQ(platform::lookup_asset("/")->body, read_file(root / "index.html"));
    EXPECT_EQ(platform::lookup_asset("/settings")->body, read_file(root / "index.html"));
}

// The loopback server serves the same table; it lives on this thread's main context, which
// the test iterates while the request runs on another thread.
support::HttpResponse get_from(platform::LoopbackServer& server, const std::string& path) {
    // The URL is built here, before the thread starts, so the worker holds only a string and never
    // touches the server object.
    auto pending = std::async(std::launch::async, [url = "http://127.0.0.1:" + std::to_string(server.port()) + path +
                                                         "?token=" + server.token()] { return support::http_get(url); });
    // Waiting on the future without iterating would hang, since the request can only be answered
    // from this thread's main context. The zero timeout and the non-blocking iteration let the
    // loop notice the finished request.
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return pending.get();
}

TEST(EmbeddedAssetsTest, LoopbackTransportServesThePageWithoutAPolicy) {
    std::filesystem::path root = embedded_source();
    platform::LoopbackServer server([](platform::Call) { return false; });
    // The server is started before any request because get_from reads the port from it, and with 0
    // the number isn't known beforehand.
    server.start(0);

    std::string index = read_file(root / "index.html");
    for (std::string path : {"/", "/settings"}) {
        SCOPED_TRACE(path);
        auto response = get_from(server, path);
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.body, index);
        // rfind from position 0 is a prefix test, so a charset parameter after the type is
        // accepted. A missing header becomes an empty string and fails.
        EXPECT_EQ(response.header("Content-Type").value_or("").rfind("text/html", 0), 0u);
        EXPECT_FALSE(response.header("Content-Security-Policy"));
    }
    // The script's name is taken from the table because it depends on which page was embedded. The
    // first script found is enough, and the loop ends there.
    for (const auto& asset : platform::embedded_assets()) {
        if (!asset.path.ends_with(".js")) continue;
        auto response = get_from(server, std::string(asset.path));
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.header("Content-Type").value_or(""), "text/javascript");
        EXPECT_TRUE(response.body == read_file(root / std::string(asset.path.substr(1))));
        break;
    }
}

}  // namespace
}  // namespace zentrova::tests
