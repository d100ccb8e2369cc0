#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "shell/platform/runtime.hpp"

namespace casement::win32 {

// Makes the process per-monitor DPI aware (version 2 where the system has it), so every
// coordinate the backend reads or sets is in physical pixels. Call before the first window.
void become_dpi_aware();

// The effective DPI of a monitor and of a window; 96 where the system cannot say.
UINT monitor_dpi(HMONITOR monitor);
UINT window_dpi(HWND window);

std::optional<Monitor> describe_monitor(HMONITOR monitor);
std::vector<Monitor> all_monitors();

// The outer window size for a client area of the given size at `dpi`.
SIZE frame_size_for_client(SIZE client, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace casement::win32
