/*
 * Checks an icon file strictly and decodes its images on request. Reading goes from the header to
 * the directory, and then for each entry to the bounds of its data, the PNG's chunks and the PNG
 * header, which must agree with the entry. The first failure ends the read with a message. The
 * returned images are views into the caller's bytes, so those bytes must outlive them. Decoding
 * hands one such view to libpng and does not repeat the checks.
 */
#include "icons/ico_file.hpp"

#include <png.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace tessfold::icons {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t ico_header_size = 6;
constexpr std::size_t ico_entry_size = 16;
constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Length, type and CRC around every chunk's data.
constexpr std::size_t chunk_overhead = 12;
constexpr std::size_t ihdr_size = 13;

// Reads a little-endian number: bytes 01 02 give 0x0201, or 513. Span indexing is unchecked, so
// callers of these three readers must first make sure the bytes exist.
std::uint32_t le16(Bytes b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}
std::uint32_t le32(Bytes b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
// PNG stores its numbers with the high byte first, unlike the icon directory. The first byte is
// widened before the shift because a promoted int could overflow into its sign bit.
std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

struct DirectoryEntry {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t planes;
  std::uint32_t bit_count;
  std::uint32_t size;
  std::uint32_t offset;
};

// The whole directory must already be known to lie inside the file. Entry 1 starts at 6 + 16 = 22;
// the bytes at offsets 2 and 3 of an entry are not read.
DirectoryEntry read_entry(Bytes file, std::size_t index) {
  const std::size_t at = ico_header_size + index * ico_entry_size;
  // A width or height of 0 stands for 256, the one size a byte cannot hold.
  auto side = [](std::uint8_t stored) { return stored == 0 ? 256U : stored; };
  return {side(file[at]),     side(file[at + 1]), le16(file, at + 4),
          le16(file, at + 6), le32(file, at + 8), le32(file, at + 12)};
}

// Both members point into the PNG's bytes, so a chunk is valid only as long as they are.
struct Chunk {
  std::string_view type;
  Bytes data;
};

// Splits a PNG into its chunks, checking lengths and CRCs, and requires the PNG to end
// exactly at the end of its IEND chunk.
tl::expected<std::vector<Chunk>, std::string> read_chunks(Bytes png) {
  if (png.size() < png_signature.size() ||
      !std::equal(png_signature.begin(), png_signature.end(), png.begin())) {
    return tl::unexpected(std::string("not a PNG image (wrong signature)"));
  }
  std::vector<Chunk> chunks;
  std::size_t at = png_signature.size();
  // The empty() test comes first because back() needs an element. The loop ends at the first IEND
  // or by an error return.
  while (chunks.empty() || chunks.back().type != "IEND") {
    if (png.size() - at < chunk_overhead) {
      return tl::unexpected(std::string("PNG ends inside a chunk header"));
    }
    const std::uint32_t length = be32(png, at);
    // The previous test keeps this subtraction from wrapping. With 20 bytes left, a chunk may
    // carry at most 8 bytes of data.
    if (length > png.size() - at - chunk_overhead) {
      return tl::unexpected(std::string("PNG chunk runs past the end of the image"));
    }
    // A chunk's CRC covers its type and data but not its length, so the two are taken as one span.
    // From the chunk's start, the type is at 4, the data at 8 and the CRC at 8 + length.
    const Bytes type_and_data = png.subspan(at + 4, 4 + length);
    const std::string_view type(reinterpret_cast<const char*>(type_and_data.data()), 4);
    const auto crc = crc32(0, type_and_data.data(), static_cast<uInt>(type_and_data.size()));
    if (crc != be32(png, at + 8 + length)) {
      return tl::unexpected("PNG chunk " + std::string(type) + " has a wrong CRC");
    }
    chunks.push_back({type, type_and_data.subspan(4)});
    at += chunk_overhead + length;
  }
  if (at != png.size()) {
    return tl::unexpected(std::string("bytes follow the PNG's IEND chunk"));
  }
  return chunks;
}

std::string chunk_list(const std::vector<Chunk>& chunks) {
  std::string list;
  for (const auto& chunk : chunks) {
    list += (list.empty() ? "" : ", ") + std::string(chunk.type);
  }
  return list;
}

tl::expected<void, std::string> check_png(Bytes png, const DirectoryEntry& entry) {
  auto chunks = read_chunks(png);
  if (!chunks) {
    return tl::unexpected(chunks.error());
  }
  const std::array<std::string_view, 3> wanted = {"IHDR", "IDAT", "IEND"};
  // The sizes are compared first because std::equal takes its length from wanted alone and would
  // read past a shorter chunk list. An image split over two IDAT chunks is refused here as well.
  if (chunks->size() != wanted.size() ||
      !std::equal(wanted.begin(), wanted.end(), chunks->begin(),
                  [](std::string_view w, const Chunk& c) { return w == c.type; })) {
    return tl::unexpected("PNG chunks are " + chunk_list(*chunks) +
                          "; only IHDR, IDAT, IEND are allowed");
  }
  const Bytes ihdr = chunks->front().data;
  // The fixed positions read below go up to byte 12, so the length has to be settled first.
  if (ihdr.size() != ihdr_size) {
    return tl::unexpected(std::string("PNG IHDR has a wrong length"));
  }
  const std::uint32_t width = be32(ihdr, 0);
  const std::uint32_t height = be32(ihdr, 4);
  if (width != entry.width || height != entry.height) {
    return tl::unexpected("PNG is " + std::to_string(width) + "x" + std::to_string(height) +
                          " but the directory says " + std::to_string(entry.width) + "x" +
                          std::to_string(entry.height));
  }
  if (ihdr[8] != 8 || ihdr[9] != PNG_COLOR_TYPE_RGBA) {
    return tl::unexpected("PNG is not 8-bit RGBA (bit depth " + std::to_string(ihdr[8]) +
                          ", colour type " + std::to_string(ihdr[9]) + ")");
  }
  if (ihdr[10] != 0 || ihdr[11] != 0) {
    return tl::unexpected(std::string("PNG uses an unknown compression or filter method"));
  }
  if (ihdr[12] != PNG_INTERLACE_NONE) {
    return tl::unexpected(std::string("PNG is interlaced"));
  }
  return {};
}

tl::expected<IcoImage, std::string> read_image(Bytes file, std::size_t index,
                                               std::size_t directory_end) {
  const DirectoryEntry entry = read_entry(file, index);
  // Messages count images from 1, while index counts from 0.
  auto fail = [index](const std::string& what) {
    return tl::unexpected("image " + std::to_string(index + 1) + ": " + what);
  };
  if (entry.planes != 1 || entry.bit_count != 32) {
    return fail("directory entry must say 1 plane and 32 bits a pixel, says " +
                std::to_string(entry.planes) + " and " + std::to_string(entry.bit_count));
  }
  // The offset is tested before it is subtracted, since a larger one would wrap round. In a
  // 100-byte file with one entry the directory ends at 22, so an offset of 60 allows a size of up
  // to 40.
  if (entry.offset < directory_end || entry.offset > file.size() ||
      entry.size > file.size() - entry.offset) {
    return fail("image data lies outside the file");
  }
  const Bytes png = file.subspan(entry.offset, entry.size);
  if (auto checked = check_png(png, entry); !checked) {
    return fail(checked.error());
  }
  return IcoImage{entry.width, entry.height, png};
}

}  // namespace

tl::expected<std::vector<IcoImage>, std::string> read_png_icon_file(Bytes file) {
  if (file.size() < ico_header_size) {
    return tl::unexpected(std::string("too short for an icon file header"));
  }
  if (le16(file, 0) != 0 || le16(file, 2) != 1) {
    return tl::unexpected(std::string("not an icon file (reserved must be 0, type 1)"));
  }
  const std::size_t count = le16(file, 4);
  if (count == 0) {
    return tl::unexpected(std::string("icon file holds no images"));
  }
  // The count comes from 16 bits, so the largest result is 6 + 65,535 * 16 = 1,048,566 and cannot
  // overflow.
  const std::size_t directory_end = ico_header_size + count * ico_entry_size;
  if (directory_end > file.size()) {
    return tl::unexpected("icon directory of " + std::to_string(count) +
                          " entries runs past the end of the file");
  }
  std::vector<IcoImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    auto image = read_image(file, i, directory_end);
    if (!image) {
      // Images already collected are dropped with the vector, so one bad entry fails the whole
      // file.
      return tl::unexpected(image.error());
    }
    images.push_back(*image);
  }
  return images;
}

tl::expected<std::vector<std::uint8_t>, std::string> decode_rgba(const IcoImage& image) {
  // libpng expects a zeroed structure with its version set before the first call.
  png_image decoder{};
  decoder.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&decoder, image.png.data(), image.png.size()) == 0) {
    return tl::unexpected("cannot read PNG: " + std::string(std::begin(decoder.message)));
  }
  // The format must be set between the two libpng calls: the first fills in what the file holds,
  // and PNG_IMAGE_SIZE depends on the format chosen here. A 32 by 32 image needs 32 * 32 * 4 =
  // 4,096 bytes.
  decoder.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(decoder));
  // Row stride 0: rows packed top to bottom. No background: alpha stays as stored.
  if (png_image_finish_read(&decoder, nullptr, rgba.data(), 0, nullptr) == 0) {
    return tl::unexpected("cannot decode PNG: " + std::string(std::begin(decoder.message)));
  }
  return rgba;
}

}  // namespace tessfold::icons
