// Image decoding through gdk-pixbuf's loaders.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/image_codec.hpp"

namespace casement {
namespace {

// What the size check saw when the loader announced the image's size.
struct SizeCheck {
  std::string error;
};

// Runs before the loader allocates the image. Asking for a 0x0 image makes the loader stop
// with an error instead of allocating what the file claims.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) noexcept {
  auto* check = static_cast<SizeCheck*>(data);
  auto allowed =
      width > 0 && height > 0
          ? check_image_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))
          : tl::expected<void, std::string>(tl::unexpect, "the image is empty");
  if (allowed) return;
  check->error = allowed.error();
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::string loader_error(GError* raw) {
  gtk::GErrorPtr error(raw);
  return error ? std::string(error->message) : std::string("unknown error");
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
  auto loader = gtk::GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  SizeCheck check;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);

  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), &error) != FALSE;
  // A loader must always be closed; after a failed write its own error adds nothing.
  const bool closed =
      gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != FALSE && written;
  if (!check.error.empty()) {
    g_clear_error(&error);
    return tl::make_unexpected(check.error);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!closed || pixbuf == nullptr) {
    return tl::make_unexpected("could not decode the image: " + loader_error(error));
  }
  g_clear_error(&error);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
    return tl::make_unexpected(std::string("the image has a pixel format that is not supported"));
  }
  return straight_rgba(pixbuf);
}

}  // namespace casement
