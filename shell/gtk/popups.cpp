// Popup windows for the new-window requests of pages.
#include "shell/gtk/popups.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"

namespace casement::gtk {
namespace {

// While a popup is open, the message channel of the shell's content manager is closed.
//
// The engine gives a popup its opener's content manager (a view related to another must share
// its configuration), so the popup's documents receive the shell's page scripts and can post
// to the `casement` channel. A channel message names no sender: the transport would classify
// it by the opener's address. A popup could then navigate its opener to the local origin and
// call with the local origin's rights. Calls over the `ipc` scheme carry the engine's own
// Origin header and stay sound, so only the channel closes, and opens again with the last
// popup gone.
class ChannelGuard {
 public:
  static void popup_opened(WebKitUserContentManager* content) { change(content, +1); }
  static void popup_closed(WebKitUserContentManager* content) { change(content, -1); }

 private:
  struct State {
    int popups = 0;
    std::vector<gulong> closed;  // the channel's own handlers, blocked while closed
    gulong refusal = 0;          // while closed: ours, which answers every message with a refusal
  };

  static void change(WebKitUserContentManager* content, int by) {
    auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(content), "casement-popups"));
    if (state == nullptr) {
      state = new State;
      g_object_set_data_full(G_OBJECT(content), "casement-popups", state,
                             [](gpointer data) { delete static_cast<State*>(data); });
    }
    const bool was_open = state->popups == 0;
    state->popups = std::max(0, state->popups + by);
    const bool open = state->popups == 0;
    if (was_open == open) return;
    if (open) {
      g_signal_handler_disconnect(content, state->refusal);
      state->refusal = 0;
      for (gulong handler : state->closed) g_signal_handler_unblock(content, handler);
      state->closed.clear();
      return;
    }
    const guint signal =
        g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    const GQuark detail = g_quark_from_static_string("casement");
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL |
                                                     G_SIGNAL_MATCH_UNBLOCKED);
    while (const gulong handler =
               g_signal_handler_find(content, match, signal, detail, nullptr, nullptr, nullptr)) {
      g_signal_handler_block(content, handler);
      state->closed.push_back(handler);
    }
    state->refusal = g_signal_connect(content, "script-message-with-reply-received::casement",
                                      G_CALLBACK(refuse), nullptr);
  }

  static gboolean refuse(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply,
                         gpointer) noexcept {
    webkit_script_message_reply_return_error_message(
        reply, "the message channel is closed while a popup window is open");
    return TRUE;
  }
};

// At most this many popups are open at once; a page asking for more gets none.
constexpr std::size_t max_open_popups = 20;

// How long a user's click or key press lets the page open windows.
constexpr gint64 activation_span_us = 5 * G_USEC_PER_SEC;
constexpr const char* last_input_key = "casement-last-user-input";

bool recently_used(WebKitWebView* view) {
  const auto* last = static_cast<const gint64*>(g_object_get_data(G_OBJECT(view), last_input_key));
  return last != nullptr && g_get_monotonic_time() - *last < activation_span_us;
}

constexpr int default_width = 800;
constexpr int default_height = 600;
constexpr int min_width = 200;
constexpr int min_height = 150;

// The size a page asked for in its window features, kept within the work area of the primary
// monitor; a sensible default where it asked for none. The features are known once the page
// is ready to show.
void size_from_features(GtkWindow* window, WebKitWebView* view) {
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  int width = asked.width > 0 ? asked.width : default_width;
  int height = asked.height > 0 ? asked.height : default_height;
  GdkRectangle area{0, 0, 1920, 1080};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  width = std::clamp(width, min_width, std::max(min_width, area.width));
  height = std::clamp(height, min_height, std::max(min_height, area.height));
  gtk_window_set_default_size(window, width, height);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer window) noexcept {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || *title == '\0') title = webkit_web_view_get_uri(view);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr ? title : "");
}

// The window opens once the engine has set up the page and its features.
void on_ready_to_show(WebKitWebView* view, gpointer window) noexcept {
  size_from_features(GTK_WINDOW(window), view);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(GTK_WINDOW(window));
}

// The page's `window.close()`.
void on_close(WebKitWebView*, gpointer window) noexcept {
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

Popups::~Popups() {
  // Popups left open when the program ends close with it.
  while (!m_windows.empty()) gtk_widget_destroy(m_windows.back());
}

void Popups::watch(WebKitWebView* view) {
  // The engine's own check forgets a click once a handler awaits anything; every request now
  // comes to `on_create`, which decides.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                TRUE);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
}

// Only input from the window system counts: a page's script never reaches these signals.
gboolean Popups::on_input(GtkWidget* view, GdkEvent*, gpointer) noexcept {
  auto* last = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), last_input_key));
  if (last == nullptr) {
    last = g_new(gint64, 1);
    g_object_set_data_full(G_OBJECT(view), last_input_key, last, g_free);
  }
  *last = g_get_monotonic_time();
  return FALSE;
}

// A click on one document does not let the next one open windows.
void Popups::on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), last_input_key, nullptr);
}

GtkWidget* Popups::on_create(WebKitWebView* opener, WebKitNavigationAction* action,
                             gpointer self) noexcept {
  auto* popups = static_cast<Popups*>(self);
  if (webkit_navigation_action_is_user_gesture(action) == FALSE && !recently_used(opener)) {
    std::fprintf(stderr,
                 "Casement: a page asked for a window without a user's action; it was "
                 "not opened\n");
    return nullptr;
  }
  if (popups->m_windows.size() >= max_open_popups || !popups->m_rate.allow(Clock::now())) {
    std::fprintf(stderr, "Casement: a page asked for too many windows; one was not opened\n");
    return nullptr;
  }
  // Related to the opener: the same session, profile, settings (so the same user agent) and,
  // as the engine requires, the same content manager (see ChannelGuard).
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                              webkit_web_view_get_settings(opener), nullptr));
  auto content =
      GObjectPtr<WebKitUserContentManager>::ref(webkit_web_view_get_user_content_manager(opener));
  ChannelGuard::popup_opened(content.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* opener_window = gtk_widget_get_toplevel(GTK_WIDGET(opener));
  if (GTK_IS_WINDOW(opener_window)) {
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(opener_window));
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free(icons);
  }
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  popups->m_windows.push_back(window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), popups);
  // The guard counts the popup until its window goes (on_destroy); the manager lives as long.
  g_object_set_data_full(G_OBJECT(window), "casement-opener-content", g_object_ref(content.get()),
                         [](gpointer data) {
                           ChannelGuard::popup_closed(static_cast<WebKitUserContentManager*>(data));
                           g_object_unref(data);
                         });
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), window);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  popups->m_adopt(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));
  // The window owns the view; the engine only uses it while it lives.
  return view;
}

void Popups::on_destroy(GtkWidget* window, gpointer self) noexcept {
  g_object_set_data(G_OBJECT(window), "casement-opener-content", nullptr);
  auto& windows = static_cast<Popups*>(self)->m_windows;
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

}  // namespace casement::gtk
