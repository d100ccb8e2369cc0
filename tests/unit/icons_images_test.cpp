// The committed icon files, read with code of their own rather than the build tool's reader,
// so a fault shared by the tool and the images cannot hide itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "icons/default_window_icon.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path icons_dir = TESSFOLD_ICONS_DIR;

// Binary mode keeps the bytes unchanged on every platform. A file that cannot be opened records a
// failure and yields an empty vector, which the callers then reject.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// at checks the range, so a truncated file throws and fails the test instead of reading stray
// memory.
std::uint32_t le16(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8;
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
// The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or more
// shifted by 24 would reach the sign bit.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

struct PngHeader {
  std::uint32_t width, height;
  int bit_depth, colour_type, compression, filter, interlace;
  std::vector<std::string> chunks;
};

// Collects chunk names in file order and reads the header fields. It does not check CRCs.
PngHeader png_header(const Bytes& png) {
  static const Bytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_TRUE(png.size() > 8 && std::equal(signature.begin(), signature.end(), png.begin()))
      << "PNG signature";
  PngHeader header{};
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    header.chunks.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
    // Steps over length, type, data and CRC: IHDR with its 13 data bytes leads from 8 to 33, where
    // the next chunk starts.
    at += 12 + length;
  }
  // Fixed positions work because IHDR comes first, with its data starting at 16. expect_rgba_png
  // confirms that order through the chunk list.
  header.width = be32(png, 16);
  header.height = be32(png, 20);
  header.bit_depth = png.at(24);
  header.colour_type = png.at(25);
  header.compression = png.at(26);
  header.filter = png.at(27);
  header.interlace = png.at(28);
  return header;
}

// Requiring exactly three chunks also rules out metadata and a split IDAT.
void expect_rgba_png(const Bytes& png, std::uint32_t side) {
  const PngHeader h = png_header(png);
  EXPECT_EQ(h.width, side);
  EXPECT_EQ(h.height, side);
  EXPECT_EQ(h.bit_depth, 8);
  EXPECT_EQ(h.colour_type, 6);  // RGBA
  EXPECT_EQ(h.compression, 0);
  EXPECT_EQ(h.filter, 0);
  EXPECT_EQ(h.interlace, 0);
  EXPECT_THAT(h.chunks, testing::ElementsAre("IHDR", "IDAT", "IEND"));
}

// libpng's classic reader, not the simplified API the build tool uses.
struct MemoryReader {
  const Bytes* png;
  // Position of the next unread byte, advanced by read_from_memory.
  std::size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // png_error does not return but jumps back to the setjmp in decode_classic, so the copy below
  // never runs past the buffer.
  if (reader->at + length > reader->png->size()) png_error(png, "read past the end");
  std::memcpy(out, reader->png->data() + reader->at, length);
  reader->at += length;
}

// Returns false on a libpng error; `rgba` then holds no image. libpng keeps the rows itself,
// so nothing local changes between setjmp and a possible longjmp.
bool decode_classic(const Bytes& png_bytes, Bytes& rgba, std::uint32_t& side) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&png_bytes, 0};
  // Has to be set before the reading calls, because libpng reports errors by jumping here. The
  // second return frees the structures and empties the result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    rgba.clear();
    return false;
  }
  png_set_read_fn(png, &reader, read_from_memory);
  // No transformation is applied, so the rows come out exactly as stored. They are 4 bytes a pixel
  // only if the PNG is 8-bit RGBA.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  side = png_get_image_width(png, info);
  const std::size_t stride = png_get_rowbytes(png, info);
  const png_bytepp rows = png_get_rows(png, info);
  rgba.clear();
  for (std::size_t y = 0; y < png_get_image_height(png, info); ++y) {
    // The rows belong to libpng and go away with the read structure, so they are copied before it
    // is destroyed.
    rgba.insert(rgba.end(), rows[y], rows[y] + stride);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// A failed decode returns an empty vector, which the size check in expect_product_mark catches
// before any pixel is indexed.
Bytes decode(const Bytes& png) {
  Bytes rgba;
  std::uint32_t side = 0;
  EXPECT_TRUE(decode_classic(png, rgba, side));
  return rgba;
}

struct IcoEntry {
  // Kept as stored, so a side of 256 appears here as 0.
  std::uint32_t stored_width, stored_height, colours, reserved, planes, bits;
  Bytes png;
};

std::vector<IcoEntry> read_ico(const Bytes& ico) {
  EXPECT_EQ(le16(ico, 0), 0u) << "reserved";
  EXPECT_EQ(le16(ico, 2), 1u) << "type icon";
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < le16(ico, 4); ++i) {
    const std::size_t at = 6 + 16 * i;
    const std::uint32_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
    // Widening first keeps the sum of two 32-bit values from wrapping round to a small number that
    // would pass.
    EXPECT_LE(std::size_t{offset} + size, ico.size()) << "image " << i + 1;
    entries.push_back({ico.at(at), ico.at(at + 1), ico.at(at + 2), ico.at(at + 3),
                       le16(ico, at + 4), le16(ico, at + 6),
                       Bytes(ico.begin() + offset, ico.begin() + offset + size)});
  }
  return entries;
}

// The mark: a blue disc (alpha at most 254) with a transparent figure cut out of it, and
// nothing outside the disc. Straight alpha, so every visible pixel carries the full blue.
void expect_product_mark(const Bytes& rgba, std::uint32_t side) {
  ASSERT_EQ(rgba.size(), std::size_t{side} * side * 4);
  // Also the radius of the disc, which touches the edges of the image.
  const double centre = side / 2.0;
  int solid = 0, hole = 0, outside_visible = 0, wrong_colour = 0;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint8_t* p = &rgba[(std::size_t{y} * side + x) * 4];
      // Measured from the middle of the pixel. At side 32 the corner pixel lies about 21.9 from
      // the centre, beyond the limit of 16.5, so it must be transparent.
      const double r = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      if (p[3] != 0 && (p[0] != 0x1C || p[1] != 0x59 || p[2] != 0xFF || p[3] > 254)) {
        ++wrong_colour;
      }
      // The half pixel of slack allows for a softened edge.
      if (r > centre + 0.5 && p[3] != 0) ++outside_visible;
      if (p[3] == 254) ++solid;
      // Counts transparent pixels only in the inner half of the radius, under 8 at side 32, so the
      // empty corners cannot pass for the figure.
      if (r < centre / 2 && p[3] == 0) ++hole;
    }
  }
  EXPECT_EQ(wrong_colour, 0) << "pixels not 1C59FF with alpha 1..254";
  EXPECT_EQ(outside_visible, 0) << "visible pixels outside the disc";
  // A full disc covers about 78% of the square; asking for a quarter leaves room for the figure.
  // At side 32 that means more than 256 of 1024 pixels.
  EXPECT_GT(solid, static_cast<int>(side * side / 4)) << "the disc is solid blue, alpha 254";
  EXPECT_GT(hole, 0) << "a transparent figure is cut out of the disc";
}

// In file order, not by size: 32 leads because the built-in window icon is taken from image 1.
constexpr std::array<std::uint32_t, 6> ico_sides = {32, 16, 24, 48, 64, 256};

TEST(icons, ico_directory_lists_six_rgba_pngs_in_order_with_256_as_0) {
  const auto entries = read_ico(read_file(icons_dir / "icon.ico"));
  // Fatal, since the loop indexes ico_sides by entry number.
  ASSERT_EQ(entries.size(), ico_sides.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    const std::uint32_t stored = ico_sides[i] == 256 ? 0 : ico_sides[i];
    EXPECT_EQ(entries[i].stored_width, stored);
    EXPECT_EQ(entries[i].stored_height, stored);
    EXPECT_EQ(entries[i].colours, 0u);
    EXPECT_EQ(entries[i].reserved, 0u);
    EXPECT_EQ(entries[i].planes, 1u);
    EXPECT_EQ(entries[i].bits, 32u);
    expect_rgba_png(entries[i].png, ico_sides[i]);
    expect_product_mark(decode(entries[i].png), ico_sides[i]);
  }
}

TEST(icons, packaging_pngs_are_the_mark_as_rgba) {
  const std::vector<std::pair<std::string, std::uint32_t>> files = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, side] : files) {
    SCOPED_TRACE(name);
    const Bytes png = read_file(icons_dir / name);
    expect_rgba_png(png, side);
    expect_product_mark(decode(png), side);
  }
}

// Walks the elements by their lengths and checks each PNG's header against the side its type
// stands for; pixels are not decoded here.
TEST(icons, icns_holds_png_images_of_the_sizes_its_types_name) {
  const Bytes icns = read_file(icons_dir / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The length in the header counts the whole file, its own 8 bytes included.
  EXPECT_EQ(be32(icns, 4), icns.size());
  // Some sides occur under two types, such as 32 for icp5 and ic11, so the lookup goes by type.
  const std::vector<std::pair<std::string, std::uint32_t>> types = {
      {"icp4", 16},  {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
      {"ic09", 512}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  std::vector<std::string> seen;
  for (std::size_t at = 8; at < icns.size();) {
    const std::string type(icns.begin() + at, icns.begin() + at + 4);
    const std::uint32_t length = be32(icns, at + 4);
    // An element's length includes its 8-byte header. A smaller value would make the data range
    // below invalid, and zero would keep the loop from advancing.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size()) << type;
    seen.push_back(type);
    const auto known =
        std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == type; });
    ASSERT_NE(known, types.end()) << type;
    SCOPED_TRACE(type);
    expect_rgba_png(Bytes(icns.begin() + at + 8, icns.begin() + at + length), known->second);
    at += length;
  }
  EXPECT_EQ(seen.size(), types.size());
}

TEST(icons, default_window_icon_is_image_1_of_the_ico_decoded) {
  const auto entries = read_ico(read_file(icons_dir / "icon.ico"));
  ASSERT_FALSE(entries.empty());
  // Decoded here through libpng's classic reader, so the built-in bytes are compared with a result
  // the build tool had no part in.
  const Bytes expected = decode(entries.front().png);
  ASSERT_EQ(expected.size(), 4096u);

  const auto icon = tessfold::icons::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Both sizes must be known to match first, because std::equal below takes no end for the second
  // range.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), expected.begin()))
      << "the built-in window icon differs from image 1 of icon.ico";
  // Constant data: every call hands out the same bytes, never a copy.
  EXPECT_EQ(tessfold::icons::default_window_icon().rgba.data(), icon.rgba.data());
}

}  // namespace
