#include "shell/gtk/window_events.hpp"

namespace casement::gtk {

void connect_window_events(Runtime&, const std::string&, GtkWindow*, WebKitWebView*) {}

}  // namespace casement::gtk
