#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "shell/gtk/engine_policy.hpp"

namespace casement::gtk {

// Windows a page opens (`window.open`, a link or form aimed at a new browsing context) become
// popup windows: a native window with a web view related to the opener's, so they share its
// session and can talk to it. A popup is not a shell window: it gets no page scripts, no
// command rights, and closing it never ends the program.
class Popups {
 public:
  // `adopt` gives every popup's view the same engine defaults as the view that opened it.
  explicit Popups(std::function<void(GtkWindow*, WebKitWebView*)> adopt)
      : m_adopt(std::move(adopt)) {}
  ~Popups();
  Popups(const Popups&) = delete;
  Popups& operator=(const Popups&) = delete;

  // Lets `view` open popups: right after a click, a key press or a user gesture the engine
  // reports, and for a few seconds after the user's last click or key press in the view, so a
  // handler that awaits a request before it opens a sign-in window still gets it.
  void watch(WebKitWebView* view);

 private:
  static GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action,
                              gpointer self) noexcept;
  static void on_destroy(GtkWidget* window, gpointer self) noexcept;
  static gboolean on_input(GtkWidget* view, GdkEvent* event, gpointer) noexcept;
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept;

  std::function<void(GtkWindow*, WebKitWebView*)> m_adopt;
  // A page that opens windows in a loop gets a few a second and no more than a screenful.
  RateLimit m_rate{4, std::chrono::seconds(1)};
  std::vector<GtkWidget*> m_windows;
};

}  // namespace casement::gtk
