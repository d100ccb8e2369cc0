#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casement {

struct Services;

// Geometry the window commands report, in physical (device) pixels: logical pixels times the
// scale factor.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// A pointer position; fractional where the pointer device reports sub-pixel motion.
struct PhysicalPoint {
  double x = 0;
  double y = 0;
};

// One monitor of the desktop, in the desktop's coordinate space.
struct Monitor {
  std::optional<std::string> name;  // the connector or model the system reports, if any
  PhysicalPosition position;
  PhysicalSize size;
  // The part of the monitor that panels and docks leave to windows.
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
};

enum class Theme { light, dark };

// The yes-or-no states a window reports.
enum class WindowState {
  fullscreen,
  minimized,
  maximized,
  focused,
  decorated,
  resizable,
  maximizable,
  minimizable,
  closable,
  visible,
  enabled,
  always_on_top,
};

// A live native window with its one web view, as the shared shell and its plugins see it.
// Implemented per backend. Every answer is read from the live window at the time of the call.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;

  // The content area, without the frame the window manager draws.
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  // The whole window including that frame.
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual Theme theme() const = 0;
  virtual bool is(WindowState state) const = 0;
  virtual void toggle_maximize() = 0;

  // The desktop this window is shown on. No monitor when the window is not on screen or the
  // system designates none.
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<Monitor> monitor_from_point(double x, double y) const = 0;
  // None on a desktop without a pointer device.
  virtual std::optional<PhysicalPoint> cursor_position() const = 0;

  // The window's web view: its label, and its bounds relative to the content area.
  virtual std::string webview_label() const = 0;
  virtual PhysicalPosition webview_position() const = 0;
  virtual PhysicalSize webview_size() const = 0;
};

// The running shell, as the shared code sees it. Implemented per backend.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Ends the event loop; the shell then cleans up and ends the process with this code.
  virtual void exit(int code) = 0;
  virtual WindowHandle* window(std::string_view label) = 0;
  virtual std::vector<WindowHandle*> windows() = 0;
  // The labels of every live web view.
  virtual std::vector<std::string> webview_labels() = 0;
  // Runs a script in the current document of a web view's main frame; nothing when the view
  // is gone. Native values reach the script only through the JSON encoder.
  virtual void evaluate_script(std::string_view webview_label, const std::string& script) = 0;
  // State the built-in plugins share.
  virtual Services& services() = 0;
};

}  // namespace casement
