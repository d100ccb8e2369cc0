// Browser keys and the find bar.
#include "shell/gtk/browser_keys.hpp"

#include <gdk/gdkkeysyms.h>

#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/view_holder.hpp"

namespace casement::gtk {
namespace {

// Reloads, prints and searches a page in answer to keys the page left alone. A key handler on the
// view matches the key and its modifiers; the find key fetches or builds the view's one bar,
// reveals it and starts a search. The bar's state hangs on the view as object data, so the key
// handler, the buttons and the engine's reports all work on the same struct. Searches go out
// through the view's find controller, and the number of matches comes back later as a signal that
// fills the label.
constexpr const char* find_bar_key = "casement-find-bar";

// A bar in the view's top corner over the page, so the page does not move when it opens:
// a search field, how many matches there are, previous, next and close.
struct FindBar {
  // Holds no reference: the view owns this struct through its object data, so a reference back
  // would keep both alive forever.
  WebKitWebView* view;
  GtkWidget* revealer;
  GtkWidget* entry;
  GtkWidget* matches;
  // Whether the engine's next report counts the matches: moving to the next or previous match
  // reports again, and the count a user sees stays the one of the search.
  bool counting = false;
};

WebKitFindController* finder(FindBar& bar) {
  return webkit_web_view_get_find_controller(bar.view);
}

void show_matches(FindBar& bar, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(bar.matches), text.c_str());
}

// Takes the text from the field at each call. An empty field ends the engine's search and clears
// the label instead of searching for nothing.
void search(FindBar& bar) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(finder(bar));
    show_matches(bar, "");
    return;
  }
  // Set before the search starts so that its report is counted. If a search finds 5 matches, the
  // label reads "5 matches", and later reports from stepping find the flag cleared and leave it.
  bar.counting = true;
  webkit_find_controller_search(
      finder(bar), text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
      G_MAXUINT);
}

void next(FindBar& bar) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
  if (text == nullptr || *text == '\0') return;
  // A search that has not run yet for this text starts at the first match.
  const char* current = webkit_find_controller_get_search_text(finder(bar));
  // The field announces changes after a short delay, so Enter can come first: with "cat" typed
  // while the engine still holds "ca", this searches for "cat" rather than stepping through the
  // old matches. The std::string makes it a comparison of text, not of pointers.
  if (current == nullptr || std::string(current) != text) {
    search(bar);
  } else {
    webkit_find_controller_search_next(finder(bar));
  }
}

// Steps through the text the engine last searched for, not what the field holds now, and does
// nothing if there has been no search.
void previous(FindBar& bar) {
  const char* current = webkit_find_controller_get_search_text(finder(bar));
  if (current == nullptr) return;
  webkit_find_controller_search_previous(finder(bar));
}

// Hides the bar but keeps it and its text for the next opening. Focus has to go back to the view,
// or the page would get no keys.
void close_bar(FindBar& bar) {
  webkit_find_controller_search_finish(finder(bar));
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar.revealer), FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(bar.view));
}

// Returns the view's bar, building it on first use. A view without a parent has no place to be
// wrapped in, so the result is null before anything is allocated, and callers must check for it.
FindBar* find_bar_for(WebKitWebView* view) {
  if (auto* bar = static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), find_bar_key))) {
    return bar;
  }
  if (gtk_widget_get_parent(GTK_WIDGET(view)) == nullptr) return nullptr;
  auto* bar = new FindBar{view, gtk_revealer_new(), gtk_search_entry_new(), gtk_label_new("")};
  // From here the view deletes the struct when it is finalized. The signal handlers below keep
  // plain pointers to it.
  g_object_set_data_full(G_OBJECT(view), find_bar_key, bar,
                         [](gpointer data) { delete static_cast<FindBar*>(data); });
  gtk_widget_set_name(bar->revealer, "casement-find-bar");
  gtk_widget_set_name(bar->entry, "casement-find-entry");
  gtk_widget_set_name(bar->matches, "casement-find-matches");
  gtk_revealer_set_transition_type(GTK_REVEALER(bar->revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
  // Without these two alignments the revealer would fill the overlay and cover the page.
  gtk_widget_set_halign(bar->revealer, GTK_ALIGN_END);
  gtk_widget_set_valign(bar->revealer, GTK_ALIGN_START);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "background");
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  gtk_widget_set_margin_end(box, 16);
  gtk_entry_set_width_chars(GTK_ENTRY(bar->entry), 24);
  gtk_entry_set_placeholder_text(GTK_ENTRY(bar->entry), "Find in page");
  // Keeps room for the usual texts, so the buttons stay put as the label changes: "No matches"
  // takes 10 characters and "123 matches" 11.
  gtk_label_set_width_chars(GTK_LABEL(bar->matches), 12);
  gtk_box_pack_start(GTK_BOX(box), bar->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar->matches, FALSE, FALSE, 0);
  struct Action {
    const char* icon;
    const char* tooltip;
    void (*act)(FindBar&);
  };
  // Static because each button's handler keeps the address of its entry long after this function
  // has returned.
  static constexpr Action actions[] = {{"go-up-symbolic", "Previous match (Shift+Enter)", previous},
                                       {"go-down-symbolic", "Next match (Enter)", next},
                                       {"window-close-symbolic", "Close (Escape)", close_bar}};
  for (const Action& action : actions) {
    GtkWidget* button = gtk_button_new_from_icon_name(action.icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, action.tooltip);
    // A click leaves the focus in the field, so Enter and Escape go on working there.
    gtk_widget_set_can_focus(button, FALSE);
    // The handler's single data argument carries the action, so the bar travels on the button
    // itself.
    g_object_set_data(G_OBJECT(button), "casement-find-bar", bar);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer act) noexcept {
                       auto* found = static_cast<FindBar*>(
                           g_object_get_data(G_OBJECT(clicked), "casement-find-bar"));
                       static_cast<const Action*>(act)->act(*found);
                     }),
                     const_cast<Action*>(&action));
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(bar->revealer), box);

  g_signal_connect(bar->entry, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) noexcept {
                     search(*static_cast<FindBar*>(data));
                   }),
                   bar);
  g_signal_connect(bar->entry, "stop-search",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) noexcept {
                     close_bar(*static_cast<FindBar*>(data));
                   }),
                   bar);
  // Enter goes to the next match, Shift+Enter to the previous one.
  g_signal_connect(
      bar->entry, "key-press-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) noexcept -> gboolean {
        // Other keys go on to the field's own handling, which types them.
        if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) {
          return FALSE;
        }
        auto& found = *static_cast<FindBar*>(data);
        if ((event->state & GDK_SHIFT_MASK) != 0) {
          previous(found);
        } else {
          next(found);
        }
        return TRUE;
      }),
      bar);
  WebKitFindController* controller = webkit_web_view_get_find_controller(view);
  g_signal_connect(controller, "found-text",
                   G_CALLBACK(+[](WebKitFindController*, guint count, gpointer data) noexcept {
                     auto& found = *static_cast<FindBar*>(data);
                     if (!found.counting) return;
                     found.counting = false;
                     show_matches(found, count == 1 ? std::string("1 match")
                                                    : std::to_string(count) + " matches");
                   }),
                   bar);
  g_signal_connect(controller, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer data) noexcept {
                     show_matches(*static_cast<FindBar*>(data), "No matches");
                   }),
                   bar);

  GtkWidget* overlay = gtk_overlay_new();
  wrap_view(view, overlay, [bar](GtkWidget* holder, GtkWidget* widget) {
    gtk_container_add(GTK_CONTAINER(holder), widget);
    gtk_overlay_add_overlay(GTK_OVERLAY(holder), bar->revealer);
  });
  // The revealer has to be visible for a later reveal to show anything; whether the bar is open
  // rests on the reveal flag alone.
  gtk_widget_show_all(bar->revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar->revealer), FALSE);
  return bar;
}

void open_find_bar(WebKitWebView* view) {
  FindBar* bar = find_bar_for(view);
  if (bar == nullptr) return;
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar->revealer), TRUE);
  gtk_widget_grab_focus(bar->entry);
  // Focus selects what the field holds, so typing replaces the last search.
  search(*bar);
}

// The print dialog runs a loop of its own, so it opens once the key's handling is over.
void print_later(WebKitWebView* view) {
  // The reference keeps the view alive until the idle call has run, even if its window closes
  // first, and is dropped when the source is removed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) noexcept -> gboolean {
        auto* view = WEBKIT_WEB_VIEW(data);
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
        webkit_print_operation_run_dialog(operation.get(),
                                          GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

// Runs after the view's own handler, which passes on only the keys the page left alone.
gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer) noexcept {
  // Drops Caps Lock, Num Lock and the like, which would otherwise make the exact comparisons below
  // fail.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  // With Shift held the key arrives as a capital: Ctrl+Shift+R gives R, becomes r here, and only
  // the modifiers tell it from Ctrl+R.
  const guint key = gdk_keyval_to_lower(event->keyval);
  auto* view = WEBKIT_WEB_VIEW(widget);
  const bool control = modifiers == GDK_CONTROL_MASK;
  const bool control_shift = modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  if ((key == GDK_KEY_F5 && modifiers == 0) || (key == GDK_KEY_r && control)) {
    webkit_web_view_reload(view);
  } else if ((key == GDK_KEY_F5 &&
              (modifiers == GDK_SHIFT_MASK || modifiers == GDK_CONTROL_MASK)) ||
             (key == GDK_KEY_r && control_shift)) {
    webkit_web_view_reload_bypass_cache(view);
  } else if (key == GDK_KEY_p && control) {
    print_later(view);
  } else if (key == GDK_KEY_f && control) {
    open_find_bar(view);
  } else if (key == GDK_KEY_Escape && modifiers == 0) {
    // Looks the bar up directly, so that Escape never builds one. With no bar, or a closed one,
    // the key is passed on.
    auto* bar = static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), find_bar_key));
    if (bar == nullptr || gtk_revealer_get_reveal_child(GTK_REVEALER(bar->revealer)) == FALSE) {
      return FALSE;
    }
    close_bar(*bar);
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void give_browser_keys(WebKitWebView* view) {
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key), nullptr);
}

}  // namespace casement::gtk
