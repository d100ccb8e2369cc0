/* A stand-in for a running Tessfold in the installer tests: a window titled "Tessfold" that
 * notes each close request (WM_CLOSE) it gets in the file named by its first argument, and
 * then closes, or with a second argument "stay" ignores the request, as a page that keeps its
 * window open would. Installed under the program's name, it holds the program file as the real
 * program does. Usage: close_probe.exe <note file> [stay] */
#include <stdio.h>
#include <string.h>
#include <windows.h>
/* After windows.h, which it builds on. */
#include <shellapi.h>

static const wchar_t *note_path;
static int stay;

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    FILE *note = _wfopen(note_path, L"a");
    if (note != NULL) {
      fputs(stay ? "close request ignored\n" : "close request\n", note);
      fclose(note);
    }
    if (stay) return 0;
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)previous;
  (void)command_line;
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL || count < 2) return 2;
  note_path = arguments[1];
  stay = count > 2 && wcscmp(arguments[2], L"stay") == 0;
  WNDCLASSEXW type;
  memset(&type, 0, sizeof type);
  type.cbSize = sizeof type;
  type.lpfnWndProc = window_proc;
  type.hInstance = instance;
  type.lpszClassName = L"TessfoldCloseProbe";
  RegisterClassExW(&type);
  HWND window = CreateWindowExW(0, type.lpszClassName, L"Tessfold", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, NULL, NULL, instance, NULL);
  if (window == NULL) return 3;
  ShowWindow(window, show);
  FILE *note = _wfopen(note_path, L"a");
  if (note != NULL) {
    fputs("running\n", note);
    fclose(note);
  }
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
