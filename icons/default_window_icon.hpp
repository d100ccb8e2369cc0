#pragma once

#include <cstdint>
#include <span>

namespace tessfold::icons {

// An RGBA image borrowed from constant data: straight alpha, 4 bytes a pixel in the order
// red, green, blue, alpha, rows top to bottom.
struct RgbaImageRef {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width;
  std::uint32_t height;
};

// The icon of every window that names none of its own: the first image of icons/icon.ico,
// 32 by 32, decoded when the program is built.
RgbaImageRef default_window_icon() noexcept;

}  // namespace tessfold::icons
