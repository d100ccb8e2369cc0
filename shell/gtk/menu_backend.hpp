#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/platform/menu_platform.hpp"

namespace casement::gtk {

// A new GtkMenu (floating) that shows the items of `menu`, a node this backend made, and
// follows their changes for as long as it exists. Null for a node of another backend.
GtkWidget* new_gtk_menu(const std::shared_ptr<NativeMenuNode>& menu);

// A pixbuf holding a copy of the image.
GObjectPtr<GdkPixbuf> pixbuf_from_icon(const IconImage& icon);

}  // namespace casement::gtk
