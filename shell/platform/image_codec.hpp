#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "shell/bridge/ipc.hpp"

namespace casement {

// Limits on the images the shell makes, so a small file that claims huge dimensions cannot
// take the memory of the whole machine, nor a page's pixel list hold the UI thread for
// seconds: at most 16384 pixels a side and 2^20 pixels (1024 by 1024, 4 MiB of RGBA) in all.
// The images are icons for windows, menus and the tray; the largest icon any desktop uses is
// 1024 by 1024. A page sends the pixels of image|new as a JSON list of numbers, which the
// transport reads at a few hundred nanoseconds a number here: four million of them already
// take more than a second.
inline constexpr std::uint32_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixels = std::uint64_t{1} << 20;

// Whether an image of this size may be made; the error says why not.
tl::expected<void, std::string> check_image_size(std::uint32_t width, std::uint32_t height);

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom without padding.
struct DecodedImage {
  Bytes rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes an encoded image: PNG, ICO (its largest image) and the other formats the
// platform's decoder reads. Truncated or corrupt data and sizes over the limits are errors.
// Implemented per backend.
tl::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> encoded);

}  // namespace casement
