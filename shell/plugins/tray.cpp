/*
 * Gives pages tray icons that they hold by resource id. `new` reads the options, makes the native
 * icon and puts it in the shared resource table, while a map here leads from the icon's own text
 * id to that resource id. The setters find an icon by `rid`; `get_by_id` and `remove_by_id` go
 * through the text id. The table can close an icon without this plugin hearing of it, so the map
 * may hold stale entries, which are dropped when they are looked up.
 */
#include "shell/plugins/tray.hpp"

#include <map>
#include <set>
#include <utility>

#include "shell/bridge/args.hpp"

namespace casement {
namespace {

using nlohmann::json;

// One tray icon as a page holds it. Members go in reverse order: the icon leaves the tray
// before its menu is let go, and the page hears the channel end last.
class TrayResource final : public Resource {
 public:
  TrayResource(std::string id, std::shared_ptr<PageChannel> channel)
      : m_id(std::move(id)), m_channel(std::move(channel)) {}

  const std::string& id() const { return m_id; }
  // Dereferences without a check: `attach` must have run first, which `create` ensures before the
  // resource enters the table.
  NativeTray& native() { return *m_native; }
  void attach(std::unique_ptr<NativeTray> native) { m_native = std::move(native); }
  // Shares ownership of the entry, so it outlives the page's own hold on the menu for as long as
  // the icon uses it. Null lets the entry go.
  void keep_menu(std::shared_ptr<MenuEntry> menu) { m_menu = std::move(menu); }

 private:
  std::string m_id;
  std::shared_ptr<PageChannel> m_channel;
  std::shared_ptr<MenuEntry> m_menu;
  std::unique_ptr<NativeTray> m_native;
};

class TrayPlugin final : public Plugin {
 public:
  TrayPlugin(ResourceTable& resources, TrayPlatform& tray, std::string application_id)
      : m_resources(resources), m_tray(tray), m_application_id(std::move(application_id)) {}

  std::string_view name() const override { return "tray"; }
  bool handle(const CommandCall& call) override;

 private:
  void create(const CommandCall& call);
  void get_by_id(const CommandCall& call);
  void remove_by_id(const CommandCall& call);
  // The commands that change one setting of an icon named by {rid}.
  void change(const CommandCall& call);

  tl::expected<std::shared_ptr<TrayResource>, std::string> target(const CommandCall& call);
  tl::expected<std::optional<IconImage>, std::string> icon(const json& value,
                                                           std::string_view command,
                                                           std::string_view key);
  tl::expected<std::shared_ptr<MenuEntry>, std::string> menu(const json& value,
                                                             std::string_view command,
                                                             std::string_view key);
  tl::expected<TrayOptions, std::string> read_options(const json& options,
                                                      std::shared_ptr<MenuEntry>& menu);
  // The live icon's resource id under `id`; forgets ids whose icon the page has closed.
  std::optional<ResourceId> live(const std::string& id);

  ResourceTable& m_resources;
  TrayPlatform& m_tray;
  std::string m_application_id;
  // May name resources that are already closed, so read it through `live` rather than directly.
  std::map<std::string, ResourceId> m_by_id;
  std::uint64_t m_next_id = 1;
};

// Each name here needs a branch in `change`, except the one its last line serves: a name added
// only here would fall through and set the left-click flag.
const std::set<std::string_view>& setters() {
  static const std::set<std::string_view> names = {
      "set_icon",    "set_menu",          "set_tooltip",          "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"};
  return names;
}

bool TrayPlugin::handle(const CommandCall& call) {
  if (call.command == "new") {
    create(call);
  } else if (call.command == "get_by_id") {
    get_by_id(call);
  } else if (call.command == "remove_by_id") {
    remove_by_id(call);
  } else if (setters().contains(call.command)) {
    change(call);
  } else {
    return false;
  }
  return true;
}

// Dropping the stale entry is what makes an id usable again. If a page makes "main" and closes it
// by resource id, a later `new` with "main" finds the entry, gets nothing from the table, erases
// the entry and goes on.
std::optional<ResourceId> TrayPlugin::live(const std::string& id) {
  const auto it = m_by_id.find(id);
  if (it == m_by_id.end()) return std::nullopt;
  if (m_resources.get<TrayResource>(it->second)) return it->second;
  m_by_id.erase(it);
  return std::nullopt;
}

tl::expected<std::optional<IconImage>, std::string> TrayPlugin::icon(const json& value,
                                                                     std::string_view command,
                                                                     std::string_view key) {
  auto image = read_icon(value, m_resources);
  if (!image) return tl::make_unexpected(invalid_args(command, key, image.error()));
  return image;
}

tl::expected<std::shared_ptr<MenuEntry>, std::string> TrayPlugin::menu(const json& value,
                                                                       std::string_view command,
                                                                       std::string_view key) {
  // JSON null is a valid answer here, not an error: it gives an empty pointer, which `change`
  // takes as removing the menu.
  if (value.is_null()) return std::shared_ptr<MenuEntry>();
  return menu_from_reference(m_resources, value, command, key);
}

// Stops at the first bad field. `menu` is a separate output because the options carry only the
// native side of the menu; the caller has to keep the entry itself alive.
tl::expected<TrayOptions, std::string> TrayPlugin::read_options(const json& options,
                                                                std::shared_ptr<MenuEntry>& menu) {
  const OptionFields fields(options, "new", "options");
  TrayOptions read;
  read.application_id = m_application_id;
  auto id = fields.string("id");
  if (!id) return tl::make_unexpected(id.error());
  // The argument of value_or is evaluated even when the page gave an id, so the counter moves
  // either way: after a first `new` with the id "main", a second one without an id becomes
  // "casement-tray-2".
  read.id = id->value_or("casement-tray-" + std::to_string(m_next_id++));
  if (const json* value = fields.get("icon")) {
    auto image = read_icon(*value, m_resources);
    if (!image) return tl::make_unexpected(fields.error("icon", image.error()));
    read.icon = std::move(*image);
  }
  if (const json* value = fields.get("menu")) {
    auto entry = menu_from_reference(m_resources, *value, "new", "options");
    if (!entry) return tl::make_unexpected(entry.error());
    menu = std::move(*entry);
    read.menu = menu->native_ptr();
  }
  // Each pair ties a page field to its place in `read`, so the three optional texts share one
  // check.
  for (auto [field, slot] : {std::pair{"tooltip", &read.tooltip}, std::pair{"title", &read.title},
                             std::pair{"tempDirPath", &read.temp_dir_path}}) {
    auto text = fields.string(field);
    if (!text) return tl::make_unexpected(text.error());
    *slot = std::move(*text);
  }
  // Checked while reading the options, so a refused path fails the call before an icon is made.
  if (read.temp_dir_path) {
    if (auto refused = nul_in_path(*read.temp_dir_path)) {
      return tl::make_unexpected(fields.error("tempDirPath", *refused));
    }
  }
  auto as_template = fields.boolean("iconAsTemplate", false);
  if (!as_template) return tl::make_unexpected(as_template.error());
  read.icon_as_template = *as_template;
  // Both spellings have been in use for the same setting.
  auto on_left = fields.boolean("menuOnLeftClick", true);
  if (!on_left) return tl::make_unexpected(on_left.error());
  // The first spelling's value is the default of the second, so `showMenuOnLeftClick` wins when
  // both are given. With only `menuOnLeftClick` false the result is false; with false and
  // `showMenuOnLeftClick` true it is true; with neither it is true.
  auto show_on_left = fields.boolean("showMenuOnLeftClick", *on_left);
  if (!show_on_left) return tl::make_unexpected(show_on_left.error());
  read.menu_on_left_click = *show_on_left;
  return read;
}

// Everything that can be refused is checked before the native icon is made, and the table and the
// map are touched only once that has succeeded, so a failed call registers nothing.
void TrayPlugin::create(const CommandCall& call) {
  // A byte payload has no named options, and the std::get below would throw on it.
  if (std::holds_alternative<Bytes>(call.payload)) {
    return call.reject(arg_value(call.payload, call.command, "options").error());
  }
  const json& payload = std::get<json>(call.payload);
  static const json no_options = json::object();
  // A payload that is not an object, one without `options`, and a null `options` further down all
  // count as an empty map.
  const auto found = payload.is_object() ? payload.find("options") : payload.end();
  const json& options = found == payload.end() ? no_options : *found;
  if (!options.is_null() && !options.is_object()) {
    return call.reject(
        invalid_args(call.command, "options", invalid_type_text(options, "options (a map)")));
  }
  auto channel = arg_channel(call, "handler");
  if (!channel) return call.reject(channel.error());
  std::shared_ptr<MenuEntry> menu;
  auto read = read_options(options.is_null() ? no_options : options, menu);
  if (!read) return call.reject(read.error());
  // Asks `live` and not the map, so the id of an icon closed since does not block a new one.
  if (live(read->id)) {
    return call.reject("a tray icon with the id " + json(read->id).dump() + " already exists");
  }

  auto resource = std::make_shared<TrayResource>(read->id, *channel);
  std::function<void(const json&)> events;
  // The callback holds its own share of the channel. Without a handler, `events` stays empty and
  // the platform is given an empty function.
  if (*channel) events = [channel = *channel](const json& event) { channel->send(event); };
  auto native = m_tray.create(*read, std::move(events));
  if (!native) return call.reject(native.error());
  // The native icon and the menu go in before the table gets the resource, since a setter may use
  // whatever the table finds.
  resource->attach(std::move(*native));
  resource->keep_menu(std::move(menu));
  const ResourceId rid = m_resources.add(resource);
  m_by_id[read->id] = rid;
  // The page gets both ids, as the text id may have been made up here.
  call.resolve(json::array({rid, read->id}));
}

// An unknown id is answered with null, not with an error as in `remove_by_id`.
void TrayPlugin::get_by_id(const CommandCall& call) {
  auto id = arg_string(call.payload, call.command, "id");
  if (!id) return call.reject(id.error());
  const auto rid = live(*id);
  call.resolve(rid ? json(*rid) : json());
}

void TrayPlugin::remove_by_id(const CommandCall& call) {
  auto id = arg_string(call.payload, call.command, "id");
  if (!id) return call.reject(id.error());
  const auto rid = live(*id);
  if (!rid) return call.reject("no tray icon has the id " + json(*id).dump());
  // `rid` is a copy, so it stays valid after the map entry is gone.
  m_by_id.erase(*id);
  m_resources.close(*rid);
  call.resolve(nullptr);
}

tl::expected<std::shared_ptr<TrayResource>, std::string> TrayPlugin::target(
    const CommandCall& call) {
  auto rid = arg_u32(call.payload, call.command, "rid");
  if (!rid) return tl::make_unexpected(rid.error());
  if (auto tray = m_resources.get<TrayResource>(*rid)) return tray;
  return tl::make_unexpected("no tray icon has the resource id " + std::to_string(*rid) +
                             " (it was never made or has been removed)");
}

// The helpers `text`, `flag` and `done` answer the call themselves, so a branch that uses one must
// return at once or the call would be answered twice.
void TrayPlugin::change(const CommandCall& call) {
  auto tray = target(call);
  if (!tray) return call.reject(tray.error());
  NativeTray& native = (*tray)->native();
  const std::string_view command = call.command;
  const auto text = [&](std::string_view key,
                        void (NativeTray::*set)(const std::optional<std::string>&)) {
    auto value = arg_optional_string(call.payload, command, key);
    if (!value) return call.reject(value.error());
    (native.*set)(*value);
    call.resolve(nullptr);
  };
  const auto flag = [&](std::string_view key, void (NativeTray::*set)(bool)) {
    auto value = arg_bool(call.payload, command, key);
    if (!value) return call.reject(value.error());
    (native.*set)(*value);
    call.resolve(nullptr);
  };
  // For the native setters that can fail; `text` and `flag` serve those that return nothing.
  const auto done = [&](tl::expected<void, std::string> result) {
    if (!result) return call.reject(result.error());
    call.resolve(nullptr);
  };

  if (command == "set_tooltip") return text("tooltip", &NativeTray::set_tooltip);
  if (command == "set_title") return text("title", &NativeTray::set_title);
  if (command == "set_visible") return flag("visible", &NativeTray::set_visible);
  if (command == "set_icon_as_template") {
    return flag("asTemplate", &NativeTray::set_icon_as_template);
  }
  if (command == "set_temp_dir_path") {
    auto path = arg_optional_path(call.payload, command, "path");
    if (!path) return call.reject(path.error());
    return done(native.set_temp_dir_path(*path));
  }
  if (command == "set_icon" || command == "set_menu") {
    const std::string_view key = command == "set_icon" ? "icon" : "menu";
    // Taken as raw JSON, because the icon and menu readers interpret the value themselves.
    auto value = arg_value(call.payload, command, key);
    if (!value) return call.reject(value.error());
    if (command == "set_icon") {
      auto image = icon(*value, command, key);
      if (!image) return call.reject(image.error());
      return done(native.set_icon(*image));
    }
    auto entry = menu(*value, command, key);
    if (!entry) return call.reject(entry.error());
    // The native icon switches to the new menu before `keep_menu` releases the old entry. The
    // other way round, the old entry could be gone while the icon still showed it.
    native.set_menu(*entry ? (*entry)->native_ptr() : nullptr);
    (*tray)->keep_menu(std::move(*entry));
    return call.resolve(nullptr);
  }
  // set_show_menu_on_left_click, the last of the setters.
  flag("onLeft", &NativeTray::set_show_menu_on_left_click);
}

}  // namespace

// The plugin keeps references to `resources` and `tray`, so both must outlive it.
std::unique_ptr<Plugin> make_tray_plugin(ResourceTable& resources, TrayPlatform& tray,
                                         std::string application_id) {
  return std::make_unique<TrayPlugin>(resources, tray, std::move(application_id));
}

}  // namespace casement
