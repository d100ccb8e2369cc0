/*
 * Splices a container between a web view and its parent, box or otherwise, leaving the caller's
 * callback to place the view inside.
 */
#include "shell/gtk/view_holder.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace casement::gtk {

void wrap_view(WebKitWebView* view, GtkWidget* holder,
               const std::function<void(GtkWidget* holder, GtkWidget* view)>& insert) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  // Read before the removal below, which clears the window's focus.
  const bool focused =
      GTK_IS_WINDOW(toplevel) && gtk_window_get_focus(GTK_WINDOW(toplevel)) == widget;
  // Removal drops the parent's reference, so this one keeps the view alive until `insert`
  // reparents it.
  auto keep = GObjectPtr<GtkWidget>::ref(widget);
  if (GTK_IS_BOX(parent)) {
    int position = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), widget, "position", &position, nullptr);
    gtk_container_remove(GTK_CONTAINER(parent), widget);
    gtk_box_pack_start(GTK_BOX(parent), holder, TRUE, TRUE, 0);
    // Packing appends: a view at 1 of three children would leave its holder at 2 without this
    // move.
    gtk_box_reorder_child(GTK_BOX(parent), holder, position);
  } else {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
    gtk_container_add(GTK_CONTAINER(parent), holder);
  }
  insert(holder, widget);
  gtk_widget_show(holder);
  if (focused) gtk_widget_grab_focus(widget);
}

}  // namespace casement::gtk
