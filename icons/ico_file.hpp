#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace tessfold::icons {

// One image of a Windows icon file, borrowed from the file's bytes.
struct IcoImage {
  std::uint32_t width = 0;  // the directory's 0 already turned into 256
  std::uint32_t height = 0;
  std::span<const std::uint8_t> png;
};

// Reads a Windows icon file in the one form this product ships: every image a PNG with
// 8-bit RGBA pixels, no interlacing, and exactly the chunks IHDR, IDAT and IEND, whose size
// matches its directory entry (one plane, 32 bits a pixel). Anything else is an error that
// says which image and what is wrong; the file is never partly accepted.
tl::expected<std::vector<IcoImage>, std::string> read_png_icon_file(
    std::span<const std::uint8_t> file);

// Decodes one image into straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to
// bottom.
tl::expected<std::vector<std::uint8_t>, std::string> decode_rgba(const IcoImage& image);

}  // namespace tessfold::icons
