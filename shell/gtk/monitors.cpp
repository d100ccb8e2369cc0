/*
 * Answers questions about the desktop by asking GDK and GTK afresh on each call, with no state
 * kept between calls. Each monitor lookup ends in one shared conversion, which multiplies GDK's
 * logical coordinates by that monitor's own scale factor. The search by point therefore compares
 * against bounds that are already physical, and its caller must pass a physical point. Pointer
 * coordinates are scaled by a factor the caller supplies. The theme query reads GTK settings and
 * the environment instead.
 */
#include "shell/gtk/monitors.hpp"

#include <glib.h>

#include <algorithm>
#include <string_view>

#include "shell/gtk/gobject_ptr.hpp"

namespace casement::gtk {
namespace {

Monitor describe(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  // On X11 the model is the RandR output's connector name ("HDMI-1", "eDP-1").
  const char* model = gdk_monitor_get_model(monitor);
  Monitor described;
  if (model != nullptr) described.name = model;
  described.position = physical_position(geometry.x, geometry.y, scale);
  described.size = physical_size(geometry.width, geometry.height, scale);
  described.work_area_position = physical_position(work_area.x, work_area.y, scale);
  described.work_area_size = physical_size(work_area.width, work_area.height, scale);
  described.scale_factor = scale;
  return described;
}

// Right and bottom edges are excluded, so adjoining monitors never both claim a point: with one
// spanning 0 to 1920 and the next starting at 1920, x = 1920 belongs to the second.
bool contains(const Monitor& monitor, double x, double y) {
  const double left = monitor.position.x;
  const double top = monitor.position.y;
  return x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height;
}

bool ends_with_dark(std::string_view name) {
  // Theme variants are named "Adwaita-dark" in the setting and "Adwaita:dark" in GTK_THEME.
  for (std::string_view suffix : {"-dark", ":dark"}) {
    // A shorter name would make the subtraction below wrap around and point outside the string.
    if (name.size() < suffix.size()) continue;
    GCharPtr tail(g_ascii_strdown(name.data() + name.size() - suffix.size(),
                                  static_cast<gssize>(suffix.size())));
    if (suffix == tail.get()) return true;
  }
  return false;
}

}  // namespace

PhysicalPosition physical_position(int x, int y, int scale) {
  return {x * scale, y * scale};
}

PhysicalSize physical_size(int width, int height, int scale) {
  // Negative lengths become 0 before the unsigned conversion, which would turn -1 into 4294967295.
  // A width of 1280 at scale 2 gives 2560.
  return {static_cast<std::uint32_t>(std::max(width, 0) * scale),
          static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

std::vector<Monitor> monitors(GdkDisplay* display) {
  std::vector<Monitor> list;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
      list.push_back(describe(monitor));
  }
  return list;
}

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  return describe(monitor);
}

std::optional<Monitor> monitor_of(GdkWindow* window) {
  if (window == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (monitor == nullptr) return std::nullopt;
  return describe(monitor);
}

std::optional<Monitor> monitor_at(GdkDisplay* display, double x, double y) {
  for (Monitor& monitor : monitors(display)) {
    // The first match wins, so where monitors overlap the one GDK lists first is returned.
    if (contains(monitor, x, y)) return std::move(monitor);
  }
  return std::nullopt;
}

std::optional<PhysicalPoint> pointer_position(GdkDisplay* display, int scale) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return std::nullopt;
  double x = 0;
  double y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  return PhysicalPoint{x * scale, y * scale};
}

Theme desktop_theme(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  char* setting_name = nullptr;
  // The string property comes back as a newly allocated copy, which theme_name takes over and
  // frees.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &setting_name, nullptr);
  GCharPtr theme_name(setting_name);
  // This preference outranks both names below, even a GTK_THEME that names a light theme.
  if (prefer_dark != FALSE) return Theme::dark;
  // GTK_THEME replaces the configured theme when set, so it is the one the user sees.
  const char* forced = g_getenv("GTK_THEME");
  // An empty GTK_THEME counts as unset. With no name at all the answer is light.
  const char* name = forced != nullptr && *forced != '\0' ? forced : theme_name.get();
  return name != nullptr && ends_with_dark(name) ? Theme::dark : Theme::light;
}

}  // namespace casement::gtk
