// Downloads: where they are saved, how a file becomes complete, and the bar that shows them.
#include "shell/gtk/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "shell/gtk/engine_policy.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/view_holder.hpp"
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
  bool quiet = false;  // a probe that turned out to be a page: nothing to show, nothing to keep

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
  // The whole text stays on hover where the row has too little room for it.
  void show_status(const std::string& text) {
    if (!status) return;
    gtk_label_set_text(GTK_LABEL(status.get()), text.c_str());
    gtk_widget_set_tooltip_text(status.get(), text.c_str());
  }
  void show_name(const std::string& text) {
    if (!title) return;
    gtk_label_set_text(GTK_LABEL(title.get()), text.c_str());
    gtk_widget_set_tooltip_text(title.get(), text.c_str());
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

// The bar of a window: below the page, one row per download, newest first. Its height is
// set once, for a few rows, and more rows scroll: the page's height changes when the bar
// first shows and never again while downloads come and go.
struct Bar {
  GtkWidget* revealer;
  GtkWidget* rows;
  // Every row's progress and actions take the same width, so states line up in a column
  // whichever buttons a row shows.
  GObjectPtr<GtkSizeGroup> actions =
      GObjectPtr<GtkSizeGroup>::adopt(gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL));
};

constexpr int bar_rows_shown = 3;
constexpr int row_height = 40;

void on_dismiss(GtkButton*, gpointer revealer) noexcept {
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
}

Bar* bar_for(WebKitWebView* view) {
  if (auto* bar = static_cast<Bar*>(g_object_get_data(G_OBJECT(view), bar_key))) return bar;
  if (gtk_widget_get_parent(GTK_WIDGET(view)) == nullptr) return nullptr;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* revealer = gtk_revealer_new();
  gtk_widget_set_name(revealer, "casement-download-bar");
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
  GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(strip), 4);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller),
                                             bar_rows_shown * row_height);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller),
                                             bar_rows_shown * row_height);
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(scroller), rows);
  GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(dismiss, "Hide downloads");
  gtk_button_set_relief(GTK_BUTTON(dismiss), GTK_RELIEF_NONE);
  gtk_widget_set_valign(dismiss, GTK_ALIGN_START);
  g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), revealer);
  gtk_box_pack_start(GTK_BOX(strip), scroller, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(strip), dismiss, FALSE, FALSE, 0);
  GtkWidget* framed = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(framed), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                     0);
  gtk_box_pack_start(GTK_BOX(framed), strip, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(revealer), framed);
  gtk_box_pack_end(GTK_BOX(box), revealer, FALSE, FALSE, 0);
  gtk_widget_show_all(revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
  wrap_view(view, box, [](GtkWidget* holder, GtkWidget* widget) {
    gtk_box_pack_start(GTK_BOX(holder), widget, TRUE, TRUE, 0);
  });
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

void fail(Transfer& transfer, const std::string& why);

// A download cancelled before its answer came has no file yet: it ends at once. The engine
// may not report that cancel until the answer comes, if at all, so the row does not wait for
// it, and a destination asked for later is refused.
void on_cancel(GtkButton*, gpointer data) noexcept {
  auto* download = WEBKIT_DOWNLOAD(data);
  webkit_download_cancel(download);
  Transfer* transfer = transfer_of(download);
  if (transfer != nullptr && !transfer->failed && transfer->temporary.empty()) {
    fail(*transfer, "Cancelled");
  }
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

// What to call a download until its response suggests a name: the last part of a web
// address's path, as a user would recognise the link.
std::string name_from_address(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  if (scheme == nullptr ||
      (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0)) {
    return "download";
  }
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return "download";
  GCharPtr path(g_uri_unescape_string(g_uri_get_path(parsed), nullptr));
  g_uri_unref(parsed);
  return safe_file_name(path ? path.get() : "");
}

// Adds the download's row to the bar of the window whose view started it, once: the name
// (shortened in the middle where it must be, whole on hover), the state in words, the
// progress and the actions.
void add_row(WebKitDownload* download, Transfer& transfer) {
  if (transfer.row) return;
  WebKitWebView* view = webkit_download_get_web_view(download);
  Bar* bar = view != nullptr ? bar_for(view) : nullptr;
  if (bar == nullptr) return;
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_size_request(row, -1, row_height);
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_width_chars(GTK_LABEL(title), 16);
  GtkWidget* status = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(status), 0);
  gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
  gtk_label_set_width_chars(GTK_LABEL(status), 36);
  gtk_label_set_max_width_chars(GTK_LABEL(status), 36);
  GtkWidget* progress = gtk_progress_bar_new();
  gtk_widget_set_size_request(progress, 120, -1);
  gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(row), title, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), status, FALSE, FALSE, 0);
  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_size_group_add_widget(bar->actions.get(), actions);
  gtk_box_pack_start(GTK_BOX(row), actions, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(actions), progress, FALSE, FALSE, 0);
  GtkWidget* cancel = button("_Cancel", G_CALLBACK(on_cancel), download);
  GtkWidget* open_file = button("_Open", G_CALLBACK(on_open), download);
  GtkWidget* reveal = button("_Show in Folder", G_CALLBACK(on_reveal), download);
  for (GtkWidget* action : {cancel, open_file, reveal}) {
    gtk_widget_set_valign(action, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(actions), action, FALSE, FALSE, 0);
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
  transfer.show_name(transfer.name.empty() ? name_from_address(download) : transfer.name);
  transfer.show_status("Starting");
}

// A navigation the page started from a user's action that may turn into a download: the
// engine stops every request of the current document as soon as a navigation is allowed to
// begin, so the address is first fetched as a download. A response the view would show lets
// the navigation go on (the page is leaving anyway); anything else stays a download, and the
// page and its requests are left alone.
struct Probe {
  GObjectPtr<WebKitPolicyDecision> decision;
};
constexpr const char* probe_key = "casement-navigation-probe";
// Set while a probe starts, in case the engine reports its start before it returns it.
bool starting_probe = false;

bool is_web_address(const char* uri) {
  // An interned, lower-case name: compared by value, never freed.
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  return scheme != nullptr &&
         (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

std::string_view without_fragment(std::string_view uri) {
  return uri.substr(0, uri.find('#'));
}

bool worth_probing(WebKitWebView* view, WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_user_gesture(action) == FALSE ||
      webkit_navigation_action_is_redirect(action) != FALSE) {
    return false;
  }
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      break;
    default:
      return false;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* method = webkit_uri_request_get_http_method(request);
  if (method != nullptr && std::strcmp(method, "GET") != 0) return false;
  const char* target = webkit_uri_request_get_uri(request);
  const char* current = webkit_web_view_get_uri(view);
  if (!is_web_address(target) || !is_web_address(current)) return false;
  return without_fragment(target) != without_fragment(current);
}

// Whether the view would save rather than show a response.
bool is_download(WebKitWebView* view, WebKitURIResponse* response) {
  if (response == nullptr) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition != nullptr && g_ascii_strncasecmp(disposition, "attachment", 10) == 0) {
    return true;
  }
  const char* type = webkit_uri_response_get_mime_type(response);
  return type != nullptr && webkit_web_view_can_show_mime_type(view, type) == FALSE;
}

// Ends the probe of `download`, if it is one: true when the navigation goes on instead and
// the download is dropped.
bool settle_probe(WebKitDownload* download, Transfer& transfer, bool answered) {
  auto* probe = static_cast<Probe*>(g_object_get_data(G_OBJECT(download), probe_key));
  if (probe == nullptr) return false;
  const GObjectPtr<WebKitPolicyDecision> decision = probe->decision;
  g_object_set_data(G_OBJECT(download), probe_key, nullptr);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (answered && view != nullptr && is_download(view, webkit_download_get_response(download))) {
    webkit_policy_decision_ignore(decision.get());
    return false;
  }
  // A page, or no answer at all: the navigation shows it, or the engine's error page.
  transfer.quiet = true;
  if (answered) webkit_download_cancel(download);
  webkit_policy_decision_use(decision.get());
  return true;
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
  if (settle_probe(download, *transfer, true)) return TRUE;
  if (transfer->failed) {
    webkit_download_cancel(download);
    return TRUE;
  }
  transfer->name = safe_file_name(suggested != nullptr ? suggested : "");
  add_row(download, *transfer);
  transfer->show_name(transfer->name);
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
  if (settle_probe(download, *transfer, false) || transfer->quiet) return;
  add_row(download, *transfer);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    fail(*transfer, "Cancelled");
  } else {
    fail(*transfer,
         std::string("Failed: ") + (error != nullptr ? error->message : "unknown error"));
  }
}

void on_finished(WebKitDownload* download, gpointer) noexcept {
  Transfer* transfer = transfer_of(download);
  if (transfer == nullptr || transfer->failed || transfer->quiet) return;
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
  transfer->show_name(shown.get());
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
        // A probe gets its row once its response shows it is a download.
        if (!starting_probe && g_object_get_data(G_OBJECT(download), probe_key) == nullptr) {
          add_row(download, *transfer);
        }
      }),
      nullptr);
}

void download_unshowable_responses(WebKitWebView* view) {
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision,
                     WebKitPolicyDecisionType type, gpointer) noexcept -> gboolean {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
          WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          if (!worth_probing(view, action)) return FALSE;
          starting_probe = true;
          WebKitDownload* download = webkit_web_view_download_uri(
              view, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
          starting_probe = false;
          if (download == nullptr) return FALSE;
          auto* probe = new Probe{GObjectPtr<WebKitPolicyDecision>::ref(decision)};
          g_object_set_data_full(G_OBJECT(download), probe_key, probe,
                                 [](gpointer data) { delete static_cast<Probe*>(data); });
          g_object_unref(download);
          return TRUE;
        }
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
