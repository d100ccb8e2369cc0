// Native menus and tray icons on Windows: a node keeps its state and children; the menus the
// user sees (a window's menu bar, a popup, a tray icon's menu) are built from the nodes when
// shown and built again when a node changes, so a node shown in many places at once is the
// same everywhere. Item clicks come back as WM_COMMAND (menu bar) or as TrackPopupMenuEx's
// answer (popups), by a command id that names the node.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "shell/platform/menu_platform.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/window.hpp"

namespace casement {
namespace {

using win32::to_wide;

constexpr UINT_PTR menu_subclass = 0xCA5E10;

class Node;
void refresh_bars();
void activate(const std::shared_ptr<Node>& node, HWND window);

class Node final : public NativeMenuNode {
 public:
  Node(MenuNodeSpec spec, std::function<void()> activated)
      : m_spec(std::move(spec)), m_activated(std::move(activated)) {}

  std::string text() const override { return m_spec.text; }
  void set_text(const std::string& text) override {
    change([&] { m_spec.text = text; });
  }
  bool is_enabled() const override { return m_spec.enabled; }
  void set_enabled(bool enabled) override {
    change([&] { m_spec.enabled = enabled; });
  }
  void set_accelerator(const std::optional<Accelerator>& accelerator) override {
    change([&] { m_spec.accelerator = accelerator; });
  }
  bool is_checked() const override { return m_spec.checked; }
  void set_checked(bool checked) override {
    change([&] { m_spec.checked = checked; });
  }
  void set_icon(const std::optional<IconImage>& icon) override {
    change([&] { m_spec.icon = icon; });
  }
  void insert(const std::shared_ptr<NativeMenuNode>& child, std::size_t position) override {
    auto node = std::dynamic_pointer_cast<Node>(child);
    if (!node) return;
    change([&] {
      m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), node);
    });
  }
  void remove(std::size_t position) override {
    change([&] { m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position)); });
  }

  MenuNodeSpec m_spec;
  std::function<void()> m_activated;
  std::vector<std::shared_ptr<Node>> m_children;

 private:
  template <typename Change>
  void change(Change&& apply) {
    apply();
    refresh_bars();
  }
};

// The items Windows has an action for. Services, Hide Others, Show All and Bring All to Front
// have no meaning here, and a window of this shell has no full-screen state: not shown.
bool shown_here(const MenuNodeSpec& spec) {
  if (spec.kind != MenuNodeKind::predefined) return true;
  switch (spec.predefined) {
    case PredefinedKind::services:
    case PredefinedKind::hide_others:
    case PredefinedKind::show_all:
    case PredefinedKind::bring_all_to_front:
    case PredefinedKind::fullscreen:
      return false;
    default:
      return true;
  }
}

// How an accelerator reads in an item's text: "Ctrl+Shift+S", "Alt+F4", "Ctrl++".
std::string accelerator_text(const Accelerator& accelerator) {
  std::string text;
  if (accelerator.modifiers & Accelerator::control) text += "Ctrl+";
  if (accelerator.modifiers & Accelerator::alt) text += "Alt+";
  if (accelerator.modifiers & Accelerator::shift) text += "Shift+";
  if (accelerator.modifiers & Accelerator::super) text += "Win+";
  static const std::map<std::string, std::string, std::less<>> names = {
      {"plus", "+"},       {"minus", "-"},       {"equal", "="},      {"comma", ","},
      {"period", "."},     {"slash", "/"},       {"Return", "Enter"}, {"Escape", "Esc"},
      {"Delete", "Del"},   {"Insert", "Ins"},    {"space", "Space"},  {"BackSpace", "Backspace"},
      {"Page_Up", "PgUp"}, {"Page_Down", "PgDn"}};
  const std::string& key = accelerator.key;
  if (const auto named = names.find(key); named != names.end()) {
    text += named->second;
  } else if (key.size() == 1) {
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  } else {
    text += key;
  }
  return text;
}

// A 32-bit top-down bitmap with premultiplied alpha, as menus draw item bitmaps.
HBITMAP icon_bitmap(const IconImage& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(icon.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(icon.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return bitmap;
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::size_t pixels = std::size_t{icon.width} * icon.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = &icon.rgba[i * 4];
    const unsigned alpha = in[3];
    out[i * 4 + 0] = static_cast<std::uint8_t>(in[2] * alpha / 255);
    out[i * 4 + 1] = static_cast<std::uint8_t>(in[1] * alpha / 255);
    out[i * 4 + 2] = static_cast<std::uint8_t>(in[0] * alpha / 255);
    out[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
  }
  return bitmap;
}

// One native menu built from a node, with what it owns and the command ids it hands out.
struct Built {
  HMENU menu = nullptr;
  std::map<UINT, std::weak_ptr<Node>> commands;
  std::vector<HBITMAP> bitmaps;

  Built() = default;
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  Built(Built&& other) noexcept { *this = std::move(other); }
  Built& operator=(Built&& other) noexcept {
    std::swap(menu, other.menu);
    std::swap(commands, other.commands);
    std::swap(bitmaps, other.bitmaps);
    return *this;
  }
  ~Built() {
    if (menu != nullptr) DestroyMenu(menu);  // and every submenu in it
    for (HBITMAP bitmap : bitmaps) DeleteObject(bitmap);
  }

  // Appends `node`'s children to `into`, a menu `level` levels deep.
  void fill(HMENU into, const Node& node, std::size_t level) {
    for (const auto& child : node.m_children) {
      const MenuNodeSpec& spec = child->m_spec;
      if (!shown_here(spec)) continue;
      if (spec.kind == MenuNodeKind::predefined && spec.predefined == PredefinedKind::separator) {
        AppendMenuW(into, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      std::wstring text = to_wide(spec.text);
      if (spec.accelerator) text += L"\t" + to_wide(accelerator_text(*spec.accelerator));
      MENUITEMINFOW item{};
      item.cbSize = sizeof item;
      item.fMask = MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_FTYPE;
      item.fType = MFT_STRING;
      item.dwTypeData = text.data();
      item.fState =
          (spec.enabled ? MFS_ENABLED : MFS_DISABLED) |
          (spec.kind == MenuNodeKind::check && spec.checked ? MFS_CHECKED : MFS_UNCHECKED);
      item.wID = static_cast<UINT>(commands.size() + 1);
      commands[item.wID] = child;
      // One level of recursion per level of menus. The shared code never hands over a deeper
      // menu; were one to come, its deepest submenus would show disabled and empty rather than
      // the stack run out.
      if (spec.kind == MenuNodeKind::submenu && level >= max_menu_depth) {
        item.fState = (item.fState & ~MFS_ENABLED) | MFS_DISABLED;
      } else if (spec.kind == MenuNodeKind::submenu) {
        HMENU submenu = CreatePopupMenu();
        if (submenu == nullptr) continue;
        fill(submenu, *child, level + 1);
        item.fMask |= MIIM_SUBMENU;
        item.hSubMenu = submenu;
      }
      if (spec.icon) {
        if (HBITMAP bitmap = icon_bitmap(*spec.icon)) {
          bitmaps.push_back(bitmap);
          item.fMask |= MIIM_BITMAP;
          item.hbmpItem = bitmap;
        }
      }
      if (!InsertMenuItemW(into, GetMenuItemCount(into), TRUE, &item) && item.hSubMenu != nullptr) {
        DestroyMenu(item.hSubMenu);
      }
    }
  }
};

Built build(const Node& node, bool bar) {
  Built built;
  built.menu = bar ? CreateMenu() : CreatePopupMenu();
  if (built.menu != nullptr) built.fill(built.menu, node, 1);
  return built;
}

struct Bar {
  win32::Win32Window* window = nullptr;
  std::shared_ptr<Node> root;
  Built built;
};

struct Popup {
  std::shared_ptr<Node> menu;
  POINT at{};
};

struct State {
  std::map<HWND, Bar> bars;
  std::map<HWND, std::vector<Popup>> popups;
  std::map<HWND, win32::Win32Window*> windows;
  UINT popup_message = RegisterWindowMessageW(L"CasementMenuPopup");
};

State& state() {
  static State instance;
  return instance;
}

win32::Win32Window* window_of(HWND hwnd) {
  const auto found = state().windows.find(hwnd);
  return found == state().windows.end() ? nullptr : found->second;
}

void show_bar(HWND hwnd, Bar& bar) {
  Built built = build(*bar.root, true);
  SetMenu(hwnd, built.menu);
  DrawMenuBar(hwnd);
  bar.built = std::move(built);  // the old menu goes once it is off the window
}

void refresh_bars() {
  for (auto& [hwnd, bar] : state().bars) show_bar(hwnd, bar);
}

std::wstring about_text(const AboutMetadata& about) {
  std::string text = about.name.value_or("");
  if (about.version) text += (text.empty() ? "" : " ") + *about.version;
  if (about.short_version) text += " (" + *about.short_version + ")";
  for (const auto* part : {&about.comments, &about.credits, &about.copyright, &about.website}) {
    if (*part) text += "\n\n" + **part;
  }
  if (!about.authors.empty()) {
    text += "\n\n";
    for (std::size_t i = 0; i < about.authors.size(); ++i)
      text += (i ? ", " : "") + about.authors[i];
  }
  return to_wide(text);
}

// The actions Windows has for predefined items. Hide has no application-wide meaning here, so
// it minimises the window; the editing items act on the page's focused element.
void perform(PredefinedKind kind, HWND hwnd, const AboutMetadata& about) {
  const char* edit = nullptr;
  switch (kind) {
    case PredefinedKind::about:
      MessageBoxW(hwnd, about_text(about).c_str(),
                  to_wide("About " + about.name.value_or("")).c_str(), MB_OK | MB_ICONINFORMATION);
      return;
    case PredefinedKind::minimize:
    case PredefinedKind::hide:
      ShowWindow(hwnd, SW_MINIMIZE);
      return;
    case PredefinedKind::maximize:
      ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
      return;
    case PredefinedKind::close_window:
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return;
    case PredefinedKind::copy:
      edit = "copy";
      break;
    case PredefinedKind::cut:
      edit = "cut";
      break;
    case PredefinedKind::paste:
      edit = "paste";
      break;
    case PredefinedKind::select_all:
      edit = "selectAll";
      break;
    case PredefinedKind::undo:
      edit = "undo";
      break;
    case PredefinedKind::redo:
      edit = "redo";
      break;
    default:
      return;
  }
  if (auto* window = window_of(hwnd); window != nullptr && window->webview() != nullptr) {
    window->webview()->evaluate_script(std::string("document.execCommand('") + edit + "')");
  }
}

void activate(const std::shared_ptr<Node>& node, HWND hwnd) {
  MenuNodeSpec& spec = node->m_spec;
  if (spec.kind == MenuNodeKind::check) {
    spec.checked = !spec.checked;
    refresh_bars();
  }
  if (spec.kind == MenuNodeKind::predefined) {
    perform(spec.predefined, hwnd, spec.about);
    if (spec.predefined != PredefinedKind::quit) return;
  }
  if (node->m_activated) node->m_activated();
}

std::shared_ptr<Node> command_node(const Built& built, UINT id) {
  const auto found = built.commands.find(id);
  return found == built.commands.end() ? nullptr : found->second.lock();
}

void show_popups(HWND hwnd) {
  auto waiting = std::exchange(state().popups[hwnd], {});
  for (const auto& popup : waiting) {
    const Built built = build(*popup.menu, false);
    if (built.menu == nullptr) continue;
    // The owner must be the foreground window, or the menu does not close when the user
    // clicks elsewhere.
    SetForegroundWindow(hwnd);
    const UINT id = static_cast<UINT>(TrackPopupMenuEx(built.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                                       popup.at.x, popup.at.y, hwnd, nullptr));
    PostMessageW(hwnd, WM_NULL, 0, 0);
    if (auto node = command_node(built, id)) activate(node, hwnd);
  }
}

LRESULT CALLBACK menu_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                           DWORD_PTR) noexcept {
  try {
    if (message == WM_COMMAND && HIWORD(wparam) == 0 && lparam == 0) {
      const auto bar = state().bars.find(hwnd);
      if (bar != state().bars.end()) {
        if (auto node = command_node(bar->second.built, LOWORD(wparam))) {
          activate(node, hwnd);
          return 0;
        }
      }
    } else if (message == state().popup_message) {
      show_popups(hwnd);
      return 0;
    } else if (message == WM_NCDESTROY) {
      state().bars.erase(hwnd);
      state().popups.erase(hwnd);
      state().windows.erase(hwnd);
      RemoveWindowSubclass(hwnd, &menu_proc, menu_subclass);
    }
  } catch (...) {
    // Out of memory while building a menu: the click or popup is lost, the window goes on.
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

tl::expected<HWND, std::string> watched_window(WindowHandle& handle) {
  auto* window = dynamic_cast<win32::Win32Window*>(&handle);
  if (window == nullptr || window->hwnd() == nullptr) {
    return tl::make_unexpected(std::string("the window has no native window"));
  }
  HWND hwnd = window->hwnd();
  if (state().windows.emplace(hwnd, window).second &&
      !SetWindowSubclass(hwnd, &menu_proc, menu_subclass, 0)) {
    state().windows.erase(hwnd);
    return tl::make_unexpected(std::string("the window's menus cannot be handled"));
  }
  return hwnd;
}

class Win32Menus final : public MenuPlatform {
 public:
  std::shared_ptr<NativeMenuNode> create(MenuNodeSpec spec,
                                         std::function<void()> activated) override {
    return std::make_shared<Node>(std::move(spec), std::move(activated));
  }

  // Shown from the window's message loop once the command has answered, as the user's menu
  // runs a loop of its own until it closes.
  tl::expected<void, std::string> popup(const std::shared_ptr<NativeMenuNode>& menu,
                                        WindowHandle& window,
                                        std::optional<PopupPosition> at) override {
    auto node = std::dynamic_pointer_cast<Node>(menu);
    if (!node) return tl::make_unexpected(std::string("not a menu of this desktop"));
    auto hwnd = watched_window(window);
    if (!hwnd) return tl::make_unexpected(hwnd.error());
    POINT point{};
    if (at) {
      const double scale = at->physical ? 1.0 : GetDpiForWindow(*hwnd) / 96.0;
      point = {static_cast<LONG>(at->x * scale), static_cast<LONG>(at->y * scale)};
      ClientToScreen(*hwnd, &point);
    } else {
      GetCursorPos(&point);
    }
    state().popups[*hwnd].push_back({node, point});
    PostMessageW(*hwnd, state().popup_message, 0, 0);
    return {};
  }

  tl::expected<void, std::string> set_window_menu(
      WindowHandle& window, const std::shared_ptr<NativeMenuNode>& menu) override {
    auto node = std::dynamic_pointer_cast<Node>(menu);
    if (!node) return tl::make_unexpected(std::string("not a menu of this desktop"));
    auto hwnd = watched_window(window);
    if (!hwnd) return tl::make_unexpected(hwnd.error());
    Bar& bar = state().bars[*hwnd];
    bar.window = dynamic_cast<win32::Win32Window*>(&window);
    bar.root = node;
    show_bar(*hwnd, bar);
    return {};
  }
};

// The icon's image as the shell draws it: a 32-bit colour bitmap with alpha and its mask.
HICON tray_icon(const IconImage& image) {
  HBITMAP colour = icon_bitmap(image);
  if (colour == nullptr) return nullptr;
  HBITMAP mask =
      CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

constexpr wchar_t tray_class[] = L"CasementTrayIcon";
constexpr UINT tray_callback = WM_APP + 0x54;
constexpr UINT_PTR leave_timer = 1;

// One icon in the notification area, with the hidden window the shell talks to. Pointer
// events go to the page as {type, id, position, rect, button, buttonState}: Click (on each
// press and release), DoubleClick, Enter, Move and Leave, positions in physical pixels.
class Win32Tray final : public NativeTray {
 public:
  Win32Tray(const TrayOptions& options, std::function<void(const nlohmann::json&)> event)
      : m_id(options.id),
        m_event(std::move(event)),
        m_menu(std::dynamic_pointer_cast<Node>(options.menu)),
        m_tooltip(options.tooltip),
        m_menu_on_left(options.menu_on_left_click) {}
  ~Win32Tray() override {
    if (m_added) {
      NOTIFYICONDATAW data = base();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_window != nullptr) {
      SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
      DestroyWindow(m_window);
    }
    if (m_icon != nullptr) DestroyIcon(m_icon);
  }
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  tl::expected<void, std::string> start(const TrayOptions& options) {
    static const ATOM registered = [] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = &Win32Tray::window_proc;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = tray_class;
      return RegisterClassExW(&window_class);
    }();
    if (registered == 0)
      return tl::make_unexpected(std::string("the tray icon's window class cannot be registered"));
    // A hidden top-level window, not a message-only one: only top-level windows hear that the
    // taskbar was made again.
    m_window = CreateWindowExW(WS_EX_TOOLWINDOW, tray_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_window == nullptr)
      return tl::make_unexpected(std::string("the tray icon's window cannot be made"));
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (options.icon) {
      if (auto set = set_icon(options.icon); !set) return set;
    }
    // Without a notification area (no shell running) the icon waits for one: it goes in when
    // the taskbar says it was made.
    add();
    return {};
  }

  tl::expected<void, std::string> set_icon(const std::optional<IconImage>& image) override {
    HICON icon = nullptr;
    if (image) {
      icon = tray_icon(*image);
      if (icon == nullptr)
        return tl::make_unexpected(std::string("the tray icon's image cannot be made"));
    }
    if (m_icon != nullptr) DestroyIcon(m_icon);
    m_icon = icon;
    modify();
    return {};
  }
  void set_menu(const std::shared_ptr<NativeMenuNode>& menu) override {
    m_menu = std::dynamic_pointer_cast<Node>(menu);
  }
  void set_tooltip(const std::optional<std::string>& tooltip) override {
    m_tooltip = tooltip;
    modify();
  }
  // The notification area shows no text beside an icon, and takes icons as images, not files.
  void set_title(const std::optional<std::string>&) override {}
  tl::expected<void, std::string> set_temp_dir_path(const std::optional<std::string>&) override {
    return {};
  }
  void set_icon_as_template(bool) override {}
  void set_visible(bool visible) override {
    m_hidden = !visible;
    modify();
  }
  void set_show_menu_on_left_click(bool on_left) override { m_menu_on_left = on_left; }

 private:
  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = 1;
    return data;
  }
  NOTIFYICONDATAW full() const {
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | NIF_SHOWTIP;
    data.uCallbackMessage = tray_callback;
    data.hIcon = m_icon;
    const std::wstring tip = to_wide(m_tooltip.value_or("")).substr(0, 127);
    tip.copy(data.szTip, tip.size());
    data.dwState = m_hidden ? NIS_HIDDEN : 0;
    data.dwStateMask = NIS_HIDDEN;
    return data;
  }
  bool add() {
    NOTIFYICONDATAW data = full();
    m_added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (m_added) {
      data.uVersion = NOTIFYICON_VERSION_4;
      m_version_4 = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    }
    return m_added;
  }
  void modify() {
    if (!m_added) return;
    NOTIFYICONDATAW data = full();
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  // Where the shell shows the icon, when it says.
  std::optional<RECT> icon_area() const {
    NOTIFYICONIDENTIFIER icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = m_window;
    icon.uID = 1;
    RECT area{};
    if (FAILED(Shell_NotifyIconGetRect(&icon, &area))) return std::nullopt;
    return area;
  }

  nlohmann::json event(const char* type, POINT at) const {
    nlohmann::json rect = {{"position", {{"x", 0}, {"y", 0}}},
                           {"size", {{"width", 0}, {"height", 0}}}};
    if (const auto area = icon_area()) {
      rect = {
          {"position", {{"x", area->left}, {"y", area->top}}},
          {"size", {{"width", area->right - area->left}, {"height", area->bottom - area->top}}}};
    }
    return {{"type", type}, {"id", m_id}, {"position", {{"x", at.x}, {"y", at.y}}}, {"rect", rect}};
  }
  void send(nlohmann::json event) const {
    if (m_event) m_event(event);
  }

  void pointer(UINT what) {
    POINT at{};
    GetCursorPos(&at);
    const auto click = [&](const char* type, const char* button, const char* state) {
      auto out = event(type, at);
      out["button"] = button;
      if (state != nullptr) out["buttonState"] = state;
      send(std::move(out));
    };
    switch (what) {
      case WM_LBUTTONDOWN:
        return click("Click", "Left", "Down");
      case WM_LBUTTONUP:
        click("Click", "Left", "Up");
        if (m_menu_on_left) show_menu(at);
        return;
      case WM_RBUTTONDOWN:
        return click("Click", "Right", "Down");
      case WM_RBUTTONUP:
        click("Click", "Right", "Up");
        // The newer protocol follows a right click with WM_CONTEXTMENU; the older does not.
        if (!m_version_4) show_menu(at);
        return;
      case WM_MBUTTONDOWN:
        return click("Click", "Middle", "Down");
      case WM_MBUTTONUP:
        return click("Click", "Middle", "Up");
      case WM_LBUTTONDBLCLK:
        return click("DoubleClick", "Left", nullptr);
      case WM_RBUTTONDBLCLK:
        return click("DoubleClick", "Right", nullptr);
      case WM_MBUTTONDBLCLK:
        return click("DoubleClick", "Middle", nullptr);
      case WM_CONTEXTMENU:
        return show_menu(at);
      case WM_MOUSEMOVE:
        if (!m_inside) {
          m_inside = true;
          send(event("Enter", at));
          // The shell says nothing when the pointer leaves: the icon's area is watched.
          SetTimer(m_window, leave_timer, 100, nullptr);
        }
        send(event("Move", at));
        return;
      default:
        return;
    }
  }

  void check_leave() {
    POINT at{};
    GetCursorPos(&at);
    if (const auto area = icon_area(); area && PtInRect(&*area, at)) return;
    KillTimer(m_window, leave_timer);
    m_inside = false;
    send(event("Leave", at));
  }

  void show_menu(POINT at) {
    if (!m_menu) return;
    const Built built = build(*m_menu, false);
    if (built.menu == nullptr) return;
    SetForegroundWindow(m_window);
    const UINT id = static_cast<UINT>(TrackPopupMenuEx(built.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                                       at.x, at.y, m_window, nullptr));
    PostMessageW(m_window, WM_NULL, 0, 0);
    if (auto node = command_node(built, id)) activate(node, nullptr);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
    static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    try {
      if (tray != nullptr) {
        if (message == tray_callback) {
          tray->pointer(LOWORD(lparam));
          return 0;
        }
        if (message == WM_TIMER && wparam == leave_timer) {
          tray->check_leave();
          return 0;
        }
        if (message == taskbar_created && taskbar_created != 0) {
          // Explorer started again with an empty notification area: the icon goes back in.
          tray->add();
          return 0;
        }
      }
    } catch (...) {
      // An event that could not be built is lost; the icon goes on.
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::string m_id;
  std::function<void(const nlohmann::json&)> m_event;
  std::shared_ptr<Node> m_menu;
  std::optional<std::string> m_tooltip;
  bool m_menu_on_left = true;
  bool m_hidden = false;
  bool m_added = false;
  bool m_inside = false;
  bool m_version_4 = false;
  HWND m_window = nullptr;
  HICON m_icon = nullptr;
};

class Win32TrayPlatform final : public TrayPlatform {
 public:
  tl::expected<std::unique_ptr<NativeTray>, std::string> create(
      const TrayOptions& options, std::function<void(const nlohmann::json&)> event) override {
    auto tray = std::make_unique<Win32Tray>(options, std::move(event));
    if (auto started = tray->start(options); !started) return tl::make_unexpected(started.error());
    return tray;
  }
};

}  // namespace

MenuPlatform& menu_platform() {
  static Win32Menus menus;
  return menus;
}

TrayPlatform& tray_platform() {
  static Win32TrayPlatform tray;
  return tray;
}

}  // namespace casement
