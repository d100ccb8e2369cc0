#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace casement::gtk {

// Puts `holder` where `view` is in its window and lets `insert` put `view` inside `holder`,
// keeping the keyboard focus on the view. Bars that live beside a web view (downloads, find)
// use it, each wrapping whatever holds the view by then.
void wrap_view(WebKitWebView* view, GtkWidget* holder,
               const std::function<void(GtkWidget* holder, GtkWidget* view)>& insert);

}  // namespace casement::gtk
