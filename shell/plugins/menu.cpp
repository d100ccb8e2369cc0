/*
 * Builds native menus from pages' descriptions, keeps them as MenuEntry resources and answers the
 * commands that read and change them. A list of items from a page passes tree_refusal, then
 * read_items and build, which call each other for nested submenus, then make_entry and
 * MenuEntry::insert. tree_refusal has to come first: the recursion relies on its depth limit and
 * insert on its search for cycles. A menu's m_items, the m_holders of its items and the native
 * menu mirror each other and must change together.
 */
#include "shell/plugins/menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <unordered_set>
#include <utility>

#include "shell/bridge/args.hpp"
#include "shell/core/events.hpp"
#include "shell/platform/runtime.hpp"
#include "shell/plugins/image.hpp"

namespace casement {
namespace {

using nlohmann::json;

// Serves both directions, kind_name and parse_kind, and the list in error texts. The names are
// what pages send and receive, so their spelling is part of the interface. A new kind needs a row
// here and a larger array size.
constexpr std::array<std::pair<MenuItemKind, std::string_view>, 6> kind_names = {{
    {MenuItemKind::menu, "Menu"},
    {MenuItemKind::menu_item, "MenuItem"},
    {MenuItemKind::predefined, "Predefined"},
    {MenuItemKind::submenu, "Submenu"},
    {MenuItemKind::check, "Check"},
    {MenuItemKind::icon, "Icon"},
}};

// ---- Texts -------------------------------------------------------------------------------

std::string quoted(std::string_view name) {
  return "`" + std::string(name) + "`";
}

// A whole number in [0, max], however the JSON reader stored it.
std::optional<std::uint32_t> whole_number(const json& value, std::uint32_t max = UINT32_MAX) {
  // A number stored as floating point is refused even when it is whole: 3 gives 3, but 3.0 gives
  // nothing.
  if (!value.is_number_integer()) return std::nullopt;
  // nlohmann's parser stores non-negative integers as unsigned, but a value may also be held as
  // signed. Each is compared in its own type, so -1 fails the sign test instead of turning into a
  // huge unsigned number.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= max
                            : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= max;
  if (!in_range) return std::nullopt;
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::string kind_list() {
  std::string text = "one of ";
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (i != 0) text += ", ";
    text += quoted(kind_names[i].second);
  }
  return text;
}

// ---- Accelerators ------------------------------------------------------------------------

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is defined only for values of unsigned char and EOF. The unsigned char parameter keeps
  // bytes above 127 from arriving as negative numbers.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Case does not matter, and several names share a flag. "CmdOrCtrl" means Control here, while
// "Cmd" alone means Super.
std::optional<unsigned> modifier_of(std::string_view token) {
  static const std::map<std::string, unsigned> modifiers = {
      {"ctrl", Accelerator::control},
      {"control", Accelerator::control},
      {"cmdorctrl", Accelerator::control},
      {"commandorcontrol", Accelerator::control},
      {"cmdorcontrol", Accelerator::control},
      {"commandorctrl", Accelerator::control},
      {"shift", Accelerator::shift},
      {"alt", Accelerator::alt},
      {"option", Accelerator::alt},
      {"super", Accelerator::super},
      {"cmd", Accelerator::super},
      {"command", Accelerator::super},
      {"meta", Accelerator::super},
  };
  const auto it = modifiers.find(lower(token));
  if (it == modifiers.end()) return std::nullopt;
  return it->second;
}

// The X keysym name of a key as accelerators name it.
std::optional<std::string> key_of(std::string_view token) {
  // Keys are in lower case, as the lookup is. Punctuation has a word and a symbol form with the
  // same result: "comma" and "," both give "comma". "+" arrives through the special case for "++"
  // in parse_accelerator, since splitting uses up every other plus sign.
  static const std::map<std::string, std::string> named = {
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"insert", "Insert"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"+", "plus"},
      {"minus", "minus"},
      {"-", "minus"},
      {"equal", "equal"},
      {"=", "equal"},
      {"comma", "comma"},
      {",", "comma"},
      {"period", "period"},
      {".", "period"},
      {"slash", "slash"},
      {"/", "slash"},
      {"backslash", "backslash"},
      {"\\", "backslash"},
      {"semicolon", "semicolon"},
      {";", "semicolon"},
      {"quote", "apostrophe"},
      {"'", "apostrophe"},
      {"backquote", "grave"},
      {"`", "grave"},
      {"bracketleft", "bracketleft"},
      {"[", "bracketleft"},
      {"bracketright", "bracketright"},
      {"]", "bracketright"},
      {"printscreen", "Print"},
  };
  const std::string name = lower(token);
  if (const auto it = named.find(name); it != named.end()) return it->second;
  // "A", "KeyA", "7", "Digit7".
  std::string_view rest = token;
  // The prefix is tested on the lower-case copy and cut from `token`, which has the same length:
  // "KeyA" leaves "A" and "Digit7" leaves "7". The exact lengths keep longer words that merely
  // begin with "key" or "digit" out.
  if (name.size() == 4 && name.starts_with("key")) rest.remove_prefix(3);
  if (name.size() == 6 && name.starts_with("digit")) rest.remove_prefix(5);
  if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0]))) {
    // Letters come out in lower case, so "Ctrl+A" and "Ctrl+a" give the same key. A capital does
    // not imply Shift, which has to be named.
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0]))));
  }
  // "F1" to "F24".
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // No more than two digits get here, so stoi cannot overflow. "F0" and "F25" fall outside the
    // range, and "F05" becomes "F5".
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

// Neither this text nor the one from invalid_value_text says which argument or field is meant.
// Callers add that through invalid_args or OptionFields::error.
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
  return text.append(expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid value: " + describe_json_value(found) + ", expected ";
  return text.append(expected);
}

// A null field counts as absent, so a page can send null to get the default. The pointer leads
// into the options object and is good only as long as that object is.
const nlohmann::json* OptionFields::get(std::string_view field) const {
  const auto it = m_object.find(field);
  return it == m_object.end() || it->is_null() ? nullptr : &*it;
}

// The field goes inside the text for the whole argument, for example "field `text`: invalid type:
// ...", so a page learns which part of its options was refused.
std::string OptionFields::error(std::string_view field, std::string_view text) const {
  return invalid_args(m_command, m_key, "field `" + std::string(field) + "`: " + std::string(text));
}

std::string OptionFields::missing(std::string_view field) const {
  return invalid_args(m_command, m_key, "missing field `" + std::string(field) + "`");
}

// Three outcomes: an error for a value of another type, an empty optional for an absent or null
// field, and the text otherwise. An empty string counts as present.
tl::expected<std::optional<std::string>, std::string> OptionFields::string(
    std::string_view field) const {
  const json* value = get(field);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) {
    return tl::make_unexpected(error(field, invalid_type_text(*value, "a string")));
  }
  return value->get<std::string>();
}

// Turns the empty optional from `string` into an error. An empty string passes, since the field is
// there.
tl::expected<std::string, std::string> OptionFields::required_string(std::string_view field) const {
  auto value = string(field);
  if (!value) return tl::make_unexpected(value.error());
  if (!*value) return tl::make_unexpected(missing(field));
  // The first star opens the expected and the second the optional, so the text is moved out and
  // not copied.
  return std::move(**value);
}

// `fallback` is used only for an absent or null field. A value such as 0 or "true" is refused and
// not converted.
tl::expected<bool, std::string> OptionFields::boolean(std::string_view field, bool fallback) const {
  const json* value = get(field);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) {
    return tl::make_unexpected(error(field, invalid_type_text(*value, "a boolean")));
  }
  return value->get<bool>();
}

namespace {

// Takes the pointer that OptionFields::get gives, so null stands for no accelerator. An empty
// string is different: parse_accelerator refuses it with "no key".
tl::expected<std::optional<Accelerator>, std::string> read_accelerator(const json* value,
                                                                       const OptionFields& fields) {
  if (value == nullptr) return std::optional<Accelerator>{};
  if (!value->is_string()) {
    return tl::make_unexpected(fields.error("accelerator", invalid_type_text(*value, "a string")));
  }
  auto parsed = parse_accelerator(value->get<std::string>());
  if (!parsed) return tl::make_unexpected(fields.error("accelerator", parsed.error()));
  return std::optional<Accelerator>(std::move(*parsed));
}

// ---- Predefined items --------------------------------------------------------------------

struct PredefinedInfo {
  // The name pages use, matched exactly and with case.
  std::string_view wire;
  PredefinedKind kind;
  // The label when the page gives none. For About, predefined_spec puts "About" and a name in its
  // place.
  std::string_view text;
  // Empty for none. Anything else has to be text that parse_accelerator accepts, because
  // predefined_spec takes the parsed value without looking for an error.
  std::string_view accelerator;
};

// The editing shortcuts are the ones the web view answers anyway, so binding them in a
// window's menu changes nothing for the page.
constexpr std::array<PredefinedInfo, 18> predefined_items = {{
    {"Separator", PredefinedKind::separator, "", ""},
    {"Copy", PredefinedKind::copy, "Copy", "Ctrl+C"},
    {"Cut", PredefinedKind::cut, "Cut", "Ctrl+X"},
    {"Paste", PredefinedKind::paste, "Paste", "Ctrl+V"},
    {"SelectAll", PredefinedKind::select_all, "Select All", "Ctrl+A"},
    {"Undo", PredefinedKind::undo, "Undo", "Ctrl+Z"},
    {"Redo", PredefinedKind::redo, "Redo", "Ctrl+Shift+Z"},
    {"Minimize", PredefinedKind::minimize, "Minimize", ""},
    {"Maximize", PredefinedKind::maximize, "Maximize", ""},
    {"Fullscreen", PredefinedKind::fullscreen, "Toggle Full Screen", "F11"},
    {"Hide", PredefinedKind::hide, "Hide", ""},
    {"HideOthers", PredefinedKind::hide_others, "Hide Others", ""},
    {"ShowAll", PredefinedKind::show_all, "Show All", ""},
    {"CloseWindow", PredefinedKind::close_window, "Close Window", "Ctrl+W"},
    {"Quit", PredefinedKind::quit, "Quit", "Ctrl+Q"},
    {"About", PredefinedKind::about, "About", ""},
    {"Services", PredefinedKind::services, "Services", ""},
    {"BringAllToFront", PredefinedKind::bring_all_to_front, "Bring All to Front", ""},
}};

std::string predefined_list() {
  std::string text = "one of ";
  for (std::size_t i = 0; i < predefined_items.size(); ++i) {
    if (i != 0) text += ", ";
    text += quoted(predefined_items[i].wire);
  }
  return text;
}

// Reads a value of another type as absent. read_about has refused such values by the time it calls
// this, so there it covers absent and null fields.
std::optional<std::string> optional_text(const json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// {"About": null | {name, version, shortVersion, authors, comments, copyright, license,
// website, websiteLabel, credits, icon}}. Fields of the wrong type are refused.
tl::expected<AboutMetadata, std::string> read_about(const json& value, const OptionFields& fields,
                                                    const ResourceTable& resources) {
  AboutMetadata about;
  // Null asks for About with nothing filled in; predefined_spec then supplies the name and
  // version.
  if (value.is_null()) return about;
  if (!value.is_object()) {
    return tl::make_unexpected(fields.error("item", invalid_type_text(value, "About metadata")));
  }
  // The loop checks every member's type and reads the two that are not plain text. The text fields
  // are taken afterwards, when nothing can be refused any more. An unknown name with a string or
  // null value is ignored.
  for (const auto& [name, member] : value.items()) {
    if (name == "authors") {
      if (member.is_null()) continue;
      // The array test has to come first. nlohmann iterates over a lone string as one element, the
      // string itself, so all_of alone would accept it and the conversion to a vector would throw.
      const bool strings =
          member.is_array() &&
          std::all_of(member.begin(), member.end(), [](const json& a) { return a.is_string(); });
      if (!strings) {
        return tl::make_unexpected(fields.error(
            "item", "About `authors`: " + invalid_type_text(member, "a sequence of strings")));
      }
      about.authors = member.get<std::vector<std::string>>();
    } else if (name == "icon") {
      // Null needs no test here, since read_icon takes it as no icon.
      auto icon = read_icon(member, resources);
      if (!icon) return tl::make_unexpected(fields.error("item", "About `icon`: " + icon.error()));
      about.icon = std::move(*icon);
    } else if (!member.is_null() && !member.is_string()) {
      return tl::make_unexpected(
          fields.error("item", "About `" + name + "`: " + invalid_type_text(member, "a string")));
    }
  }
  about.name = optional_text(value, "name");
  about.version = optional_text(value, "version");
  about.short_version = optional_text(value, "shortVersion");
  about.comments = optional_text(value, "comments");
  about.copyright = optional_text(value, "copyright");
  about.license = optional_text(value, "license");
  about.website = optional_text(value, "website");
  about.website_label = optional_text(value, "websiteLabel");
  about.credits = optional_text(value, "credits");
  return about;
}

// ---- Items as pages describe them --------------------------------------------------------

// A new item read from its options, before anything native exists.
struct ItemDraft {
  MenuItemKind kind = MenuItemKind::menu_item;
  // Empty when the page gave none; build then takes one from next_id.
  std::optional<std::string> id;
  MenuNodeSpec spec;
  // Points into the options the draft was read from, so the draft must not outlive them. Null when
  // the page gave no list.
  const json* items = nullptr;  // the initial items of a menu or submenu
};

// The switch has no default, so a compiler can warn when a new kind is not handled. The plain item
// leaves the switch and shares the final return.
MenuNodeKind node_kind(MenuItemKind kind) {
  switch (kind) {
    case MenuItemKind::menu:
      return MenuNodeKind::menu;
    case MenuItemKind::submenu:
      return MenuNodeKind::submenu;
    case MenuItemKind::check:
      return MenuNodeKind::check;
    case MenuItemKind::icon:
      return MenuNodeKind::icon;
    case MenuItemKind::predefined:
      return MenuNodeKind::predefined;
    case MenuItemKind::menu_item:
      break;
  }
  return MenuNodeKind::item;
}

// Nested options carry no kind; it follows from the fields they have.
MenuItemKind inferred_kind(const json& options) {
  // The order decides when several fields are present: {text, checked, icon} is a check item.
  // `items` comes before `icon` because a submenu may have an icon too. Presence alone counts,
  // even when the value is null.
  if (options.contains("item")) return MenuItemKind::predefined;
  if (options.contains("checked")) return MenuItemKind::check;
  if (options.contains("items")) return MenuItemKind::submenu;
  if (options.contains("icon") || options.contains("nativeIcon")) return MenuItemKind::icon;
  return MenuItemKind::menu_item;
}

}  // namespace

// ---- Public helpers ----------------------------------------------------------------------

std::string_view kind_name(MenuItemKind kind) {
  for (const auto& [value, name] : kind_names) {
    if (value == kind) return name;
  }
  return "MenuItem";
}

// The match is exact, so "menuitem" gives nothing. Callers turn that into an error that lists the
// accepted names.
std::optional<MenuItemKind> parse_kind(std::string_view name) {
  for (const auto& [value, wire] : kind_names) {
    if (wire == name) return value;
  }
  return std::nullopt;
}

// Splits the text at each plus sign: the last token is the key and all before it must be
// modifiers. "Ctrl+Shift+Z" gives the control and shift flags with the key "z".
tl::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  const auto fail = [text](std::string why) {
    return tl::make_unexpected("invalid accelerator " + quoted(text) + ": " + why);
  };
  std::vector<std::string_view> tokens;
  std::string_view rest = text;
  // "Ctrl++" names the plus key.
  const bool plus_key = rest.ends_with("++");
  // "Ctrl++" leaves "Ctrl" to be split, and the plus key is added after the loop. "++" alone
  // leaves nothing, so it means the plus key without modifiers.
  if (plus_key) rest.remove_suffix(2);
  while (!rest.empty()) {
    const auto cut = rest.find('+');
    // When no plus sign is left, `cut` is npos and substr takes the whole rest.
    tokens.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
    // Text that ends in a single plus sign gets an empty last token. Without it "A+" would be read
    // as the plain key A; with it A is in a modifier's place and is refused.
    if (rest.empty()) tokens.emplace_back();
  }
  if (plus_key) tokens.push_back("+");
  if (tokens.empty()) return fail("no key");

  Accelerator accelerator;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto modifier = modifier_of(tokens[i]);
    if (!modifier) return fail("unknown modifier " + quoted(tokens[i]));
    // Flags are combined, so naming a modifier twice changes nothing: "Ctrl+Ctrl+A" equals
    // "Ctrl+A".
    accelerator.modifiers |= *modifier;
  }
  const std::string_view last = tokens.back();
  // A modifier in the last place means that the key is lacking, as in "Ctrl+Shift".
  if (last.empty() || modifier_of(last)) return fail("no key");
  auto key = key_of(last);
  if (!key) return fail("unknown key " + quoted(last));
  accelerator.key = std::move(*key);
  return accelerator;
}

// Runs when the last shared pointer to the channel goes, for instance with the last menu item
// whose callback holds it. The `end` notice carries the next unused index and so continues the
// numbering of `send`. The runtime must still exist at that moment.
PageChannel::~PageChannel() {
  m_runtime.evaluate_script(
      m_webview, run_callback_script(m_callback, {{"index", m_next_index}, {"end", true}}));
}

// Each message takes the current index and moves it on by one, so the page can tell the order of
// messages from their numbers.
void PageChannel::send(const nlohmann::json& message) {
  const json data = {{"index", m_next_index++}, {"message", message}};
  m_runtime.evaluate_script(m_webview, run_callback_script(m_callback, data));
}

namespace {

// A channel as pages pass one: "__CHANNEL__:" and the id of the page callback.
tl::expected<std::shared_ptr<PageChannel>, std::string> read_channel(const json& value,
                                                                     const CommandCall& call,
                                                                     std::string_view key) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  const std::string expected = "a channel (\"__CHANNEL__:\" and a callback id)";
  if (!value.is_string()) {
    return tl::make_unexpected(invalid_args(call.command, key, invalid_type_text(value, expected)));
  }
  const std::string text = value.get<std::string>();
  std::uint64_t id = 0;
  // One to ten digits may follow the prefix, enough for 4294967295, the largest id. Ten digits
  // give at most 9999999999, so `id` cannot overflow 64 bits before the range test.
  bool digits =
      text.size() > prefix.size() && text.size() <= prefix.size() + 10 && text.starts_with(prefix);
  // Stops after the first character that is not a digit. `id` has no meaning then, but `digits` is
  // false and the value is refused.
  for (std::size_t i = prefix.size(); digits && i < text.size(); ++i) {
    digits = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // Ten digits can still exceed 32 bits: "__CHANNEL__:4294967296" is refused here.
  if (!digits || id > UINT32_MAX) {
    return tl::make_unexpected(invalid_arg_value(call.command, key, value, expected));
  }
  // The label is copied into the channel, because menu items can keep the channel long after the
  // call has ended.
  return std::make_shared<PageChannel>(call.runtime, std::string(call.webview_label),
                                       static_cast<std::uint32_t>(id));
}

}  // namespace

// The channel is optional: a payload that is no JSON object, a missing key and null all give a
// null pointer and no error. Only a value that is present and malformed is refused.
tl::expected<std::shared_ptr<PageChannel>, std::string> arg_channel(const CommandCall& call,
                                                                    std::string_view key) {
  const auto* object = std::get_if<json>(&call.payload);
  if (object == nullptr || !object->is_object()) return std::shared_ptr<PageChannel>();
  const auto it = object->find(key);
  if (it == object->end() || it->is_null()) return std::shared_ptr<PageChannel>();
  return read_channel(*it, call, key);
}

// Items can outlive this menu in the resource table or in another menu. They must forget this
// pointer, or the walks upwards in `contains` and `levels_above` would follow it after the menu is
// gone. Erasing the key drops all counts at once, so a second pass over an item held twice does
// nothing.
MenuEntry::~MenuEntry() {
  for (const auto& item : m_items) item->m_holders.erase(this);
}

// The position must be at most the number of items, and the item must be neither this menu nor one
// above it. Neither is checked here; for lists from pages, add_items and tree_refusal do it.
void MenuEntry::insert(std::shared_ptr<MenuEntry> item, std::size_t position) {
  m_native->insert(item->native_ptr(), position);
  // A count and not a flag, because one item can be in the same menu several times. It comes
  // before the last statement, which moves `item` away.
  ++item->m_holders[this];
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
}

// The position must be below the number of items. The item is returned so that the caller can
// still describe it once it has left the menu.
std::shared_ptr<MenuEntry> MenuEntry::remove_at(std::size_t position) {
  // This copy of the shared pointer keeps the item alive through the erase when the menu was its
  // last owner.
  auto item = m_items[position];
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
  m_native->remove(position);
  if (const auto held = item->m_holders.find(this); held != item->m_holders.end()) {
    // The menu stops being a holder only with the last place: an item that was in it twice goes
    // from 2 to 1 and is still held.
    if (--held->second == 0) item->m_holders.erase(held);
  }
  return item;
}

// True also when `other` is this very entry. `seen` lets each holder be visited once, however many
// ways lead to it, so shared submenus do not multiply the walk.
bool MenuEntry::contains(const MenuEntry& other) const {
  // Upwards from `other`, through the menus that hold it.
  std::unordered_set<const MenuEntry*> seen = {&other};
  std::vector<const MenuEntry*> pending = {&other};
  while (!pending.empty()) {
    const MenuEntry* entry = pending.back();
    pending.pop_back();
    if (entry == this) return true;
    for (const auto& [holder, times] : entry->m_holders) {
      if (seen.insert(holder).second) pending.push_back(holder);
    }
  }
  return false;
}

// Gives the first item with the id in that order, or null when there is none. Only items are
// compared, not the id of the menu the search starts from.
std::shared_ptr<MenuEntry> MenuEntry::find(std::string_view id) const {
  // Menus in the order the search reaches them: each one's own items, then its submenus, the
  // first one's whole tree before the second's. A submenu searched once is not searched
  // again where it is shared: it holds no such item.
  std::unordered_set<const MenuEntry*> seen;
  std::vector<const MenuEntry*> pending = {this};
  while (!pending.empty()) {
    const MenuEntry* menu = pending.back();
    pending.pop_back();
    // A shared submenu can be pushed twice before its first visit; the second copy is dropped
    // here.
    if (!seen.insert(menu).second) continue;
    for (const auto& item : menu->m_items) {
      if (item->id() == id) return item;
    }
    // Pushed in reverse, because the stack gives back the last one first. That way the first
    // submenu is searched next.
    for (auto it = menu->m_items.rbegin(); it != menu->m_items.rend(); ++it) {
      if ((*it)->is_container() && !seen.contains(it->get())) pending.push_back(it->get());
    }
  }
  return nullptr;
}

// Gives this entry and every menu above it the length of the longest chain of menus over it, 0 for
// one that nothing holds. If a bar holds File and Recent, and File holds Recent too, the bar gets
// 0, File 1 and Recent 2.
std::unordered_map<const MenuEntry*, std::size_t> MenuEntry::levels_above() const {
  // Depth first upwards: an entry's figure is known once every menu holding it has its own.
  std::unordered_map<const MenuEntry*, std::size_t> levels;
  std::unordered_set<const MenuEntry*> started;
  std::vector<const MenuEntry*> pending = {this};
  while (!pending.empty()) {
    const MenuEntry* entry = pending.back();
    // An entry can be pushed by two of its items and be finished when the second copy comes up.
    if (levels.contains(entry)) {
      pending.pop_back();
      continue;
    }
    // On the first visit the entry stays on the stack under its holders, so it comes up again once
    // their figures are ready.
    if (started.insert(entry).second) {
      for (const auto& [holder, times] : entry->m_holders) {
        if (!started.contains(holder)) pending.push_back(holder);
      }
      continue;
    }
    pending.pop_back();
    std::size_t most = 0;
    for (const auto& [holder, times] : entry->m_holders) {
      // A holder still unfinished here would mean a cycle, which insert's callers rule out.
      if (const auto known = levels.find(holder); known != levels.end()) {
        // One more than the highest holder. An entry without holders keeps 0.
        most = std::max(most, known->second + 1);
      }
    }
    levels.emplace(entry, most);
  }
  return levels;
}

// Reuses the earlier id as long as it still leads to this entry, so repeated answers about one
// entry carry the same id and take no further places in the table. Otherwise the entry is added
// again under a new id. The entry must already be owned by a shared pointer, as make_entry
// ensures, for shared_from_this to work.
ResourceId MenuEntry::rid_in(ResourceTable& table) {
  if (m_rid && table.get<MenuEntry>(*m_rid).get() == this) return *m_rid;
  m_rid = table.add(shared_from_this());
  return *m_rid;
}

namespace {

// The entry a page names by resource id, or why there is none.
tl::expected<std::shared_ptr<MenuEntry>, std::string> entry_by_rid(ResourceTable& table,
                                                                   ResourceId rid) {
  if (auto entry = table.get<MenuEntry>(rid)) return entry;
  return tl::make_unexpected("no menu or menu item has the resource id " + std::to_string(rid) +
                             " (it was never made or has been closed)");
}

// For example "resource 5 is a `Check`, not a `Submenu`".
std::string kind_mismatch(ResourceId rid, MenuItemKind actual, std::string_view named) {
  return "resource " + std::to_string(rid) + " is a " + quoted(kind_name(actual)) + ", not a " +
         quoted(named);
}

// [rid, kind], or {rid, kind}, as pages refer to an existing menu or item.
// The parts are views into `value`: a page's kind may be nested deeper than a copy could go.
std::optional<std::pair<const json*, const json*>> reference_parts(const json& value) {
  // Static because the result holds pointers: a reference without a kind needs a null value that
  // outlives this call.
  static const json no_kind;
  // The number in first place is what tells the reference [5, "Check"] from a list of two items.
  // Its range and the kind are left to resolve_reference.
  if (value.is_array() && value.size() == 2 && value[0].is_number()) {
    return std::pair<const json*, const json*>(&value[0], &value[1]);
  }
  // An object with `rid` is a reference whatever else it holds. Callers therefore ask this before
  // they treat an object as the options of a new item.
  if (value.is_object() && value.contains("rid")) {
    const auto kind = value.find("kind");
    return std::pair<const json*, const json*>(&value["rid"],
                                               kind == value.end() ? &no_kind : &*kind);
  }
  return std::nullopt;
}

// A field of an object, or null when it has none; never a copy.
const json& field_or_null(const json& object, std::string_view name) {
  static const json none;
  // find gives the end for a value that is not an object as well, so such a value also reads as
  // null.
  const auto it = object.find(name);
  return it == object.end() ? none : *it;
}

// The items a list of items stands for: a lone reference or options object is a list of one.
// Views into the list, so nothing of a nested tree is copied at any level.
std::optional<std::vector<const json*>> item_views(const json& list) {
  // The reference test comes before the array test, because [5, "Check"] is an array too and would
  // otherwise be taken for a list of two.
  if (reference_parts(list) || list.is_object()) return std::vector<const json*>{&list};
  // Nothing, and not an empty list, so that callers can tell a wrong type from a list without
  // items.
  if (!list.is_array()) return std::nullopt;
  std::vector<const json*> items;
  items.reserve(list.size());
  for (const auto& item : list) items.push_back(&item);
  return items;
}

// The nested items of an item's options, when they make it a submenu that reads them.
const json* nested_items(const json& item) {
  // Makes the same choices as read_items, so that tree_refusal goes down where build would. {item:
  // "Copy", items: [...]} is a predefined item, and its list is not read.
  if (!item.is_object() || reference_parts(item) || inferred_kind(item) != MenuItemKind::submenu) {
    return nullptr;
  }
  return &item["items"];
}

// Resolves a reference; errors are the inner text, without the argument prefix.
tl::expected<std::shared_ptr<MenuEntry>, std::string> resolve_reference(ResourceTable& table,
                                                                        const json& rid,
                                                                        const json& kind) {
  const auto number = whole_number(rid);
  if (!number) return tl::make_unexpected(invalid_value_text(rid, "a resource id"));
  const ResourceId id = *number;
  auto entry = entry_by_rid(table, id);
  if (!entry) return entry;
  // A missing or null kind matches any entry. A kind that is given must match the entry's own, so
  // a page that mixes up two ids is told so.
  if (!kind.is_null()) {
    // A kind that is not a string takes the same way as an unknown name and gets the same text.
    const auto named = kind.is_string() ? parse_kind(kind.get<std::string>()) : std::nullopt;
    if (!named) return tl::make_unexpected(invalid_value_text(kind, "a menu kind, " + kind_list()));
    if (*named != (*entry)->kind()) {
      return tl::make_unexpected(kind_mismatch(id, (*entry)->kind(), kind_name(*named)));
    }
  }
  return entry;
}

// Works out a figure for `entry` and for every submenu below it, each from its items and the
// figures of its submenus (`of`), submenus first. `known` holds the figures already worked out,
// so a submenu shared by many menus is walked once. An item's figure is 0.
template <typename Of>
std::size_t menu_figure(const MenuEntry& entry,
                        std::unordered_map<const MenuEntry*, std::size_t>& known, Of of) {
  if (!entry.is_container()) return 0;
  std::vector<std::pair<const MenuEntry*, bool>> pending = {{&entry, false}};
  while (!pending.empty()) {
    // A reference to the last element on the stack, so setting `expanded` marks the stored pair.
    auto& [menu, expanded] = pending.back();
    // A shared submenu can be pushed more than once before it is worked out; later copies are
    // dropped.
    if (known.contains(menu)) {
      pending.pop_back();
    } else if (!expanded) {
      // The first visit leaves the menu on the stack below its submenus. The second finds their
      // figures in `known` and works out the menu's own.
      expanded = true;
      const MenuEntry* parent = menu;  // `menu` dangles once the stack grows
      for (const auto& item : parent->items()) {
        if (item->is_container() && !known.contains(item.get())) {
          pending.emplace_back(item.get(), false);
        }
      }
    } else {
      // Stored before the pop, because `menu` refers to the stack element that pop_back destroys.
      known.emplace(menu, of(*menu, known));
      pending.pop_back();
    }
  }
  return known.at(&entry);
}

// The figure of a submenu among `menu`'s items; every one is known once `of` runs (one missing
// would mean a cycle), and an item's is 0.
std::size_t item_figure(const MenuEntry& item,
                        const std::unordered_map<const MenuEntry*, std::size_t>& known) {
  const auto it = known.find(&item);
  return item.is_container() && it != known.end() ? it->second : 0;
}

// Levels of menus at and below `entry`: none for an item, one for a menu whose items are all
// items, two when one of them is such a submenu, and so on.
std::size_t menu_height(const MenuEntry& entry,
                        std::unordered_map<const MenuEntry*, std::size_t>& known) {
  // `known` may be reused for several entries, as long as no menu changes in between. After a
  // change the stored figures would be out of date.
  return menu_figure(entry, known, [](const MenuEntry& menu, const auto& figures) {
    std::size_t below = 0;
    for (const auto& item : menu.items()) below = std::max(below, item_figure(*item, figures));
    // An empty menu is a level too: `below` stays 0 and the result is 1.
    return below + 1;
  });
}

// Counts past the item bound are all alike: kept just past it, so no sum can overflow.
std::size_t capped(std::size_t count) {
  // One past the bound is enough to fail every comparison with it, so the exact excess does not
  // matter.
  return std::min(count, max_menu_items + 1);
}

// Items shown below `entry` when it is shown once. A native menu shows a submenu once in every
// place it is an item, so a shared submenu counts in each place: sharing can multiply a few
// items a call into more than any menu can show.
std::size_t shown_items(const MenuEntry& entry,
                        std::unordered_map<const MenuEntry*, std::size_t>& known) {
  return menu_figure(entry, known, [](const MenuEntry& menu, const auto& figures) {
    std::size_t shown = 0;
    // An item adds 1 for itself and, if it is a submenu, what that shows. Two plain items and a
    // submenu of three give 2 + 1 + 3 = 6; with the same submenu in a second place it is 10.
    for (const auto& item : menu.items()) shown = capped(shown + 1 + item_figure(*item, figures));
    return shown;
  });
}

// Where the items of a call go: into a new menu, or among the items of an existing one.
struct Destination {
  // A menu that no menu holds, above the one that takes the items.
  struct Top {
    std::size_t shown;   // items it shows now
    std::size_t places;  // places in it where the menu that takes the items is shown
  };

  // Levels of menus above the menu that takes the items, in the deepest menu that holds it.
  std::size_t levels_above = 0;
  // The menu that takes the items and every menu above it: none of them may be an item of it.
  std::unordered_map<const MenuEntry*, std::size_t> holders;
  // Empty for a new menu, which no existing menu holds. The last check in tree_refusal then has
  // nothing to do.
  std::vector<Top> tops;

  // Gathers what tree_refusal has to know about `menu` and the menus above it. The result is a
  // snapshot and holds only until a menu changes.
  static Destination into(const MenuEntry& menu) {
    Destination destination;
    std::unordered_map<const MenuEntry*, std::size_t> shown;
    destination.holders = menu.levels_above();
    destination.levels_above = destination.holders.at(&menu);
    // Places of `menu` in each menu above it: one in itself, and in a menu above the sum over
    // its items that are `menu` or above it. Worked out from `menu` upwards, nearest first.
    std::vector<std::pair<std::size_t, const MenuEntry*>> order;
    for (const auto& [entry, levels] : destination.holders) order.emplace_back(levels, entry);
    // Highest level first. A menu has a smaller figure than any menu it holds, so the places of
    // its items are known when its turn comes.
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::unordered_map<const MenuEntry*, std::size_t> places = {{&menu, 1}};
    for (const auto& [levels, entry] : order) {
      if (entry != &menu) {
        std::size_t sum = 0;
        // If a bar holds Edit and View and both hold `menu`, Edit and View get 1 each and the bar
        // gets 1 + 1 = 2.
        for (const auto& item : entry->items()) {
          // An item without an entry in `places` is neither `menu` nor above it, so it adds
          // nothing.
          if (const auto it = places.find(item.get()); it != places.end()) {
            sum = capped(sum + it->second);
          }
        }
        places.emplace(entry, sum);
      }
      // Level 0 means that no menu holds the entry; `menu` itself can be such a top. Checking the
      // tops is enough, as a menu below one shows no more than the top does.
      if (levels == 0) destination.tops.push_back({shown_items(*entry, shown), places.at(entry)});
    }
    return destination;
  }
};

// Why the tree of `items` (the items of a new menu, or of an append) cannot be made at
// `destination`, or nothing: it has too many items, it would nest menus too deep (with the
// existing submenus it names and the menus above the destination), or it names a menu that
// would end up inside itself. Walked with a stack of its own, so no input can exhaust the
// thread's; references the build would refuse are left for it to name.
std::optional<std::string> tree_refusal(const json& items, ResourceTable& table,
                                        const Destination& destination) {
  const auto too_deep = [] {
    return "the menu tree would be nested more than " + std::to_string(max_menu_depth) +
           " levels deep with the menus it joins";
  };
  // Kept for the whole walk, so a submenu that the call names many times is measured once.
  std::unordered_map<const MenuEntry*, std::size_t> heights;
  std::unordered_map<const MenuEntry*, std::size_t> shown;
  // Each list with the level of the menu whose items it holds, counted within the call.
  std::vector<std::pair<const json*, std::size_t>> pending = {{&items, 1}};
  // Counts each item that the call describes or names, and what each named submenu shows below it.
  std::size_t count = 0;
  while (!pending.empty()) {
    // Copied out of the stack, because the pop and the pushes below would leave a reference
    // dangling.
    const auto [list, depth] = pending.back();
    pending.pop_back();
    const auto views = item_views(*list);
    if (!views) continue;  // the build names the wrong type
    for (std::size_t i = 0; i < views->size(); ++i) {
      const json& item = *(*views)[i];
      // Counted before the item is looked at, so a huge list ends the walk at the first item past
      // the limit.
      if (++count > max_menu_items) {
        return "the menu tree has more than " + std::to_string(max_menu_items) + " items";
      }
      if (const json* nested = nested_items(item)) {
        // This test looks at the call alone, the next one adds the menus above the destination.
        // With levels_above 2 and a list at depth 1, a nested submenu would be at level 2 + 1 + 1
        // = 4.
        if (depth + 1 > max_menu_depth) {
          return "the menu tree is nested more than " + std::to_string(max_menu_depth) +
                 " levels deep";
        }
        if (destination.levels_above + depth + 1 > max_menu_depth) return too_deep();
        pending.emplace_back(nested, depth + 1);
      } else if (const auto parts = reference_parts(item)) {
        const auto entry = resolve_reference(table, *parts->first, *parts->second);
        if (!entry || (*entry)->kind() == MenuItemKind::menu) continue;
        // `holders` contains the destination itself, so a menu put straight into itself is caught
        // as well as one put somewhere below itself. The upward and downward walks over menus
        // depend on this for having no cycles.
        if (destination.holders.contains(entry->get())) {
          return "item " + std::to_string(i) + ": a submenu cannot be put inside itself";
        }
        // A named submenu brings levels of its own: at depth 1 with nothing above, one of height 2
        // reaches 0 + 1 + 2 = 3 levels. A plain item has height 0.
        if (destination.levels_above + depth + menu_height(**entry, heights) > max_menu_depth) {
          return too_deep();
        }
        // The submenu's items are shown again here.
        count = capped(count + shown_items(**entry, shown));
        if (count > max_menu_items) {
          return "the menu tree has more than " + std::to_string(max_menu_items) + " items";
        }
      }
    }
  }
  // Shown in every place the menu that takes them is shown, in every menu above it.
  for (const auto& top : destination.tops) {
    // If a top shows 10 items and has the destination in 2 places, 5 new items bring it to 10 + 2
    // * 5 = 20. The product is capped like the other counts.
    if (top.shown + capped(top.places * count) > max_menu_items) {
      return "the menu tree would show more than " + std::to_string(max_menu_items) +
             " items with the menus it joins";
    }
  }
  return std::nullopt;
}

}  // namespace

// Adds to resolve_reference what its inner texts lack, the command and the argument, and then
// accepts only an entry that can hold items.
tl::expected<std::shared_ptr<MenuEntry>, std::string> menu_from_reference(
    ResourceTable& table, const nlohmann::json& reference, std::string_view command,
    std::string_view key) {
  const auto parts = reference_parts(reference);
  if (!parts) {
    return tl::make_unexpected(
        invalid_args(command, key, invalid_type_text(reference, "a menu ([rid, kind])")));
  }
  auto entry = resolve_reference(table, *parts->first, *parts->second);
  if (!entry) return tl::make_unexpected(invalid_args(command, key, entry.error()));
  if (!(*entry)->is_container()) {
    return tl::make_unexpected(invalid_args(command, key,
                                            "a " + quoted(kind_name((*entry)->kind())) +
                                                " is not a menu; expected a `Menu` or `Submenu`"));
  }
  return entry;
}

// The JSON type decides the form: a whole number is a resource id, a string a path, an array
// encoded bytes, and an object with `rgba` raw pixels. Null is no icon. The error texts name no
// argument, so callers wrap them.
tl::expected<std::optional<IconImage>, std::string> read_icon(const nlohmann::json& value,
                                                              const ResourceTable& resources) {
  const auto bytes = [](const json& list) -> tl::expected<Bytes, std::string> {
    Bytes out;
    out.reserve(list.size());
    for (const auto& byte : list) {
      // The limit of 255 makes the cast below exact. One value such as 256 or -1 refuses the whole
      // list.
      const auto number = whole_number(byte, 255);
      if (!number) return tl::make_unexpected(invalid_value_text(byte, "a byte (0 to 255)"));
      out.push_back(static_cast<std::uint8_t>(*number));
    }
    return out;
  };
  // Each branch below assigns this or returns, so the null pointer given here is not the one read
  // at the end.
  tl::expected<std::shared_ptr<Image>, std::string> image = nullptr;
  if (value.is_null()) {
    return std::optional<IconImage>{};
  } else if (const auto rid = whole_number(value)) {
    image = image_resource(resources, *rid);
  } else if (value.is_string()) {
    image = Image::from_path(value.get<std::string>());
  } else if (value.is_array()) {
    image = bytes(value).and_then([](Bytes encoded) { return Image::from_bytes(encoded); });
  } else if (value.is_object() && value.contains("rgba")) {
    // A missing side reads as null, which whole_number refuses, so it ends in the same error as a
    // side of the wrong type.
    const auto width = whole_number(field_or_null(value, "width"));
    const auto height = whole_number(field_or_null(value, "height"));
    if (!width || !height || !value["rgba"].is_array()) {
      return tl::make_unexpected(
          invalid_type_text(value, "{rgba: bytes, width: u32, height: u32}"));
    }
    // The size first: a list of millions of numbers is refused without being read.
    if (auto allowed = check_image_size(*width, *height, max_page_image_pixels); !allowed) {
      return tl::make_unexpected(allowed.error());
    }
    image = bytes(value["rgba"]).and_then([&](Bytes rgba) {
      return Image::from_rgba(std::move(rgba), *width, *height);
    });
  } else {
    return tl::make_unexpected(invalid_type_text(
        value, "an image (a resource id, a path, bytes or {rgba, width, height})"));
  }
  if (!image) return tl::make_unexpected(image.error());
  return IconImage{(*image)->rgba(), (*image)->width(), (*image)->height()};
}

namespace {

// ---- The plugin --------------------------------------------------------------------------

class MenuPlugin final : public Plugin {
 public:
  // The table and the platform are held by reference and must outlive the plugin.
  MenuPlugin(ResourceTable& resources, MenuPlatform& platform, MenuAppInfo app)
      : m_resources(resources), m_platform(platform), m_app(std::move(app)) {}

  std::string_view name() const override { return "menu"; }
  bool handle(const CommandCall& call) override;

 private:
  using Handler = void (MenuPlugin::*)(const CommandCall&);
  static const std::map<std::string_view, Handler>& handlers();

  // Commands.
  void create(const CommandCall& call);
  void create_default(const CommandCall& call);
  void text(const CommandCall& call);
  void set_text(const CommandCall& call);
  void is_enabled(const CommandCall& call);
  void set_enabled(const CommandCall& call);
  void set_accelerator(const CommandCall& call);
  void is_checked(const CommandCall& call);
  void set_checked(const CommandCall& call);
  void set_icon(const CommandCall& call);
  void append(const CommandCall& call);
  void prepend(const CommandCall& call);
  void insert(const CommandCall& call);
  void remove(const CommandCall& call);
  void remove_at(const CommandCall& call);
  void items(const CommandCall& call);
  void get(const CommandCall& call);
  void popup(const CommandCall& call);
  void set_as_app_menu(const CommandCall& call);
  void set_as_window_menu(const CommandCall& call);
  void nsapp_only(const CommandCall& call);

  // The entry named by {rid, kind?}, if the command applies to its kind.
  tl::expected<std::shared_ptr<MenuEntry>, std::string> target(
      const CommandCall& call, std::initializer_list<MenuItemKind> applies_to);
  tl::expected<ItemDraft, std::string> read_draft(MenuItemKind kind, const OptionFields& fields);
  tl::expected<std::shared_ptr<MenuEntry>, std::string> build(const CommandCall& call,
                                                              MenuItemKind kind,
                                                              const json& options,
                                                              std::shared_ptr<PageChannel> handler,
                                                              std::string_view key);
  // The items of a new menu or of an append, prepend or insert: existing ones by reference,
  // new ones from options. Nothing changes when any of them is refused. tree_refusal has
  // checked the tree where it goes.
  tl::expected<std::vector<std::shared_ptr<MenuEntry>>, std::string> read_items(
      const CommandCall& call, const json& list, const std::shared_ptr<PageChannel>& handler,
      std::string_view key);
  void add_items(const CommandCall& call, std::optional<std::size_t> position);
  std::shared_ptr<MenuEntry> make_entry(const CommandCall& call, MenuItemKind kind, std::string id,
                                        MenuNodeSpec spec, std::shared_ptr<PageChannel> handler);
  std::shared_ptr<MenuEntry> default_menu(const CommandCall& call);
  json describe(const std::shared_ptr<MenuEntry>& entry);
  // A predefined item with its usual text and shortcut; About defaults to this application.
  MenuNodeSpec predefined_spec(PredefinedKind kind, AboutMetadata about) const;
  // The number goes up with every call, so one plugin does not hand out the same id twice.
  std::string next_id() { return "casement-menu-" + std::to_string(m_next_id++); }
  json previous(const std::shared_ptr<MenuEntry>& entry);
  tl::expected<WindowHandle*, std::string> window_arg(const CommandCall& call);

  ResourceTable& m_resources;
  MenuPlatform& m_platform;
  // Supplies the name and version of an About item when the page leaves them out.
  MenuAppInfo m_app;
  std::uint64_t m_next_id = 1;
  // Shares ownership of the menu last set for the application, so it lives on when its resource id
  // is closed. The next set_as_app_menu answers with it as the previous menu.
  std::shared_ptr<MenuEntry> m_app_menu;
  // Shares ownership in the same way for the menu set on each window.
  std::map<std::string, std::shared_ptr<MenuEntry>> m_window_menus;  // by window label
};

const std::map<std::string_view, MenuPlugin::Handler>& MenuPlugin::handlers() {
  // Built on first use and the same for all plugins of this class. The keys view string literals,
  // so they stay valid. A new command needs a row here beside its member function.
  static const std::map<std::string_view, Handler> table = {
      {"new", &MenuPlugin::create},
      {"create_default", &MenuPlugin::create_default},
      {"text", &MenuPlugin::text},
      {"set_text", &MenuPlugin::set_text},
      {"is_enabled", &MenuPlugin::is_enabled},
      {"set_enabled", &MenuPlugin::set_enabled},
      {"set_accelerator", &MenuPlugin::set_accelerator},
      {"is_checked", &MenuPlugin::is_checked},
      {"set_checked", &MenuPlugin::set_checked},
      {"set_icon", &MenuPlugin::set_icon},
      {"append", &MenuPlugin::append},
      {"prepend", &MenuPlugin::prepend},
      {"insert", &MenuPlugin::insert},
      {"remove", &MenuPlugin::remove},
      {"remove_at", &MenuPlugin::remove_at},
      {"items", &MenuPlugin::items},
      {"get", &MenuPlugin::get},
      {"popup", &MenuPlugin::popup},
      {"set_as_app_menu", &MenuPlugin::set_as_app_menu},
      {"set_as_window_menu", &MenuPlugin::set_as_window_menu},
      {"set_as_windows_menu_for_nsapp", &MenuPlugin::nsapp_only},
      {"set_as_help_menu_for_nsapp", &MenuPlugin::nsapp_only},
  };
  return table;
}

// False means the command is unknown and has not been answered. The handlers resolve or reject the
// call themselves, so true says nothing about success.
bool MenuPlugin::handle(const CommandCall& call) {
  const auto it = handlers().find(call.command);
  if (it == handlers().end()) return false;
  (this->*(it->second))(call);
  return true;
}

// Every kind but `Menu`; read_draft reads no text or enabled state for that one.
constexpr auto labelled_items = {MenuItemKind::menu_item, MenuItemKind::predefined,
                                 MenuItemKind::submenu, MenuItemKind::check, MenuItemKind::icon};
// The two kinds that can hold items.
constexpr auto menus = {MenuItemKind::menu, MenuItemKind::submenu};

// Checks in a fixed order, and the first failure is the answer: the arguments, the entry, the kind
// the page named, and then whether the command fits the entry's real kind. A command therefore
// reaches only native items of the kinds it lists.
tl::expected<std::shared_ptr<MenuEntry>, std::string> MenuPlugin::target(
    const CommandCall& call, std::initializer_list<MenuItemKind> applies_to) {
  auto rid = arg_u32(call.payload, call.command, "rid");
  if (!rid) return tl::make_unexpected(rid.error());
  auto kind = arg_optional_string(call.payload, call.command, "kind");
  if (!kind) return tl::make_unexpected(kind.error());
  std::optional<MenuItemKind> named;
  if (*kind) {
    named = parse_kind(**kind);
    if (!named) {
      return tl::make_unexpected(
          invalid_args(call.command, "kind", invalid_value_text(json(**kind), kind_list())));
    }
  }
  auto entry = entry_by_rid(m_resources, *rid);
  if (!entry) return entry;
  // Without a kind in the call this is skipped, and the entry's own kind alone decides.
  if (named && *named != (*entry)->kind()) {
    return tl::make_unexpected(kind_mismatch(*rid, (*entry)->kind(), kind_name(*named)));
  }
  if (std::find(applies_to.begin(), applies_to.end(), (*entry)->kind()) == applies_to.end()) {
    return tl::make_unexpected("command " + quoted(call.command) + " does not apply to a " +
                               quoted(kind_name((*entry)->kind())));
  }
  return entry;
}

// Runs `body` with the target entry, or rejects the call with why there is none.
template <typename Body>
void with_target(const CommandCall& call,
                 tl::expected<std::shared_ptr<MenuEntry>, std::string> entry, Body body) {
  if (!entry) {
    call.reject(entry.error());
    return;
  }
  // `entry` is this function's own shared pointer, so the MenuEntry lives until `body` returns,
  // even if the body takes it out of its last menu.
  body(**entry);
}

// Reads and checks one item's options without making anything native, so a refusal leaves nothing
// to undo. Besides `id`, a `Menu` takes only `items`, and a predefined item only `item` and
// `text`. The remaining kinds share the rest of the function.
tl::expected<ItemDraft, std::string> MenuPlugin::read_draft(MenuItemKind kind,
                                                            const OptionFields& fields) {
  ItemDraft draft;
  draft.kind = kind;
  draft.spec.kind = node_kind(kind);
  auto id = fields.string("id");
  if (!id) return tl::make_unexpected(id.error());
  draft.id = *id;
  if (kind == MenuItemKind::menu || kind == MenuItemKind::submenu) {
    if (const json* items = fields.get("items")) {
      // Stricter than item_views, which also takes a lone item: here even a single item has to be
      // in an array.
      if (!items->is_array()) {
        return tl::make_unexpected(
            fields.error("items", invalid_type_text(*items, "a sequence of items")));
      }
      draft.items = items;
    }
  }
  if (kind == MenuItemKind::menu) return draft;

  if (kind == MenuItemKind::predefined) {
    const json* item = fields.get("item");
    if (item == nullptr) return tl::make_unexpected(fields.missing("item"));
    // {"About": metadata} is the one object form and must hold that key alone. The plain string
    // "About" is accepted too and leaves the metadata to the defaults.
    const bool about = item->is_object() && item->size() == 1 && item->contains("About");
    const std::string wire = about ? "About" : item->is_string() ? item->get<std::string>() : "";
    const auto info = std::find_if(predefined_items.begin(), predefined_items.end(),
                                   [&wire](const auto& entry) { return entry.wire == wire; });
    if (info == predefined_items.end()) {
      return tl::make_unexpected(fields.error(
          "item", invalid_value_text(*item, "a predefined item, " + predefined_list())));
    }
    AboutMetadata metadata;
    if (about) {
      auto read = read_about((*item)["About"], fields, m_resources);
      if (!read) return tl::make_unexpected(read.error());
      metadata = std::move(*read);
    }
    auto text = fields.string("text");
    if (!text) return tl::make_unexpected(text.error());
    // Replaces the whole spec, with the usual text and shortcut. The page's own text therefore has
    // to be put in after it.
    draft.spec = predefined_spec(info->kind, std::move(metadata));
    if (*text) draft.spec.text = std::move(**text);
    return draft;
  }

  // A plain item, submenu, check item and icon item are left at this point. All of them need
  // `text`, which may be an empty string.
  auto text = fields.required_string("text");
  if (!text) return tl::make_unexpected(text.error());
  draft.spec.text = std::move(*text);
  auto enabled = fields.boolean("enabled", true);
  if (!enabled) return tl::make_unexpected(enabled.error());
  draft.spec.enabled = *enabled;
  // The field is not looked at for a submenu, so even a malformed accelerator there is ignored and
  // not refused.
  if (kind != MenuItemKind::submenu) {
    auto accelerator = read_accelerator(fields.get("accelerator"), fields);
    if (!accelerator) return tl::make_unexpected(accelerator.error());
    draft.spec.accelerator = std::move(*accelerator);
  }
  if (kind == MenuItemKind::check) {
    auto checked = fields.boolean("checked", false);
    if (!checked) return tl::make_unexpected(checked.error());
    draft.spec.checked = *checked;
  }
  // `nativeIcon` names another desktop's built-in images; there are none here to show.
  if (kind == MenuItemKind::icon || kind == MenuItemKind::submenu) {
    // An item that has only `nativeIcon` is still of kind `Icon`, but gets no image.
    if (const json* icon = fields.get("icon")) {
      auto image = read_icon(*icon, m_resources);
      if (!image) return tl::make_unexpected(fields.error("icon", image.error()));
      draft.spec.icon = std::move(*image);
    }
  }
  return draft;
}

// All native items are made here, and their action is fixed at that time. An item without a
// handler, and a predefined one other than Quit, is given an empty function.
std::shared_ptr<MenuEntry> MenuPlugin::make_entry(const CommandCall& call, MenuItemKind kind,
                                                  std::string id, MenuNodeSpec spec,
                                                  std::shared_ptr<PageChannel> handler) {
  std::function<void()> activated;
  if (kind == MenuItemKind::predefined) {
    // The desktop carries out the other predefined actions itself.
    if (spec.predefined == PredefinedKind::quit) {
      // The callback outlives the call, so it keeps the runtime's address and not a reference to
      // `call`, which would dangle. The runtime has to outlive the item.
      Runtime* runtime = &call.runtime;
      activated = [runtime] { runtime->exit(0); };
    }
  } else if (handler && kind != MenuItemKind::menu) {
    // Both are captured by value. `id` is moved into the entry further down, and the shared
    // channel has to stay open while an item can still report on it; its end notice goes out after
    // the last such item is gone.
    activated = [handler, id] { handler->send(id); };
  }
  auto native = m_platform.create(std::move(spec), std::move(activated));
  return std::make_shared<MenuEntry>(kind, std::move(id), std::move(native));
}

// Reads the draft first, then the nested items, and makes this level's native item last. If a
// nested item is refused, the new ones made so far are held only by local vectors and go with
// them.
tl::expected<std::shared_ptr<MenuEntry>, std::string> MenuPlugin::build(
    const CommandCall& call, MenuItemKind kind, const json& options,
    std::shared_ptr<PageChannel> handler, std::string_view key) {
  if (!options.is_null() && !options.is_object()) {
    return tl::make_unexpected(
        invalid_args(call.command, key, invalid_type_text(options, "options (a map)")));
  }
  // Null options are read as an empty object, which is enough for a `Menu`. Other kinds then get
  // the usual error for the field they lack. Static because `object` refers to it.
  static const json no_options = json::object();
  const json& object = options.is_null() ? no_options : options;
  const OptionFields fields(object, call.command, key);
  auto draft = read_draft(kind, fields);
  if (!draft) return tl::make_unexpected(draft.error());
  std::vector<std::shared_ptr<MenuEntry>> items;
  if (draft->items != nullptr) {
    // read_items calls build again for each nested object. The depth of this recursion is bounded
    // because tree_refusal has walked the same tree before.
    auto read = read_items(call, *draft->items, handler, key);
    if (!read) return tl::make_unexpected(read.error());
    items = std::move(*read);
  }
  // next_id() runs even when the page gave an id, so the generated numbers can have gaps.
  std::string id = draft->id.value_or(next_id());
  // `handler` can be moved away only now, after the nested items have taken their copies of it.
  auto entry = make_entry(call, kind, std::move(id), std::move(draft->spec), std::move(handler));
  // Inserting at the current size appends, which keeps the page's order.
  for (auto& item : items) entry->insert(std::move(item), entry->items().size());
  return entry;
}

// Gives one entry for each element, in the order of the list. Until the caller inserts them, only
// the result holds the new ones, so an early return leaves every existing menu as it was.
tl::expected<std::vector<std::shared_ptr<MenuEntry>>, std::string> MenuPlugin::read_items(
    const CommandCall& call, const json& list, const std::shared_ptr<PageChannel>& handler,
    std::string_view key) {
  // A lone [rid, kind] stands for a list of one.
  const auto items = item_views(list);
  if (!items) {
    return tl::make_unexpected(
        invalid_args(call.command, key, invalid_type_text(list, "a sequence of items")));
  }
  std::vector<std::shared_ptr<MenuEntry>> entries;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const json& value = *(*items)[i];
    const std::string where = "item " + std::to_string(i) + ": ";
    if (const auto parts = reference_parts(value)) {
      // An existing item is shared and not copied, so one entry can be in several menus at once.
      auto entry = resolve_reference(m_resources, *parts->first, *parts->second);
      if (!entry) {
        return tl::make_unexpected(invalid_args(call.command, key, where + entry.error()));
      }
      // tree_refusal passes over this case, so it has to be refused here.
      if ((*entry)->kind() == MenuItemKind::menu) {
        return tl::make_unexpected(
            invalid_args(call.command, key, where + "a `Menu` cannot be an item; use a `Submenu`"));
      }
      entries.push_back(std::move(*entry));
      continue;
    }
    if (!value.is_object()) {
      return tl::make_unexpected(invalid_args(
          call.command, key, where + invalid_type_text(value, "[rid, kind] or item options")));
    }
    // New items may bring a channel of their own; otherwise they report on the menu's.
    std::shared_ptr<PageChannel> own = handler;
    // A null handler keeps the one handed down. add_items hands down none, so an item added to an
    // existing menu reports only if it brings its own.
    if (const auto it = value.find("handler"); it != value.end() && !it->is_null()) {
      auto channel = read_channel(*it, call, key);
      if (!channel) return tl::make_unexpected(channel.error());
      own = std::move(*channel);
    }
    auto entry = build(call, inferred_kind(value), value, own, key);
    // The error already names the command and the argument, so `where` is not put in front as it
    // is for the errors above.
    if (!entry) return tl::make_unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

MenuNodeSpec MenuPlugin::predefined_spec(PredefinedKind kind, AboutMetadata about) const {
  // Used without a test for the end, because read_draft takes the kind from this table and
  // default_menu uses only kinds that have a row. A new kind needs its row before it can be passed
  // in.
  const auto& info = *std::find_if(predefined_items.begin(), predefined_items.end(),
                                   [kind](const auto& entry) { return entry.kind == kind; });
  MenuNodeSpec spec;
  spec.kind = MenuNodeKind::predefined;
  spec.predefined = kind;
  if (!about.name) about.name = m_app.name;
  if (!about.version) about.version = m_app.version;
  // Has to come after the defaults, which make sure that there is a name. {name: "Notes"} gives
  // "About Notes".
  spec.text = kind == PredefinedKind::about ? "About " + *about.name : std::string(info.text);
  if (kind == PredefinedKind::about) spec.about = std::move(about);
  if (!info.accelerator.empty()) spec.accelerator = parse_accelerator(info.accelerator).value();
  return spec;
}

// The form [rid, id, kind] in which pages get existing items. Nested items have no resource id
// when they are built; they are added to the table through rid_in when they are first described.
json MenuPlugin::describe(const std::shared_ptr<MenuEntry>& entry) {
  return json::array({entry->rid_in(m_resources), entry->id(), kind_name(entry->kind())});
}

// Null when no menu was set before. The kind is left out because only a `Menu` can be set for a
// window or the application.
json MenuPlugin::previous(const std::shared_ptr<MenuEntry>& entry) {
  if (!entry) return nullptr;
  return json::array({entry->rid_in(m_resources), entry->id()});
}

tl::expected<WindowHandle*, std::string> MenuPlugin::window_arg(const CommandCall& call) {
  auto label = arg_optional_string(call.payload, call.command, "window");
  if (!label) return tl::make_unexpected(label.error());
  // Without a `window` argument the command applies to the window that the call carries.
  WindowHandle* window = call.runtime.window(label->value_or(std::string(call.window_label)));
  if (window == nullptr) return tl::make_unexpected(std::string("window not found"));
  return window;
}

// ---- Commands ----------------------------------------------------------------------------

void MenuPlugin::create(const CommandCall& call) {
  // Missing options are treated as null, which build reads as an empty object.
  static const json null_options;
  auto kind_text = arg_string(call.payload, call.command, "kind");
  if (!kind_text) return call.reject(kind_text.error());
  const auto kind = parse_kind(*kind_text);
  if (!kind) {
    return call.reject(
        invalid_args(call.command, "kind", invalid_value_text(json(*kind_text), kind_list())));
  }
  // A null channel is no error; the items then have nobody to report to unless they bring a
  // handler of their own.
  auto handler = arg_channel(call, "handler");
  if (!handler) return call.reject(handler.error());
  const auto& payload = std::get<json>(call.payload);  // arg_string refused bytes already
  const auto found = payload.find("options");
  const json& options = found == payload.end() ? null_options : *found;
  if (*kind == MenuItemKind::menu || *kind == MenuItemKind::submenu) {
    // Calling find ahead of the type test does no harm: for a value that is not an object it gives
    // the end. build then refuses such options.
    if (const auto it = options.find("items"); options.is_object() && it != options.end()) {
      // The default Destination stands for a new menu. Nothing is above it, and no existing menu
      // can contain it, so a cycle is impossible.
      if (auto refused = tree_refusal(*it, m_resources, Destination{})) {
        return call.reject(invalid_args(call.command, "options", *refused));
      }
    }
  }
  auto entry = build(call, *kind, options, std::move(*handler), "options");
  if (!entry) return call.reject(entry.error());
  // Only [rid, id], since the page named the kind itself.
  call.resolve(json::array({(*entry)->rid_in(m_resources), (*entry)->id()}));
}

// A menu bar of fixed shape, submenus with predefined items in them. It takes nothing from the
// page but the call's runtime, so it goes straight to make_entry and insert without tree_refusal.
std::shared_ptr<MenuEntry> MenuPlugin::default_menu(const CommandCall& call) {
  const auto predefined = [&](PredefinedKind kind) {
    // The empty metadata lets predefined_spec put in the application's name and version for About.
    return make_entry(call, MenuItemKind::predefined, next_id(), predefined_spec(kind, {}),
                      nullptr);
  };
  const auto submenu = [&](std::string text, std::initializer_list<PredefinedKind> kinds) {
    MenuNodeSpec spec;
    spec.kind = MenuNodeKind::submenu;
    spec.text = std::move(text);
    auto entry = make_entry(call, MenuItemKind::submenu, next_id(), std::move(spec), nullptr);
    for (PredefinedKind kind : kinds) entry->insert(predefined(kind), entry->items().size());
    return entry;
  };
  using enum PredefinedKind;
  MenuNodeSpec bar;
  bar.kind = MenuNodeKind::menu;
  auto menu = make_entry(call, MenuItemKind::menu, next_id(), std::move(bar), nullptr);
  // Taken by value on purpose: the elements of an initializer list are const and cannot be moved
  // from, so each is copied and the copy is moved into the menu.
  for (auto item :
       {submenu("&File", {close_window, separator, quit}),
        submenu("&Edit", {undo, redo, separator, cut, copy, paste, separator, select_all}),
        submenu("&View", {fullscreen}),
        submenu("&Window", {minimize, maximize, separator, close_window}),
        submenu("&Help", {about})}) {
    menu->insert(std::move(item), menu->items().size());
  }
  return menu;
}

void MenuPlugin::create_default(const CommandCall& call) {
  auto menu = default_menu(call);
  call.resolve(json::array({menu->rid_in(m_resources), menu->id()}));
}

void MenuPlugin::text(const CommandCall& call) {
  // Asks the native item, as the commands for the enabled and checked state do. No second copy is
  // kept here that could fall behind it.
  with_target(call, target(call, labelled_items),
              [&](MenuEntry& entry) { call.resolve(entry.native().text()); });
}

void MenuPlugin::set_text(const CommandCall& call) {
  with_target(call, target(call, labelled_items), [&](MenuEntry& entry) {
    // Read only after the target is settled, so a wrong resource id is reported ahead of a wrong
    // text. The other setters go in the same order.
    auto text = arg_string(call.payload, call.command, "text");
    if (!text) return call.reject(text.error());
    entry.native().set_text(*text);
    call.resolve(nullptr);
  });
}

void MenuPlugin::is_enabled(const CommandCall& call) {
  with_target(call, target(call, labelled_items),
              [&](MenuEntry& entry) { call.resolve(entry.native().is_enabled()); });
}

void MenuPlugin::set_enabled(const CommandCall& call) {
  with_target(call, target(call, labelled_items), [&](MenuEntry& entry) {
    auto enabled = arg_bool(call.payload, call.command, "enabled");
    if (!enabled) return call.reject(enabled.error());
    entry.native().set_enabled(*enabled);
    call.resolve(nullptr);
  });
}

void MenuPlugin::set_accelerator(const CommandCall& call) {
  // Left out are submenus, whose options have no accelerator, and predefined items, which take
  // theirs from the table.
  const auto kinds = {MenuItemKind::menu_item, MenuItemKind::check, MenuItemKind::icon};
  with_target(call, target(call, kinds), [&](MenuEntry& entry) {
    auto text = arg_optional_string(call.payload, call.command, "accelerator");
    if (!text) return call.reject(text.error());
    // Stays empty when the page gives no text, and the native item then receives an empty
    // optional. A text is parsed before the item is touched, so a bad one leaves the old shortcut
    // in place.
    std::optional<Accelerator> accelerator;
    if (*text) {
      auto parsed = parse_accelerator(**text);
      if (!parsed) {
        return call.reject(invalid_args(call.command, "accelerator", parsed.error()));
      }
      accelerator = std::move(*parsed);
    }
    entry.native().set_accelerator(accelerator);
    call.resolve(nullptr);
  });
}

void MenuPlugin::is_checked(const CommandCall& call) {
  with_target(call, target(call, {MenuItemKind::check}),
              [&](MenuEntry& entry) { call.resolve(entry.native().is_checked()); });
}

void MenuPlugin::set_checked(const CommandCall& call) {
  with_target(call, target(call, {MenuItemKind::check}), [&](MenuEntry& entry) {
    auto checked = arg_bool(call.payload, call.command, "checked");
    if (!checked) return call.reject(checked.error());
    entry.native().set_checked(*checked);
    call.resolve(nullptr);
  });
}

void MenuPlugin::set_icon(const CommandCall& call) {
  with_target(call, target(call, {MenuItemKind::icon, MenuItemKind::submenu}),
              [&](MenuEntry& entry) {
                // Read as a plain JSON value, because an icon comes in several forms that
                // read_icon tells apart.
                auto value = arg_value(call.payload, call.command, "icon");
                if (!value) return call.reject(value.error());
                auto icon = read_icon(*value, m_resources);
                if (!icon) return call.reject(invalid_args(call.command, "icon", icon.error()));
                entry.native().set_icon(*icon);
                call.resolve(nullptr);
              });
}

// Shared by append, prepend and insert; no position means the end. The position is checked first,
// then the whole tree, then the entries are made, and only after that does the menu change. A
// refusal at any step leaves it as it was.
void MenuPlugin::add_items(const CommandCall& call, std::optional<std::size_t> position) {
  auto menu = target(call, menus);
  if (!menu) return call.reject(menu.error());
  auto list = arg_value(call.payload, call.command, "items");
  if (!list) return call.reject(list.error());
  std::size_t at = position.value_or((*menu)->items().size());
  // A position equal to the size is allowed and appends: a menu of 3 items takes positions 0 to 3.
  if (at > (*menu)->items().size()) {
    return call.reject(invalid_args(call.command, "position",
                                    "position " + std::to_string(at) +
                                        " is past the end of a menu of " +
                                        std::to_string((*menu)->items().size()) + " items"));
  }
  // Must run before read_items, whose recursion has no depth limit of its own.
  if (auto refused = tree_refusal(*list, m_resources, Destination::into(**menu))) {
    return call.reject(invalid_args(call.command, "items", *refused));
  }
  auto items = read_items(call, *list, nullptr, "items");
  if (!items) return call.reject(items.error());
  // `at` moves on with each item, so two items inserted at 1 end up at 1 and 2, in the order of
  // the list.
  for (auto& item : *items) (*menu)->insert(std::move(item), at++);
  call.resolve(nullptr);
}

void MenuPlugin::append(const CommandCall& call) {
  add_items(call, std::nullopt);
}
// The list goes to the front as a block and keeps its order; it is not reversed.
void MenuPlugin::prepend(const CommandCall& call) {
  add_items(call, 0);
}

// The position is read before the menu is looked up, so a call with both wrong is rejected for the
// position.
void MenuPlugin::insert(const CommandCall& call) {
  auto position = arg_u32(call.payload, call.command, "position");
  if (!position) return call.reject(position.error());
  add_items(call, *position);
}

void MenuPlugin::remove(const CommandCall& call) {
  with_target(call, target(call, menus), [&](MenuEntry& menu) {
    auto value = arg_value(call.payload, call.command, "item");
    if (!value) return call.reject(value.error());
    const auto parts = reference_parts(*value);
    if (!parts) {
      return call.reject(
          invalid_args(call.command, "item", invalid_type_text(*value, "[rid, kind]")));
    }
    auto item = resolve_reference(m_resources, *parts->first, *parts->second);
    if (!item) return call.reject(invalid_args(call.command, "item", item.error()));
    const auto& items = menu.items();
    // Compares the pointers, so it finds this very entry and not another with the same id text.
    // When the entry is in the menu several times, only the first place is removed.
    const auto it = std::find(items.begin(), items.end(), *item);
    if (it == items.end()) {
      return call.reject("resource " + parts->first->dump() + " is not an item of this menu");
    }
    menu.remove_at(static_cast<std::size_t>(it - items.begin()));
    call.resolve(nullptr);
  });
}

void MenuPlugin::remove_at(const CommandCall& call) {
  with_target(call, target(call, menus), [&](MenuEntry& menu) {
    auto position = arg_u32(call.payload, call.command, "position");
    if (!position) return call.reject(position.error());
    // A position past the end is answered with null here, while `insert` rejects one.
    if (*position >= menu.items().size()) return call.resolve(nullptr);
    // Describing the removed item gives it a resource id, so the table keeps it alive and the page
    // can put it into another menu.
    call.resolve(describe(menu.remove_at(*position)));
  });
}

void MenuPlugin::items(const CommandCall& call) {
  with_target(call, target(call, menus), [&](MenuEntry& menu) {
    json list = json::array();
    for (const auto& item : menu.items()) list.push_back(describe(item));
    call.resolve(std::move(list));
  });
}

void MenuPlugin::get(const CommandCall& call) {
  with_target(call, target(call, menus), [&](MenuEntry& menu) {
    auto id = arg_string(call.payload, call.command, "id");
    if (!id) return call.reject(id.error());
    // Searches nested submenus as well. When nothing has the id the answer is null and not an
    // error.
    auto found = menu.find(*id);
    call.resolve(found ? describe(found) : json());
  });
}

// {"Logical": {x, y}} or {"Physical": {x, y}}.
tl::expected<std::optional<PopupPosition>, std::string> read_position(const CommandCall& call) {
  // Used without a null test, so the caller must already have read a JSON argument from this
  // payload. popup does so when it looks up its target.
  const auto* payload = std::get_if<json>(&call.payload);
  const auto it = payload->find("at");
  if (it == payload->end() || it->is_null()) return std::optional<PopupPosition>{};
  const std::string expected = "a position ({\"Logical\": {x, y}} or {\"Physical\": {x, y}})";
  const bool physical = it->is_object() && it->contains("Physical");
  const bool logical = it->is_object() && it->contains("Logical");
  // Wants a single key with one of the two names. `physical == logical` holds when neither is
  // present. A lone number or string also has size 1 in nlohmann's terms, but has neither name and
  // is refused as well.
  if (it->size() != 1 || physical == logical) {
    return tl::make_unexpected(invalid_args(call.command, "at", invalid_type_text(*it, expected)));
  }
  const json& point = (*it)[physical ? "Physical" : "Logical"];
  // Whole and fractional numbers are both accepted. A missing coordinate reads as null and is
  // refused, so the reads below find both keys.
  if (!point.is_object() || !field_or_null(point, "x").is_number() ||
      !field_or_null(point, "y").is_number()) {
    return tl::make_unexpected(invalid_arg_value(call.command, "at", *it, expected));
  }
  return PopupPosition{point["x"].get<double>(), point["y"].get<double>(), physical};
}

void MenuPlugin::popup(const CommandCall& call) {
  auto menu = target(call, menus);
  if (!menu) return call.reject(menu.error());
  auto window = window_arg(call);
  if (!window) return call.reject(window.error());
  auto at = read_position(call);
  if (!at) return call.reject(at.error());
  // The menu, window and position have all been settled by now, so the platform is not asked to
  // show anything for a call with a bad argument.
  auto shown = m_platform.popup((*menu)->native_ptr(), **window, *at);
  if (!shown) return call.reject(shown.error());
  call.resolve(nullptr);
}

void MenuPlugin::set_as_window_menu(const CommandCall& call) {
  auto menu = target(call, {MenuItemKind::menu});
  if (!menu) return call.reject(menu.error());
  auto window = window_arg(call);
  if (!window) return call.reject(window.error());
  // The platform goes first: when it fails, m_window_menus still holds the menu recorded before.
  if (auto shown = m_platform.set_window_menu(**window, (*menu)->native_ptr()); !shown) {
    return call.reject(shown.error());
  }
  // Makes an empty slot for a window that has none yet, so the first call for a window answers
  // null.
  auto& slot = m_window_menus[(*window)->label()];
  // exchange stores the new menu and hands back the old one, which stays alive until `previous`
  // has given it a resource id.
  call.resolve(previous(std::exchange(slot, *menu)));
}

// This desktop has no application-wide menu bar: the app menu is every window's menu bar.
void MenuPlugin::set_as_app_menu(const CommandCall& call) {
  auto menu = target(call, {MenuItemKind::menu});
  if (!menu) return call.reject(menu.error());
  for (WindowHandle* window : call.runtime.windows()) {
    if (auto shown = m_platform.set_window_menu(*window, (*menu)->native_ptr()); !shown) {
      return call.reject(shown.error());
    }
    // Recorded for each window too, so that a later set_as_window_menu answers with this menu as
    // the previous one.
    m_window_menus[window->label()] = *menu;
  }
  // Reached only when every window has taken the menu, so m_app_menu does not change on a failure.
  call.resolve(previous(std::exchange(m_app_menu, *menu)));
}

// The window and help menus of another desktop's application menu; nothing here holds them.
void MenuPlugin::nsapp_only(const CommandCall& call) {
  // The target is still looked up, so an unknown id or an entry that is not a `Submenu` is
  // rejected before the null answer.
  with_target(call, target(call, {MenuItemKind::submenu}),
              [&](MenuEntry&) { call.resolve(nullptr); });
}

}  // namespace

std::unique_ptr<Plugin> make_menu_plugin(ResourceTable& resources, MenuPlatform& platform,
                                         MenuAppInfo app) {
  return std::make_unique<MenuPlugin>(resources, platform, std::move(app));
}

}  // namespace casement
