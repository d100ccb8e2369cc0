#include "shell/win32/window.hpp"

#include <commctrl.h>

#include <cmath>
#include <vector>

#include "shell/core/events.hpp"
#include "shell/win32/monitors.hpp"
#include "shell/win32/text.hpp"

namespace casement::win32 {
namespace {

using tessfold::config::WindowDefinition;

constexpr wchar_t window_class_name[] = L"Casement";
constexpr UINT_PTR subclass_id = 1;
// How long a close waits for the window's page to run its close-requested listeners. The page
// cannot finish or cancel a close itself, so the window goes either way.
constexpr UINT close_grace_ms = 1000;
constexpr UINT_PTR close_grace_timer = 1;
// Posted once the page has run its listeners: the window goes from its own message loop, not
// from inside the engine's callback.
constexpr UINT finish_close_message = WM_APP + 1;

// The class itself does nothing of its own: each window's behaviour is a subclass procedure
// that carries the window object, attached right after creation.
tl::expected<void, std::string> register_window_class() {
  static DWORD registered_error = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = window_class_name;
    return RegisterClassExW(&window_class) == 0 ? GetLastError() : DWORD{0};
  }();
  if (registered_error != 0) {
    return tl::make_unexpected("cannot register the window class: " +
                               system_message(registered_error));
  }
  return {};
}

// A native 32-bit icon from straight RGBA with CreateIcon: the colour plane in BGRA with its
// alpha, and an empty AND mask (the alpha decides what is transparent).
HICON make_icon(const IconRef& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  std::vector<BYTE> bgra(icon.rgba.begin(), icon.rgba.end());
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  // One bit a pixel, rows padded to 16 bits.
  const std::size_t mask_row = ((icon.width + 15) / 16) * 2;
  const std::vector<BYTE> and_mask(mask_row * icon.height, 0);
  return CreateIcon(GetModuleHandleW(nullptr), static_cast<int>(icon.width),
                    static_cast<int>(icon.height), 1, 32, and_mask.data(), bgra.data());
}

DWORD window_style(const WindowDefinition& definition) {
  DWORD style = definition.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP;
  if (definition.resizable) style |= WS_THICKFRAME;
  if (definition.decorations && definition.maximizable) style |= WS_MAXIMIZEBOX;
  if (definition.decorations && definition.minimizable) style |= WS_MINIMIZEBOX;
  return style | WS_CLIPCHILDREN;
}

DWORD window_ex_style(const WindowDefinition& definition) {
  DWORD style = WS_EX_APPWINDOW;
  if (definition.always_on_top) style |= WS_EX_TOPMOST;
  if (definition.skip_taskbar) style = WS_EX_TOOLWINDOW;
  return style;
}

LONG scaled(double logical, UINT dpi) {
  return static_cast<LONG>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
}

}  // namespace

Theme system_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  if (RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return Theme::light;
  }
  return light == 0 ? Theme::dark : Theme::light;
}

Win32Window::Win32Window(const WindowDefinition& definition, DestroyedFn destroyed)
    : m_label(definition.label),
      m_min_width(definition.min_width.value_or(0)),
      m_min_height(definition.min_height.value_or(0)),
      m_maximized_at_start(definition.maximized),
      m_focus_at_start(definition.focus),
      m_destroyed(std::move(destroyed)) {}

tl::expected<std::unique_ptr<Win32Window>, std::string> Win32Window::create(
    const WindowDefinition& definition, const IconRef& icon, DestroyedFn destroyed) {
  if (auto registered = register_window_class(); !registered) {
    return tl::make_unexpected(registered.error());
  }
  std::unique_ptr<Win32Window> window(new Win32Window(definition, std::move(destroyed)));

  // A new window opens on the primary monitor, at that monitor's scale.
  const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const UINT dpi = monitor_dpi(monitor);
  const DWORD style = window_style(definition);
  const DWORD ex_style = window_ex_style(definition);
  const SIZE frame = frame_size_for_client(
      {scaled(definition.width, dpi), scaled(definition.height, dpi)}, style, ex_style, dpi);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (definition.x && definition.y) {
    x = scaled(*definition.x, dpi);
    y = scaled(*definition.y, dpi);
  } else if (definition.center && GetMonitorInfoW(monitor, &info) != FALSE) {
    const RECT& work = info.rcWork;
    x = work.left + (work.right - work.left - frame.cx) / 2;
    y = work.top + (work.bottom - work.top - frame.cy) / 2;
  }

  const std::wstring title = to_wide(definition.title);
  window->m_hwnd =
      CreateWindowExW(ex_style, window_class_name, title.c_str(), style, x, y, frame.cx, frame.cy,
                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window->m_hwnd == nullptr) {
    return tl::make_unexpected("cannot create the window: " + system_message(GetLastError()));
  }
  SetWindowSubclass(window->m_hwnd, subclass_proc, subclass_id,
                    reinterpret_cast<DWORD_PTR>(window.get()));
  if (!definition.closable) {
    EnableMenuItem(GetSystemMenu(window->m_hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  window->m_icon = make_icon(icon);
  if (window->m_icon != nullptr) {
    SendMessageW(window->m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->m_icon));
    SendMessageW(window->m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->m_icon));
  }
  return window;
}

Win32Window::~Win32Window() {
  *m_self = nullptr;
  if (m_hwnd != nullptr) {
    // Destroyed by its owner: nobody is to be told.
    m_destroyed = nullptr;
    DestroyWindow(m_hwnd);
  }
  m_webview.reset();
  if (m_icon != nullptr) DestroyIcon(m_icon);
}

void Win32Window::attach(std::unique_ptr<WebView> webview) {
  m_webview = std::move(webview);
  RECT client{};
  GetClientRect(m_hwnd, &client);
  if (m_webview) m_webview->set_bounds(client);
}

void Win32Window::report_events(WindowEvents events) {
  m_events = std::move(events);
  m_reported_theme = system_theme();
}

void Win32Window::emit(std::string_view event, const nlohmann::json& payload) {
  if (m_events.emit) m_events.emit(event, payload);
}

// Size and position as the page sees them, each reported when it changed. A minimised window
// keeps what it had: Windows parks it out of sight with no client area.
void Win32Window::report_size_and_position() {
  if (IsIconic(m_hwnd)) return;
  const PhysicalSize size = inner_size();
  if (!m_reported_size || m_reported_size->width != size.width ||
      m_reported_size->height != size.height) {
    m_reported_size = size;
    emit(window_event::resize, {{"width", size.width}, {"height", size.height}});
  }
  const PhysicalPosition position = outer_position();
  if (!m_reported_position || m_reported_position->x != position.x ||
      m_reported_position->y != position.y) {
    m_reported_position = position;
    emit(window_event::move, {{"x", position.x}, {"y", position.y}});
  }
}

// A close request always closes the window. With listeners, the page hears of it first and
// the window goes once the page has run them, or after a grace period if the page is stuck;
// pages have no command that finishes or cancels a close, so waiting on them could hang.
// True when the close waits for the page.
bool Win32Window::close_requested() {
  if (m_close_pending) return true;
  if (!m_events.close_listened || !m_events.close_listened() || !m_webview) return false;
  m_close_pending = true;
  emit(window_event::close_requested, nullptr);
  SetTimer(m_hwnd, close_grace_timer, close_grace_ms, nullptr);
  m_webview->after_scripts([self = std::weak_ptr<Win32Window*>(m_self)] {
    const auto alive = self.lock();
    if (alive && *alive != nullptr && (*alive)->m_hwnd != nullptr) {
      PostMessageW((*alive)->m_hwnd, finish_close_message, 0, 0);
    }
  });
  return true;
}

void Win32Window::finish_close() {
  if (!m_close_pending) return;
  m_close_pending = false;
  KillTimer(m_hwnd, close_grace_timer);
  DestroyWindow(m_hwnd);
}

void Win32Window::show() {
  if (m_maximized_at_start) {
    ShowWindow(m_hwnd, SW_SHOWMAXIMIZED);
  } else {
    ShowWindow(m_hwnd, m_focus_at_start ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  }
  if (m_focus_at_start) {
    SetForegroundWindow(m_hwnd);
    SetFocus(m_hwnd);
  }
}

LRESULT CALLBACK Win32Window::subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                            UINT_PTR, DWORD_PTR self) noexcept {
  try {
    if (message == WM_NCDESTROY) {
      RemoveWindowSubclass(hwnd, subclass_proc, subclass_id);
      const LRESULT result = DefSubclassProc(hwnd, message, wparam, lparam);
      auto* window = reinterpret_cast<Win32Window*>(self);
      window->m_hwnd = nullptr;
      // Last: the owner may delete the window object here.
      if (auto destroyed = std::move(window->m_destroyed)) destroyed(*window);
      return result;
    }
    return reinterpret_cast<Win32Window*>(self)->handle(message, wparam, lparam);
  } catch (...) {
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      if (m_min_width <= 0 && m_min_height <= 0) break;
      const UINT dpi = window_dpi(m_hwnd);
      const SIZE frame =
          frame_size_for_client({scaled(m_min_width, dpi), scaled(m_min_height, dpi)},
                                static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_STYLE)),
                                static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE)), dpi);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {frame.cx, frame.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      const PhysicalSize size = inner_size();
      m_reported_size = size;
      // The message carries the new scale (both axes alike).
      emit(window_event::scale_change,
           {{"scaleFactor", static_cast<double>(LOWORD(wparam)) / USER_DEFAULT_SCREEN_DPI},
            {"size", {{"width", size.width}, {"height", size.height}}}});
      return 0;
    }
    case WM_SIZE:
      // Minimised, the view is hidden and keeps its size: the page is not shrunk to nothing.
      if (m_webview && wparam == SIZE_MINIMIZED) {
        m_webview->set_visible(false);
      } else if (m_webview) {
        RECT client{};
        GetClientRect(m_hwnd, &client);
        m_webview->set_bounds(client);
        m_webview->set_visible(true);
      }
      report_size_and_position();
      break;
    case WM_ACTIVATE:
      emit(LOWORD(wparam) == WA_INACTIVE ? window_event::blur : window_event::focus, nullptr);
      break;
    case WM_SETTINGCHANGE: {
      // The light or dark choice for applications changed.
      const auto* area = reinterpret_cast<const wchar_t*>(lparam);
      if (area == nullptr || std::wstring_view(area) != L"ImmersiveColorSet") break;
      const Theme theme = system_theme();
      if (theme == m_reported_theme) break;
      m_reported_theme = theme;
      emit(window_event::theme_changed, theme == Theme::dark ? "dark" : "light");
      break;
    }
    case WM_CLOSE:
      if (close_requested()) return 0;
      break;
    case WM_TIMER:
      if (wparam != close_grace_timer) break;
      finish_close();
      return 0;
    case finish_close_message:
      finish_close();
      return 0;
    case WM_DESTROY:
      KillTimer(m_hwnd, close_grace_timer);
      m_close_pending = false;
      // Listeners in other windows hear of it; the window's own page goes with it.
      if (m_events.emit) {
        auto events = std::move(m_events);
        m_events = {};
        events.emit(window_event::destroyed, nullptr);
      }
      break;
    case WM_SETFOCUS:
      if (m_webview) m_webview->focus();
      break;
    case WM_MOVE:
      if (m_webview) m_webview->parent_moved();
      report_size_and_position();
      break;
    default:
      break;
  }
  return DefSubclassProc(m_hwnd, message, wparam, lparam);
}

std::string Win32Window::title() const {
  const int length = GetWindowTextLengthW(m_hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(m_hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return to_utf8(text);
}

PhysicalPosition Win32Window::inner_position() const {
  POINT origin{0, 0};
  ClientToScreen(m_hwnd, &origin);
  return {origin.x, origin.y};
}

PhysicalSize Win32Window::inner_size() const {
  RECT client{};
  GetClientRect(m_hwnd, &client);
  return {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
}

PhysicalPosition Win32Window::outer_position() const {
  RECT frame{};
  GetWindowRect(m_hwnd, &frame);
  return {frame.left, frame.top};
}

PhysicalSize Win32Window::outer_size() const {
  RECT frame{};
  GetWindowRect(m_hwnd, &frame);
  return {static_cast<std::uint32_t>(frame.right - frame.left),
          static_cast<std::uint32_t>(frame.bottom - frame.top)};
}

double Win32Window::scale_factor() const {
  return static_cast<double>(window_dpi(m_hwnd)) / USER_DEFAULT_SCREEN_DPI;
}

Theme Win32Window::theme() const {
  return system_theme();
}

bool Win32Window::is(WindowState state) const {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE));
  switch (state) {
    case WindowState::fullscreen: {
      // A window without a frame that covers its whole monitor.
      MONITORINFO info{};
      info.cbSize = sizeof info;
      RECT frame{};
      if ((style & WS_CAPTION) == WS_CAPTION || GetWindowRect(m_hwnd, &frame) == FALSE ||
          GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &info) == FALSE) {
        return false;
      }
      return EqualRect(&frame, &info.rcMonitor) != FALSE;
    }
    case WindowState::minimized:
      return IsIconic(m_hwnd) != FALSE;
    case WindowState::maximized:
      return IsZoomed(m_hwnd) != FALSE;
    case WindowState::focused:
      return GetForegroundWindow() == m_hwnd;
    case WindowState::decorated:
      return (style & WS_CAPTION) == WS_CAPTION;
    case WindowState::resizable:
      return (style & WS_THICKFRAME) != 0;
    case WindowState::maximizable:
      return (style & WS_MAXIMIZEBOX) != 0;
    case WindowState::minimizable:
      return (style & WS_MINIMIZEBOX) != 0;
    case WindowState::closable: {
      const UINT close = GetMenuState(GetSystemMenu(m_hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
      return close != static_cast<UINT>(-1) && (close & (MF_GRAYED | MF_DISABLED)) == 0;
    }
    case WindowState::visible:
      return IsWindowVisible(m_hwnd) != FALSE;
    case WindowState::enabled:
      return IsWindowEnabled(m_hwnd) != FALSE;
    case WindowState::always_on_top:
      return (ex_style & WS_EX_TOPMOST) != 0;
  }
  return false;
}

// A window that may not be resized or maximised stays as it is, as its title bar would.
void Win32Window::toggle_maximize() {
  if (is(WindowState::maximized)) {
    ShowWindow(m_hwnd, SW_RESTORE);
  } else if (is(WindowState::resizable) && is(WindowState::maximizable)) {
    ShowWindow(m_hwnd, SW_MAXIMIZE);
  }
}

std::optional<Monitor> Win32Window::current_monitor() const {
  return describe_monitor(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONULL));
}

std::optional<Monitor> Win32Window::primary_monitor() const {
  return describe_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::vector<Monitor> Win32Window::available_monitors() const {
  return all_monitors();
}

std::optional<Monitor> Win32Window::monitor_from_point(double x, double y) const {
  const POINT point{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))};
  return describe_monitor(MonitorFromPoint(point, MONITOR_DEFAULTTONULL));
}

std::optional<PhysicalPoint> Win32Window::cursor_position() const {
  POINT point{};
  if (GetCursorPos(&point) == FALSE) return std::nullopt;
  return PhysicalPoint{static_cast<double>(point.x), static_cast<double>(point.y)};
}

}  // namespace casement::win32
