#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace casement {
class Runtime;
}

namespace casement::gtk {

// Connects a new window and its web view to the event system: the window's own events and
// file drops are reported to pages, and a document's listeners go away with it.
void connect_window_events(Runtime& runtime, const std::string& label, GtkWindow* window,
                           WebKitWebView* view);

}  // namespace casement::gtk
