// The GTK 3 + WebKitGTK backend: the event loop, windows and their web views.
#include "shell/gtk/backend.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"
#include "shell/gtk/engine_defaults.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/large_buffers.hpp"
#include "shell/gtk/monitors.hpp"
#include "shell/gtk/transport.hpp"
#include "shell/gtk/window_events.hpp"

namespace casement::gtk {
namespace {

using tessfold::config::WindowDefinition;

// The window icon from the application's constant RGBA data; the pixbuf borrows the bytes.
void set_window_icon(GtkWindow* window, const IconRef& icon) {
  // The size must match exactly because the pixbuf is told each row is width * 4 bytes and reads
  // that many for every row: a 32 by 32 icon needs 4096. The product is computed in size_t, not in
  // 32 bits. Empty or mismatched data leaves the window without this icon.
  if (icon.rgba.empty() || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  // The window takes its own reference, so the local one may end here. No destroy function was
  // given for the pixels, so they have to stay valid for as long as the pixbuf does.
  gtk_window_set_icon(window, pixbuf.get());
}

// One mutable instance, created on first use. create_window consults it for each window, so a hook
// set after a window was created does not see that window.
TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

// GtkRuntime passes this to its engine defaults while it is being constructed, so a timing meant
// for the first window has to be set before run_platform.
RecoveryTiming& recovery_timing() {
  static RecoveryTiming timing;
  return timing;
}

// What the window manager was asked for that GTK cannot read back.
struct RequestedFlags {
  // Taken from the window definition when the handle is made and not updated afterwards; is()
  // answers from these two directly.
  bool maximizable = true;
  bool minimizable = true;
  bool always_on_top = false;
};

// Whether the window manager lists `atom` in the window's _NET_WM_STATE; nothing when it keeps
// no such list for the window (another desktop, or a window not yet managed).
std::optional<bool> net_wm_state_has(GdkWindow* window, const char* atom) {
  // A toplevel has no GdkWindow until it is realized; the empty answer lets the caller fall back
  // to what was requested.
  if (window == nullptr) return std::nullopt;
  GdkAtom type = GDK_NONE;
  int format = 0;
  int length = 0;
  guchar* raw = nullptr;
  // Reads up to 1024 bytes from the start of the property and leaves it in place. A missing
  // property or one of another type makes the call fail, which means "unknown" rather than "not
  // set".
  if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_STATE"),
                       gdk_atom_intern_static_string("ATOM"), 0, 1024, FALSE, &type, &format,
                       &length, &raw) == FALSE) {
    return std::nullopt;
  }
  // GDK allocates the buffer and the caller frees it; the pointer takes ownership before anything
  // else can return.
  std::unique_ptr<guchar, GFreeDeleter> data(raw);
  // GDK hands atom lists over as GdkAtom values.
  const auto* atoms = reinterpret_cast<const GdkAtom*>(data.get());
  const GdkAtom wanted = gdk_atom_intern(atom, FALSE);
  // The length is in bytes, so with 8-byte atoms a length of 24 means three entries. A list
  // without the atom gives a definite false, which overrides a requested true in is().
  const auto count = static_cast<std::size_t>(length) / sizeof(GdkAtom);
  return std::find(atoms, atoms + count, wanted) != atoms + count;
}

// Borrows its GTK pointers: GTK keeps the toplevel alive, the toplevel holds the web view as its
// child, and GtkRuntime::on_destroy drops the handle when the window is destroyed. Geometry is
// read afresh on each call in logical pixels and converted with the current scale factor.
class GtkWindowHandle final : public WindowHandle {
 public:
  GtkWindowHandle(std::string label, GtkWindow* window, WebKitWebView* webview,
                  RequestedFlags requested)
      : m_label(std::move(label)), m_window(window), m_webview(webview), m_requested(requested) {}

  std::string label() const override { return m_label; }
  std::string title() const override {
    const char* title = gtk_window_get_title(m_window);
    return title == nullptr ? std::string() : std::string(title);
  }

  PhysicalPosition inner_position() const override {
    const GdkRectangle content = content_bounds();
    return physical_position(content.x, content.y, scale());
  }
  PhysicalSize inner_size() const override {
    const GdkRectangle content = content_bounds();
    return physical_size(content.width, content.height, scale());
  }
  PhysicalPosition outer_position() const override {
    const GdkRectangle frame = frame_bounds();
    return physical_position(frame.x, frame.y, scale());
  }
  PhysicalSize outer_size() const override {
    const GdkRectangle frame = frame_bounds();
    return physical_size(frame.width, frame.height, scale());
  }
  double scale_factor() const override { return scale(); }
  Theme theme() const override {
    return desktop_theme(gtk_settings_get_for_screen(gtk_window_get_screen(m_window)));
  }
  bool is(WindowState state) const override;
  void toggle_maximize() override;

  std::optional<Monitor> current_monitor() const override { return monitor_of(gdk_window()); }
  std::optional<Monitor> primary_monitor() const override {
    return gtk::primary_monitor(display());
  }
  std::vector<Monitor> available_monitors() const override { return monitors(display()); }
  std::optional<Monitor> monitor_from_point(double x, double y) const override {
    return monitor_at(display(), x, y);
  }
  std::optional<PhysicalPoint> cursor_position() const override {
    return pointer_position(display(), scale());
  }

  std::string webview_label() const override { return m_label; }
  PhysicalPosition webview_position() const override {
    int x = 0;
    int y = 0;
    // The offset is relative to the content widget, not the window. While the web view is the
    // window's direct child, as create_window places it, the two are the same widget and the
    // result is 0, 0.
    gtk_widget_translate_coordinates(GTK_WIDGET(m_webview), content_widget(), 0, 0, &x, &y);
    return physical_position(x, y, scale());
  }
  PhysicalSize webview_size() const override {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(m_webview), &allocation);
    return physical_size(allocation.width, allocation.height, scale());
  }

  GtkWindow* gtk_window() const { return m_window; }
  WebKitWebView* webview() const { return m_webview; }

 private:
  // Null until the window is realized, which create_window leaves undone for a hidden window, so
  // users of this pointer have to allow for null.
  GdkWindow* gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(m_window)); }
  GdkDisplay* display() const { return gtk_widget_get_display(GTK_WIDGET(m_window)); }
  int scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }
  GdkWindowState gdk_state() const {
    GdkWindow* window = gdk_window();
    // With no GdkWindow there are no state flags, so fullscreen and minimized read as false.
    return window == nullptr ? GdkWindowState{} : gdk_window_get_state(window);
  }
  // The widget that fills the content area: the web view, or whatever holds it.
  GtkWidget* content_widget() const {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(m_window));
    return child != nullptr ? child : GTK_WIDGET(m_window);
  }
  // The content area on the root window, in logical pixels. Client-side decorations and their
  // shadow lie inside the toplevel's own X window, so the content widget's offset counts.
  GdkRectangle content_bounds() const {
    GtkWidget* content = content_widget();
    GtkAllocation allocation{};
    gtk_widget_get_allocation(content, &allocation);
    int origin_x = 0;
    int origin_y = 0;
    // Without a GdkWindow the origin stays 0, 0. Otherwise, with an origin of 100, 50 and a
    // content offset of 26, 60 for shadow and title bar, the content starts at 126, 110.
    if (GdkWindow* window = gdk_window()) gdk_window_get_origin(window, &origin_x, &origin_y);
    int offset_x = 0;
    int offset_y = 0;
    gtk_widget_translate_coordinates(content, GTK_WIDGET(m_window), 0, 0, &offset_x, &offset_y);
    return {origin_x + offset_x, origin_y + offset_y, allocation.width, allocation.height};
  }
  // The window with the frame the window manager reports for it (_NET_FRAME_EXTENTS on X11).
  GdkRectangle frame_bounds() const {
    GdkRectangle frame{};
    // An unrealized window reports an all-zero frame, so its outer position and size are zero too.
    if (GdkWindow* window = gdk_window()) gdk_window_get_frame_extents(window, &frame);
    return frame;
  }

  std::string m_label;
  GtkWindow* m_window;
  WebKitWebView* m_webview;
  RequestedFlags m_requested;
};

// Answers come from three places: GDK's state flags, GTK's own properties, and the stored request
// for what neither can tell. There is no default case, so the return after the switch serves
// values outside the enumeration.
bool GtkWindowHandle::is(WindowState state) const {
  switch (state) {
    case WindowState::fullscreen:
      return (gdk_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case WindowState::minimized:
      return (gdk_state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowState::maximized:
      return gtk_window_is_maximized(m_window) != FALSE;
    case WindowState::focused:
      return gtk_window_is_active(m_window) != FALSE;
    case WindowState::decorated:
      return gtk_window_get_decorated(m_window) != FALSE;
    case WindowState::resizable:
      return gtk_window_get_resizable(m_window) != FALSE;
    case WindowState::maximizable:
      return m_requested.maximizable;
    case WindowState::minimizable:
      return m_requested.minimizable;
    case WindowState::closable:
      return gtk_window_get_deletable(m_window) != FALSE;
    // This is GTK's shown or hidden flag, not whether the user can see the window: a minimized
    // window still counts as visible.
    case WindowState::visible:
      return gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE;
    case WindowState::enabled:
      return gtk_widget_get_sensitive(GTK_WIDGET(m_window)) != FALSE;
    case WindowState::always_on_top:
      // GDK does not follow this state when the window manager changes it, so its own
      // account answers; before it gives one, what was asked of it.
      return net_wm_state_has(gdk_window(), "_NET_WM_STATE_ABOVE")
          .value_or(m_requested.always_on_top);
  }
  return false;
}

// A window that may not be resized or maximised stays as it is, as its title bar would.
void GtkWindowHandle::toggle_maximize() {
  // Restoring is tested first and without conditions, so a maximized window can be brought back
  // even when it is not resizable or maximizable.
  if (is(WindowState::maximized)) {
    gtk_window_unmaximize(m_window);
  } else if (is(WindowState::resizable) && is(WindowState::maximizable)) {
    gtk_window_maximize(m_window);
  }
}

// Owns the window handles by label and the single web context they share. Windows enter the map in
// create_window and leave it in on_destroy; when the map becomes empty the main loop is asked to
// stop, and run_platform collects the exit code.
class GtkRuntime final : public Runtime {
 public:
  // The transport receives this object before the members declared after it exist, so its
  // constructor may keep the reference but must not call back through it.
  explicit GtkRuntime(App& app) : m_app(app), m_transport(app, *this) {}

  void exit(int code) override {
    // The code is stored first because run_platform reads it once gtk_main returns; this call
    // itself returns to its caller. Quitting is valid only inside a running loop, and close_all
    // reaches this function after the loop has ended.
    m_exit_code = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  WindowHandle* window(std::string_view label) override {
    // The map's default comparison needs a std::string key, hence the copy. The returned pointer
    // is good until that window is destroyed.
    const auto it = m_windows.find(std::string(label));
    return it == m_windows.end() ? nullptr : it->second.get();
  }
  std::vector<WindowHandle*> windows() override {
    std::vector<WindowHandle*> list;
    // Map order, so the list is sorted by label and not by creation time.
    for (auto& [label, window] : m_windows) list.push_back(window.get());
    return list;
  }
  std::vector<std::string> webview_labels() override {
    std::vector<std::string> labels;
    // Each window holds one web view under the same label, so the window keys serve as the web
    // view labels.
    for (auto& [label, window] : m_windows) labels.push_back(label);
    return labels;
  }
  void evaluate_script(std::string_view webview_label, const std::string& script) override {
    const auto it = m_windows.find(std::string(webview_label));
    // A script for a view that has already gone is dropped silently, so senders need not check
    // first.
    if (it == m_windows.end()) return;
    // Evaluation is asynchronous, and with no callback both the result and any script error are
    // discarded. The explicit length spares WebKit from searching for the terminator.
    webkit_web_view_evaluate_javascript(it->second->webview(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  Services& services() override { return m_app.services(); }

  tl::expected<void, std::string> create_window(const WindowDefinition& definition);
  int exit_code() const { return m_exit_code; }
  void close_all();

 private:
  WebKitWebContext* web_context();
  GtkWidget* create_webview(const WindowDefinition& definition);
  static void on_destroy(GtkWidget* widget, gpointer self) noexcept;

  App& m_app;
  Transport m_transport;
  EngineDefaults m_engine_defaults{recovery_timing()};
  GObjectPtr<WebKitWebContext> m_context;
  // Keyed by the definition's label. The handles own no GTK objects, so erasing an entry does not
  // close its window.
  std::map<std::string, std::unique_ptr<GtkWindowHandle>> m_windows;
  int m_exit_code = 0;
};

WebKitWebContext* GtkRuntime::web_context() {
  // Built when the first web view is made and reused after that, so all windows share one profile
  // and one set of schemes.
  if (m_context) return m_context.get();
  // A persistent profile named after the application identifier under the user data folder.
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(),
                                     m_app.context().config.identifier.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(),
                                      m_app.context().config.identifier.c_str(), nullptr));
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  // The context holds its own reference to the data manager, which therefore outlives the local
  // pointer.
  m_context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  GCharPtr cookie_file(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  // The cookie database lives inside this directory, so it is created before the storage is set
  // up. Mode 0700 limits it to the current user. For the identifier "demo" the file is
  // demo/cookies.sqlite under the user data folder.
  g_mkdir_with_parents(data_dir.get(), 0700);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookie_file.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The shell's schemes must exist before the first web view is created.
  m_transport.register_schemes(m_context.get());
  m_engine_defaults.watch(m_context.get());
  return m_context.get();
}

GtkWidget* GtkRuntime::create_webview(const WindowDefinition& definition) {
  WebKitUserContentManager* content = m_transport.content_manager(definition.label);
  // Both properties can be given only at construction, hence g_object_new instead of setters. The
  // new widget carries a floating reference, which gtk_container_add in create_window takes over.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                              "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget));
  if (definition.user_agent) {
    webkit_settings_set_user_agent(settings, definition.user_agent->c_str());
  }
  Transport::attach(content, WEBKIT_WEB_VIEW(widget));
  webkit_settings_set_enable_javascript(settings, definition.javascript_disabled ? FALSE : TRUE);
  // Developer tools stay off unless the definition asks for them: no inspector by key or menu.
  webkit_settings_set_enable_developer_extras(settings,
                                              definition.devtools.value_or(false) ? TRUE : FALSE);
  m_engine_defaults.adopt(WEBKIT_WEB_VIEW(widget), definition.label);
  return widget;
}

// Called by GTK for every destroyed window, whether the user, the shell or close_all caused it.
// The window is found by pointer since the signal carries no label. Erasing frees the handle, so
// WindowHandle pointers obtained earlier are invalid from here on.
void GtkRuntime::on_destroy(GtkWidget* widget, gpointer self) noexcept {
  auto* runtime = static_cast<GtkRuntime*>(self);
  for (auto it = runtime->m_windows.begin(); it != runtime->m_windows.end(); ++it) {
    if (GTK_WIDGET(it->second->gtk_window()) == widget) {
      runtime->m_windows.erase(it);
      // The erase invalidated the iterator, so the loop must not advance it.
      break;
    }
  }
  // The last window is gone: nothing in the application prevents the exit request.
  if (runtime->m_windows.empty()) runtime->exit(0);
}

// The order matters: window properties first, then the web view, then the map entry, then signals
// and the test hook, and only then the page load and showing the window.
tl::expected<void, std::string> GtkRuntime::create_window(const WindowDefinition& definition) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), definition.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(definition.width),
                              static_cast<int>(definition.height));
  GdkGeometry geometry{};
  int hints = 0;
  // The hint bits tell GTK which fields to read, so an unset pair puts no limit on the window. A
  // lone minimum width of 400 becomes 400 by 0, where 0 demands nothing.
  if (definition.min_width || definition.min_height) {
    geometry.min_width = static_cast<int>(definition.min_width.value_or(0));
    geometry.min_height = static_cast<int>(definition.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  // An absent maximum becomes G_MAXSHORT, in effect no limit: a lone maximum width of 800 gives
  // 800 by 32767.
  if (definition.max_width || definition.max_height) {
    geometry.max_width = static_cast<int>(definition.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(definition.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(hints));
  }
  // Coordinates win over centring, and they count only as a pair: with x alone neither branch runs
  // and the window manager chooses the place.
  if (definition.center && !definition.x && !definition.y) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  } else if (definition.x && definition.y) {
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(*definition.x),
                    static_cast<int>(*definition.y));
  }
  gtk_window_set_resizable(GTK_WINDOW(window), definition.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), definition.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), definition.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), definition.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(GTK_WINDOW(window), definition.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), definition.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), definition.focusable ? TRUE : FALSE);
  set_window_icon(GTK_WINDOW(window), m_app.context().default_window_icon);

  GtkWidget* webview = create_webview(definition);
  gtk_container_add(GTK_CONTAINER(window), webview);
  // Registered before signals are connected and the page starts loading, so that code looking the
  // window up by label, such as evaluate_script, already finds it.
  m_windows.emplace(definition.label,
                    std::make_unique<GtkWindowHandle>(
                        definition.label, GTK_WINDOW(window), WEBKIT_WEB_VIEW(webview),
                        RequestedFlags{definition.maximizable, definition.minimizable,
                                       definition.always_on_top}));
  // GLib runs handlers in the order they were connected, so any destroy handler added after this
  // one finds the window already out of the map.
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  connect_window_events(*this, definition.label, GTK_WINDOW(window), WEBKIT_WEB_VIEW(webview));

  // Runs before the load begins, so a test can attach its own handlers and observe the first page
  // from its start.
  if (test_hooks().webview_created) {
    test_hooks().webview_created(GTK_WINDOW(window), WEBKIT_WEB_VIEW(webview));
  }
  if (const auto* external = std::get_if<tessfold::config::ExternalUrl>(&definition.url)) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), external->url.str().c_str());
  } else {
    const auto& path = std::get<tessfold::config::AppPath>(definition.url).path;
    // One leading slash is removed because the prefix already ends in one: "index.html" and
    // "/index.html" give the same address. An empty path asks for the root.
    const std::string uri = std::string(local_scheme) + "://localhost/" +
                            (path.starts_with('/') ? path.substr(1) : path);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), uri.c_str());
  }
  // Asked for before the window is shown, so it first appears in that state instead of changing
  // size in view.
  if (definition.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (definition.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  // A hidden window still has its web view and its page load under way, and it still counts as
  // open for the exit rule in on_destroy. The focus setting has no effect on it here.
  if (definition.visible) {
    gtk_widget_show_all(window);
    if (definition.focus) gtk_window_present(GTK_WINDOW(window));
  }
  return {};
}

void GtkRuntime::close_all() {
  // Destroying a window runs on_destroy, which erases its entry. The loop therefore takes the
  // first entry anew each time instead of keeping an iterator, and ends when the map is empty.
  while (!m_windows.empty()) {
    gtk_widget_destroy(GTK_WIDGET(m_windows.begin()->second->gtk_window()));
  }
}

gboolean on_quit_signal(gpointer runtime) noexcept {
  // SIGTERM and SIGINT are this platform's quit message: the loop ends with 0.
  static_cast<GtkRuntime*>(runtime)->exit(0);
  // GLib calls this from the main loop rather than in the signal handler itself, so GTK calls are
  // allowed. Keeping the source means a repeated signal is handled the same way.
  return G_SOURCE_CONTINUE;
}

// Runs once, as the first idle work inside the loop, so an exit requested during window creation
// can stop it. The pair lives on run_platform's stack, which stays in place while gtk_main runs.
gboolean create_windows(gpointer data) noexcept {
  auto* pair = static_cast<std::pair<App*, GtkRuntime*>*>(data);
  for (const auto& definition : pair->first->context().config.app.windows) {
    if (!definition.create) continue;
    // The first window that fails ends the whole process through fatal, so later definitions are
    // not tried.
    if (auto created = pair->second->create_window(definition); !created) {
      fatal("Failed to setup app: " + created.error());
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_test_hooks(TestHooks hooks) { test_hooks() = std::move(hooks); }

void set_recovery_timing(RecoveryTiming timing) { recovery_timing() = timing; }

}  // namespace casement::gtk

namespace casement {

// Returns only on failure, when GTK cannot be initialised; a normal run ends the process from here
// with the recorded exit code.
tl::expected<void, std::string> run_platform(App& app) {
  gtk::keep_large_buffers();
  // The checking form reports a missing display to the caller, where gtk_init would end the
  // process itself.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return tl::make_unexpected(std::string("failed to initialise GTK: no display available"));
  }
  if (app.context().assets) app.context().assets->setup();
  gtk::GtkRuntime runtime(app);
  g_unix_signal_add(SIGTERM, gtk::on_quit_signal, &runtime);
  g_unix_signal_add(SIGINT, gtk::on_quit_signal, &runtime);
  std::pair<App*, gtk::GtkRuntime*> start{&app, &runtime};
  g_idle_add(gtk::create_windows, &start);
  gtk_main();
  // Read before the windows are closed: destroying the last one calls exit(0), which would turn a
  // requested code of 3 into 0.
  const int code = runtime.exit_code();
  runtime.close_all();
  // std::exit does not unwind the stack, so the runtime's destructor never runs; that is why the
  // windows are closed explicitly first.
  std::exit(code);
}

}  // namespace casement
