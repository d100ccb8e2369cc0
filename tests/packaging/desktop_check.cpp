// Asks the desktop's own libraries what an installed package gave them.
//
//   desktop_check entry <desktop id>              prints the entry's file, then its program
//   desktop_check icon <name> <size>              prints the file the icon theme picks
//   desktop_check window-icon <xid> <png>         fails unless the window's icon is the PNG
//
// Exit code 0 on success, 1 with a message on standard error otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

template <typename T>
struct GObjectDeleter {
  // Gives up the one reference the pointer owns. unique_ptr skips the deleter on null, so a failed
  // look-up needs no special care.
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Returns the exit code, so that callers can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "desktop_check: %s\n", message.c_str());
  return 1;
}

// Both lines are printed even when the program isn't found; the second is then blank, and the exit
// code is 1.
int entry(const char* desktop_id) {
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktop_id));
  if (!info) return fail(std::string("no desktop entry ") + desktop_id + " on the data path");
  const char* executable = g_app_info_get_executable(G_APP_INFO(info.get()));
  // The path found is a new string that g_free must release, whereas the executable name above
  // belongs to the entry and must not be freed.
  std::unique_ptr<char, decltype(&g_free)> resolved(
      executable ? g_find_program_in_path(executable) : nullptr, g_free);
  std::printf("%s\n%s\n", g_desktop_app_info_get_filename(info.get()),
              resolved ? resolved.get() : "");
  return resolved ? 0 : fail("the entry's program is not on the PATH");
}

int icon(const char* name, int size) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  GObjectPtr<GtkIconInfo> info(gtk_icon_theme_lookup_icon(theme, name, size, GtkIconLookupFlags{}));
  if (!info) return fail(std::string("the icon theme has no icon ") + name);
  // The theme may settle for another size than the one asked for: a request for 48 answered from a
  // 32 pixel directory has base size 32 and fails, with the file still printed.
  const int base = gtk_icon_info_get_base_size(info.get());
  std::printf("%s\n", gtk_icon_info_get_filename(info.get()));
  return base == size ? 0 : fail("the theme's best icon is " + std::to_string(base) + " pixels");
}

// _NET_WM_ICON holds width, height, then one ARGB value a pixel, each in a long.
int window_icon(const char* xid_text, const char* png) {
  GError* error = nullptr;
  GObjectPtr<GdkPixbuf> expected(gdk_pixbuf_new_from_file(png, &error));
  if (!expected) {
    // Copied out first, because freeing the error frees its text as well.
    const std::string message = error->message;
    g_error_free(error);
    return fail(message);
  }
  const int width = gdk_pixbuf_get_width(expected.get());
  const int height = gdk_pixbuf_get_height(expected.get());
  // The comparison below steps four bytes a pixel and reads the alpha at p[3], so three-channel
  // images have to stop here.
  if (gdk_pixbuf_get_n_channels(expected.get()) != 4) return fail("the PNG has no alpha channel");

  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // Base 0 accepts the window number in decimal or, with a 0x prefix, in hexadecimal.
  const Window window = std::strtoul(xid_text, nullptr, 0);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // A missing property still returns Success, only with no data, hence the second condition. The
  // length limit counts 32-bit units, so up to 1048576 values are read.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                         False, XA_CARDINAL, &type, &format, &count, &remaining,
                         &data) != Success ||
      data == nullptr) {
    return fail("the window has no icon");
  }
  // Xlib's memory must go back through XFree.
  std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, [](void* p) { return XFree(p); });
  // Xlib hands out 32-bit items as an array of long, which takes eight bytes an item on 64-bit
  // Linux.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // The property may hold several images; find the one of the PNG's size.
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long w = values[at];
    const unsigned long h = values[at + 1];
    // An image cut off by the end of the data ends the search: with 10 values, a 3x3 image at 0
    // would need 11.
    if (at + 2 + w * h > count) break;
    if (w == static_cast<unsigned long>(width) && h == static_cast<unsigned long>(height)) {
      const guchar* pixels = gdk_pixbuf_read_pixels(expected.get());
      // Rows may be padded, so the next row starts a stride further on, not width * 4.
      const int stride = gdk_pixbuf_get_rowstride(expected.get());
      int mismatches = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const guchar* p = pixels + y * stride + x * 4;
          // The pixbuf stores bytes as red, green, blue, alpha: 11 22 33 44 in hexadecimal becomes
          // 0x44112233.
          const unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) |
                                     (static_cast<unsigned long>(p[0]) << 16) |
                                     (static_cast<unsigned long>(p[1]) << 8) | p[2];
          // Only the low 32 bits belong to the pixel; the mask drops the upper half of a 64-bit
          // long.
          if ((values[at + 2 + y * w + x] & 0xFFFFFFFFUL) != argb) ++mismatches;
        }
      }
      if (mismatches != 0) return fail(std::to_string(mismatches) + " pixels differ");
      return 0;
    }
    // Skips the two size values and the pixels: after a 16x16 image at 0 the next one starts at
    // 258.
    at += 2 + w * h;
  }
  return fail("the window's icon has no " + std::to_string(width) + "x" + std::to_string(height) +
              " image");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // Handled before GTK starts, since reading a desktop entry needs no display.
  if (command == "entry" && argc == 3) return entry(argv[2]);
  // GTK may take its own options out of the arguments and lower argc, so the counts below are
  // tested after this call.
  if (!gtk_init_check(&argc, &argv)) return fail("no display");
  if (command == "icon" && argc == 4) return icon(argv[2], std::atoi(argv[3]));
  if (command == "window-icon" && argc == 4) return window_icon(argv[2], argv[3]);
  return fail("usage: desktop_check entry ID | icon NAME SIZE | window-icon XID PNG");
}
