#pragma once

// Shared by both sides of the startup benchmark: when the first page of a web view has
// finished loading, the page makes its first round trip to native code (`first_call`, a
// script body whose promise settles with the reply). Then the program prints the monotonic
// clock at the first navigation, at the first load's commit, at load-finished and at the
// reply, and the window size, and ends the process. The driver compares the printed times
// with the moment it started the process.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tessfold::bench {

inline long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct FirstLoad {
  const char* first_call;
  long long navigated_ns = 0;
  long long committed_ns = 0;
  long long loaded_ns = 0;
};

inline void on_first_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  const long long replied_ns = monotonic_ns();
  auto* state = static_cast<FirstLoad*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "first call failed: %s\n",
                 error != nullptr ? error->message : "unknown error");
    std::_Exit(3);
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(source))), &width, &height);
  std::printf("loaded %lld %lld %lld %lld %d %d\n", state->navigated_ns, state->committed_ns,
              state->loaded_ns, replied_ns, width, height);
  std::fflush(stdout);
  // Teardown is not part of what is measured.
  std::_Exit(0);
}

inline void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                  gpointer data) noexcept {
  auto* state = static_cast<FirstLoad*>(data);
  // The page's own document begins at the commit: what runs at its start, the application's
  // injected scripts, falls between the commit and load-finished.
  if (event == WEBKIT_LOAD_COMMITTED && state->committed_ns == 0) {
    state->committed_ns = monotonic_ns();
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED || state->loaded_ns != 0) return;
  state->loaded_ns = monotonic_ns();
  webkit_web_view_call_async_javascript_function(view, state->first_call, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_first_reply, state);
}

// Called just before the view's first navigation, whose moment it takes: what each program
// does before it is its own set-up, what follows is the page process's start.
inline void exit_after_first_reply(WebKitWebView* view, const char* first_call) {
  static FirstLoad state{first_call};
  state.navigated_ns = monotonic_ns();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load_changed), &state);
}

}  // namespace tessfold::bench
