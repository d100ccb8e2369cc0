#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "shell/platform/runtime.hpp"

namespace casement::gtk {

// Desktop-wide queries behind the window commands: monitors, the pointer and the colour theme.
// Positions and sizes come back in physical pixels.

// GDK's logical pixels at a scale factor, in physical pixels.
PhysicalPosition physical_position(int x, int y, int scale);
PhysicalSize physical_size(int width, int height, int scale);

std::vector<Monitor> monitors(GdkDisplay* display);
// The monitor the system designates as primary; none when it designates none.
std::optional<Monitor> primary_monitor(GdkDisplay* display);
// The monitor showing the largest part of a window.
std::optional<Monitor> monitor_of(GdkWindow* window);
// The monitor whose bounds hold the physical point; none when the point is off every monitor.
std::optional<Monitor> monitor_at(GdkDisplay* display, double x, double y);
// Where the pointer device is on the root window; none on a desktop without a pointer.
std::optional<PhysicalPoint> pointer_position(GdkDisplay* display, int scale);
Theme desktop_theme(GtkSettings* settings);

}  // namespace casement::gtk
