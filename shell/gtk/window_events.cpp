// A window's own events and file drops, reported to pages through the event bus.
#include "shell/gtk/window_events.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/events.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/monitors.hpp"
#include "shell/platform/runtime.hpp"
#include "shell/core/services.hpp"

namespace casement::gtk {
namespace {

// How long a close waits for the window's page to run its close-requested listeners. The
// page cannot finish or cancel a close itself, so the window goes either way.
constexpr guint close_grace_ms = 1000;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

nlohmann::json to_json(Point point) { return {{"x", point.x}, {"y", point.y}}; }
nlohmann::json to_json(Size size) { return {{"width", size.width}, {"height", size.height}}; }

// A file drag from outside the web view, from its first motion to its drop or leave.
struct FileDrag {
  GObjectPtr<GdkDragContext> context;
  std::optional<std::vector<std::string>> paths;  // set once the source sent its list
  Point position;
  bool dropped = false;  // dropped before the list arrived: the drop is reported with it
  guint drop_time = 0;
  guint leave_idle = 0;
};

// What one window reports, shared by all of its signal connections.
struct WindowWatch {
  WindowWatch(Runtime& runtime, std::string label, GtkWindow* window, WebKitWebView* view)
      : runtime(runtime), label(std::move(label)), window(window), view(view) {}

  Runtime& runtime;
  std::string label;
  GtkWindow* window;  // null once the window is destroyed
  WebKitWebView* view;
  std::optional<Size> size;
  std::optional<Point> position;
  std::string theme;
  bool close_pending = false;
  guint close_timer = 0;
  GtkSettings* settings = nullptr;  // the screen's, which outlive the window
  std::vector<gulong> settings_handlers;
  FileDrag drag;

  EventBus& bus() { return runtime.services().events; }
  void emit(const EventTarget& target, std::string_view event, const nlohmann::json& payload) {
    (void)bus().emit_to(runtime, target, event, payload);  // the names are fixed and valid
  }
  void emit_window(std::string_view event, const nlohmann::json& payload) {
    emit(EventTarget::window(label), event, payload);
  }
  // Drops land on the web view, which is the window's content.
  void emit_drag(std::string_view event, const nlohmann::json& payload) {
    emit(EventTarget::webview_window(label), event, payload);
  }
  // The window's factor is up to date first when it moves to another monitor.
  int scale() const {
    return gtk_widget_get_scale_factor(window != nullptr ? GTK_WIDGET(window) : GTK_WIDGET(view));
  }
};

using WatchPtr = std::shared_ptr<WindowWatch>;

WindowWatch& watch_of(gpointer data) { return **static_cast<WatchPtr*>(data); }

void release_watch(gpointer data) { delete static_cast<WatchPtr*>(data); }

// Every connection holds the watch, so it lives as long as the last signal that can reach it.
void connect(gpointer instance, const char* signal, GCallback callback, const WatchPtr& watch) {
  g_signal_connect_data(instance, signal, callback, new WatchPtr(watch),
                        [](gpointer data, GClosure*) { release_watch(data); }, G_CONNECT_DEFAULT);
}

// ---- size, position, scale, focus, theme ----

Size physical_inner_size(const WindowWatch& watch) {
  const int scale = watch.scale();
  return {gtk_widget_get_allocated_width(GTK_WIDGET(watch.view)) * scale,
          gtk_widget_get_allocated_height(GTK_WIDGET(watch.view)) * scale};
}

void on_view_allocated(GtkWidget*, GdkRectangle*, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  const Size size = physical_inner_size(watch);
  if (watch.size == size) return;
  watch.size = size;
  watch.emit_window(window_event::resize, to_json(size));
}

// The position of the window's outer frame, as the window manager placed it.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (surface == nullptr) return FALSE;
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  const int scale = watch.scale();
  const Point position{frame.x * scale, frame.y * scale};
  if (watch.position != position) {
    watch.position = position;
    watch.emit_window(window_event::move, to_json(position));
  }
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  const Size size = physical_inner_size(watch);
  watch.size = size;
  watch.emit_window(window_event::scale_change,
                    {{"scaleFactor", watch.scale()}, {"size", to_json(size)}});
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  const bool active = gtk_window_is_active(watch.window) != FALSE;
  watch.emit_window(active ? window_event::focus : window_event::blur, nullptr);
}

std::string theme_of(GtkSettings* settings) {
  return desktop_theme(settings) == Theme::dark ? "dark" : "light";
}

void on_theme_setting(GtkSettings* settings, GParamSpec*, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  std::string theme = theme_of(settings);
  if (theme == watch.theme) return;
  watch.theme = std::move(theme);
  watch.emit_window(window_event::theme_changed, watch.theme);
}

void watch_theme(const WatchPtr& watch) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(watch->window));
  watch->settings = settings;
  watch->theme = theme_of(settings);
  for (const char* signal :
       {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
    watch->settings_handlers.push_back(g_signal_connect_data(
        settings, signal, G_CALLBACK(on_theme_setting), new WatchPtr(watch),
        [](gpointer data, GClosure*) { release_watch(data); }, G_CONNECT_DEFAULT));
  }
}

// ---- close and destroy ----

void finish_close(WindowWatch& watch) {
  if (!watch.close_pending) return;
  watch.close_pending = false;
  if (watch.close_timer != 0) g_source_remove(std::exchange(watch.close_timer, 0));
  if (watch.window != nullptr) gtk_widget_destroy(GTK_WIDGET(watch.window));
}

// Scripts run in the order they were sent, so once this one has come back the page has run
// the close-requested listeners.
void on_page_settled(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<WatchPtr> watch(static_cast<WatchPtr*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result,
                                                                   &error)) {
    g_object_unref(value);
  }
  GErrorPtr owned(error);
  finish_close(**watch);
}

gboolean on_close_grace_over(gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  watch.close_timer = 0;  // this source ends by returning
  finish_close(watch);
  return G_SOURCE_REMOVE;
}

// A close request always closes the window. With listeners, the page hears of it first and
// the window goes once the page has run them, or after a grace period if the page is stuck;
// pages have no command that finishes or cancels a close, so waiting on them could hang.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  const WatchPtr& watch = *static_cast<WatchPtr*>(data);
  if (watch->close_pending) return TRUE;
  const EventTarget target = EventTarget::window(watch->label);
  if (!watch->bus().has_listeners(target, window_event::close_requested)) return FALSE;
  watch->emit(target, window_event::close_requested, nullptr);
  watch->close_pending = true;
  webkit_web_view_evaluate_javascript(watch->view, "0", -1, nullptr, nullptr, nullptr,
                                      on_page_settled, new WatchPtr(watch));
  watch->close_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, close_grace_ms, on_close_grace_over,
                                          new WatchPtr(watch), release_watch);
  return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  watch.close_pending = false;
  if (watch.close_timer != 0) g_source_remove(std::exchange(watch.close_timer, 0));
  if (watch.drag.leave_idle != 0) g_source_remove(std::exchange(watch.drag.leave_idle, 0));
  for (const gulong handler : watch.settings_handlers) {
    g_signal_handler_disconnect(watch.settings, handler);
  }
  watch.settings_handlers.clear();
  watch.window = nullptr;
  // Listeners in other windows hear of it; the window's own page is already gone.
  watch.emit_window(window_event::destroyed, nullptr);
  watch.bus().forget_webview(watch.label);
}

// ---- documents ----

// A new document starts without listeners: the old document's callbacks went with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  WindowWatch& watch = watch_of(data);
  watch.bus().forget_webview(watch.label);
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  watch.bus().forget_webview(watch.label);
}

// ---- file drops ----

constexpr const char* uri_list = "text/uri-list";

// Files dragged in from outside are the shell's; drags that start inside the page (a link,
// a selection) stay with the page.
bool is_file_drag(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) == view) return false;
  const GdkAtom wanted = gdk_atom_intern_static_string(uri_list);
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == wanted) return true;
  }
  return false;
}

bool is_current_drag(const WindowWatch& watch, GdkDragContext* context) {
  return watch.drag.context && watch.drag.context.get() == context;
}

Point physical_point(const WindowWatch& watch, int x, int y) {
  return {x * watch.scale(), y * watch.scale()};
}

nlohmann::json paths_and_position(const FileDrag& drag) {
  return {{"paths", drag.paths.value_or(std::vector<std::string>{})},
          {"position", to_json(drag.position)}};
}

void end_drag(WindowWatch& watch) {
  if (watch.drag.leave_idle != 0) g_source_remove(watch.drag.leave_idle);
  watch.drag = FileDrag{};
}

void report_drop(WindowWatch& watch) {
  watch.emit_drag(window_event::drag_drop, paths_and_position(watch.drag));
  const bool any = watch.drag.paths && !watch.drag.paths->empty();
  gtk_drag_finish(watch.drag.context.get(), any ? TRUE : FALSE, FALSE, watch.drag.drop_time);
  end_drag(watch);
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  if (!is_current_drag(watch, context)) {
    if (!is_file_drag(view, context)) return FALSE;  // the page's own drag
    end_drag(watch);
    watch.drag.context = GObjectPtr<GdkDragContext>::ref(context);
    watch.drag.position = physical_point(watch, x, y);
    // drag-enter goes out with the paths, once the source has sent them.
    gtk_drag_get_data(view, context, gdk_atom_intern_static_string(uri_list), time);
  } else {
    if (watch.drag.leave_idle != 0) g_source_remove(std::exchange(watch.drag.leave_idle, 0));
    watch.drag.position = physical_point(watch, x, y);
    if (watch.drag.paths) {
      watch.emit_drag(window_event::drag_over, {{"position", to_json(watch.drag.position)}});
    }
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                  guint, guint, gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  if (!is_current_drag(watch, context) || watch.drag.paths) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      // Only local files are reported; other addresses in the list have no path.
      if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
  }
  watch.drag.paths = std::move(paths);
  watch.emit_drag(window_event::drag_enter, paths_and_position(watch.drag));
  if (watch.drag.dropped) report_drop(watch);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  if (!is_current_drag(watch, context)) return FALSE;
  if (watch.drag.leave_idle != 0) g_source_remove(std::exchange(watch.drag.leave_idle, 0));
  watch.drag.position = physical_point(watch, x, y);
  watch.drag.dropped = true;
  watch.drag.drop_time = time;
  if (watch.drag.paths) report_drop(watch);
  return TRUE;
}

gboolean on_drag_left(gpointer data) noexcept {
  WindowWatch& watch = watch_of(data);
  watch.drag.leave_idle = 0;  // this source ends by returning
  if (watch.drag.paths) watch.emit_drag(window_event::drag_leave, nullptr);
  end_drag(watch);
  return G_SOURCE_REMOVE;
}

// GTK sends drag-leave right before drag-drop as well, so the leave is only reported when no
// drop follows it in the same turn of the loop.
void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) noexcept {
  const WatchPtr& watch = *static_cast<WatchPtr*>(data);
  if (!is_current_drag(*watch, context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  if (watch->drag.leave_idle == 0 && !watch->drag.dropped) {
    watch->drag.leave_idle = g_idle_add_full(G_PRIORITY_DEFAULT, on_drag_left, new WatchPtr(watch),
                                             release_watch);
  }
}

}  // namespace

void connect_window_events(Runtime& runtime, const std::string& label, GtkWindow* window,
                           WebKitWebView* view) {
  auto watch = std::make_shared<WindowWatch>(runtime, label, window, view);
  struct Connection {
    gpointer instance;
    const char* signal;
    GCallback callback;
  };
  const Connection connections[] = {
      {view, "size-allocate", G_CALLBACK(on_view_allocated)},
      {window, "configure-event", G_CALLBACK(on_configure)},
      {window, "notify::scale-factor", G_CALLBACK(on_scale_changed)},
      {window, "notify::is-active", G_CALLBACK(on_active_changed)},
      {window, "delete-event", G_CALLBACK(on_delete)},
      {window, "destroy", G_CALLBACK(on_window_destroyed)},
      {view, "load-changed", G_CALLBACK(on_load_changed)},
      {view, "web-process-terminated", G_CALLBACK(on_web_process_gone)},
      {view, "drag-motion", G_CALLBACK(on_drag_motion)},
      {view, "drag-data-received", G_CALLBACK(on_drag_data)},
      {view, "drag-drop", G_CALLBACK(on_drag_drop)},
      {view, "drag-leave", G_CALLBACK(on_drag_leave)},
  };
  for (const Connection& connection : connections) {
    connect(connection.instance, connection.signal, connection.callback, watch);
  }
  watch_theme(watch);
  watch->emit_window(window_event::window_created, {{"label", label}});
  watch->emit(EventTarget::webview(label), window_event::webview_created, {{"label", label}});
}

}  // namespace casement::gtk
