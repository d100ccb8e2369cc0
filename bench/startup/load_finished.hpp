#pragma once

// Shared by both sides of the startup benchmark: when the first page of a web view has
// finished loading, print the monotonic clock and the window size, then end the process.
// The driver compares the printed time with the moment it started the process.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tessfold::bench {

inline void on_first_load_finished(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &width, &height);
  std::printf("loaded %lld %d %d\n",
              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, width, height);
  std::fflush(stdout);
  // Teardown is not part of what is measured.
  std::_Exit(0);
}

inline void exit_on_first_load(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load_finished), nullptr);
}

}  // namespace tessfold::bench
