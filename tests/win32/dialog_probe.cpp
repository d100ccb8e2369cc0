// Reads and drives top-level windows of other programs under Wine, where synthetic X key
// events do not reach a task dialog. One command a run; prints its findings on stdout.
//
//   dialog_probe controls <title> <timeout-ms>  waits for a window with that title and lists
//                                               its controls, one "class<TAB>text" a line
//   dialog_probe click-ok <title>               presses the task dialog's OK button
//   dialog_probe count-title <title>            how many top-level windows have that title
//   dialog_probe count-visible <class>          how many visible top-level windows of a class
//   dialog_probe geometry <title>               the window's client size, frame and monitor:
//                                               "client W H", "frame L T R B", "work L T R B",
//                                               "monitor L T R B", "visible 0|1",
//                                               "foreground 0|1"
//   dialog_probe resize <title> <w> <h>         asks for a new outer size
//   dialog_probe close <title>                  asks the window to close, as its close box does
//   dialog_probe quit <title>                   posts a quit message to the window's thread
//   dialog_probe theme <light|dark>             sets the apps' colour scheme and announces it
//                                               to every window, as the Settings app does
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void print_utf8(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(),
                      length, nullptr, nullptr);
  // Line feeds inside a control's text are shown as \n so each control stays one line.
  for (char c : narrow) {
    if (c == '\n') {
      std::fputs("\\n", stdout);
    } else {
      std::fputc(c, stdout);
    }
  }
}

std::wstring window_text(HWND window) {
  // WM_GETTEXT works across processes, unlike reading a control's memory.
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::wcslen(text.c_str()));
  return text;
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
  wchar_t class_name[256] = {};
  GetClassNameW(control, class_name, 256);
  print_utf8(class_name);
  std::fputs("\t", stdout);
  print_utf8(window_text(control));
  std::fputs("\n", stdout);
  return TRUE;
}

struct Count {
  const wchar_t* title;
  const wchar_t* class_name;
  int found;
};

BOOL CALLBACK count_window(HWND window, LPARAM data) {
  auto* count = reinterpret_cast<Count*>(data);
  if (count->title != nullptr && window_text(window) == count->title) ++count->found;
  if (count->class_name != nullptr && IsWindowVisible(window)) {
    wchar_t class_name[256] = {};
    GetClassNameW(window, class_name, 256);
    if (std::wcscmp(class_name, count->class_name) == 0) ++count->found;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  if (command == L"theme") {
    const std::wstring scheme = argv[2];
    if (scheme != L"light" && scheme != L"dark") return 2;
    const DWORD light = scheme == L"light" ? 1 : 0;
    if (RegSetKeyValueW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                        L"AppsUseLightTheme", REG_DWORD, &light, sizeof light) != ERROR_SUCCESS) {
      return 1;
    }
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"ImmersiveColorSet"), SMTO_ABORTIFHUNG, 5000,
                        nullptr);
    return 0;
  }
  if (command == L"controls" && argc == 4) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    // A dialog is shown once its controls exist.
    HWND window = nullptr;
    while (((window = FindWindowW(nullptr, argv[2])) == nullptr || !IsWindowVisible(window)) &&
           GetTickCount() < deadline) {
      Sleep(50);
    }
    if (window == nullptr || !IsWindowVisible(window)) return 1;
    Sleep(200);
    EnumChildWindows(window, print_control, 0);
    return 0;
  }
  if (command == L"click-ok") {
    HWND window = FindWindowW(nullptr, argv[2]);
    if (window == nullptr) return 1;
    SendMessageW(window, TDM_CLICK_BUTTON, IDOK, 0);
    return 0;
  }
  if (command == L"count-title" || command == L"count-visible") {
    Count count{command == L"count-title" ? argv[2] : nullptr,
                command == L"count-visible" ? argv[2] : nullptr, 0};
    EnumWindows(count_window, reinterpret_cast<LPARAM>(&count));
    std::printf("%d\n", count.found);
    return 0;
  }
  HWND window = FindWindowW(nullptr, argv[2]);
  if (window == nullptr) return 1;
  if (command == L"geometry") {
    RECT client{};
    RECT frame{};
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    const RECT& area = monitor.rcMonitor;
    std::printf("client %ld %ld\n", client.right, client.bottom);
    std::printf("frame %ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
    std::printf("work %ld %ld %ld %ld\n", work.left, work.top, work.right, work.bottom);
    std::printf("monitor %ld %ld %ld %ld\n", area.left, area.top, area.right, area.bottom);
    std::printf("visible %d\n", IsWindowVisible(window) ? 1 : 0);
    std::printf("foreground %d\n", GetForegroundWindow() == window ? 1 : 0);
    return 0;
  }
  if (command == L"resize" && argc == 5) {
    SetWindowPos(window, nullptr, 0, 0, std::wcstol(argv[3], nullptr, 10),
                 std::wcstol(argv[4], nullptr, 10), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  if (command == L"close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"quit") {
    // A quit message with a code of its own: the program must still end with 0.
    PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 7, 0);
    return 0;
  }
  return 2;
}
