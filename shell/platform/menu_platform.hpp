#pragma once

// The boundary between the shared menu and tray plugins and the desktop that shows menus and
// tray icons. The shared code decides what a page may do; a backend only draws and reports.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "shell/platform/image_codec.hpp"

namespace casement {

class WindowHandle;

// An image for a menu item or a tray icon: rows of straight (not premultiplied) RGBA.
using IconImage = DecodedImage;

// A key combination that picks an item from the keyboard.
struct Accelerator {
  enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };
  unsigned modifiers = 0;
  std::string key;  // an X keysym name: "a", "F5", "Delete", "plus"

  bool operator==(const Accelerator&) const = default;
};

// The items whose action the desktop supplies.
enum class PredefinedKind {
  separator,
  copy,
  cut,
  paste,
  select_all,
  undo,
  redo,
  minimize,
  maximize,
  fullscreen,
  hide,
  hide_others,
  show_all,
  close_window,
  quit,
  about,
  services,
  bring_all_to_front,
};

// What the About item shows.
struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::vector<std::string> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  std::optional<std::string> credits;
  std::optional<IconImage> icon;
};

enum class MenuNodeKind { menu, submenu, item, check, icon, predefined };

// The deepest menu a backend is given: menus nested this many levels, the menu bar or popup
// being the first. The shared code refuses whatever would nest deeper, within one call or
// across many, so a backend that builds menus level by level needs no more than this.
inline constexpr std::size_t max_menu_depth = 64;

// Everything a node starts with. Menus use none of the item fields.
struct MenuNodeSpec {
  MenuNodeKind kind = MenuNodeKind::item;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::optional<IconImage> icon;
  PredefinedKind predefined = PredefinedKind::separator;
  AboutMetadata about;
};

// One node of a native menu tree: a menu, a submenu or an item. A node may be shown in many
// places at once (a window's menu bar, a popup, a tray menu); every change reaches all of them.
// Its state is read back from the node, so a check item the user toggled reports the new state.
class NativeMenuNode {
 public:
  virtual ~NativeMenuNode() = default;

  virtual std::string text() const = 0;
  virtual void set_text(const std::string& text) = 0;
  virtual bool is_enabled() const = 0;
  virtual void set_enabled(bool enabled) = 0;
  virtual void set_accelerator(const std::optional<Accelerator>& accelerator) = 0;
  virtual bool is_checked() const = 0;
  virtual void set_checked(bool checked) = 0;
  virtual void set_icon(const std::optional<IconImage>& icon) = 0;

  // Menus and submenus only. The shared code keeps positions in range.
  virtual void insert(const std::shared_ptr<NativeMenuNode>& child, std::size_t position) = 0;
  virtual void remove(std::size_t position) = 0;
};

// Where a popup opens, relative to the window's content area.
struct PopupPosition {
  double x = 0;
  double y = 0;
  bool physical = false;  // device pixels rather than logical ones
};

class MenuPlatform {
 public:
  virtual ~MenuPlatform() = default;

  // `activated` runs on the main loop each time the user picks the item. For predefined
  // items the desktop performs the action itself and calls `activated` only for quit, which
  // the shell carries out.
  virtual std::shared_ptr<NativeMenuNode> create(MenuNodeSpec spec,
                                                 std::function<void()> activated) = 0;
  // Shows a menu or submenu as a popup over `window`, at the pointer when `at` is empty.
  virtual tl::expected<void, std::string> popup(const std::shared_ptr<NativeMenuNode>& menu,
                                                WindowHandle& window,
                                                std::optional<PopupPosition> at) = 0;
  // Shows `menu` as the menu bar of `window`, replacing the one it had.
  virtual tl::expected<void, std::string> set_window_menu(
      WindowHandle& window, const std::shared_ptr<NativeMenuNode>& menu) = 0;
};

// What a tray icon starts with.
struct TrayOptions {
  std::string application_id;  // with `id`, names the icon to the desktop
  std::string id;
  std::optional<IconImage> icon;
  std::shared_ptr<NativeMenuNode> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<std::string> temp_dir_path;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
};

// One icon in the desktop's tray (status notifier area). Removed when destroyed.
class NativeTray {
 public:
  virtual ~NativeTray() = default;

  virtual tl::expected<void, std::string> set_icon(const std::optional<IconImage>& icon) = 0;
  // A null menu leaves the icon with an empty one.
  virtual void set_menu(const std::shared_ptr<NativeMenuNode>& menu) = 0;
  virtual void set_tooltip(const std::optional<std::string>& tooltip) = 0;
  virtual void set_title(const std::optional<std::string>& title) = 0;
  virtual void set_visible(bool visible) = 0;
  // Where icon images are written for desktops that take icons as files; empty: the default.
  virtual tl::expected<void, std::string> set_temp_dir_path(
      const std::optional<std::string>& path) = 0;
  virtual void set_icon_as_template(bool as_template) = 0;
  virtual void set_show_menu_on_left_click(bool on_left) = 0;
};

class TrayPlatform {
 public:
  virtual ~TrayPlatform() = default;
  // `event` receives the icon's pointer events in the page's shape ({type, id, ...}).
  virtual tl::expected<std::unique_ptr<NativeTray>, std::string> create(
      const TrayOptions& options, std::function<void(const nlohmann::json&)> event) = 0;
};

// The running backend's menus and tray. Implemented per backend.
MenuPlatform& menu_platform();
TrayPlatform& tray_platform();

}  // namespace casement
