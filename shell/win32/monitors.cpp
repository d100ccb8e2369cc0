/*
 * Puts the process into the best DPI awareness the system offers and reads monitor geometry, DPI
 * and window frame sizes. Newer entry points are looked up by name and, except in
 * become_dpi_aware, kept in function-local statics, so the lookup runs once whatever its result.
 * Enumeration feeds each handle through describe_monitor, which takes its scale from monitor_dpi;
 * window_dpi falls back to the same function. Awareness has to be set first, because it decides
 * which coordinates and DPI values the other calls report.
 */
#include "shell/win32/monitors.hpp"

#include <shellscalingapi.h>

#include "shell/win32/text.hpp"

namespace casement::win32 {
namespace {

// Functions of newer systems, looked up once: a system without one gets the older way.
template <typename Fn>
Fn system_function(const wchar_t* module, const char* name) {
  // A module that is already loaded is used as it is. One loaded here is not freed, so the
  // function pointers kept in statics stay valid.
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) handle = LoadLibraryW(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// `data` carries the address of the vector in all_monitors. A monitor that vanished or cannot be
// queried is left out, and TRUE keeps the enumeration going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, RECT*, LPARAM data) noexcept {
  if (auto described = describe_monitor(monitor)) {
    reinterpret_cast<std::vector<Monitor>*>(data)->push_back(std::move(*described));
  }
  return TRUE;
}

}  // namespace

void become_dpi_aware() {
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
  static const auto per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  static const auto per_monitor = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
  // Tried from newest to oldest, as a system may export the function yet reject the version 2
  // context.
  if (auto set_context = system_function<SetProcessDpiAwarenessContextFn>(
          L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(per_monitor_v2) != FALSE || set_context(per_monitor) != FALSE) return;
  }
  using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
  if (auto set_awareness =
          system_function<SetProcessDpiAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(2 /* PROCESS_PER_MONITOR_DPI_AWARE */))) return;
  }
  SetProcessDPIAware();
}

UINT monitor_dpi(HMONITOR monitor) {
  static const auto get_dpi =
      system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) &&
      x > 0) {
    return x;
  }
  return USER_DEFAULT_SCREEN_DPI;
}

UINT window_dpi(HWND window) {
  static const auto get_dpi = system_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (get_dpi != nullptr) {
    // GetDpiForWindow returns 0 for an invalid window, which leads to the monitor path.
    if (const UINT dpi = get_dpi(window); dpi > 0) return dpi;
  }
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

std::optional<Monitor> describe_monitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == FALSE) return std::nullopt;
  Monitor described;
  if (info.szDevice[0] != L'\0') described.name = to_utf8(info.szDevice);
  const RECT& area = info.rcMonitor;
  const RECT& work = info.rcWork;
  described.position = {area.left, area.top};
  described.size = {static_cast<std::uint32_t>(area.right - area.left),
                    static_cast<std::uint32_t>(area.bottom - area.top)};
  described.work_area_position = {work.left, work.top};
  described.work_area_size = {static_cast<std::uint32_t>(work.right - work.left),
                              static_cast<std::uint32_t>(work.bottom - work.top)};
  // 144 DPI gives 144 / 96 = 1.5.
  described.scale_factor = static_cast<double>(monitor_dpi(monitor)) / USER_DEFAULT_SCREEN_DPI;
  return described;
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

SIZE frame_size_for_client(SIZE client, DWORD style, DWORD ex_style, UINT dpi) {
  static const auto adjust =
      system_function<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  // The adjustment moves the left and top edges below zero: an 800x600 client might become (-8,
  // -31, 808, 608), hence 816x639 from the differences.
  RECT rect{0, 0, client.cx, client.cy};
  if (adjust == nullptr || adjust(&rect, style, FALSE, ex_style, dpi) == FALSE) {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace casement::win32
