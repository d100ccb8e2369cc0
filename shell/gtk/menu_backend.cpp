// Menus on GTK: one node per page-visible menu or item, drawn as GtkMenuItems in every menu
// bar, popup and tray menu that shows it.
#include "shell/gtk/menu_backend.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shell/gtk/transport.hpp"
#include "shell/platform/runtime.hpp"

namespace casement::gtk {
namespace {

// Builds GTK widgets from a tree of menu nodes and carries the user's picks back. A node holds the
// state and lists the widgets that show it; a setter changes the state first and then redraws
// those widgets, so one menu can be on show in several windows at once. Window menus and popups
// find their GtkWindow through its web view, then fill a menu shell, which makes one item per
// child and recurses into submenus. An activated item leads back to its node, which either acts on
// a window itself or runs the callback it was created with. Widgets share ownership of their node,
// while the node keeps plain widget pointers that destroy handlers take out.
constexpr const char* node_key = "casement-menu-node";
// Set on the box that menu_box makes, purely as a mark, so that a second call finds the box
// instead of wrapping the content again.
constexpr const char* box_key = "casement-menu-box";
// Kept on the box and points to the window's current menu bar. The box does not own the bar
// through it, so the bar's destroy handler has to clear it.
constexpr const char* bar_key = "casement-menu-bar";
// Kept on the window rather than the box, and owns one reference to the accelerator group.
constexpr const char* accel_key = "casement-menu-accels";

// "&File" marks F as the mnemonic on other desktops; GTK marks it with "_".
std::string gtk_mnemonic(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // GTK reads a single underscore as a mnemonic mark, so a literal one is doubled: "a_b" becomes
    // "a__b".
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size()) {
      // "&File" becomes "_File" and "A && B" becomes "A & B". The second ampersand of a pair is
      // skipped, or it would be read as the start of another mark. An ampersand that ends the text
      // has nothing to mark and is copied as it is.
      out += text[i + 1] == '&' ? '&' : '_';
      if (text[i + 1] == '&') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A shortcut in GTK's terms. A key of 0 means there is none, and bind_key tests for that before it
// adds or removes a binding.
struct GtkKey {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

// Translates a shortcut by looking its key name up in GDK. No accelerator and a name GDK does not
// know both give key 0, so an unknown key leaves the item without a shortcut rather than failing.
GtkKey gtk_key(const std::optional<Accelerator>& accelerator) {
  GtkKey out;
  if (!accelerator) return out;
  const guint key = gdk_keyval_from_name(accelerator->key.c_str());
  if (key == GDK_KEY_VoidSymbol) return out;
  out.key = key;
  unsigned mods = 0;
  if (accelerator->modifiers & Accelerator::shift) mods |= GDK_SHIFT_MASK;
  if (accelerator->modifiers & Accelerator::control) mods |= GDK_CONTROL_MASK;
  // GDK has no mask named Alt; Mod1 is the one that Alt is normally mapped to.
  if (accelerator->modifiers & Accelerator::alt) mods |= GDK_MOD1_MASK;
  if (accelerator->modifiers & Accelerator::super) mods |= GDK_SUPER_MASK;
  out.modifiers = static_cast<GdkModifierType>(mods);
  return out;
}

// Searches depth first and returns the first web view found, or null. It has to descend because
// menu_box may have put a box between the window and its content.
WebKitWebView* webview_in(GtkWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = webview_in(GTK_WIDGET(it->data));
  }
  // Frees only the list that GTK allocated; the widgets in it still belong to their container.
  g_list_free(children);
  return found;
}

// The shell's windows are the toplevels that hold a web view.
std::vector<GtkWindow*> shell_windows() {
  std::vector<GtkWindow*> windows;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    // GTK also lists popup windows here, such as those its menus are drawn in, and these must not
    // count as shell windows.
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    // Dialogs such as the about box are toplevels too, but hold no web view and so drop out here.
    if (webview_in(gtk_bin_get_child(GTK_BIN(window))) != nullptr) windows.push_back(window);
  }
  g_list_free(toplevels);
  return windows;
}

// The window a menu item acts on: the one whose menu bar or popup shows it, or for tray
// menus, the window the user is working in.
GtkWindow* window_of(GtkWidget* widget) {
  while (widget != nullptr) {
    // This test must come before the one for windows. A GtkMenu sits in a popup window of its own,
    // so following its parent would end there. The attach widget leads on instead: from a submenu
    // to the item that opens it, and from a popup to the window it was opened for. A menu attached
    // to nothing gives null and ends the walk.
    if (GTK_IS_MENU(widget)) {
      widget = gtk_menu_get_attach_widget(GTK_MENU(widget));
      continue;
    }
    if (GTK_IS_WINDOW(widget)) return GTK_WINDOW(widget);
    widget = gtk_widget_get_parent(widget);
  }
  const auto windows = shell_windows();
  for (GtkWindow* window : windows) {
    if (gtk_window_is_active(window)) return window;
  }
  // With no active window the first one listed is used; with no shell window at all the result is
  // null, which callers have to handle.
  return windows.empty() ? nullptr : windows.front();
}

// Sends an editing action to whatever has the focus: a GTK text field if there is one, otherwise
// the window's web view. Kinds that are not editing actions do nothing.
void edit(GtkWindow* window, PredefinedKind kind) {
  if (window == nullptr) return;
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus != nullptr && GTK_IS_EDITABLE(focus)) {
    GtkEditable* editable = GTK_EDITABLE(focus);
    switch (kind) {
      case PredefinedKind::copy:
        gtk_editable_copy_clipboard(editable);
        return;
      case PredefinedKind::cut:
        gtk_editable_cut_clipboard(editable);
        return;
      case PredefinedKind::paste:
        gtk_editable_paste_clipboard(editable);
        return;
      case PredefinedKind::select_all:
        // An end of -1 means the end of the text, so this selects everything.
        gtk_editable_select_region(editable, 0, -1);
        return;
      // GtkEditable has no undo or redo, so these end here and are not passed on to the web view,
      // which does not have the focus.
      default:
        return;
    }
  }
  WebKitWebView* view = webview_in(gtk_bin_get_child(GTK_BIN(window)));
  if (view == nullptr) return;
  const char* command = nullptr;
  switch (kind) {
    case PredefinedKind::copy:
      command = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case PredefinedKind::cut:
      command = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case PredefinedKind::paste:
      command = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case PredefinedKind::select_all:
      command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case PredefinedKind::undo:
      command = WEBKIT_EDITING_COMMAND_UNDO;
      break;
    case PredefinedKind::redo:
      command = WEBKIT_EDITING_COMMAND_REDO;
      break;
    default:
      return;
  }
  webkit_web_view_execute_editing_command(view, command);
}

void show_about(GtkWindow* parent, const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about_dialog = GTK_ABOUT_DIALOG(dialog);
  const auto set = [](const std::optional<std::string>& value, auto setter, GtkAboutDialog* d) {
    if (value) setter(d, value->c_str());
  };
  set(about.name, gtk_about_dialog_set_program_name, about_dialog);
  // Version "1.2" with short version "45" is shown as "1.2 (45)".
  std::string version = about.version.value_or("");
  if (about.short_version) version += " (" + *about.short_version + ")";
  if (!version.empty()) gtk_about_dialog_set_version(about_dialog, version.c_str());
  std::string comments = about.comments.value_or("");
  // Credits go below the comments in the same field, with a blank line between them only if there
  // are comments.
  if (about.credits) comments += (comments.empty() ? "" : "\n\n") + *about.credits;
  if (!comments.empty()) gtk_about_dialog_set_comments(about_dialog, comments.c_str());
  set(about.copyright, gtk_about_dialog_set_copyright, about_dialog);
  set(about.license, gtk_about_dialog_set_license, about_dialog);
  set(about.website, gtk_about_dialog_set_website, about_dialog);
  set(about.website_label, gtk_about_dialog_set_website_label, about_dialog);
  if (!about.authors.empty()) {
    std::vector<const char*> authors;
    for (const auto& author : about.authors) authors.push_back(author.c_str());
    // GTK takes a null-terminated array and copies the strings, so the pointers into `about` need
    // only last for the call.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(about_dialog, authors.data());
  }
  if (about.icon) gtk_about_dialog_set_logo(about_dialog, pixbuf_from_icon(*about.icon).get());
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // The dialog is not run in a loop of its own: it is shown, this function returns, and the dialog
  // destroys itself when the user closes it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// Picks the opposite of the window's present state, as GDK reports it. A window that is not
// realized yet has no GdkWindow and counts as not in the state, so `on` is called.
void toggle_state(GtkWindow* window, GdkWindowState state, void (*on)(GtkWindow*),
                  void (*off)(GtkWindow*)) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const bool set = gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
  (set ? off : on)(window);
}

// The actions this desktop has for predefined items. Hide has no application-wide meaning
// here, so it minimises the window; Services, Hide Others, Show All and Bring All to Front
// have none at all and are not shown.
void perform(PredefinedKind kind, GtkWidget* item, const AboutMetadata& about) {
  GtkWindow* window = window_of(item);
  switch (kind) {
    // About is the one action that also works without a window; its dialog then has no parent.
    case PredefinedKind::about:
      show_about(window, about);
      return;
    case PredefinedKind::minimize:
    case PredefinedKind::hide:
      if (window != nullptr) gtk_window_iconify(window);
      return;
    case PredefinedKind::maximize:
      if (window != nullptr) {
        toggle_state(window, GDK_WINDOW_STATE_MAXIMIZED, gtk_window_maximize,
                     gtk_window_unmaximize);
      }
      return;
    case PredefinedKind::fullscreen:
      if (window != nullptr) {
        toggle_state(window, GDK_WINDOW_STATE_FULLSCREEN, gtk_window_fullscreen,
                     gtk_window_unfullscreen);
      }
      return;
    case PredefinedKind::close_window:
      if (window != nullptr) gtk_window_close(window);
      return;
    // The editing actions all come through here. Kinds without any action, such as a separator,
    // also reach edit and are ignored there.
    default:
      edit(window, kind);
      return;
  }
}

// Tells whether a node is visible on this desktop. A node that is not still gets an item, only a
// hidden one, so that positions among the children and among the widgets stay the same.
bool shown_here(const MenuNodeSpec& spec) {
  if (spec.kind != MenuNodeKind::predefined) return true;
  switch (spec.predefined) {
    case PredefinedKind::services:
    case PredefinedKind::hide_others:
    case PredefinedKind::show_all:
    case PredefinedKind::bring_all_to_front:
      return false;
    default:
      return true;
  }
}

// One GtkMenuItem that shows a node.
struct Shown {
  GtkWidget* item = nullptr;
  GtkWidget* label = nullptr;      // a GtkAccelLabel; none for separators
  GtkWidget* image = nullptr;      // none for items that cannot have an icon
  GtkAccelGroup* group = nullptr;  // where its shortcut is bound; none in popups and tray menus
};

// One GtkMenuShell (menu bar, popup, submenu, tray menu) that shows a menu's items.
struct Shell {
  GtkWidget* widget = nullptr;
  GtkAccelGroup* group = nullptr;
  std::size_t level = 1;  // 1 for a menu bar, popup or tray menu, 2 for their submenus, ...
};

// Must be owned by a shared_ptr, as it is when made by create, because widgets and signal handlers
// call shared_from_this on it.
class GtkMenuNode final : public NativeMenuNode, public std::enable_shared_from_this<GtkMenuNode> {
 public:
  GtkMenuNode(MenuNodeSpec spec, std::function<void()> activated)
      : m_spec(std::move(spec)), m_activated(std::move(activated)) {}

  std::string text() const override { return m_spec.text; }
  void set_text(const std::string& text) override {
    m_spec.text = text;
    for (const auto& shown : m_shown) show_text(shown);
  }
  bool is_enabled() const override { return m_spec.enabled; }
  void set_enabled(bool enabled) override {
    m_spec.enabled = enabled;
    for (const auto& shown : m_shown) gtk_widget_set_sensitive(shown.item, enabled ? TRUE : FALSE);
  }
  void set_accelerator(const std::optional<Accelerator>& accelerator) override {
    // The old key has to be read before the specification is overwritten, because GTK removes a
    // binding by its key and modifiers.
    const GtkKey old = gtk_key(m_spec.accelerator);
    m_spec.accelerator = accelerator;
    for (const auto& shown : m_shown) bind_key(shown, old);
  }
  bool is_checked() const override { return m_spec.checked; }
  void set_checked(bool checked) override {
    m_spec.checked = checked;
    for (const auto& shown : m_shown) show_checked(shown);
  }
  void set_icon(const std::optional<IconImage>& icon) override {
    m_spec.icon = icon;
    for (const auto& shown : m_shown) show_icon(shown);
  }

  // Adds a child to this menu and to each shell that shows it now. `position` must be no greater
  // than the number of children. A child that is null or of another node type is ignored.
  void insert(const std::shared_ptr<NativeMenuNode>& child, std::size_t position) override {
    auto node = std::dynamic_pointer_cast<GtkMenuNode>(child);
    if (!node) return;
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), node);
    // Loops over a copy because make_item may fill submenus and so add to a node's list of shells.
    // If that node were this one, the vector would change during the loop.
    for (const Shell& shell : std::vector<Shell>(m_shells)) {
      gtk_menu_shell_insert(GTK_MENU_SHELL(shell.widget), node->make_item(shell.group, shell.level),
                            static_cast<gint>(position));
    }
  }
  // Takes out the child at `position` and destroys its item in each shell. The same index serves
  // for both, since each child has exactly one item per shell, hidden ones included. A position
  // past the end does nothing.
  void remove(std::size_t position) override {
    if (position >= m_children.size()) return;
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
    for (const Shell& shell : std::vector<Shell>(m_shells)) {
      GList* items = gtk_container_get_children(GTK_CONTAINER(shell.widget));
      auto* item = static_cast<GtkWidget*>(g_list_nth_data(items, static_cast<guint>(position)));
      g_list_free(items);
      // Destroying the item also destroys its submenu, and the destroy handlers then drop both
      // from their node's lists.
      if (item != nullptr) gtk_widget_destroy(item);
    }
  }

  // Fills `shell`, a menu `level` levels deep, with this menu's items and keeps it up to date
  // while it exists.
  void fill(GtkWidget* shell, GtkAccelGroup* group, std::size_t level) {
    for (const auto& child : m_children) {
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), child->make_item(group, level));
    }
    m_shells.push_back({shell, group, level});
    // Comes before the handler below gets a raw `this`: the shell's reference lasts until the
    // widget is finalized, which is after its destroy signal.
    keep_alive_with(shell);
    g_signal_connect(shell, "destroy", G_CALLBACK(on_shell_destroy), this);
  }

 private:
  // A new (floating) menu item that shows this node in a menu `level` levels deep.
  GtkWidget* make_item(GtkAccelGroup* group, std::size_t level) {
    Shown shown;
    shown.group = group;
    const bool separator =
        m_spec.kind == MenuNodeKind::predefined && m_spec.predefined == PredefinedKind::separator;
    if (separator) {
      shown.item = gtk_separator_menu_item_new();
    } else {
      shown.item =
          m_spec.kind == MenuNodeKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      if (m_spec.kind == MenuNodeKind::icon || m_spec.kind == MenuNodeKind::submenu) {
        shown.image = gtk_image_new();
        // Keeps the show_all at the end of make_item from revealing an empty image; show_icon
        // alone decides whether it is visible.
        gtk_widget_set_no_show_all(shown.image, TRUE);
        gtk_box_pack_start(GTK_BOX(box), shown.image, FALSE, FALSE, 0);
      }
      // The label starts empty and is filled by show_text, so first drawing and later changes take
      // the same path.
      shown.label = gtk_accel_label_new("");
      gtk_label_set_xalign(GTK_LABEL(shown.label), 0);
      // The label sits in a box rather than directly in the item, so it has to be told which
      // widget its mnemonic activates.
      gtk_label_set_mnemonic_widget(GTK_LABEL(shown.label), shown.item);
      gtk_box_pack_start(GTK_BOX(box), shown.label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(shown.item), box);
    }
    keep_alive_with(shown.item);
    g_signal_connect(shown.item, "destroy", G_CALLBACK(on_item_destroy), this);
    g_signal_connect(shown.item, "activate", G_CALLBACK(on_activate), this);
    m_shown.push_back(shown);

    if (shown.label != nullptr) show_text(shown);
    gtk_widget_set_sensitive(shown.item, m_spec.enabled ? TRUE : FALSE);
    show_checked(shown);
    show_icon(shown);
    // A new item has no earlier binding, so the old key passed is the empty one.
    bind_key(shown, GtkKey{});
    // Menus are built by recursion, one level of it per level of menus. The shared code
    // never hands over a deeper menu; were one to come, its deepest submenus would stay empty
    // rather than the stack run out.
    if (m_spec.kind == MenuNodeKind::submenu && level < max_menu_depth) {
      GtkWidget* submenu = gtk_menu_new();
      // The submenu becomes one more shell of this same node, so a later insert or remove reaches
      // it. It shares the accelerator group, which lets shortcuts deep in a menu bar work while
      // the menus are closed.
      fill(submenu, group, level + 1);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(shown.item), submenu);
    }
    if (shown_here(m_spec)) {
      gtk_widget_show_all(shown.item);
    } else {
      // Left unshown, and marked so that a show_all on a parent does not reveal it either.
      gtk_widget_set_no_show_all(shown.item, TRUE);
    }
    return shown.item;
  }

  void show_text(const Shown& shown) const {
    if (shown.label == nullptr) return;
    gtk_label_set_text_with_mnemonic(GTK_LABEL(shown.label), gtk_mnemonic(m_spec.text).c_str());
  }
  void show_checked(const Shown& shown) const {
    if (!GTK_IS_CHECK_MENU_ITEM(shown.item)) return;
    // Changing the state of a check item makes GTK emit "activate". Without the block, a change
    // made by the program would run the callback as if the user had picked the item.
    g_signal_handlers_block_by_func(shown.item, reinterpret_cast<gpointer>(on_activate),
                                    const_cast<GtkMenuNode*>(this));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(shown.item), m_spec.checked ? TRUE : FALSE);
    g_signal_handlers_unblock_by_func(shown.item, reinterpret_cast<gpointer>(on_activate),
                                      const_cast<GtkMenuNode*>(this));
  }
  void show_icon(const Shown& shown) const {
    if (shown.image == nullptr) return;
    // An icon of zero width counts as no icon.
    if (!m_spec.icon || m_spec.icon->width == 0) {
      gtk_widget_hide(shown.image);
      return;
    }
    // Used only if GTK has no size for menu icons. The icon is scaled to a square of that size
    // whatever its shape, so one that is not square is stretched.
    gint size = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
    auto pixbuf = pixbuf_from_icon(*m_spec.icon);
    auto scaled = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_BILINEAR));
    // The image takes its own reference, so both pixbufs can be released on return.
    gtk_image_set_from_pixbuf(GTK_IMAGE(shown.image), scaled.get());
    gtk_widget_show(shown.image);
  }
  // Shows the current shortcut beside the label and, in a window's menu bar, binds it.
  void bind_key(const Shown& shown, GtkKey old) const {
    const GtkKey now = gtk_key(m_spec.accelerator);
    // The old binding goes first, or the former shortcut would go on activating the item beside
    // the new one.
    if (shown.group != nullptr && old.key != 0) {
      gtk_widget_remove_accelerator(shown.item, shown.group, old.key, old.modifiers);
    }
    if (shown.label != nullptr) {
      // Done for popups and tray menus as well, which show the shortcut without binding it. Key 0
      // clears the text.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(shown.label), now.key, now.modifiers);
    }
    if (shown.group != nullptr && now.key != 0) {
      // Binding to "activate" sends the shortcut down the same path as a click, through
      // on_activate.
      gtk_widget_add_accelerator(shown.item, "activate", shown.group, now.key, now.modifiers,
                                 GTK_ACCEL_VISIBLE);
    }
  }

  // A widget that shows this node keeps it alive, so closing the page's handle on an item
  // never leaves a menu bar pointing at freed memory.
  void keep_alive_with(GtkWidget* widget) {
    // The widget owns a heap copy of the shared_ptr, deleted along with the widget's data. Shells
    // and items are separate widgets, so a submenu node is held once by each.
    g_object_set_data_full(
        G_OBJECT(widget), node_key, new std::shared_ptr<GtkMenuNode>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<GtkMenuNode>*>(data); });
  }

  // Handles a pick on one of the node's items. `item` tells which copy was used, and so which
  // window a predefined action is for.
  void activated(GtkWidget* item) {
    if (m_spec.kind == MenuNodeKind::submenu) return;  // opening a submenu activates it too
    if (m_spec.kind == MenuNodeKind::check) {
      // GTK has already toggled the item the user picked; the other copies follow it.
      m_spec.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
      for (const auto& shown : m_shown) show_checked(shown);
    }
    // Quit is the one predefined kind left to the callback; the others are carried out here and
    // never reach it.
    if (m_spec.kind == MenuNodeKind::predefined && m_spec.predefined != PredefinedKind::quit) {
      perform(m_spec.predefined, item, m_spec.about);
      return;
    }
    if (m_activated) m_activated();
  }

  static void on_activate(GtkMenuItem* item, gpointer self) noexcept {
    // The action may close the window that shows this node; the node stays until it returns.
    auto node = static_cast<GtkMenuNode*>(self)->shared_from_this();
    node->activated(GTK_WIDGET(item));
  }
  // Drops the entry while the widget still exists, so later setters do not touch a dead pointer.
  static void on_item_destroy(GtkWidget* widget, gpointer self) noexcept {
    auto& shown = static_cast<GtkMenuNode*>(self)->m_shown;
    std::erase_if(shown, [widget](const Shown& entry) { return entry.item == widget; });
  }
  static void on_shell_destroy(GtkWidget* widget, gpointer self) noexcept {
    auto& shells = static_cast<GtkMenuNode*>(self)->m_shells;
    std::erase_if(shells, [widget](const Shell& entry) { return entry.widget == widget; });
  }

  // The state that all copies are drawn from. An item made later starts from it, whatever was
  // changed before.
  MenuNodeSpec m_spec;
  std::function<void()> m_activated;
  // In display order, index for index the same as the items in each shell.
  std::vector<std::shared_ptr<GtkMenuNode>> m_children;
  // The widgets here are not owned. A node can have several entries, one for each place that shows
  // it.
  std::vector<Shown> m_shown;
  // Used only by nodes that are menus: one entry for each bar, popup or submenu filled from this
  // node.
  std::vector<Shell> m_shells;
};

// Gives null for a null node and for one of another type, and callers turn that into an error or a
// null result.
std::shared_ptr<GtkMenuNode> gtk_node(const std::shared_ptr<NativeMenuNode>& node) {
  return std::dynamic_pointer_cast<GtkMenuNode>(node);
}

// The GtkWindow behind a shell window: the one that holds its web view.
tl::expected<GtkWindow*, std::string> find_window(const WindowHandle& handle) {
  const std::string webview = handle.webview_label();
  for (GtkWindow* window : shell_windows()) {
    // Windows are matched by the label Transport has for their web view, not by title or order.
    if (Transport::view_label(webview_in(gtk_bin_get_child(GTK_BIN(window)))) == webview) return window;
  }
  return tl::make_unexpected("window `" + handle.label() + "` has no native window");
}

// The box that holds a window's menu bar above its content; made on first use by moving the
// window's content into it.
GtkWidget* menu_box(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child != nullptr && g_object_get_data(G_OBJECT(child), box_key) != nullptr) return child;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_set_data(G_OBJECT(box), box_key, box);
  if (child != nullptr) {
    // Taking the content out of the window loses its focus, so it is noted here and given back
    // once the content is in place again.
    const bool focused = gtk_window_get_focus(window) == child;
    // Removing the content drops the window's reference. Without this one, the web view could be
    // destroyed before it reaches the box.
    auto content = GObjectPtr<GtkWidget>::ref(child);
    gtk_container_remove(GTK_CONTAINER(window), child);
    // Packed at the end and set to expand, so the content fills all the height that the menu bar
    // leaves.
    gtk_box_pack_end(GTK_BOX(box), child, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    if (focused) gtk_widget_grab_focus(child);
  } else {
    gtk_container_add(GTK_CONTAINER(window), box);
  }
  gtk_widget_show(box);
  return box;
}

// The accelerator group of a window's menu bar, made on first use.
GtkAccelGroup* window_accels(GtkWindow* window) {
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), accel_key));
  if (group != nullptr) return group;
  group = gtk_accel_group_new();
  gtk_window_add_accel_group(window, group);
  // The window's data takes over the reference from creation, so the group goes away with the
  // window. It is reused when the menu is replaced.
  g_object_set_data_full(G_OBJECT(window), accel_key, group, g_object_unref);
  return group;
}

gboolean destroy_popup(gpointer menu) noexcept {
  gtk_widget_destroy(GTK_WIDGET(menu));
  // Releases the reference that on_popup_deactivate took for this idle call, which kept the
  // pointer valid until now.
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

// The item the user picked is activated after the popup closes, so the popup goes on idle.
void on_popup_deactivate(GtkMenuShell* menu, gpointer) noexcept {
  // The signal can come more than once for a popup; the mark keeps a second destroy from being
  // queued.
  if (g_object_get_data(G_OBJECT(menu), "casement-popup-closing") != nullptr) return;
  g_object_set_data(G_OBJECT(menu), "casement-popup-closing", menu);
  g_idle_add(destroy_popup, g_object_ref(menu));
}

class GtkMenuPlatform final : public MenuPlatform {
 public:
  std::shared_ptr<NativeMenuNode> create(MenuNodeSpec spec,
                                         std::function<void()> activated) override {
    return std::make_shared<GtkMenuNode>(std::move(spec), std::move(activated));
  }

  // Shows a menu at `at`, given relative to the window, or at the pointer. Success means the popup
  // is on screen, not that the user has picked something.
  tl::expected<void, std::string> popup(const std::shared_ptr<NativeMenuNode>& menu,
                                        WindowHandle& window,
                                        std::optional<PopupPosition> at) override {
    auto window_found = find_window(window);
    if (!window_found) return tl::make_unexpected(window_found.error());
    GtkWindow* gtk_window = *window_found;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    // A popup is placed relative to the window's GdkWindow, so the window must be realized and
    // visible.
    if (gdk == nullptr || !gtk_widget_get_visible(GTK_WIDGET(gtk_window))) {
      return tl::make_unexpected("window `" + window.label() + "` is not shown");
    }
    GtkWidget* popup = new_gtk_menu(menu);
    if (popup == nullptr) return tl::make_unexpected(std::string("the menu was not made here"));
    // Takes over the floating reference. `owned` then holds it until this method returns, so the
    // popup can still be tested and destroyed below even if it has closed by then.
    g_object_ref_sink(popup);
    auto owned = GObjectPtr<GtkWidget>::adopt(popup);
    // Lets window_of find its way from the popup's items to this window.
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(gtk_window), nullptr);
    g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);

    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
      // GTK counts in logical pixels. A physical x of 300 on a display with scale 2 becomes 150;
      // logical positions are divided by 1.
      const double scale = at->physical ? gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window)) : 1;
      rect.x = static_cast<int>(at->x / scale);
      rect.y = static_cast<int>(at->y / scale);
    } else {
      GdkDevice* pointer =
          gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
      gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    // The call above returns no result, so visibility is the only sign that GTK failed to open the
    // menu.
    if (!gtk_widget_get_visible(popup)) {
      gtk_widget_destroy(popup);
      return tl::make_unexpected(std::string("the desktop did not show the popup menu"));
    }
    return {};
  }

  // Puts a menu bar made from `menu` on the window, in place of the one it has. Node and window
  // are both checked first, so an error leaves the old bar as it was.
  tl::expected<void, std::string> set_window_menu(
      WindowHandle& window, const std::shared_ptr<NativeMenuNode>& menu) override {
    auto node = gtk_node(menu);
    if (!node) return tl::make_unexpected(std::string("the menu was not made here"));
    auto window_found = find_window(window);
    if (!window_found) return tl::make_unexpected(window_found.error());
    GtkWindow* gtk_window = *window_found;
    GtkWidget* box = menu_box(gtk_window);
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), bar_key))) {
      // The old bar's destroy handler clears bar_key, and its items and submenus leave their
      // nodes' lists. Its nodes live on if something else holds them.
      gtk_widget_destroy(old);
    }
    GtkWidget* bar = gtk_menu_bar_new();
    node->fill(bar, window_accels(gtk_window), 1);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    g_object_set_data(G_OBJECT(box), bar_key, bar);
    g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer box) noexcept {
                       // Clears the pointer only if it still names this bar, so a bar that has
                       // been replaced cannot wipe out its successor's entry.
                       if (g_object_get_data(G_OBJECT(box), bar_key) == widget) {
                         g_object_set_data(G_OBJECT(box), bar_key, nullptr);
                       }
                     }),
                     box);
    gtk_widget_show(bar);
    return {};
  }
};

}  // namespace

// Makes a menu that follows later changes to its node. The result is floating, so the caller must
// attach it or take the reference. It gets no accelerator group, so its shortcuts are shown but
// not bound.
GtkWidget* new_gtk_menu(const std::shared_ptr<NativeMenuNode>& menu) {
  auto node = gtk_node(menu);
  if (!node) return nullptr;
  GtkWidget* shell = gtk_menu_new();
  node->fill(shell, nullptr, 1);
  return shell;
}

// Copies an RGBA image of 8 bits a channel into a new pixbuf. `icon.rgba` must hold width * height
// * 4 bytes. The result is empty if GDK cannot make a pixbuf of that size.
GObjectPtr<GdkPixbuf> pixbuf_from_icon(const IconImage& icon) {
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height)));
  if (!pixbuf) return pixbuf;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (std::size_t row = 0; row < icon.height; ++row) {
    // Copied row by row because GDK may pad its rows: an image 3 pixels wide has 12 bytes a row in
    // the source, while the stride can be larger.
    std::memcpy(pixels + row * stride, icon.rgba.data() + row * icon.width * 4,
                std::size_t{icon.width} * 4);
  }
  return pixbuf;
}

}  // namespace casement::gtk

namespace casement {

MenuPlatform& menu_platform() {
  // Made on the first call and shared by all later ones. It has no fields; the state is in the
  // nodes and widgets.
  static gtk::GtkMenuPlatform platform;
  return platform;
}

}  // namespace casement
