/*
 * Turns decoded page frames into pixels of a child window and that window's messages into protocol
 * input commands. Window messages enter through the static procedure, which finds the owning
 * object in the window's user data and passes them to handle_message. Painting draws the last
 * frame stored by show_frame, while mouse and keyboard messages become Input.* commands sent
 * through the m_input callback. The user data link is set during window creation and cleared
 * before destruction, so messages outside that span get default handling.
 */
#include "tests/win32/standin/view_window.hpp"

#include <wincodec.h>
#include <windowsx.h>

#include <cstdio>

namespace standin {
namespace {

constexpr wchar_t class_name[] = L"CasementStandinWebView";

// The static local makes registration run once per process, however many windows are built. A
// failed registration is not reported here: it shows up as CreateWindowExW returning null in the
// constructor.
void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = &ViewWindow::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = class_name;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

// Releases its COM pointer on scope exit, so each early return in decode_png gives back what was
// obtained so far. It takes over the reference written into raw and adds none; copying one would
// release the same reference twice.
template <typename T>
struct Released {
  T* raw = nullptr;
  ~Released() {
    if (raw != nullptr) raw->Release();
  }
};

// Decodes PNG bytes with the system's imaging component into a top-down 32-bit bitmap.
HBITMAP decode_png(const std::string& png, int& width, int& height) {
  Released<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory.raw)))) {
    return nullptr;
  }
  // The stream reads the caller's bytes in place, without a copy, so png has to outlive it. Locals
  // are destroyed in reverse order, which lets the converter, frame and decoder go before the
  // stream and factory they came from.
  Released<IWICStream> stream;
  if (FAILED(factory.raw->CreateStream(&stream.raw)) ||
      FAILED(stream.raw->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                              static_cast<DWORD>(png.size())))) {
    return nullptr;
  }
  Released<IWICBitmapDecoder> decoder;
  Released<IWICBitmapFrameDecode> frame;
  Released<IWICFormatConverter> converter;
  if (FAILED(factory.raw->CreateDecoderFromStream(stream.raw, nullptr, WICDecodeMetadataCacheOnDemand, &decoder.raw)) ||
      FAILED(decoder.raw->GetFrame(0, &frame.raw)) || FAILED(factory.raw->CreateFormatConverter(&converter.raw)) ||
      FAILED(converter.raw->Initialize(frame.raw, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                       0.0, WICBitmapPaletteTypeCustom))) {
    return nullptr;
  }
  UINT w = 0;
  UINT h = 0;
  if (FAILED(converter.raw->GetSize(&w, &h)) || w == 0 || h == 0) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  // A negative height makes the bitmap's first row the top one, matching the row order CopyPixels
  // writes. With a positive height the page would appear upside down.
  info.bmiHeader.biHeight = -static_cast<LONG>(h);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  // Four bytes per pixel keep rows aligned without padding, so the stride is simply w * 4. A 100
  // by 50 frame has a stride of 400 and a buffer of 20000 bytes.
  if (FAILED(converter.raw->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(bits)))) {
    DeleteObject(bitmap);
    return nullptr;
  }
  // The out-parameters are written only on success; after a null return they keep the caller's
  // values. The caller owns the returned bitmap and must pass it to DeleteObject.
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return bitmap;
}

// The protocol's key fields for a Windows virtual key.
Json key_fields(UINT key) {
  Json fields{{"windowsVirtualKeyCode", key}, {"nativeVirtualKeyCode", key}};
  struct Named {
    UINT key;
    const char* name;
  };
  static constexpr Named named[] = {
      {VK_RETURN, "Enter"},  {VK_BACK, "Backspace"}, {VK_TAB, "Tab"},        {VK_ESCAPE, "Escape"},
      {VK_LEFT, "ArrowLeft"}, {VK_RIGHT, "ArrowRight"}, {VK_UP, "ArrowUp"}, {VK_DOWN, "ArrowDown"},
      {VK_DELETE, "Delete"}, {VK_HOME, "Home"},      {VK_END, "End"},        {VK_CONTROL, "Control"},
      {VK_SHIFT, "Shift"},   {VK_MENU, "Alt"},
  };
  // A key outside the table gets no "key" field and is described by its two key codes alone. Typed
  // text does not come from here but from the WM_CHAR case.
  for (const auto& entry : named) {
    if (entry.key == key) fields["key"] = entry.name;
  }
  return fields;
}

}  // namespace

ViewWindow::ViewWindow(HWND parent, Input input, Keys keys, std::function<void()> tick)
    : m_input(std::move(input)), m_keys(std::move(keys)), m_tick(std::move(tick)) {
  register_class();
  RECT client{};
  GetClientRect(parent, &client);
  // Passing this as the creation parameter lets procedure attach the object at WM_NCCREATE.
  // Messages reach handle_message before this call returns, so the callbacks have to be
  // initialized by then, as the member initializers ensure.
  m_window = CreateWindowExW(0, class_name, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                             client.right, client.bottom, parent, nullptr, GetModuleHandleW(nullptr), this);
  if (m_window != nullptr) SetTimer(m_window, 1, 2000, nullptr);
}

ViewWindow::~ViewWindow() {
  if (m_window != nullptr) {
    KillTimer(m_window, 1);
    // Clearing the link first sends the messages raised by DestroyWindow to DefWindowProcW instead
    // of into a half-destroyed object.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
  }
  if (m_frame != nullptr) DeleteObject(m_frame);
}

void ViewWindow::set_bounds(const RECT& bounds) {
  SetWindowPos(m_window, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// SW_SHOWNA shows the window without activating it, so becoming visible does not take the focus;
// focus() does that separately.
void ViewWindow::set_visible(bool visible) { ShowWindow(m_window, visible ? SW_SHOWNA : SW_HIDE); }

void ViewWindow::focus() { SetFocus(m_window); }

void ViewWindow::show_frame(const std::string& png) {
  int width = 0;
  int height = 0;
  HBITMAP next = decode_png(png, width, height);
  if (next == nullptr) return;
  // The old bitmap is deleted only once the new one has decoded, so m_frame always stays valid for
  // the next WM_PAINT.
  if (m_frame != nullptr) DeleteObject(m_frame);
  m_frame = next;
  m_frame_width = width;
  m_frame_height = height;
  InvalidateRect(m_window, nullptr, FALSE);
}

// Builds the protocol's modifier bits: Alt 1, Control 2, Shift 8. Control and Shift together give
// 10. GetKeyState returns a negative value while a key is down, as of the message being handled.
int ViewWindow::modifiers() const {
  int flags = 0;
  if (GetKeyState(VK_MENU) < 0) flags |= 1;
  if (GetKeyState(VK_CONTROL) < 0) flags |= 2;
  if (GetKeyState(VK_SHIFT) < 0) flags |= 8;
  return flags;
}

// Coordinates are client pixels and are read as signed values, because a captured drag can move
// left of or above the window and give negative ones.
void ViewWindow::mouse(const char* type, WPARAM, LPARAM lparam, const char* button, int clicks) {
  m_input("Input.dispatchMouseEvent",
          Json{{"type", type}, {"x", GET_X_LPARAM(lparam)}, {"y", GET_Y_LPARAM(lparam)}, {"button", button},
               {"clickCount", clicks}, {"modifiers", modifiers()}});
}

LRESULT CALLBACK ViewWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Set here because CreateWindowExW has not returned yet, and handle_message already uses
    // m_window for DefWindowProcW during creation.
    static_cast<ViewWindow*>(create->lpCreateParams)->m_window = window;
  }
  auto* self = reinterpret_cast<ViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // An exception must not leave a noexcept window callback, as that would end the process. A
  // failing message is logged and counts as handled.
  try {
    return self->handle_message(message, wparam, lparam);
  } catch (...) {
    std::fputs("standin: the web view's window failed on a message\n", stderr);
    return 0;
  }
}

LRESULT ViewWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC target = BeginPaint(m_window, &paint);
      RECT client{};
      GetClientRect(m_window, &client);
      if (m_frame != nullptr) {
        HDC source = CreateCompatibleDC(target);
        HGDIOBJ old = SelectObject(source, m_frame);
        BitBlt(target, 0, 0, m_frame_width, m_frame_height, source, 0, 0, SRCCOPY);
        // The frame has to be deselected before the DC is deleted, since show_frame later calls
        // DeleteObject on it, which fails for a bitmap still selected into a DC.
        SelectObject(source, old);
        DeleteDC(source);
      } else {
        FillRect(target, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      }
      EndPaint(m_window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_TIMER:
      if (m_tick) m_tick();
      return 0;
    case WM_MOUSEMOVE:
      // Moves carry the button held since the last left press, so the page sees a drag rather than
      // a plain hover.
      mouse("mouseMoved", wparam, lparam, m_pressed, 0);
      return 0;
    case WM_LBUTTONDOWN:
    // CS_DBLCLKS makes Windows send this message in place of the second WM_LBUTTONDOWN, hence a
    // click count of 2. Capture keeps moves and the release coming here when the pointer leaves
    // the window.
    case WM_LBUTTONDBLCLK:
      SetFocus(m_window);
      SetCapture(m_window);
      m_pressed = "left";
      mouse("mousePressed", wparam, lparam, "left", message == WM_LBUTTONDBLCLK ? 2 : 1);
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      m_pressed = "none";
      mouse("mouseReleased", wparam, lparam, "left", 1);
      return 0;
    case WM_RBUTTONDOWN:
      mouse("mousePressed", wparam, lparam, "right", 1);
      return 0;
    case WM_RBUTTONUP:
      mouse("mouseReleased", wparam, lparam, "right", 1);
      return 0;
    case WM_MOUSEWHEEL: {
      POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Wheel messages carry screen coordinates, unlike the other mouse messages. With the client
      // area's origin at (100, 200), a pointer at (150, 260) becomes (50, 60).
      ScreenToClient(m_window, &point);
      // The sign flips because Windows counts rolling away from the user as positive, while a
      // positive deltaY scrolls down. One notch of 120 is sent as -120.
      m_input("Input.dispatchMouseEvent",
              Json{{"type", "mouseWheel"}, {"x", point.x}, {"y", point.y}, {"deltaX", 0},
                   {"deltaY", -GET_WHEEL_DELTA_WPARAM(wparam)}, {"modifiers", modifiers()}});
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      const UINT key = static_cast<UINT>(wparam);
      // A key press taken by m_keys is not forwarded, but its key-up still goes to the page.
      if (m_keys && m_keys(key, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0)) return 0;
      Json event = key_fields(key);
      // A raw key-down carries no text; the character follows separately from WM_CHAR, so it is
      // not typed twice.
      event["type"] = "rawKeyDown";
      event["modifiers"] = modifiers();
      m_input("Input.dispatchKeyEvent", std::move(event));
      return 0;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      Json event = key_fields(static_cast<UINT>(wparam));
      event["type"] = "keyUp";
      event["modifiers"] = modifiers();
      m_input("Input.dispatchKeyEvent", std::move(event));
      return 0;
    }
    case WM_CHAR: {
      const wchar_t character = static_cast<wchar_t>(wparam);
      // Control characters other than Enter come with their key-down already.
      if (character < 0x20 && character != L'\r') return 0;
      // The zero fill terminates the text, as a conversion with an explicit length of 1 writes no
      // terminator. U+00E9 becomes the two bytes C3 A9 followed by zeros.
      char text[8] = {};
      WideCharToMultiByte(CP_UTF8, 0, &character, 1, text, sizeof text - 1, nullptr, nullptr);
      m_input("Input.dispatchKeyEvent",
              Json{{"type", "char"}, {"text", text}, {"unmodifiedText", text}, {"modifiers", modifiers()}});
      return 0;
    }
    case WM_GETDLGCODE:
      // Asks a dialog-style message loop to leave Tab, arrows and Enter to this window instead of
      // using them for navigation.
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    default:
      return DefWindowProcW(m_window, message, wparam, lparam);
  }
}

}  // namespace standin
