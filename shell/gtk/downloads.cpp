// Downloads: where they are saved, how a file becomes complete, and the bar that shows them.
#include "shell/gtk/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/gtk/engine_policy.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/platform/desktop.hpp"
#include "shell/platform/dirs.hpp"

namespace casement::gtk {
namespace {

// Names tried before a download gives up on finding a free one.
constexpr unsigned max_numbered_names = 10000;
constexpr const char* temporary_ending = ".part";
constexpr const char* bar_key = "casement-download-bar";

std::string download_folder() {
  DesktopDirs dirs = desktop_dirs();
  if (dirs.downloads) return *dirs.downloads;
  GCharPtr fallback(g_build_filename(dirs.home.c_str(), "Downloads", nullptr));
  return fallback.get();
}

std::string path_in(const std::string& folder, const std::string& name) {
  GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
  return path.get();
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Moves a complete file to its name without ever replacing a file of that name.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

// One download, from its first response to its end, and its row in the bar.
struct Transfer {
  std::string folder;
  std::string name;       // the suggested name, made safe
  unsigned number = 0;    // which numbered form of the name the file is meant to get
  std::string temporary;  // the file being written; empty until there is one
  std::string final_path;
  bool failed = false;

  GObjectPtr<GtkWidget> row;
  GObjectPtr<GtkWidget> title;
  GObjectPtr<GtkWidget> progress;
  GObjectPtr<GtkWidget> status;
  GObjectPtr<GtkWidget> cancel;
  GObjectPtr<GtkWidget> open_file;
  GObjectPtr<GtkWidget> reveal;

  ~Transfer() { remove_partial(); }

  void remove_partial() {
    if (!temporary.empty()) unlink(temporary.c_str());
    temporary.clear();
  }
  void show_status(const std::string& text) {
    if (status) gtk_label_set_text(GTK_LABEL(status.get()), text.c_str());
  }
  void end() {
    if (cancel) gtk_widget_hide(cancel.get());
    if (progress) gtk_widget_hide(progress.get());
  }
};

Transfer* transfer_of(WebKitDownload* download) {
  return static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), "casement-transfer"));
}

// Reserves the temporary file for the first numbered name whose final and temporary forms are
// both free. The engine then writes into that file.
bool reserve(Transfer& transfer) {
  for (unsigned n = 0; n < max_numbered_names; ++n) {
    const std::string final_path = path_in(transfer.folder, numbered_name(transfer.name, n));
    const std::string temporary = final_path + temporary_ending;
    if (exists(final_path)) continue;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    close(fd);
    transfer.number = n;
    transfer.temporary = temporary;
    return true;
  }
  return false;
}

// Gives the complete file its name: the one reserved, or the next free one if another program
// took it in the meantime.
bool complete(Transfer& transfer) {
  for (unsigned n = transfer.number; n < max_numbered_names; ++n) {
    const std::string final_path = path_in(transfer.folder, numbered_name(transfer.name, n));
    const int error = rename_without_replacing(transfer.temporary, final_path);
    if (error == EEXIST) continue;
    if (error != 0) return false;
    transfer.temporary.clear();
    transfer.final_path = final_path;
    return true;
  }
  return false;
}

// A body that ended before the length the server announced is not a complete file, even when
// the engine reports the download as finished.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return false;
  // A compressed body is counted after decoding, so its announced length says nothing.
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) < announced;
}

// The bar of a window: one row per download, in a strip that scrolls sideways when there are
// many, with a button that puts it away.
struct Bar {
  GtkWidget* revealer;
  GtkWidget* rows;
};

void on_dismiss(GtkButton*, gpointer revealer) noexcept {
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
}

// Puts `box` where `view` was, with `view` inside it.
void wrap(WebKitWebView* view, GtkWidget* box) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  const bool focused =
      GTK_IS_WINDOW(toplevel) && gtk_window_get_focus(GTK_WINDOW(toplevel)) == widget;
  auto keep = GObjectPtr<GtkWidget>::ref(widget);
  if (GTK_IS_BOX(parent)) {
    int position = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), widget, "position", &position, nullptr);
    gtk_container_remove(GTK_CONTAINER(parent), widget);
    gtk_box_pack_start(GTK_BOX(parent), box, TRUE, TRUE, 0);
    gtk_box_reorder_child(GTK_BOX(parent), box, position);
  } else {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
    gtk_container_add(GTK_CONTAINER(parent), box);
  }
  gtk_box_pack_end(GTK_BOX(box), widget, TRUE, TRUE, 0);
  gtk_widget_show(box);
  if (focused) gtk_widget_grab_focus(widget);
}

Bar* bar_for(WebKitWebView* view) {
  if (auto* bar = static_cast<Bar*>(g_object_get_data(G_OBJECT(view), bar_key))) return bar;
  if (gtk_widget_get_parent(GTK_WIDGET(view)) == nullptr) return nullptr;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* revealer = gtk_revealer_new();
  gtk_widget_set_name(revealer, "casement-download-bar");
  GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(strip), 4);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_add(GTK_CONTAINER(scroller), rows);
  GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(dismiss, "Hide downloads");
  gtk_button_set_relief(GTK_BUTTON(dismiss), GTK_RELIEF_NONE);
  g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), revealer);
  gtk_box_pack_start(GTK_BOX(strip), scroller, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(strip), dismiss, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(revealer), strip);
  gtk_box_pack_start(GTK_BOX(box), revealer, FALSE, FALSE, 0);
  gtk_widget_show_all(revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
  wrap(view, box);
  auto* bar = new Bar{revealer, rows};
  g_object_set_data_full(G_OBJECT(view), bar_key, bar,
                         [](gpointer data) { delete static_cast<Bar*>(data); });
  return bar;
}

GtkWidget* button(const char* label, GCallback clicked, gpointer data) {
  GtkWidget* widget = gtk_button_new_with_mnemonic(label);
  g_signal_connect(widget, "clicked", clicked, data);
  return widget;
}

void on_cancel(GtkButton*, gpointer download) noexcept {
  webkit_download_cancel(WEBKIT_DOWNLOAD(download));
}

void on_open(GtkButton*, gpointer download) noexcept {
  Transfer* transfer = transfer_of(WEBKIT_DOWNLOAD(download));
  if (transfer == nullptr || transfer->final_path.empty()) return;
  GCharPtr uri(g_filename_to_uri(transfer->final_path.c_str(), nullptr, nullptr));
  if (!uri) return;
  if (auto opened = open_with_default_handler(uri.get()); !opened) {
    transfer->show_status("Could not open: " + opened.error());
  }
}

void on_reveal(GtkButton*, gpointer download) noexcept {
  Transfer* transfer = transfer_of(WEBKIT_DOWNLOAD(download));
  if (transfer == nullptr || transfer->final_path.empty()) return;
  // The file manager answers later; the download is kept until it has.
  auto kept = GObjectPtr<WebKitDownload>::ref(WEBKIT_DOWNLOAD(download));
  reveal_in_file_manager({transfer->final_path}, [kept](tl::expected<void, std::string> shown) {
    Transfer* later = transfer_of(kept.get());
    if (!shown && later != nullptr) {
      later->show_status("Could not show: " + shown.error());
    }
  });
}

// Adds the download's row to the bar of the window whose view started it.
void add_row(WebKitDownload* download, Transfer& transfer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  Bar* bar = view != nullptr ? bar_for(view) : nullptr;
  if (bar == nullptr) return;
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* title = gtk_label_new(transfer.name.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(title), 28);
  gtk_widget_set_halign(title, GTK_ALIGN_START);
  GtkWidget* progress = gtk_progress_bar_new();
  GtkWidget* status = gtk_label_new("Starting");
  gtk_widget_set_halign(status, GTK_ALIGN_START);
  gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(status), 36);
  gtk_box_pack_start(GTK_BOX(text), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(text), progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(text), status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), text, FALSE, FALSE, 0);
  GtkWidget* cancel = button("_Cancel", G_CALLBACK(on_cancel), download);
  GtkWidget* open_file = button("_Open", G_CALLBACK(on_open), download);
  GtkWidget* reveal = button("_Show in Folder", G_CALLBACK(on_reveal), download);
  for (GtkWidget* action : {cancel, open_file, reveal}) {
    gtk_widget_set_valign(action, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), action, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(row);
  gtk_widget_hide(open_file);
  gtk_widget_hide(reveal);
  // The row's buttons act on the download, so it lives as long as the row does.
  g_object_set_data_full(G_OBJECT(row), "casement-download", g_object_ref(download),
                         g_object_unref);
  g_signal_connect(row, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) noexcept {
                     g_object_set_data(G_OBJECT(widget), "casement-download", nullptr);
                   }),
                   nullptr);
  // The newest download comes first.
  gtk_box_pack_start(GTK_BOX(bar->rows), row, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(bar->rows), row, 0);
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar->revealer), TRUE);
  transfer.row = GObjectPtr<GtkWidget>::ref(row);
  transfer.title = GObjectPtr<GtkWidget>::ref(title);
  transfer.progress = GObjectPtr<GtkWidget>::ref(progress);
  transfer.status = GObjectPtr<GtkWidget>::ref(status);
  transfer.cancel = GObjectPtr<GtkWidget>::ref(cancel);
  transfer.open_file = GObjectPtr<GtkWidget>::ref(open_file);
  transfer.reveal = GObjectPtr<GtkWidget>::ref(reveal);
}

// The download ends without a file; whatever was written goes.
void fail(Transfer& transfer, const std::string& why) {
  transfer.failed = true;
  transfer.remove_partial();
  transfer.end();
  transfer.show_status(why);
}

gboolean on_decide_destination(WebKitDownload* download, char* suggested, gpointer) noexcept {
  Transfer* transfer = transfer_of(download);
  if (transfer == nullptr) return FALSE;
  transfer->name = safe_file_name(suggested != nullptr ? suggested : "");
  if (transfer->title) gtk_label_set_text(GTK_LABEL(transfer->title.get()), transfer->name.c_str());
  if (g_mkdir_with_parents(transfer->folder.c_str(), 0755) != 0 || !reserve(*transfer)) {
    fail(*transfer, "Failed: cannot write to " + transfer->folder + ": " + std::strerror(errno));
    // Nothing may be written anywhere else: the engine stops here, and its own report of the
    // cancel changes nothing more.
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(transfer->temporary.c_str(), nullptr, nullptr));
  // The temporary file is this download's own, made above: the engine may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  transfer->show_status("Downloading");
  return TRUE;
}

void on_progress(WebKitDownload* download, GParamSpec*, gpointer) noexcept {
  Transfer* transfer = transfer_of(download);
  if (transfer == nullptr || transfer->failed || !transfer->progress) return;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(transfer->progress.get()),
                                webkit_download_get_estimated_progress(download));
}

void on_failed(WebKitDownload* download, GError* error, gpointer) noexcept {
  Transfer* transfer = transfer_of(download);
  if (transfer == nullptr || transfer->failed) return;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    fail(*transfer, "Cancelled");
  } else {
    fail(*transfer,
         std::string("Failed: ") + (error != nullptr ? error->message : "unknown error"));
  }
}

void on_finished(WebKitDownload* download, gpointer) noexcept {
  Transfer* transfer = transfer_of(download);
  if (transfer == nullptr || transfer->failed) return;
  if (cut_short(download)) {
    fail(*transfer, "Failed: the server ended the download before it was complete");
    return;
  }
  if (transfer->temporary.empty() || !complete(*transfer)) {
    fail(*transfer, std::string("Failed: the file could not be saved: ") + std::strerror(errno));
    return;
  }
  transfer->end();
  GCharPtr shown(g_path_get_basename(transfer->final_path.c_str()));
  if (transfer->title) gtk_label_set_text(GTK_LABEL(transfer->title.get()), shown.get());
  transfer->show_status("Done");
  if (transfer->open_file) gtk_widget_show(transfer->open_file.get());
  if (transfer->reveal) gtk_widget_show(transfer->reveal.get());
}

}  // namespace

void save_downloads(WebKitWebContext* context) {
  g_signal_connect(
      context, "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
        auto* transfer = new Transfer;
        transfer->folder = download_folder();
        g_object_set_data_full(G_OBJECT(download), "casement-transfer", transfer,
                               [](gpointer data) { delete static_cast<Transfer*>(data); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination),
                         nullptr);
        g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(on_progress), nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
        add_row(download, *transfer);
      }),
      nullptr);
}

void download_unshowable_responses(WebKitWebView* view) {
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) noexcept -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) == FALSE ||
            webkit_response_policy_decision_is_mime_type_supported(response) != FALSE) {
          return FALSE;
        }
        webkit_policy_decision_download(decision);
        return TRUE;
      }),
      nullptr);
}

}  // namespace casement::gtk
