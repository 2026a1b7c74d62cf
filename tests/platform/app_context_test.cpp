// The application context as start-up builds it, and the version ordering the updater uses.
#include "platform/app_context.hpp"
#include "platform/semver.hpp"
#include "platform/window_icon.hpp"

#include <gtest/gtest.h>

namespace zentrova::tests {
namespace {

using base::Json;

TEST(AppContextTest, DescribesTheApplicationAndItsOneWindow) {
    platform::AppContext context = platform::build_application_context();
    EXPECT_EQ(context.product_name, "Zentrova");
    EXPECT_EQ(context.version, "0.0.77");
    EXPECT_EQ(context.identifier, "com.zentrova.desktop");

    // The assertion stops the test here on any other count, so the checks on the main window below
    // only run when exactly one window is configured.
    ASSERT_EQ(context.app.windows.size(), 1u);
    const platform::WindowConfig& main = context.main_window();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Zentrova");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.width, 1400);
    EXPECT_EQ(main.height, 900);
    EXPECT_EQ(main.min_width, 1000);
    EXPECT_EQ(main.min_height, 600);
    // One set limit or position is enough to fail this line, so the window has to come without a
    // maximum size and without a fixed place on the screen.
    EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
    EXPECT_TRUE(main.resizable && main.decorations && main.visible && main.create);
    EXPECT_FALSE(main.zoom_hotkeys_enabled || main.maximized || main.fullscreen || main.incognito);

    EXPECT_FALSE(context.app.security.csp);
    EXPECT_EQ(context.app.security.capabilities, std::vector<std::string>{"default"});
    EXPECT_EQ(context.build.dev_url.origin(), "http://localhost:1420");
    EXPECT_EQ(context.build.dev_url.path, "/");

    // The updater's settings keep their keys in this order.
    const Json& updater = context.plugins.at("updater");
    std::vector<std::string> keys;
    for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    EXPECT_EQ(updater["windows"], Json({{"installMode", "passive"}}));
    // Each endpoint is checked by its scheme and the end of its path only, so the host can change
    // without touching this test.
    for (const auto& endpoint : updater["endpoints"]) {
        EXPECT_TRUE(endpoint.get<std::string>().starts_with("https://"));
        EXPECT_TRUE(endpoint.get<std::string>().ends_with("/updates/latest.json"));
    }

    EXPECT_EQ(context.package_info.version.to_string(), "0.0.77");
    EXPECT_EQ(context.package_info.description.size(), 36u);
    // 32 × 32 pixels of 4 bytes each make 4096, the same layout the next test indexes.
    EXPECT_EQ(context.default_window_icon.size(), 4096u);
    ASSERT_TRUE(context.authority);
    ASSERT_TRUE(context.assets);
    EXPECT_TRUE(context.assets->lookup("/"));
}

TEST(AppContextTest, WindowIconIsAnOpaqueMarkOnATransparentCorner) {
    auto icon = platform::default_window_icon();
    // Pixels are stored row by row, 32 to a row, with alpha as the last of 4 bytes. For (16, 16)
    // that gives (16 * 32 + 16) * 4 + 3 = 2115.
    auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

TEST(SemVerTest, ParsesAndOrdersAsSemanticVersioningDefines) {
    // The rejected forms include too few or too many parts, a leading zero in a number (also in a
    // numeric pre-release part, "-01"), an empty pre-release or build part, and a "v" prefix.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3"})
        EXPECT_FALSE(platform::parse_semver(bad)) << bad;
    auto parsed = platform::parse_semver("1.20.3-beta.2+exp.sha");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->minor, 20u);
    EXPECT_EQ(parsed->pre, "beta.2");
    EXPECT_EQ(parsed->build, "exp.sha");

    // Each is lower than the next.
    const char* ascending[] = {"0.0.9",      "0.0.77-alpha", "0.0.77-alpha.1", "0.0.77-alpha.beta", "0.0.77-beta",
                               "0.0.77-beta.2", "0.0.77-beta.11", "0.0.77-rc.1", "0.0.77", "0.0.78", "0.1.0", "1.0.0"};
    // Neighbours are compared pairwise, 11 pairs from 12 versions. The list covers numeric order
    // (9 before 77, beta.2 before beta.11), a numeric part before a word (alpha.1 before
    // alpha.beta), and a pre-release before its release.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto low = platform::parse_semver(ascending[i]);
        auto high = platform::parse_semver(ascending[i + 1]);
        ASSERT_TRUE(low && high) << ascending[i];
        EXPECT_TRUE(platform::compare_semver(*low, *high) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(platform::compare_semver(*high, *low) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata takes no part in precedence, so versions that differ only after "+" compare
    // as equal.
    EXPECT_TRUE(platform::compare_semver(*platform::parse_semver("1.0.0+a"), *platform::parse_semver("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace zentrova::tests
