#pragma once

// The web view's child window: it shows the page's pixels (the frames Chromium's screencast
// sends) and turns the mouse and keyboard input it receives into the protocol's input events,
// so a screenshot or a click on the program's window under Wine reaches the page.

#include <windows.h>

#include <functional>
#include <string>

#include "tests/win32/standin/devtools.hpp"

namespace standin {

class ViewWindow {
 public:
  // `input` sends one Input.* command to the page. `keys` sees each key press first and
  // returns true when it took it (a browser key of the runtime's own).
  using Input = std::function<void(const char* method, Json params)>;
  using Keys = std::function<bool(UINT virtual_key, bool control, bool shift)>;

  // `tick` runs every two seconds from the window's timer (the owner's watchdog).
  ViewWindow(HWND parent, Input input, Keys keys, std::function<void()> tick);
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;
  ~ViewWindow();

  HWND handle() const { return m_window; }
  void set_bounds(const RECT& bounds);
  void set_visible(bool visible);
  void focus();
  // Shows one screencast frame (PNG bytes); a frame that does not decode keeps the last one.
  void show_frame(const std::string& png);

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

 private:
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void mouse(const char* type, WPARAM wparam, LPARAM lparam, const char* button, int clicks);
  int modifiers() const;

  HWND m_window = nullptr;
  Input m_input;
  Keys m_keys;
  std::function<void()> m_tick;
  HBITMAP m_frame = nullptr;
  int m_frame_width = 0;
  int m_frame_height = 0;
  const char* m_pressed = "none";
};

}  // namespace standin
