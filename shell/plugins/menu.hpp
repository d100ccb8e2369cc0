#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <unordered_map>
#include <vector>

#include "shell/platform/menu_platform.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/resources.hpp"

namespace casement {

class Runtime;

// The inner part of argument error texts, as the shell's argument decoding words them:
// "invalid type: {found}, expected {what}" and "invalid value: {found}, expected {what}".
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_text(const nlohmann::json& found, std::string_view expected);

// The fields of one options object, with errors that name the command, the argument and the
// field: "invalid args `options` for command `new`: field `text`: invalid type: ...".
class OptionFields {
 public:
  OptionFields(const nlohmann::json& object, std::string_view command, std::string_view key)
      : m_object(object), m_command(command), m_key(key) {}

  // Null when the field is absent or null.
  const nlohmann::json* get(std::string_view field) const;
  std::string error(std::string_view field, std::string_view text) const;
  std::string missing(std::string_view field) const;

  tl::expected<std::optional<std::string>, std::string> string(std::string_view field) const;
  tl::expected<std::string, std::string> required_string(std::string_view field) const;
  tl::expected<bool, std::string> boolean(std::string_view field, bool fallback) const;

 private:
  const nlohmann::json& m_object;
  std::string_view m_command;
  std::string_view m_key;
};

// The kinds of menu resources, named on the wire as "Menu", "MenuItem", "Predefined",
// "Submenu", "Check" and "Icon".
enum class MenuItemKind { menu, menu_item, predefined, submenu, check, icon };

std::string_view kind_name(MenuItemKind kind);
std::optional<MenuItemKind> parse_kind(std::string_view name);

// Reads "CmdOrCtrl+Shift+N", "Alt+F4", "Ctrl+Plus" and the like. The error says what is wrong
// with the text: "invalid accelerator `Ctrl+Foo`: unknown key `Foo`".
tl::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// A page callback that hears messages in order: the shell sends {index, message} with
// indexes counting from 0, and {index, end: true} when nothing can send on it any more.
class PageChannel {
 public:
  PageChannel(Runtime& runtime, std::string webview, std::uint32_t callback)
      : m_runtime(runtime), m_webview(std::move(webview)), m_callback(callback) {}
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  void send(const nlohmann::json& message);
  std::uint32_t callback() const { return m_callback; }

 private:
  Runtime& m_runtime;
  std::string m_webview;
  std::uint32_t m_callback;
  std::uint64_t m_next_index = 0;
};

// The channel a page passes as "__CHANNEL__:<callback id>" under `key`; null when the key is
// absent or null. The channel talks to the calling web view.
tl::expected<std::shared_ptr<PageChannel>, std::string> arg_channel(const CommandCall& call,
                                                                    std::string_view key);

// A menu, submenu or item as pages hold it. Menus and submenus keep their items in order.
// The page holds it by resource id; a menu holding it keeps it alive after the page closed
// that id, and hands out a fresh id when asked for its items again.
//
// Submenus may be shared: one submenu can be an item of many menus, so the menus form a graph
// without cycles rather than a tree. Every walk over it keeps a stack of its own and visits an
// entry once, so no shape a page builds can exhaust the thread's stack or take longer than the
// number of entries and items in it.
class MenuEntry final : public Resource, public std::enable_shared_from_this<MenuEntry> {
 public:
  MenuEntry(MenuItemKind kind, std::string id, std::shared_ptr<NativeMenuNode> native)
      : m_kind(kind), m_id(std::move(id)), m_native(std::move(native)) {}
  ~MenuEntry() override;
  MenuEntry(const MenuEntry&) = delete;
  MenuEntry& operator=(const MenuEntry&) = delete;

  MenuItemKind kind() const { return m_kind; }
  const std::string& id() const { return m_id; }
  NativeMenuNode& native() const { return *m_native; }
  const std::shared_ptr<NativeMenuNode>& native_ptr() const { return m_native; }
  bool is_container() const {
    return m_kind == MenuItemKind::menu || m_kind == MenuItemKind::submenu;
  }

  const std::vector<std::shared_ptr<MenuEntry>>& items() const { return m_items; }
  // The caller has made sure that `item` does not hold this menu and that every menu holding
  // this one stays within max_menu_depth with it.
  void insert(std::shared_ptr<MenuEntry> item, std::size_t position);
  std::shared_ptr<MenuEntry> remove_at(std::size_t position);
  // Whether `other` is this entry or sits anywhere below it.
  bool contains(const MenuEntry& other) const;
  // The first item with `id`, searching this menu's own items before their submenus.
  std::shared_ptr<MenuEntry> find(std::string_view id) const;
  // This entry and every menu above it, each with the most levels of menus above it in any
  // menu that holds it (0 for one that no menu holds).
  std::unordered_map<const MenuEntry*, std::size_t> levels_above() const;

  // The id under which `table` holds this entry, adding it when the page closed the old one.
  ResourceId rid_in(ResourceTable& table);

 private:
  MenuItemKind m_kind;
  std::string m_id;
  std::shared_ptr<NativeMenuNode> m_native;
  std::vector<std::shared_ptr<MenuEntry>> m_items;
  // The menus that hold this entry, with how many times each holds it. Not owning: a menu
  // takes itself out of its items' lists when it goes.
  std::unordered_map<const MenuEntry*, std::size_t> m_holders;
  std::optional<ResourceId> m_rid;
};

// The menu or submenu a page names by [rid, kind], as tray icons take their menu.
tl::expected<std::shared_ptr<MenuEntry>, std::string> menu_from_reference(
    ResourceTable& table, const nlohmann::json& reference, std::string_view command,
    std::string_view key);

// Reads an icon as pages pass one: null, an image resource id, a file path, encoded bytes
// (a sequence of 0 to 255) or {rgba, width, height}.
tl::expected<std::optional<IconImage>, std::string> read_icon(const nlohmann::json& value,
                                                              const ResourceTable& resources);

// What the About item says by default.
struct MenuAppInfo {
  std::string name;
  std::string version;
};

// The largest menu tree one call describes: submenus nested max_menu_depth deep (see
// menu_platform.hpp) and this many items in all (references to existing items included). Real
// menus are a few levels deep with a few hundred items; a tree past either bound is refused
// before anything of it is made. The depth bound holds across calls too: no menu is ever
// nested deeper, however many calls put it together.
inline constexpr std::size_t max_menu_items = 10000;

// The "menu" plugin: menus and items as resources in `resources`, shown through `platform`.
std::unique_ptr<Plugin> make_menu_plugin(ResourceTable& resources, MenuPlatform& platform,
                                         MenuAppInfo app);

}  // namespace casement
