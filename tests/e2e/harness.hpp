#pragma once

// A small harness for end-to-end cases: a loopback HTTP server that stands in for the
// dashboard, the real application context built for its address, and helpers that drive the
// page through the engine. A case ends the process: 0 when every check held.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessfold::e2e {

struct RecordedRequest {
  std::string path;
  std::string user_agent;
  std::string cookie;
};

// Serves fixed pages on 127.0.0.1 at a port of its own, on the main loop.
class LoopbackServer {
 public:
  // Port 0 picks a free one. A fixed port already in use is retried for a while, as another
  // test may hold it.
  explicit LoopbackServer(guint port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Serves `body` at `path` with the content type and extra headers given.
  void route(std::string path, std::string content_type, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {});
  // Holds the answers at `path` back by `ms` milliseconds: a slow request, or a download that
  // runs for a while.
  void delay(const std::string& path, guint ms) { m_routes.at(path).delay_ms = ms; }
  std::string url(std::string_view path) const;
  const std::vector<RecordedRequest>& requests() const { return m_requests; }
  // Stops listening, keeping the port for `resume`: an address where nothing answers.
  void stop();
  void resume();

 private:
  struct Route {
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    guint delay_ms = 0;
  };
  static void handle(SoupServer* server, SoupServerMessage* message, const char* path,
                     GHashTable* query, gpointer self) noexcept;

  SoupServer* m_server = nullptr;
  guint m_port = 0;
  std::map<std::string, Route> m_routes;
  std::vector<RecordedRequest> m_requests;
};

// Everything a case sees once the `main` window's first page has loaded.
struct Session {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  LoopbackServer* server = nullptr;
  std::string invoke_key;
};


using Done = std::function<void()>;
using Step = std::function<void(Session&, Done)>;

// Loads `uri` in the view and goes on once that page has finished loading.
void navigate(Session& session, const std::string& uri, Done then);

// The starter page on the local origin.
inline constexpr const char* local_page = "casement://localhost/";

// A step that opens the local page and goes on once it has loaded.
Step open_local_page();

// A stand-in dashboard serving one plain page at /dashboard.
LoopbackServer& plain_dashboard();

// Records a failed check; the case still runs to its end so every failure is reported.
void check(bool condition, const std::string& what);
#define E2E_CHECK(condition) ::tessfold::e2e::check((condition), #condition)

// Runs `body` (an async function body) in the page and hands its JSON-encoded result on.
void eval(WebKitWebView* view, const std::string& body,
          std::function<void(nlohmann::json result, std::string error)> then);

// Waits for the given number of milliseconds on the main loop.
void after(guint ms, Done then);

// Runs `step` while a timer on the main loop notes the longest time between its ticks, and
// then checks that the UI thread never stalled for 2 s or more (a window manager's ping would
// have gone unanswered) and that the process's peak memory stayed under `memory_mib`. Both
// are bounds that only a stalled thread or runaway memory break, never timings of the work.
// The sanitizer build, many times slower throughout, reports the longest gap without the bound.
Step responsive(std::string what, Step step, std::size_t memory_mib = 2048);

// Runs an external command to completion (xdotool and friends); returns its standard output.
std::string run_command(const std::string& command_line);

// The X window id of the session's window, as xdotool and friends take it.
std::string window_xid(Session& session);

// What the recording default handler (with_recording_handler.sh) was asked to open.
std::string recorded_opens();

// Picks the case named by the only argument and runs it; the usage text otherwise.
int run_named_case(int argc, char** argv, const std::map<std::string, int (*)()>& cases);

// Builds the real context for `dashboard_path` on the server, runs the application, and
// runs the steps in order once the first page has loaded. Ends the process: 0 when every
// check held, 1 otherwise.
[[noreturn]] void run_case(LoopbackServer& server, const std::string& dashboard_path,
                           std::vector<Step> steps);

}  // namespace tessfold::e2e
