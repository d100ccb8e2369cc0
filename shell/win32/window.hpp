#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "config/window_definition.hpp"
#include "shell/core/context.hpp"
#include "shell/platform/runtime.hpp"
#include "shell/win32/engine.hpp"

namespace casement::win32 {

// What a window tells pages of itself: `emit` sends one of its window events with its payload,
// `close_listened` says whether a page listens for close requests.
struct WindowEvents {
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  std::function<bool()> close_listened;
};

// A top-level window of the shell with its web view. Every answer is read from the live
// window. The native window is destroyed with the object, or earlier by the user; then
// `destroyed` runs (and may delete the object).
class Win32Window final : public WindowHandle {
 public:
  using DestroyedFn = std::function<void(Win32Window&)>;

  // Creates the window from its definition, hidden: title, content size at the scale of the
  // monitor it opens on, minimum size, position, frame flags and the default window icon.
  static tl::expected<std::unique_ptr<Win32Window>, std::string> create(
      const tessfold::config::WindowDefinition& definition, const IconRef& icon,
      DestroyedFn destroyed);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  HWND hwnd() const { return m_hwnd; }
  void attach(std::unique_ptr<WebView> webview);
  // From now on the window reports its events.
  void report_events(WindowEvents events);
  WebView* webview() const { return m_webview.get(); }
  // Shows the window as its definition asks: maximised or not, focused or not.
  void show();

  std::string label() const override { return m_label; }
  std::string title() const override;
  PhysicalPosition inner_position() const override;
  PhysicalSize inner_size() const override;
  PhysicalPosition outer_position() const override;
  PhysicalSize outer_size() const override;
  double scale_factor() const override;
  Theme theme() const override;
  bool is(WindowState state) const override;
  void toggle_maximize() override;
  std::optional<Monitor> current_monitor() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::vector<Monitor> available_monitors() const override;
  std::optional<Monitor> monitor_from_point(double x, double y) const override;
  std::optional<PhysicalPoint> cursor_position() const override;
  std::string webview_label() const override { return m_label; }
  PhysicalPosition webview_position() const override { return {}; }
  PhysicalSize webview_size() const override { return inner_size(); }

 private:
  Win32Window(const tessfold::config::WindowDefinition& definition, DestroyedFn destroyed);
  static LRESULT CALLBACK subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                        UINT_PTR id, DWORD_PTR self) noexcept;
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void emit(std::string_view event, const nlohmann::json& payload);
  bool close_requested();
  void finish_close();
  void report_size_and_position();

  std::string m_label;
  double m_min_width = 0;  // logical pixels; 0: no minimum
  double m_min_height = 0;
  bool m_maximized_at_start = false;
  bool m_focus_at_start = true;
  HWND m_hwnd = nullptr;
  HICON m_icon = nullptr;
  std::unique_ptr<WebView> m_webview;
  DestroyedFn m_destroyed;
  WindowEvents m_events;
  std::optional<PhysicalSize> m_reported_size;
  std::optional<PhysicalPosition> m_reported_position;
  Theme m_reported_theme = Theme::light;
  bool m_close_pending = false;
  // Handed to late callbacks (a page's answer to a close): empty once the window is gone.
  std::shared_ptr<Win32Window*> m_self = std::make_shared<Win32Window*>(this);
};

// The desktop's colour scheme for applications: Windows keeps it in the user's settings.
Theme system_theme();

}  // namespace casement::win32
