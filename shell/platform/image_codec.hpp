#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "shell/bridge/ipc.hpp"

namespace casement {

// Limits on the images the shell makes, so a small file that claims huge dimensions cannot
// take the memory of the whole machine: at most 16384 pixels a side and 2^26 pixels (256 MiB
// of RGBA) in all.
inline constexpr std::uint32_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixels = std::uint64_t{1} << 26;
// Pixels a page sends as a JSON list of numbers (image|new, a menu icon's rgba) stop at 2^20
// (1024 by 1024, the largest icon a desktop uses): the transport reads such a list at a few
// hundred nanoseconds a number, so four million of them already hold the UI thread for more
// than a second. Encoded images (files, bytes) keep the limit above.
inline constexpr std::uint64_t max_page_image_pixels = std::uint64_t{1} << 20;

// Whether an image of this size may be made; the error says why not.
tl::expected<void, std::string> check_image_size(std::uint32_t width, std::uint32_t height,
                                                std::uint64_t max_pixels = max_image_pixels);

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
