// The default window icon: 32 x 32 raw RGBA pixels (rows top to bottom, four bytes a pixel),
// given to every window the program opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zentrova::platform {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

// Lives in the executable's read-only data.
std::span<const std::uint8_t, kWindowIconBytes> default_window_icon();

}  // namespace zentrova::platform
