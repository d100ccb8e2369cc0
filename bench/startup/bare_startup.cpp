// The floor: a bare GTK window holding one web view on the default context, loading the
// given page at the given size, ending once that page has finished loading and has had an
// answer to its first message (a bare message handler that replies with a string).
#include <cstdio>
#include <cstdlib>

#include "bench/echo_message.hpp"
#include "bench/startup/load_finished.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <page-url> <width> <height>\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* view = webkit_web_view_new();
  WebKitUserContentManager* content =
      webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  g_signal_connect(content, "script-message-with-reply-received::benchecho",
                   G_CALLBACK(tessfold::bench::on_echo_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchecho",
                                                                         nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  tessfold::bench::exit_after_first_reply(
      WEBKIT_WEB_VIEW(view),
      "return await window.webkit.messageHandlers.benchecho.postMessage('bench')");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 2;
}
