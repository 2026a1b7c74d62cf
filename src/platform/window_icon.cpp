// The icon is drawn at compile time (a white "Z" on a rounded indigo square), so its pixels
// are a constant of the executable rather than a file that could go missing.
#include "platform/window_icon.hpp"

#include <array>

namespace zentrova::platform {
namespace {

constexpr double abs_of(double x) { return x < 0 ? -x : x; }

// Coverage of the square with rounded corners, sampled at the pixel centre.
constexpr bool inside_rounded_square(double x, double y) {
    constexpr double kMin = 1.0, kMax = 31.0, kRadius = 7.0;
    if (x < kMin || x > kMax || y < kMin || y > kMax) return false;
    double cx = x < kMin + kRadius ? kMin + kRadius : (x > kMax - kRadius ? kMax - kRadius : x);
    double cy = y < kMin + kRadius ? kMin + kRadius : (y > kMax - kRadius ? kMax - kRadius : y);
    double dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= kRadius * kRadius;
}

constexpr bool on_letter(double x, double y) {
    bool top = y >= 8 && y <= 11 && x >= 8 && x <= 24;
    bool bottom = y >= 21 && y <= 24 && x >= 8 && x <= 24;
    // The diagonal runs from the top bar's right end to the bottom bar's left end.
    bool diagonal = false;
    if (y > 11 && y < 21) {
        double centre = 24.0 - (y - 9.5) * (16.0 / 13.0);
        diagonal = abs_of(x - centre) <= 2.2;
    }
    return top || bottom || diagonal;
}

constexpr std::array<std::uint8_t, kWindowIconBytes> draw_icon() {
    std::array<std::uint8_t, kWindowIconBytes> pixels{};
    for (int row = 0; row < kWindowIconSize; ++row) {
        for (int column = 0; column < kWindowIconSize; ++column) {
            double x = column + 0.5, y = row + 0.5;
            std::size_t at = static_cast<std::size_t>(row * kWindowIconSize + column) * 4;
            if (!inside_rounded_square(x, y)) continue;  // transparent
            std::uint8_t r = 0x4f, g = 0x46, b = 0xe5;
            if (on_letter(x, y)) r = g = b = 0xff;
            pixels[at] = r;
            pixels[at + 1] = g;
            pixels[at + 2] = b;
            pixels[at + 3] = 0xff;
        }
    }
    return pixels;
}

constexpr std::array<std::uint8_t, kWindowIconBytes> kIcon = draw_icon();

}  // namespace

std::span<const std::uint8_t, kWindowIconBytes> default_window_icon() { return kIcon; }

}  // namespace zentrova::platform
