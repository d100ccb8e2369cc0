// Menus and tray icons in a real window: the page builds them through the bridge, the test
// sees them on screen (screenshots, X pointer), clicks them with xdotool and reads the tray
// icon back from the session bus as a panel would.
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>

#include "shell/gtk/menu_backend.hpp"
#include "shell/gtk/tray_backend.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

using nlohmann::json;

// Drives menus, popups and tray icons end to end: a case hands run_case a list of steps, and each
// step acts on the page, the screen or the session bus and then calls `done` to let the next one
// start. Page scripts return JSON that the callbacks compare with expected values, while GTK
// widgets, xdotool clicks and bus replies give the user's and the panel's side. State that
// outlives a step sits in function statics or on the page's `window`, because the steps are
// separate lambdas. Pauses through after() let the main loop handle clicks, layout and bus traffic
// before the next step looks. run_case ends the process, so the case functions have no return
// statement.
constexpr const char* app_id = "com.tessfold.app";

// Helpers every page body starts with: `inv` calls a command, `channel()` makes a page channel
// whose messages land in window.got, `rec` records an outcome as {ok} or {err}.
constexpr const char* prelude = R"(
  const B = window.__CASEMENT_BRIDGE__;
  const inv = (cmd, args) => B.invoke(cmd, args);
  window.got = window.got || [];
  const channel = () => '__CHANNEL__:' + B.transformCallback((m) => window.got.push(m));
  const M = 'plugin:menu|', T = 'plugin:tray|';
  const out = {};
  const rec = async (name, cmd, args) => {
    try { out[name] = {ok: await inv(cmd, args)}; } catch (e) { out[name] = {err: e}; }
    return out[name].ok;
  };
  const solid = (w, h, rgba) => ({width: w, height: h, rgba: Array.from({length: w * h * 4}, (_, i) => rgba[i % 4])});
)";

// Runs `body` after the prelude and hands on its result; a script error is a failed check.
void run_page(Session& session, const std::string& body, std::function<void(json)> then) {
  // Prelude and body are joined into one async function body, so the body can await and use `inv`,
  // `rec` and the rest directly. The prelude runs again on each call, but it keeps an existing
  // window.got, so messages gathered by earlier scripts on the same page survive. After a script
  // error `then` still runs, which lets the case go on to its later checks.
  eval(session.view, std::string(prelude) + body, [then](json result, std::string error) {
    check(error.empty(), "script error: " + error);
    then(result);
  });
}

// What the page's channels have received so far.
void received(Session& session, std::function<void(json)> then) {
  // Reads the array as it stands at this moment without waiting for messages, so callers pause
  // with after() first. All channels made by `channel()` push into this one array, and it belongs
  // to the current page.
  eval(session.view, "return window.got;", [then](json result, std::string) { then(result); });
}

// The JSON parser stores 7 as unsigned but -7 as signed, so the type test already turns negatives,
// fractions and strings away. It must come first, since get() on a string would throw; zero is
// then refused by the comparison.
bool is_rid(const json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() > 0;
}

// Matches the [rid, id] answer that `new` gives, for example [7, "bar"]. The array and size tests
// stand before the indexing because reading past the end of a const JSON array is undefined.
bool is_pair(const json& value, const std::string& id) {
  return value.is_array() && value.size() == 2 && is_rid(value[0]) && value[1] == id;
}

// Matches the [rid, id, kind] triple with which `items`, `get` and `remove_at` describe an entry,
// for example [9, "tick", "Check"]. As in is_pair, the size is tested before any element is read.
bool is_item(const json& value, const std::string& id, const std::string& kind) {
  return value.is_array() && value.size() == 3 && is_rid(value[0]) && value[1] == id &&
         value[2] == kind;
}

// ---- widgets on screen ----

std::string label_of(GtkWidget* widget) {
  // Goes depth first and returns the first label text that is not empty, so it works however deep
  // an item nests its label beside an icon or shortcut. gtk_label_get_text leaves out the mnemonic
  // marker, which is why an item made as "&File" is looked up as "File". Widgets that are neither
  // labels nor containers give an empty string.
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return {};
  std::string text;
  // The list is a fresh copy that has to be freed here, but the widgets in it are still owned by
  // the container. The loop stops at the first text found, so a shortcut label that comes later is
  // not added to the result.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && text.empty(); it = it->next) {
    text = label_of(GTK_WIDGET(it->data));
  }
  g_list_free(children);
  return text;
}

GtkWidget* find_widget(GtkWidget* root, GType type) {
  // The root itself may be the match, and a subclass of `type` counts too. The search below goes
  // depth first and stops at the first hit; null means the tree holds no such widget.
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = find_widget(GTK_WIDGET(it->data), type);
  }
  g_list_free(children);
  return found;
}

// The item of a menu shell whose label reads `text`.
GtkWidget* item_in(GtkWidget* shell, const std::string& text) {
  // A null shell gives null, so a lookup in a menu bar that is not there can go straight into
  // click(), which reports it. Only direct children are compared, and by their exact text: an
  // entry of an opened submenu has to be looked up in that submenu. With equal labels the first
  // one wins.
  if (shell == nullptr) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    if (label_of(GTK_WIDGET(it->data)) == text) found = GTK_WIDGET(it->data);
  }
  g_list_free(children);
  return found;
}

// Positions here are screen coordinates, the same ones that go to xdotool and come back from it,
// with no scaling in between.
struct Point {
  int x = 0;
  int y = 0;
};

// Where a widget's centre is on the screen.
Point screen_centre(GtkWidget* widget) {
  // Adds three parts: the origin of the top window on the screen, the widget's offset inside it,
  // and half the widget's size. A popup at 300,200 with a 120 by 26 item at offset 0,28 gives
  // 300+0+60 = 360 and 200+28+13 = 241. The top window must be realized, as otherwise it has no
  // GDK window to ask. For a menu item the top window is the popup's own, not the application
  // window.
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return {origin_x + x + allocation.width / 2, origin_y + y + allocation.height / 2};
}

// The base for positions inside the window: popup_menu adds offsets to it to place the pointer and
// to work out where a popup must open.
Point window_origin(Session& session) {
  Point origin;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(session.window)), &origin.x, &origin.y);
  return origin;
}

void click(GtkWidget* widget, const std::string& what) {
  // A missing widget becomes a failed check naming the text looked for, and the return keeps
  // screen_centre from using a null pointer. Callers can therefore pass a lookup's result without
  // testing it.
  check(widget != nullptr, "nothing on screen reads " + what);
  if (widget == nullptr) return;
  // The position is computed at the moment of the click, so it follows the widget's current
  // layout. The click arrives as an ordinary X event, which is why callers wait with after()
  // before they look at its effect.
  const Point at = screen_centre(widget);
  run_command("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
              " click 1");
}

Point pointer() {
  const std::string text = run_command("xdotool getmouselocation");
  Point at;
  // Reads the first two fields of a reply such as "x:640 y:360 screen:0 window:123" and ignores
  // the rest. If the text does not match, the coordinates keep their zeros.
  std::sscanf(text.c_str(), "x:%d y:%d", &at.x, &at.y);
  return at;
}

// The popup menu on screen, if one is shown.
GtkWidget* shown_popup() {
  // A GtkMenu sits in a top-level window of its own, so the search goes through the process's
  // top-level windows and not through the main window's tree.
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    // The tests narrow step by step: popup windows also hold things like tooltips, so the child
    // must be a menu; a menu that was closed may still exist, so its window must be mapped; and a
    // menu attached to no widget is left out. The null test on the child comes before the type
    // test. If several match, the last in the list is returned.
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && child != nullptr &&
        GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
        gtk_menu_get_attach_widget(GTK_MENU(child)) != nullptr) {
      found = child;
    }
  }
  g_list_free(toplevels);
  return found;
}

Point popup_origin(GtkWidget* menu) {
  Point origin;
  // The menu's top level is its popup window, so this gives the corner at which the popup opened.
  // The menu has to be realized, which holds for what shown_popup returns.
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &origin.x, &origin.y);
  return origin;
}

// ---- screenshots ----

struct Pixels {
  // Null until screenshot() has loaded an image, and null still if that failed, so callers test it
  // before using at() or share(). The object owns this one reference and drops it in the
  // destructor; it is passed by reference because a copy would drop the same reference again.
  GdkPixbuf* pixbuf = nullptr;
  ~Pixels() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }
  const guint8* at(int x, int y) const {
    // Rows are addressed by the stride, not by width times channels, because rows may be padded. A
    // 10 pixel wide RGB image may have a stride of 32, so pixel 2,1 starts at byte 32 + 2*3 = 38.
    // The channel count is read from the image because an alpha channel makes it 4; red, green and
    // blue come first either way.
    return gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
           x * gdk_pixbuf_get_n_channels(pixbuf);
  }
  // The share of pixels in the rows [top, bottom) that pass `test`.
  template <typename Test>
  double share(int top, int bottom, Test test) const {
    // Covers the full width of the given rows. Rows are not clamped, so `bottom` must not exceed
    // the image height. For a 100 pixel wide image and rows [2, 22) there are 2000 pixels, so 20
    // hits give 0.01.
    long hits = 0;
    long all = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x, ++all) hits += test(at(x, y)) ? 1 : 0;
    }
    // An empty range of rows has no pixels and gives 0 instead of dividing by zero.
    return all == 0 ? 0 : static_cast<double>(hits) / static_cast<double>(all);
  }
};

bool magenta(const guint8* p) {
  // Accepts colours close to the #ff00ff that window_menu_body paints the page with, so small
  // differences in rendering do not matter.
  return p[0] > 230 && p[1] < 30 && p[2] > 230;
}
bool dark(const guint8* p) {
  // Sums the channels, so the hue plays no part: 60,60,60 sums to 180 and is dark, 70,70,70 sums
  // to 210 and is not. The page's magenta sums to about 510 and so never counts as text.
  return p[0] + p[1] + p[2] < 200;
}

// Saves a window (by X id, or "root") into the build folder and reads it back.
void screenshot(const std::string& window, const std::string& file, Pixels& pixels) {
  // The command runs to completion, so the file is fully written before it is read back. A
  // relative file name lands in the working directory.
  run_command("import -window " + window + " " + file);
  GError* error = nullptr;
  // The pointer is overwritten without releasing an earlier image, so `pixels` must be empty when
  // passed in. On failure it stays null, the check reports it, and the caller has to skip its
  // pixel tests.
  pixels.pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  check(pixels.pixbuf != nullptr, "cannot read the screenshot " + file);
  if (error != nullptr) g_error_free(error);
}

// ---- the sweep ----

constexpr const char* sweep_body = R"(
  const icon = solid(16, 16, [200, 40, 40, 255]);
  const [menu] = await rec('new', M + 'new', {kind: 'Menu', handler: channel(), options: {id: 'bar',
    items: [{id: 'file', text: 'File', items: [{id: 'hello', text: 'Say hello'},
            {id: 'flag', text: 'Flag', checked: false}, {item: 'Separator'}, {item: 'Copy'}]}]}});
  const [item] = await inv(M + 'new', {kind: 'MenuItem', handler: channel(),
    options: {id: 'extra', text: 'Extra', accelerator: 'CmdOrCtrl+E'}});
  const [check] = await inv(M + 'new', {kind: 'Check', handler: channel(),
    options: {id: 'tick', text: 'Tick', checked: true}});
  const [pic] = await inv(M + 'new', {kind: 'Icon', handler: channel(), options: {id: 'pic', text: 'Pic', icon}});
  const [sub] = await inv(M + 'new', {kind: 'Submenu', handler: channel(), options: {id: 'sub', text: 'Sub'}});
  await rec('create_default', M + 'create_default', {});
  await rec('text', M + 'text', {rid: item, kind: 'MenuItem'});
  await rec('set_text', M + 'set_text', {rid: item, kind: 'MenuItem', text: 'Extra 2'});
  out.text_after = {ok: await inv(M + 'text', {rid: item, kind: 'MenuItem'})};
  await rec('is_enabled', M + 'is_enabled', {rid: item, kind: 'MenuItem'});
  await rec('set_enabled', M + 'set_enabled', {rid: item, kind: 'MenuItem', enabled: false});
  out.enabled_after = {ok: await inv(M + 'is_enabled', {rid: item, kind: 'MenuItem'})};
  await rec('set_accelerator', M + 'set_accelerator', {rid: item, kind: 'MenuItem', accelerator: 'Shift+F5'});
  await rec('is_checked', M + 'is_checked', {rid: check, kind: 'Check'});
  await rec('set_checked', M + 'set_checked', {rid: check, kind: 'Check', checked: false});
  out.checked_after = {ok: await inv(M + 'is_checked', {rid: check, kind: 'Check'})};
  await rec('set_icon', M + 'set_icon', {rid: pic, kind: 'Icon', icon: null});
  await rec('append', M + 'append', {rid: sub, kind: 'Submenu', items: [[item, 'MenuItem']]});
  await rec('prepend', M + 'prepend', {rid: sub, kind: 'Submenu', items: [[check, 'Check']]});
  await rec('insert', M + 'insert', {rid: sub, kind: 'Submenu', items: [[pic, 'Icon']], position: 1});
  await rec('items', M + 'items', {rid: sub, kind: 'Submenu'});
  await rec('get', M + 'get', {rid: menu, kind: 'Menu', id: 'hello'});
  await rec('remove', M + 'remove', {rid: sub, kind: 'Submenu', item: [item, 'MenuItem']});
  await rec('remove_at', M + 'remove_at', {rid: sub, kind: 'Submenu', position: 0});
  out.items_after = {ok: await inv(M + 'items', {rid: sub, kind: 'Submenu'})};
  await rec('set_as_window_menu', M + 'set_as_window_menu', {rid: menu, kind: 'Menu', window: 'main'});
  await rec('set_as_app_menu', M + 'set_as_app_menu', {rid: menu, kind: 'Menu'});
  await rec('set_as_windows_menu_for_nsapp', M + 'set_as_windows_menu_for_nsapp', {rid: sub, kind: 'Submenu'});
  await rec('set_as_help_menu_for_nsapp', M + 'set_as_help_menu_for_nsapp', {rid: sub, kind: 'Submenu'});
  await rec('popup', M + 'popup', {rid: sub, kind: 'Submenu', window: 'main', at: {Logical: {x: 20, y: 30}}});

  const [tray] = await rec('tray_new', T + 'new', {handler: channel(), options: {id: 'sweep', icon,
    menu: [menu, 'Menu'], tooltip: 'Tip', title: 'Title'}});
  await rec('get_by_id', T + 'get_by_id', {id: 'sweep'});
  await rec('tray_set_icon', T + 'set_icon', {rid: tray, icon: solid(24, 24, [0, 0, 255, 255])});
  await rec('set_menu', T + 'set_menu', {rid: tray, menu: [sub, 'Submenu']});
  await rec('set_tooltip', T + 'set_tooltip', {rid: tray, tooltip: 'Tip 2'});
  await rec('set_title', T + 'set_title', {rid: tray, title: null});
  await rec('set_visible', T + 'set_visible', {rid: tray, visible: false});
  await rec('set_temp_dir_path', T + 'set_temp_dir_path', {rid: tray, path: null});
  await rec('set_icon_as_template', T + 'set_icon_as_template', {rid: tray, asTemplate: true});
  await rec('set_show_menu_on_left_click', T + 'set_show_menu_on_left_click', {rid: tray, onLeft: false});
  await rec('remove_by_id', T + 'remove_by_id', {id: 'sweep'});
  out.get_by_id_after = {ok: await inv(T + 'get_by_id', {id: 'sweep'})};
  return out;)";

// Every one of the 33 commands with valid arguments from the local page: each answers, with a
// value of its documented shape.
int local_sweep() {
  // All commands run in one script, because each works on ids that earlier ones returned; the C++
  // side then only compares the recorded outcomes. The script's order matters: a getter is
  // recorded, its setter is called, and the getter is asked again under a name ending in "_after".
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(), [](Session& session, Done done) {
         run_page(session, sweep_body, [done](json out) {
           // Looks an outcome up and records a failed check if the command threw or left no entry.
           // It then returns the text "<missing>" instead of throwing, so the comparison that
           // follows fails by itself and the remaining commands are still examined.
           const auto ok = [&out](const std::string& name) {
             check(out.contains(name) && out[name].contains("ok"),
                   name + ": " + out.value(name, json()).dump());
             return out.contains(name) ? out[name].value("ok", json("<missing>"))
                                       : json("<missing>");
           };
           check(is_pair(ok("new"), "bar"), "new: " + ok("new").dump());
           // The page gave no id for the default menu, so its id can only be checked to be a
           // string, unlike "bar" above.
           const json defaults = ok("create_default");
           check(defaults.is_array() && defaults.size() == 2 && is_rid(defaults[0]) &&
                     defaults[1].is_string(),
                 "create_default: " + defaults.dump());
           // Pairs of values from before and after a setter show that it took effect and did not
           // merely answer: the text goes from "Extra" to "Extra 2", enabled from true to false,
           // and checked from true to false.
           E2E_CHECK(ok("text") == "Extra");
           E2E_CHECK(ok("text_after") == "Extra 2");
           E2E_CHECK(ok("is_enabled") == true);
           E2E_CHECK(ok("enabled_after") == false);
           E2E_CHECK(ok("is_checked") == true);
           E2E_CHECK(ok("checked_after") == false);
           // Commands with nothing to report must answer null, not just succeed. The two nsapp
           // commands and the template icon setting are in the list too: they have to be accepted
           // here and not refused.
           for (const char* name : {"set_text",
                                    "set_enabled",
                                    "set_accelerator",
                                    "set_checked",
                                    "set_icon",
                                    "append",
                                    "prepend",
                                    "insert",
                                    "remove",
                                    "popup",
                                    "set_as_windows_menu_for_nsapp",
                                    "set_as_help_menu_for_nsapp",
                                    "tray_set_icon",
                                    "set_menu",
                                    "set_tooltip",
                                    "set_title",
                                    "set_visible",
                                    "set_temp_dir_path",
                                    "set_icon_as_template",
                                    "set_show_menu_on_left_click",
                                    "remove_by_id"}) {
             check(ok(name).is_null(), std::string(name) + " answers " + ok(name).dump());
           }
           // Traces the three ways of adding to an empty submenu: append gives [extra], prepend
           // gives [tick, extra], and insert at position 1 gives [tick, pic, extra]. Any other
           // order means that a position was mishandled.
           const json items = ok("items");
           check(items.is_array() && items.size() == 3 && is_item(items[0], "tick", "Check") &&
                     is_item(items[1], "pic", "Icon") && is_item(items[2], "extra", "MenuItem"),
                 "items: " + items.dump());
           // "hello" sits inside the File submenu while the lookup starts at the bar, so this also
           // shows that `get` searches nested menus.
           check(is_item(ok("get"), "hello", "MenuItem"), "get: " + ok("get").dump());
           // `remove_at` hands back the entry it took out. By then `remove` has dropped "extra"
           // and left [tick, pic], so position 0 is "tick" and only "pic" remains for the check
           // below.
           check(is_item(ok("remove_at"), "tick", "Check"), "remove_at: " + ok("remove_at").dump());
           const json after = ok("items_after");
           check(after.is_array() && after.size() == 1 && is_item(after[0], "pic", "Icon"),
                 "items after removing: " + after.dump());
           // No window menu before; the app menu replaces the same menu.
           E2E_CHECK(ok("set_as_window_menu").is_null());
           check(is_pair(ok("set_as_app_menu"), "bar") || ok("set_as_app_menu").is_null(),
                 "set_as_app_menu: " + ok("set_as_app_menu").dump());
           check(is_pair(ok("tray_new"), "sweep"), "tray new: " + ok("tray_new").dump());
           // `get_by_id` answers with the bare resource id, not a pair, and it must be the very id
           // that `new` returned rather than a second one for the same icon.
           check(is_rid(ok("get_by_id")) && ok("get_by_id") == ok("tray_new")[0],
                 "get_by_id: " + ok("get_by_id").dump());
           // Looking up an icon that is gone is a plain null and no error, unlike `remove_by_id`,
           // which bad_input expects to fail for an unknown id.
           E2E_CHECK(ok("get_by_id_after").is_null());
           run_command("xdotool key Escape");  // closes the popup
           done();
         });
       }});
}

// ---- the window's menu bar ----

constexpr const char* window_menu_body = R"(
  document.body.innerHTML = '';
  for (const e of [document.documentElement, document.body]) e.style.setProperty('background', '#ff00ff', 'important');
  const [menu] = await inv(M + 'new', {kind: 'Menu', handler: channel(), options: {id: 'bar', items: [
    {id: 'file', text: '&File', items: [{id: 'hello', text: 'Say hello', accelerator: 'Ctrl+H'},
                                         {id: 'flag', text: 'Flag', checked: false},
                                         {id: 'pic', text: 'Picture', icon: solid(16, 16, [220, 20, 20, 255])}]},
    {id: 'help', text: 'Help', items: [{item: {About: {name: 'Tessfold', version: '0.1.0'}}}]}]}});
  const previous = await inv(M + 'set_as_window_menu', {rid: menu, kind: 'Menu'});
  return {menu, previous};)";

// The menu bar the page set, as the window shows it.
GtkWidget* menu_bar(Session& session) {
  // Steps call this afresh instead of keeping the pointer, so they see the bar that is in the
  // window at that time. Null means the window has no menu bar.
  return find_widget(GTK_WIDGET(session.window), GTK_TYPE_MENU_BAR);
}

// A menu set as the window menu appears above the page, and a click on its item reaches the
// page through the item's channel, in order, with indexes from 0.
int window_menu() {
  // Static so that the first step can leave the id for the last one, which writes it into its
  // script.
  static json menu_rid;
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              run_page(session, window_menu_body, [done](json out) {
                menu_rid = out.value("menu", json());
                E2E_CHECK(is_rid(menu_rid));
                // The command answers with the menu it replaced, and the window had none, so the
                // key must be there and hold null.
                E2E_CHECK(out.contains("previous") && out["previous"].is_null());
                // The menu bar still has to be laid out and painted after the command answers; the
                // next step measures it and takes a picture of it.
                after(800, done);
              });
            },
            [](Session& session, Done done) {
              GtkWidget* bar = menu_bar(session);
              check(bar != nullptr && gtk_widget_get_mapped(bar), "no menu bar is shown");
              // Early exits call `done` as well, since the case only goes on through it.
              if (bar == nullptr) return done();
              check(item_in(bar, "File") != nullptr && item_in(bar, "Help") != nullptr,
                    "the menu bar does not read File, Help");
              GtkAllocation area;
              // The bar's height tells the pixel tests where the bar ends and the page begins in
              // the window's picture.
              gtk_widget_get_allocation(bar, &area);
              Pixels shot;
              screenshot(window_xid(session), "menu_window_bar.png", shot);
              if (shot.pixbuf == nullptr) return done();
              // The bar: no page colour, some dark text. Below it: the page.
              const int height = gdk_pixbuf_get_height(shot.pixbuf);
              // Two rows at the top and bottom of the bar are left out, and the page is sampled
              // from 10 rows below it, so borders do not count. With a bar 27 pixels high the bar
              // test covers rows [2, 25) and the page test rows [37, 227), cut off at the bottom
              // of the picture.
              const double bar_page = shot.share(2, area.height - 2, magenta);
              const double bar_text = shot.share(2, area.height - 2, dark);
              const double page =
                  shot.share(area.height + 10, std::min(height, area.height + 200), magenta);
              // The bounds are loose on purpose of theme and font: in a window 800 pixels wide, 23
              // rows hold 18400 pixels, so 19 dark ones already pass for text, while the page may
              // have up to 5% of other colours.
              check(area.height >= 15, "menu bar height " + std::to_string(area.height));
              check(bar_page < 0.01, "page colour in the menu bar: " + std::to_string(bar_page));
              check(bar_text > 0.001, "no text in the menu bar: " + std::to_string(bar_text));
              check(page > 0.95, "the page below the bar is not the page: " + std::to_string(page));
              click(item_in(bar, "File"), "File");
              after(500, done);
            },
            [](Session& session, Done done) {
              GtkWidget* file = item_in(menu_bar(session), "File");
              // An item's submenu is not among its container children, so it is fetched from the
              // item itself. It exists even while closed, hence the separate test that it is
              // mapped.
              GtkWidget* submenu =
                  file == nullptr ? nullptr : gtk_menu_item_get_submenu(GTK_MENU_ITEM(file));
              check(submenu != nullptr && gtk_widget_get_mapped(submenu), "File did not open");
              Pixels shot;
              // An open menu is a window of its own and would be absent from a picture of the
              // application window, so the whole screen is taken.
              screenshot("root", "menu_window_bar_open.png", shot);
              // The Picture item shows its icon: a 16 by 16 red square.
              const auto red = [](const guint8* p) { return p[0] > 200 && p[1] < 50 && p[2] < 50; };
              if (shot.pixbuf != nullptr) {
                const double share = shot.share(0, gdk_pixbuf_get_height(shot.pixbuf), red);
                // Turns the share back into a number of pixels. An unscaled 16 by 16 icon has 256,
                // and the range 200 to 300 leaves room for its edges while catching an icon that
                // is missing, scaled or drawn twice.
                const double pixels =
                    share * gdk_pixbuf_get_width(shot.pixbuf) * gdk_pixbuf_get_height(shot.pixbuf);
                check(pixels >= 200 && pixels <= 300,
                      "red icon pixels on screen: " + std::to_string(pixels));
              }
              click(item_in(submenu, "Say hello"), "Say hello");
              after(500, done);
            },
            [](Session& session, Done done) {
              // Picking an entry closed the menu, so File has to be opened again, in a step of its
              // own, before Flag can be clicked.
              click(item_in(menu_bar(session), "File"), "File");
              after(500, done);
            },
            [](Session& session, Done done) {
              GtkWidget* submenu =
                  gtk_menu_item_get_submenu(GTK_MENU_ITEM(item_in(menu_bar(session), "File")));
              click(item_in(submenu, "Flag"), "Flag");
              after(500, done);
            },
            [](Session& session, Done done) {
              // The item's shortcut works in the window whose menu bar shows it.
              gtk_window_present(session.window);
              // Without a window argument xdotool sends keys to the window that has the focus, so
              // the window is presented first. The File menu is closed at this point, which means
              // the key has to work as a shortcut and not as a choice in an open menu.
              run_command("xdotool key ctrl+h");
              after(500, done);
            },
            [](Session& session, Done done) {
              // Flag was made inside the menu's options, so the page never received an id for it;
              // `get` provides one, and is_checked needs it.
              run_page(session, "const rid = " + menu_rid.dump() + R"(;
             const [flag] = await inv(M + 'get', {rid, kind: 'Menu', id: 'flag'});
             return {got: window.got, checked: await inv(M + 'is_checked', {rid: flag, kind: 'Check'})};)",
                       [done](json out) {
                         // The nested items have no handler of their own, so their clicks come
                         // through the channel given with the menu and share one count: the click
                         // on Say hello is 0, the click on Flag is 1, and ctrl+h gives "hello"
                         // again as 2. The exact comparison also catches lost and repeated
                         // messages.
                         const json expected = json::array({{{"index", 0}, {"message", "hello"}},
                                                            {{"index", 1}, {"message", "flag"}},
                                                            {{"index", 2}, {"message", "hello"}}});
                         check(out.value("got", json()) == expected,
                               "the page received " + out.dump());
                         // Flag started unchecked and was clicked once, so the state the page
                         // reads must have followed the one on screen.
                         check(out.value("checked", json()) == true,
                               "Flag is not checked after the click");
                         done();
                       });
            }});
}

constexpr const char* page_api_body = R"(
  const {Menu, Submenu, PredefinedMenuItem} = window.__CASEMENT__.menu;
  const {TrayIcon} = window.__CASEMENT__.tray;
  window.picked = [];
  const tools = await Submenu.new({text: 'Tools', items: [
    {id: 'go', text: 'Go', action: (id) => window.picked.push(id)},
    await PredefinedMenuItem.new({item: 'Separator'})]});
  const menu = await Menu.new({items: [tools]});
  const previous = await menu.setAsWindowMenu();
  const items = await tools.items();
  const tray = await TrayIcon.new({id: 'api', menu, tooltip: 'From the page API'});
  const found = await TrayIcon.getById('api');
  await TrayIcon.removeById('api');
  return {previous, kinds: items.map((i) => i.constructor.name), first: items[0].id,
          text: await items[0].text(), sameTray: found.rid === tray.rid,
          gone: await TrayIcon.getById('api')};)";

// The global page API's menu and tray classes drive the plugins: an item's action runs when
// the user picks it from the window's menu bar.
int page_api() {
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              run_page(session, page_api_body, [done](json out) {
                // The whole object is compared, so an extra or absent key fails as well. The
                // script removes the tray icon before it returns while the menu stays in the
                // window, so the clicks that follow also show that the menu outlives an icon that
                // used it.
                const json expected = {
                    {"previous", nullptr}, {"kinds", {"MenuItem", "PredefinedMenuItem"}},
                    {"first", "go"},       {"text", "Go"},
                    {"sameTray", true},    {"gone", nullptr}};
                check(out == expected, "the page API answered " + out.dump());
                after(500, done);
              });
            },
            [](Session& session, Done done) {
              click(item_in(menu_bar(session), "Tools"), "Tools");
              after(500, done);
            },
            [](Session& session, Done done) {
              GtkWidget* tools = item_in(menu_bar(session), "Tools");
              // If Tools is not in the bar, null is passed on and click() reports that nothing
              // reads "Go", instead of asking a null item for its submenu.
              click(tools == nullptr
                        ? nullptr
                        : item_in(gtk_menu_item_get_submenu(GTK_MENU_ITEM(tools)), "Go"),
                    "Go");
              after(500, done);
            },
            [](Session& session, Done done) {
              // Uses eval without the prelude because the action writes to the page's own
              // window.picked, not to the channel array. The action receives the item's id "go",
              // not its text "Go".
              eval(session.view, "return window.picked;", [done](json picked, std::string) {
                check(picked == json::array({"go"}), "the action saw " + picked.dump());
                done();
              });
            }});
}

// ---- popups ----

constexpr const char* popup_menu_body = R"(
  const [menu] = await inv(M + 'new', {kind: 'Menu', handler: channel(), options: {id: 'pop', items: [
    {id: 'one', text: 'One'}, {id: 'two', text: 'Two'}]}});
  window.popupMenu = menu;
  return await inv(M + 'popup', {rid: menu, kind: 'Menu'});)";

// A popup opens with its corner at the pointer, or at a point of the window's content area;
// picking an item reaches the page.
int popup_menu() {
  // Carries the pointer's position from the step that opens the popup to the step that compares
  // the two.
  static Point cursor;
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              const Point origin = window_origin(session);
              // The pointer has to be in place before the popup command runs, because a popup
              // without a position opens where the pointer is.
              run_command("xdotool mousemove " + std::to_string(origin.x + 200) + " " +
                          std::to_string(origin.y + 150));
              // The position is read back rather than taken from the numbers above, so the
              // comparison uses the place where the pointer really ended up.
              cursor = pointer();
              run_page(session, popup_menu_body, [done](json out) {
                // The command answers while the menu is still open, without waiting for a choice;
                // the next step finds the popup on screen.
                check(out.is_null(), "popup answered " + out.dump());
                after(500, done);
              });
            },
            [](Session&, Done done) {
              GtkWidget* popup = shown_popup();
              check(popup != nullptr, "no popup menu is shown");
              if (popup == nullptr) return done();
              const Point at = popup_origin(popup);
              // One pixel of difference is allowed on each axis: with the pointer at 300,250 a
              // corner at 301,249 passes and one at 302,250 does not.
              check(std::abs(at.x - cursor.x) <= 1 && std::abs(at.y - cursor.y) <= 1,
                    "popup at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                        ", pointer at " + std::to_string(cursor.x) + "," +
                        std::to_string(cursor.y));
              Pixels shot;
              screenshot("root", "menu_popup.png", shot);
              click(item_in(popup, "Two"), "Two");
              after(500, done);
            },
            [](Session& session, Done done) {
              E2E_CHECK(shown_popup() == nullptr);
              received(session, [&session, done](json got) {
                // The message carries the id "two", not the label "Two". The array holds just this
                // entry, so opening the popup has sent nothing to the page.
                check(got == json::array({{{"index", 0}, {"message", "two"}}}),
                      "the page received " + got.dump());
                // The menu's id was left on `window` by the first script, since the local
                // variables of one script are gone in the next. Showing the same menu again also
                // proves that a popup can be reused after a choice.
                run_page(session, R"(
               return await inv(M + 'popup', {rid: window.popupMenu, kind: 'Menu', window: 'main',
                                              at: {Logical: {x: 40, y: 30}}});)",
                         [done](json) { after(500, done); });
              });
            },
            [](Session& session, Done done) {
              GtkWidget* popup = shown_popup();
              check(popup != nullptr, "no popup menu at a given position");
              if (popup != nullptr) {
                const Point at = popup_origin(popup);
                const Point origin = window_origin(session);
                // With a position given the match must be exact: a window at 100,80 and a request
                // for 40,30 put the corner at 140,110. The pointer was last moved onto the item
                // Two, so a popup that ignored `at` would open elsewhere.
                check(at.x == origin.x + 40 && at.y == origin.y + 30,
                      "popup at " + std::to_string(at.x - origin.x) + "," +
                          std::to_string(at.y - origin.y) + " in the window, asked for 40,30");
              }
              run_command("xdotool key Escape");
              after(400, done);
            },
            [](Session& session, Done done) {
              E2E_CHECK(shown_popup() == nullptr);
              received(session, [done](json got) {
                // The one message is the earlier choice of Two; closing the menu with Escape must
                // not add another.
                check(got.size() == 1, "dismissing the popup reached the page: " + got.dump());
                done();
              });
            }});
}

// ---- tray ----

// Calls a method of our own process over the session bus, as a panel would. The reply
// comes back on the main loop, so the call must not block it.
void bus_call(const std::string& path, const std::string& interface, const std::string& method,
              GVariant* args, std::function<void(GVariant*, std::string)> then) {
  // GDBus requires a well-formed object path, and the menu path is empty when an earlier step
  // could not read it. In that case the callback gets an error text at once, so the case still
  // goes on.
  if (!g_variant_is_object_path(path.c_str())) {
    // The arguments arrive as a floating variant that the bus call would normally take over. No
    // call is made on this path, so the variant is claimed and released here.
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return then(nullptr, "not an object path: " + path);
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The C callback can only carry a pointer, so the function is moved to the heap and lives until
  // the reply arrives, long after this call has returned.
  auto* pending = new std::function<void(GVariant*, std::string)>(std::move(then));
  // The target is the connection's own unique name, so the message goes out to the bus and comes
  // back to this process. After 5000 ms without a reply the callback gets an error, so a silent
  // object cannot hold the case up for good.
  g_dbus_connection_call(
      bus, g_dbus_connection_get_unique_name(bus), path.c_str(), interface.c_str(), method.c_str(),
      args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy, so it is freed once the callback has run. It runs once per
        // call, for a reply and for an error alike.
        std::unique_ptr<std::function<void(GVariant*, std::string)>> next(
            static_cast<std::function<void(GVariant*, std::string)>*>(data));
        GError* error = nullptr;
        // Either the reply or the error is set, never both. The callback only borrows the reply,
        // which is released right after it returns, so it must copy what it wants to keep.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        (*next)(reply, error != nullptr ? error->message : "");
        if (error != nullptr) g_error_free(error);
        if (reply != nullptr) g_variant_unref(reply);
      },
      pending);
  g_object_unref(bus);
}

// Asks the backend for the id instead of spelling it out, so the path follows the backend's own
// rule. "main-tray" has to match the id that the page scripts give their icon.
const std::string tray_path =
    "/org/ayatana/NotificationItem/" + casement::gtk::tray_indicator_id(app_id, "main-tray");

// The status notifier item's properties, as {name: value} with strings for strings.
void item_properties(std::function<void(json, std::string)> then) {
  bus_call(tray_path, "org.freedesktop.DBus.Properties", "GetAll",
           g_variant_new("(s)", "org.kde.StatusNotifierItem"),
           [then](GVariant* reply, std::string error) {
             // Starts as an empty object, so after a failed call the callers' value() lookups fall
             // back to their defaults, and the error text tells what happened.
             json props = json::object();
             if (reply != nullptr) {
               GVariantIter* iter = nullptr;
               const char* name = nullptr;
               GVariant* value = nullptr;
               g_variant_get(reply, "(a{sv})", &iter);
               // The loop form releases `value` on each round and at the end, and `name` is only
               // borrowed, so nothing is freed by hand and both must be copied before the next
               // round.
               while (g_variant_iter_loop(iter, "{&sv}", &name, &value)) {
                 // Object paths are let in beside strings because the Menu property is one.
                 // Properties of other types are left out of the result.
                 if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
                   props[name] = g_variant_get_string(value, nullptr);
                 }
               }
               g_variant_iter_free(iter);
             }
             then(props, error);
           });
}

// The labels and ids of a dbusmenu layout's top items.
std::map<std::string, int> layout_items(GVariant* reply) {
  std::map<std::string, int> items;
  // The reply is a revision followed by the layout, and a layout is a triple of id, properties and
  // children. So child 1 of the reply is the root, and child 2 of the root holds its entries.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each entry is wrapped in a variant and has to be unwrapped before its fields can be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    // Entries without a label, such as separators, are skipped, and of two equal labels the later
    // one stays. The label points into `props`, so it is copied into the map before `props` is
    // released.
    if (g_variant_lookup(props, "label", "&s", &label)) items[label] = id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return items;
}

std::string temp_folder() {
  // The process id keeps runs at the same time apart, for example /tmp/tessfold-tray-4242. Only
  // the name is made here, not the folder.
  static std::string dir =
      std::string(g_get_tmp_dir()) + "/tessfold-tray-" + std::to_string(getpid());
  return dir;
}

constexpr const char* tray_body = R"(
  const [menu] = await inv(M + 'new', {kind: 'Menu', handler: channel(), options: {id: 'tray-menu', items: [
    {id: 'open', text: 'Open'}, {id: 'quit-soon', text: 'Later'}]}});
  const [rid, id] = await inv(T + 'new', {handler: channel(), options: {id: 'main-tray', menu: [menu, 'Menu'],
    icon: solid(22, 22, [255, 0, 0, 255]), title: 'Tessfold tray', tooltip: 'Tray tip', tempDirPath: dir}});
  window.trayRid = rid;
  window.trayMenu = menu;
  return {rid, id, found: await inv(T + 'get_by_id', {id: 'main-tray'})};)";

// A tray icon with no panel to show it (a bare X server) is still made, is a status notifier
// item on the session bus with the page's icon, title, tooltip and menu, and picking its
// menu item over the bus reaches the page. Removing it takes it off the bus.
int tray_icon() {
  // The object path of the icon's menu, read from its properties in one step and called in three
  // later ones.
  static std::string menu_path;
  static std::map<std::string, int> menu_items;
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(),
       [](Session& session, Done done) {
         // Dumping the path as JSON gives a quoted and escaped string, which is also a valid
         // JavaScript literal, so the body can use it as `dir`.
         run_page(session, "const dir = " + json(temp_folder()).dump() + ";" + tray_body,
                  [done](json out) {
                    check(
                        is_rid(out.value("rid", json())) && out.value("id", json()) == "main-tray",
                        "new: " + out.dump());
                    check(out.value("found", json()) == out.value("rid", json()),
                          "get_by_id: " + out.dump());
                    after(300, done);
                  });
       },
       [](Session&, Done done) {
         item_properties([done](json props, std::string error) {
           check(error.empty(), "the tray icon is not on the bus: " + error);
           E2E_CHECK(props.value("Title", "") == "Tessfold tray");
           E2E_CHECK(props.value("Status", "") == "Active");
           // The tooltip given by the page is read back from the accessible description of the
           // icon.
           E2E_CHECK(props.value("IconAccessibleDesc", "") == "Tray tip");
           // The icon is a PNG file of the page's pixels in the folder the page chose.
           const std::string file = props.value("IconName", "");
           // The icon travels over the bus as a file name, so both the chosen folder and the file
           // type show in this one property.
           check(file.starts_with(temp_folder() + "/tray-icon-") && file.ends_with(".png"),
                 "icon name " + file);
           GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
           check(icon != nullptr, "no icon file " + file);
           if (icon != nullptr) {
             // PNG loses nothing, so size and colour can be compared exactly: 22 by 22 as made by
             // the page, with a first pixel of pure red.
             E2E_CHECK(gdk_pixbuf_get_width(icon) == 22 && gdk_pixbuf_get_height(icon) == 22);
             const guint8* p = gdk_pixbuf_get_pixels(icon);
             E2E_CHECK(p[0] == 255 && p[1] == 0 && p[2] == 0);
             g_object_unref(icon);
           }
           menu_path = props.value("Menu", "");
           check(!menu_path.empty(), "the tray icon has no menu");
           done();
         });
       },
       [](Session&, Done done) {
         // Asks for the tree from the root, 0, at any depth, -1; the empty list of names asks for
         // all properties, the labels among them.
         bus_call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                  [done](GVariant* reply, std::string error) {
                    check(error.empty(), "no menu layout: " + error);
                    // The ids belong to the bus side of the menu and have nothing to do with the
                    // page's resource ids. They are kept so that the next step can name the entry
                    // it picks.
                    if (reply != nullptr) menu_items = layout_items(reply);
                    check(menu_items.contains("Open") && menu_items.contains("Later"),
                          "the tray menu does not hold Open and Later");
                    done();
                  });
       },
       [](Session&, Done done) {
         // What a panel sends when the user picks "Open".
         bus_call(
             menu_path, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", menu_items["Open"], "clicked", g_variant_new_int32(0), 0u),
             [done](GVariant*, std::string error) {
               check(error.empty(), "the menu event was refused: " + error);
               after(300, done);
             });
       },
       [](Session& session, Done done) {
         received(session, [&session, done](json got) {
           // A single message also shows that picking a menu entry does not count as an event of
           // the icon, whose channel feeds the same array.
           check(got == json::array({{{"index", 0}, {"message", "open"}}}),
                 "the page received " + got.dump());
           run_page(session, R"(
               await inv(T + 'set_visible', {rid: window.trayRid, visible: false});
               await inv(T + 'set_title', {rid: window.trayRid, title: 'Renamed'});
               // The panel's copy of the menu follows changes to it.
               await inv(M + 'append', {rid: window.trayMenu, kind: 'Menu', items: [{id: 'late', text: 'Added'}]});
               const [open] = await inv(M + 'get', {rid: window.trayMenu, kind: 'Menu', id: 'open'});
               await inv(M + 'set_text', {rid: open, kind: 'MenuItem', text: 'Open now'});
               return null;)",
                    [done](json) { after(300, done); });
         });
       },
       [](Session&, Done done) {
         bus_call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                  [done](GVariant* reply, std::string error) {
                    check(error.empty(), "no menu layout: " + error);
                    // An empty map stands in for a missing reply, so the comparison below reports
                    // an empty menu.
                    const auto items =
                        reply == nullptr ? std::map<std::string, int>() : layout_items(reply);
                    std::string labels;
                    for (const auto& [label, id] : items) labels += label + ";";
                    // The map sorts by label, so the text is alphabetical and says nothing about
                    // the order in the menu. "Open" must be gone as well, since that entry was
                    // renamed to "Open now".
                    check(labels == "Added;Later;Open now;", "the panel's menu reads " + labels);
                    done();
                  });
       },
       [](Session&, Done done) {
         item_properties([done](json props, std::string) {
           // A hidden icon stays on the bus and only turns from Active to Passive; only removal
           // makes the object disappear.
           E2E_CHECK(props.value("Status", "") == "Passive");
           E2E_CHECK(props.value("Title", "") == "Renamed");
           done();
         });
       },
       [](Session& session, Done done) {
         // The two awaits run from left to right, so the lookup happens after the removal. Both
         // must give null: the first as a success without a value, the second as not found.
         run_page(session, R"(
             return [await inv(T + 'remove_by_id', {id: 'main-tray'}), await inv(T + 'get_by_id', {id: 'main-tray'})];)",
                  [done](json out) {
                    check(out == json::array({nullptr, nullptr}),
                          "remove_by_id, get_by_id: " + out.dump());
                    after(300, done);
                  });
       },
       [](Session& session, Done done) {
         item_properties([&session, done](json, std::string error) {
           // An error is the wanted outcome here, as GetAll can only fail once the object has left
           // the bus.
           check(!error.empty(), "the removed tray icon is still on the bus");
           // A folder that no longer exists gives null and counts as holding no files, so the
           // backend may remove the folder or just empty it.
           GDir* dir = g_dir_open(temp_folder().c_str(), 0, nullptr);
           int files = 0;
           while (dir != nullptr && g_dir_read_name(dir) != nullptr) ++files;
           if (dir != nullptr) g_dir_close(dir);
           check(files == 0, "the removed icon left " + std::to_string(files) + " file(s) behind");
           // Removes the folder only if it is empty, so files that were left behind stay for
           // inspection.
           g_rmdir(temp_folder().c_str());
           // The icon's channel ends with it; the menu's stays, as the page still holds the menu.
           received(session, [done](json got) {
             // The last entry is the close of the icon's own channel. It has index 0 because each
             // channel counts for itself and the icon's never carried a message before.
             const json expected =
                 json::array({{{"index", 0}, {"message", "open"}}, {{"index", 0}, {"end", true}}});
             check(got == expected, "the page received " + got.dump());
             done();
           });
         });
       }});
}

// A panel's side of the status notifier protocol: the watcher that items register with.
constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface></node>)";

// The bus handlers are plain function pointers without captures, so they reach the list through
// this function. It is made on first use and lasts for the whole process.
std::vector<std::string>& registered_items() {
  static std::vector<std::string> items;
  return items;
}

void start_watcher() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char* sender, const char*, const char*, const char* method,
         GVariant* args, GDBusMethodInvocation* invocation, gpointer) {
        const char* service = nullptr;
        // Both declared methods take a single string, so it can be read before the method is
        // known. For an item it is the object path, which is stored behind the sender, as in
        // ":1.42 /org/...".
        g_variant_get(args, "(&s)", &service);
        if (g_str_equal(method, "RegisterStatusNotifierItem")) {
          registered_items().push_back(std::string(sender) + " " + service);
        }
        // Every call is answered with an empty reply, including the host registration that is
        // otherwise ignored; a caller without an answer would wait until its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
         gpointer) -> GVariant* {
        // Saying that a host is registered makes the icon's side believe that a panel is there to
        // draw it.
        if (g_str_equal(property, "IsStatusNotifierHostRegistered"))
          return g_variant_new_boolean(TRUE);
        if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
      },
      nullptr,
      {}};
  // The object is registered before the name is requested, so whoever sees the name appear can
  // already call it. Registration keeps its own reference to the interface description, which is
  // why the parsed XML can be released below.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               nullptr, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  g_object_unref(bus);
}

// With a panel present, the icon registers with it as a status notifier item.
int tray_with_panel() {
  run_case(plain_dashboard(), "/dashboard",
           {[](Session&, Done done) {
              // The watcher must be in place before the page makes an icon, and the pause gives
              // the bus time to grant the name. That is why this step comes before the local page
              // is opened.
              start_watcher();
              after(300, done);
            },
            open_local_page(),
            [](Session& session, Done done) {
              run_page(session, R"(
                  const [rid, id] = await inv(T + 'new', {options: {id: 'main-tray', title: 'Shown',
                    icon: solid(8, 8, [0, 128, 0, 255])}});
                  return id;)",
                       [done](json id) {
                         E2E_CHECK(id == "main-tray");
                         after(500, done);
                       });
            },
            [](Session&, Done done) {
              GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
              // The watcher recorded the sender's bus name, and the icon lives in this same
              // process, so that name must be the one of our own connection.
              const std::string unique = g_dbus_connection_get_unique_name(bus);
              g_object_unref(bus);
              const auto& items = registered_items();
              check(items.size() == 1, std::to_string(items.size()) + " items registered");
              // The entry must read as our bus name, a space and the icon's path. Together with
              // the count above it shows that the icon registered once and under the path that
              // item_properties asks next.
              check(!items.empty() && items[0] == unique + " " + tray_path,
                    "registered: " + (items.empty() ? std::string() : items[0]));
              item_properties([done](json props, std::string error) {
                check(error.empty(), error);
                E2E_CHECK(props.value("Title", "") == "Shown");
                E2E_CHECK(props.value("Status", "") == "Active");
                done();
              });
            }});
}

// ---- refusals and bad input ----

const std::vector<std::string> menu_commands = {"append",
                                                "create_default",
                                                "get",
                                                "insert",
                                                "is_checked",
                                                "is_enabled",
                                                "items",
                                                "new",
                                                "popup",
                                                "prepend",
                                                "remove",
                                                "remove_at",
                                                "set_accelerator",
                                                "set_as_app_menu",
                                                "set_as_help_menu_for_nsapp",
                                                "set_as_window_menu",
                                                "set_as_windows_menu_for_nsapp",
                                                "set_checked",
                                                "set_enabled",
                                                "set_icon",
                                                "set_text",
                                                "text"};
// These 11 and the 22 menu commands make the 33 that dashboard_refused counts, so a new command
// means a change to the list and to that number.
const std::vector<std::string> tray_commands = {"get_by_id",
                                                "new",
                                                "remove_by_id",
                                                "set_icon",
                                                "set_icon_as_template",
                                                "set_menu",
                                                "set_show_menu_on_left_click",
                                                "set_temp_dir_path",
                                                "set_title",
                                                "set_tooltip",
                                                "set_visible"};

// The remote dashboard may call none of the 33 commands.
int dashboard_refused() {
  // There is no open_local_page step here: the script runs in the dashboard page that is loaded
  // first, which is the origin under test.
  run_case(plain_dashboard(), "/dashboard", {[](Session& session, Done done) {
             json calls = json::array();
             for (const auto& c : menu_commands) calls.push_back("plugin:menu|" + c);
             for (const auto& c : tray_commands) calls.push_back("plugin:tray|" + c);
             // Each command gets the same arguments, which do not fit many of them. The answer
             // must still be the refusal, so permission has to be decided before arguments are
             // looked at.
             eval(session.view, "const calls = " + calls.dump() + R"(;
                 const out = [];
                 for (const cmd of calls) {
                   try { out.push({ok: await window.__CASEMENT_BRIDGE__.invoke(cmd, {rid: 1, kind: 'Menu'})}); }
                   catch (e) { out.push({err: e}); }
                 }
                 return out;)",
                  [calls, done](json out, std::string error) {
                    check(error.empty(), "script error " + error);
                    check(out.size() == 33, "answers: " + std::to_string(out.size()));
                    // Answers are in the order of the calls, so the index pairs them up. The loop
                    // stops at the shorter list, as a wrong count has already been reported.
                    for (std::size_t i = 0; i < out.size() && i < calls.size(); ++i) {
                      const std::string cmd = calls[i];
                      check(out[i] == json({{"err", "Command " + cmd + " not allowed by ACL"}}),
                            cmd + ": " + out[i].dump());
                    }
                    done();
                  });
           }});
}

constexpr const char* bad_input_body = R"(
  const [menu] = await inv(M + 'new', {kind: 'Menu', options: {items: [{id: 'a', text: 'A'}]}});
  const [sub] = await inv(M + 'new', {kind: 'Submenu', options: {text: 'S'}});
  const [item] = await inv(M + 'new', {kind: 'MenuItem', options: {text: 'I'}});
  await inv(M + 'append', {rid: sub, kind: 'Submenu', items: [[item, 'MenuItem']]});
  await inv('plugin:resources|close', {rid: item});
  const calls = [
    ['new_kind', M + 'new', {kind: 'Toast', options: {}}],
    ['new_text', M + 'new', {kind: 'MenuItem', options: {text: 5}}],
    ['new_handler', M + 'new', {kind: 'MenuItem', options: {text: 'x'}, handler: 'nope'}],
    ['unknown_rid', M + 'text', {rid: 999999, kind: 'MenuItem'}],
    ['closed_rid', M + 'text', {rid: item, kind: 'MenuItem'}],
    ['wrong_kind', M + 'is_checked', {rid: sub, kind: 'Submenu'}],
    ['cycle', M + 'append', {rid: sub, kind: 'Submenu', items: [[sub, 'Submenu']]}],
    ['accelerator', M + 'set_accelerator', {rid: menu, kind: 'Menu', accelerator: 'Ctrl+Nope'}],
    ['popup_window', M + 'popup', {rid: menu, kind: 'Menu', window: 'nowhere'}],
    ['tray_menu', T + 'new', {options: {id: 'x', menu: [item, 'MenuItem']}}],
    ['tray_rid', T + 'set_title', {rid: menu, title: 'x'}],
    ['tray_remove', T + 'remove_by_id', {id: 'never'}],
  ];
  for (const [name, cmd, args] of calls) await rec(name, cmd, args);
  out.still_holds = {ok: await inv(M + 'items', {rid: sub, kind: 'Submenu'})};
  return out;)";

// Wrong argument types, unknown and closed ids, and menus used after they were let go: each
// gets its own clear text, and what the page still holds keeps working.
int bad_input() {
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(), [](Session& session, Done done) {
         run_page(session, bad_input_body, [done](json out) {
           // A command that wrongly succeeded gives "<answered>" and one that was not recorded
           // gives "<missing>". Neither begins like an expected text, so both fail below with a
           // readable message.
           const auto err = [&out](const std::string& name) {
             return out.contains(name) ? out[name].value("err", json("<answered>"))
                                       : json("<missing>");
           };
           // Some entries also fix which problem is reported first. Under "accelerator" the call
           // has both an unknown key and a kind without shortcuts, and the complaint must be about
           // the kind.
           const std::map<std::string, std::string> expected = {
               {"new_kind",
                "invalid args `kind` for command `new`: invalid value: string \"Toast\", expected "
                "one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`"},
               {"new_text",
                "invalid args `options` for command `new`: field `text`: invalid type: integer "
                "`5`, expected a string"},
               {"new_handler",
                "invalid args `handler` for command `new`: invalid value: string \"nope\", "
                "expected a channel (\"__CHANNEL__:\" and a callback id)"},
               {"unknown_rid",
                "no menu or menu item has the resource id 999999 (it was never made or has been "
                "closed)"},
               {"wrong_kind", "command `is_checked` does not apply to a `Submenu`"},
               {"cycle",
                "invalid args `items` for command `append`: item 0: a submenu cannot be put inside "
                "itself"},
               {"accelerator", "command `set_accelerator` does not apply to a `Menu`"},
               {"popup_window", "window not found"},
               {"tray_rid", "no tray icon has the resource id"},
               {"tray_remove", "no tray icon has the id \"never\""},
           };
           for (const auto& [name, text] : expected) {
             const json got = err(name);
             // Only the beginning is compared, since some texts go on with an id that is given out
             // at run time. The type test comes first because get() would throw on anything but a
             // string.
             check(got.is_string() && got.get<std::string>().starts_with(text),
                   name + ": " + got.dump());
           }
           check(err("closed_rid").is_string() &&
                     err("closed_rid")
                         .get<std::string>()
                         .starts_with("no menu or menu item has the resource id"),
                 "closed_rid: " + err("closed_rid").dump());
           // The menu id sits inside the options, so the error must name that argument and then
           // give the reason. The id used is the item that was closed just before.
           check(err("tray_menu").is_string() &&
                     err("tray_menu")
                         .get<std::string>()
                         .starts_with("invalid args `options` for command `new`: no menu"),
                 "tray_menu: " + err("tray_menu").dump());
           // The closed item is still in the submenu, under a fresh id.
           const json holds = out.value("still_holds", json()).value("ok", json());
           // Only the kind is compared, because the item was made without an id and its resource
           // id is new.
           check(holds.is_array() && holds.size() == 1 && holds[0].size() == 3 &&
                     holds[0][2] == "MenuItem",
                 "the submenu after closing its item's id: " + holds.dump());
           done();
         });
       }});
}

// The backend's own bound: handed a chain of submenus deeper than any the shared code lets
// through, it builds menus down to the bound and leaves the deepest submenu empty, when the
// menu is shown and when the chain grows under a menu already shown.
int deeper_than_the_bound() {
  run_case(
      plain_dashboard(), "/dashboard", {[](Session&, Done done) {
        using casement::max_menu_depth;
        auto& platform = casement::menu_platform();
        casement::MenuNodeSpec spec;
        spec.kind = casement::MenuNodeKind::menu;
        // The nodes are made directly through the platform, without the page, because the shared
        // code would turn such a chain down. The root counts as level 1.
        const auto root = platform.create(spec, {});
        spec.kind = casement::MenuNodeKind::submenu;
        std::vector<std::shared_ptr<casement::NativeMenuNode>> chain = {root};
        // Each new submenu goes in at position 0 of the last node, so the chain always runs
        // through first items, which is the path that `levels` follows. The text is numbered by
        // the chain's length, so the first submenu under the root is "level 1".
        const auto grow = [&](std::size_t levels) {
          for (std::size_t i = 0; i < levels; ++i) {
            spec.text = "level " + std::to_string(chain.size());
            auto next = platform.create(spec, {});
            chain.back()->insert(next, 0);
            chain.push_back(std::move(next));
          }
        };
        // Menus shown, counted from the popup down through each first item's submenu.
        const auto levels = [](GtkWidget* menu) {
          // An empty menu is counted before the walk stops at it. A root with one empty submenu
          // therefore gives 2, and the empty submenu at the bound is part of the expected number.
          std::size_t count = 0;
          while (menu != nullptr) {
            ++count;
            GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
            GtkWidget* first = items != nullptr ? GTK_WIDGET(items->data) : nullptr;
            g_list_free(items);
            menu = first != nullptr ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(first)) : nullptr;
          }
          return count;
        };
        // The chain now has max_menu_depth + 9 nodes including the root. With a bound of 4 that
        // would be 13 nodes, of which 4 may be shown.
        grow(max_menu_depth + 8);
        GtkWidget* shown = casement::gtk::new_gtk_menu(root);
        // Takes a reference of the test's own, so `shown` stays valid until the unref at the end,
        // even after the widget has been destroyed.
        g_object_ref_sink(shown);
        check(levels(shown) == max_menu_depth, "a popup of a chain deeper than the bound shows " +
                                                   std::to_string(levels(shown)) + " levels");
        // The chain grows again at a node shown at the deepest level.
        chain.resize(max_menu_depth);
        // After the resize the last node is the one at level max_menu_depth, the deepest with a
        // menu on display. Growing there tests the path that updates a menu already built, which
        // must stop at the same bound.
        grow(8);
        check(levels(shown) == max_menu_depth, "after the chain grew under the shown popup: " +
                                                   std::to_string(levels(shown)) + " levels");
        gtk_widget_destroy(shown);
        g_object_unref(shown);
        done();
      }});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // The keys are the names given on the command line. A process runs a single case, so the statics
  // inside the case functions always start out fresh.
  const std::map<std::string, int (*)()> cases = {{"local_sweep", local_sweep},
                                                  {"window_menu", window_menu},
                                                  {"popup_menu", popup_menu},
                                                  {"page_api", page_api},
                                                  {"tray_icon", tray_icon},
                                                  {"tray_with_panel", tray_with_panel},
                                                  {"dashboard_refused", dashboard_refused},
                                                  {"bad_input", bad_input},
                                                  {"deeper_than_the_bound", deeper_than_the_bound}};
  return run_named_case(argc, argv, cases);
}
