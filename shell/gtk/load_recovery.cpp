// Failed loads and crashed page processes: the shell's own pages for them, and the retries.
#include "shell/gtk/load_recovery.hpp"

#include <cstdio>
#include <optional>
#include <utility>

#include "shell/gtk/engine_policy.hpp"
#include "shell/core/shell_pages.hpp"

namespace casement::gtk {
namespace {

// The page a view shows in place of the one it could not show.
enum class ShellPage { none, failed_load, crashed };

class LoadRecovery {
 public:
  LoadRecovery(WebKitWebView* view, std::string name, RecoveryTiming timing)
      : m_view(view),
        m_name(std::move(name)),
        m_timing(timing),
        m_backoff(timing.first_retry, timing.max_retry) {}
  ~LoadRecovery() {
    cancel_timer();
    if (m_monitor_handler != 0) {
      g_signal_handler_disconnect(g_network_monitor_get_default(), m_monitor_handler);
    }
  }
  LoadRecovery(const LoadRecovery&) = delete;
  LoadRecovery& operator=(const LoadRecovery&) = delete;

  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri,
                                 GError* error, gpointer self) noexcept;
  static gboolean on_tls_failed(WebKitWebView* view, char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer self) noexcept;
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available,
                                 gpointer self) noexcept;

 private:
  void show(ShellPage kind, const std::string& html, const std::string& uri);
  void schedule(std::chrono::milliseconds delay);
  void cancel_timer() {
    if (m_timer != 0) g_source_remove(m_timer);
    m_timer = 0;
  }
  void load_again() {
    cancel_timer();
    webkit_web_view_load_uri(m_view, m_address.c_str());
  }

  WebKitWebView* m_view;
  std::string m_name;
  RecoveryTiming m_timing;
  RetryBackoff m_backoff;
  gulong m_monitor_handler = 0;
  guint m_timer = 0;
  // The shell page being loaded, until it commits, and the one on show after that.
  ShellPage m_loading = ShellPage::none;
  ShellPage m_showing = ShellPage::none;
  std::string m_address;  // the address the shell page stands for
  bool m_auto_reload = false;
  std::optional<Clock::time_point> m_last_crash;
};

// What a main-frame failure was, in the words of the error page; nothing for the failures the
// engine reports but the user does not need a page for (a load replaced by another one, a
// response turned into a download, an address no web view can show).
std::optional<LoadFailure> classify(const GError* error) {
  if (error == nullptr) return LoadFailure::other;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return std::nullopt;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return std::nullopt;
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE
               ? LoadFailure::name_not_resolved
               : LoadFailure::no_network;
  }
  if (error->domain == G_TLS_ERROR) return LoadFailure::insecure_connection;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::connection_refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::timed_out;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailure::no_network;
      case G_IO_ERROR_CONNECTION_CLOSED:  // the same code as G_IO_ERROR_BROKEN_PIPE
        return LoadFailure::connection_reset;
      default:
        break;
    }
  }
  return LoadFailure::other;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "was ended for using too much memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

void LoadRecovery::show(ShellPage kind, const std::string& html, const std::string& uri) {
  cancel_timer();
  // The network's return only matters to a failed page waiting for its retry, so the system's
  // network monitor is set up on the first such page rather than before every first load:
  // setting it up asks the kernel for its routes (and loads the I/O modules, if nothing has).
  if (kind == ShellPage::failed_load && m_monitor_handler == 0) {
    m_monitor_handler = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                         G_CALLBACK(on_network_changed), this);
  }
  m_loading = kind;
  m_address = uri;
  // Loaded for the failing address: the page has that address's rights and no other, and a
  // reload from it (its button) loads the address again.
  webkit_web_view_load_alternate_html(m_view, html.c_str(), uri.c_str(), uri.c_str());
}

void LoadRecovery::schedule(std::chrono::milliseconds delay) {
  cancel_timer();
  m_timer = g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer self) -> gboolean {
        auto* recovery = static_cast<LoadRecovery*>(self);
        recovery->m_timer = 0;
        recovery->load_again();
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean LoadRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                      gpointer self) noexcept {
  auto* recovery = static_cast<LoadRecovery*>(self);
  const auto failure = classify(error);
  if (!failure || uri == nullptr) return FALSE;
  // A failure of another address than the one already retried starts the intervals afresh.
  if (recovery->m_address != uri) recovery->m_backoff.reset();
  recovery->show(ShellPage::failed_load,
                 failed_load_page(*failure, uri, error != nullptr ? error->message : ""), uri);
  return TRUE;
}

gboolean LoadRecovery::on_tls_failed(WebKitWebView*, char* uri, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer self) noexcept {
  auto* recovery = static_cast<LoadRecovery*>(self);
  if (uri == nullptr) return FALSE;
  if (recovery->m_address != uri) recovery->m_backoff.reset();
  // No way past a certificate that does not hold: the page only explains and retries.
  recovery->show(ShellPage::failed_load,
                 failed_load_page(LoadFailure::insecure_connection, uri,
                                  "The certificate the server presented is not trusted."),
                 uri);
  return TRUE;
}

void LoadRecovery::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  auto* recovery = static_cast<LoadRecovery*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // Whatever loads now, ours or the user's, replaces a retry still waiting.
      recovery->cancel_timer();
      return;
    case WEBKIT_LOAD_COMMITTED:
      recovery->m_showing = std::exchange(recovery->m_loading, ShellPage::none);
      if (recovery->m_showing == ShellPage::failed_load) {
        recovery->schedule(recovery->m_backoff.next());
      } else if (recovery->m_showing == ShellPage::crashed && recovery->m_auto_reload) {
        recovery->schedule(recovery->m_timing.crash_reload);
      } else if (recovery->m_showing == ShellPage::none) {
        // A page of the site's own is up: nothing is retried until the next failure.
        recovery->m_address.clear();
        recovery->m_backoff.reset();
      }
      return;
    default:
      return;
  }
}

void LoadRecovery::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                 gpointer self) noexcept {
  auto* recovery = static_cast<LoadRecovery*>(self);
  const auto now = Clock::now();
  recovery->m_auto_reload =
      !recovery->m_last_crash || now - *recovery->m_last_crash >= recovery->m_timing.crash_window;
  recovery->m_last_crash = now;
  std::fprintf(stderr, "Casement: the page process of web view `%s` %s; %s\n",
               recovery->m_name.c_str(), termination_text(reason),
               recovery->m_auto_reload
                   ? "reloading the page once"
                   : "it ended again within a minute, so it waits for a reload");
  std::fflush(stderr);
  const char* current = webkit_web_view_get_uri(view);
  const std::string uri = current != nullptr && *current != '\0' ? current : "about:blank";
  recovery->show(ShellPage::crashed, crashed_page(uri), uri);
}

void LoadRecovery::on_network_changed(GNetworkMonitor*, gboolean available,
                                      gpointer self) noexcept {
  auto* recovery = static_cast<LoadRecovery*>(self);
  // The network is back while a failed page waits: try it now rather than at its next turn.
  if (available != FALSE && recovery->m_showing == ShellPage::failed_load &&
      recovery->m_timer != 0) {
    recovery->m_backoff.reset();
    recovery->load_again();
  }
}

}  // namespace

void recover_failed_loads(WebKitWebView* view, std::string name, RecoveryTiming timing) {
  auto* recovery = new LoadRecovery(view, std::move(name), timing);
  g_object_set_data_full(G_OBJECT(view), "casement-load-recovery", recovery,
                         [](gpointer data) { delete static_cast<LoadRecovery*>(data); });
  g_signal_connect(view, "load-failed", G_CALLBACK(LoadRecovery::on_load_failed), recovery);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(LoadRecovery::on_tls_failed),
                   recovery);
  g_signal_connect(view, "load-changed", G_CALLBACK(LoadRecovery::on_load_changed), recovery);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(LoadRecovery::on_terminated),
                   recovery);
}

}  // namespace casement::gtk
