// Image decoding through gdk-pixbuf's loaders.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/platform/image_codec.hpp"

namespace casement {
namespace {

// What the loader told while it read: a size over the limits, and which rows it delivered.
struct LoadState {
  std::string error;
  std::vector<bool> rows_done;
};

// Runs before the loader allocates the image. Asking for a 0x0 image makes the loader stop
// with an error instead of allocating what the file claims.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) noexcept {
  auto* state = static_cast<LoadState*>(data);
  auto allowed =
      width > 0 && height > 0
          ? check_image_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))
          : tl::expected<void, std::string>(tl::unexpect, "the image is empty");
  if (allowed) {
    state->rows_done.assign(static_cast<std::size_t>(height), false);
    return;
  }
  state->error = allowed.error();
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Some loaders (PNG among them) hand out a half-read image as if it were whole when the data
// ends early; the rows they never delivered show the data was cut short.
void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) noexcept {
  auto& rows = static_cast<LoadState*>(data)->rows_done;
  const auto first = static_cast<std::size_t>(std::max(y, 0));
  const auto end = std::min(rows.size(), static_cast<std::size_t>(std::max(y + height, 0)));
  for (std::size_t row = first; row < end; ++row) rows[row] = true;
}

std::string loader_error(GError* raw) {
  gtk::GErrorPtr error(raw);
  return error ? std::string(error->message) : std::string("unknown error");
}

using ByteView = std::span<const std::uint8_t>;

std::uint32_t le16(ByteView bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8;
}
std::uint32_t le32(ByteView bytes, std::size_t at) {
  return le16(bytes, at) | le16(bytes, at + 2) << 16;
}
std::uint32_t be32(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

const std::string cut_short = "the image data ends before the image does";

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(ByteView bytes) {
  return bytes.size() >= png_signature.size() &&
         std::equal(png_signature.begin(), png_signature.end(), bytes.begin());
}

// Whether the PNG's chunks run whole up to its IEND chunk. The loader hands out a part-read
// interlaced image as if it were whole, so a cut-short PNG is caught here.
bool png_complete(ByteView png) {
  constexpr std::size_t chunk_overhead = 12;  // length, type, CRC
  std::size_t at = png_signature.size();
  while (png.size() - at >= chunk_overhead) {
    const std::uint32_t length = be32(png, at);
    if (length > png.size() - at - chunk_overhead) return false;
    if (std::equal(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                   png.begin() + static_cast<std::ptrdiff_t>(at) + 8, "IEND")) {
      return true;
    }
    at += chunk_overhead + length;
  }
  return false;
}

constexpr std::size_t ico_header_size = 6;
constexpr std::size_t ico_entry_size = 16;

// gdk-pixbuf's BMP loader sizes its buffers from the image's own header fields (the info
// header's size, the colour count) before checking anything, so a few bytes of a page's data
// could ask for gigabytes. The headers and the colour table of a BMP lie within its data; a
// file whose fields say otherwise is cut short.
constexpr std::size_t bmp_file_header_size = 14;
constexpr std::size_t bmp_core_header_size = 12;  // the old OS/2 form: 3-byte colours

bool bmp_headers_fit(ByteView bmp) {
  if (bmp.size() < bmp_file_header_size + 4) return false;
  const std::uint64_t info_size = le32(bmp, 14);
  const std::uint64_t info_end = bmp_file_header_size + info_size;
  if (info_end > bmp.size() || le32(bmp, 10) > bmp.size()) return false;
  const bool core = info_size == bmp_core_header_size;
  if (!core && info_size < 36) return true;  // the loader refuses these forms itself
  const std::uint64_t bits = le16(bmp, core ? 24 : 28);
  std::uint64_t colours = core ? 0 : le32(bmp, 46);
  if (colours == 0 && bits <= 8) colours = std::uint64_t{1} << bits;
  return info_end + colours * (core ? 3 : 4) <= bmp.size();
}

bool is_bmp(ByteView bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

bool is_icon(ByteView bytes) {
  return bytes.size() >= ico_header_size && le16(bytes, 0) == 0 && le16(bytes, 2) == 1 &&
         le16(bytes, 4) > 0;
}

// The rank of an icon image: its area, then its bits a pixel. A stored side of 0 means 256.
std::uint64_t icon_rank(ByteView entry) {
  const std::uint64_t width = entry[0] == 0 ? 256 : entry[0];
  const std::uint64_t height = entry[1] == 0 ? 256 : entry[1];
  return (width * height) << 16 | le16(entry, 6);
}

// gdk-pixbuf's icon loader reads BMP images only and refuses the whole file when the image
// it picks is a PNG, which is how icon files keep their large sizes. So the icon's largest
// image (then its deepest) is picked here: the loader gets that PNG as it is, or a
// one-image icon file around that BMP.
tl::expected<Bytes, std::string> best_icon_image(ByteView icon) {
  const std::size_t count = le16(icon, 4);
  const std::size_t directory_end = ico_header_size + count * ico_entry_size;
  if (directory_end > icon.size()) return tl::make_unexpected(cut_short);
  ByteView best;
  for (std::size_t i = 0; i < count; ++i) {
    const auto entry = icon.subspan(ico_header_size + i * ico_entry_size, ico_entry_size);
    const std::uint32_t size = le32(entry, 8);
    const std::uint32_t offset = le32(entry, 12);
    if (offset < directory_end || offset > icon.size() || size > icon.size() - offset) {
      return tl::make_unexpected(cut_short);
    }
    if (best.empty() || icon_rank(entry) > icon_rank(best)) best = entry;
  }
  const auto image = icon.subspan(le32(best, 12), le32(best, 8));
  if (is_png(image)) return Bytes(image.begin(), image.end());
  Bytes single = {0, 0, 1, 0, 1, 0};
  single.insert(single.end(), best.begin(), best.begin() + 12);
  const std::uint32_t offset = ico_header_size + ico_entry_size;
  for (int shift = 0; shift < 32; shift += 8) {
    single.push_back(static_cast<std::uint8_t>(offset >> shift));
  }
  single.insert(single.end(), image.begin(), image.end());
  return single;
}

DecodedImage straight_rgba(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);

  DecodedImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* out = image.rgba.data();
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      const guint8* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      std::memcpy(out, pixel, 3);
      out[3] = alpha ? pixel[3] : 0xff;
    }
  }
  return image;
}

}  // namespace

tl::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> encoded) {
  if (encoded.empty()) return tl::make_unexpected(std::string("the image data is empty"));
  Bytes icon_image;
  if (is_icon(encoded)) {
    auto picked = best_icon_image(encoded);
    if (!picked) return tl::make_unexpected(picked.error());
    icon_image = std::move(*picked);
    encoded = icon_image;
  }
  if (is_png(encoded) && !png_complete(encoded)) return tl::make_unexpected(cut_short);
  if (is_bmp(encoded) && !bmp_headers_fit(encoded)) return tl::make_unexpected(cut_short);
  auto loader = gtk::GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  LoadState state;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &state);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &state);

  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), &error) != FALSE;
  // A loader must always be closed; after a failed write its own error adds nothing.
  const bool closed =
      gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != FALSE && written;
  if (!state.error.empty()) {
    g_clear_error(&error);
    return tl::make_unexpected(state.error);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!closed || pixbuf == nullptr) {
    return tl::make_unexpected("could not decode the image: " + loader_error(error));
  }
  g_clear_error(&error);
  if (std::find(state.rows_done.begin(), state.rows_done.end(), false) != state.rows_done.end()) {
    return tl::make_unexpected(cut_short);
  }
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
    return tl::make_unexpected(std::string("the image has a pixel format that is not supported"));
  }
  return straight_rgba(pixbuf);
}

}  // namespace casement
