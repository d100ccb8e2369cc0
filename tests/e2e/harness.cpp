/*
 * Drives one end-to-end case inside the real application. run_case points the program at a
 * loopback HTTP server, a test hook captures its window and web view, and the first finished page
 * load starts the steps. Steps are chained by callbacks on the main loop, so the next one starts
 * only when the current one calls its Done. Failed checks add to a shared counter, which is read
 * after the last step to choose between exit code 1 and an ordinary window close. Setup failures
 * give exit code 2.
 */
#include "tests/e2e/harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <gdk/gdkx.h>

#include "shell/core/app.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/plugins/opener.hpp"
#include "src/greet.hpp"
#include "src/run_application.hpp"

namespace tessfold::e2e {
namespace {

int failures = 0;

// Carries the callback through WebKit's C interface. eval allocates it and on_eval_done takes
// ownership, so it is freed on both the error and the success path.
struct EvalState {
  std::function<void(nlohmann::json, std::string)> then;
};

// Calls then exactly once: with null and a message on failure, or with the value and an empty
// error. Being noexcept, it ends the process if a callback throws, instead of unwinding through C
// frames.
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<EvalState> state(static_cast<EvalState*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    state->then(nullptr, message);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  // A result with no JSON form, such as undefined, becomes null. Passing false makes the parser
  // return a discarded value on bad text instead of throwing inside this noexcept function.
  nlohmann::json parsed =
      json == nullptr ? nlohmann::json() : nlohmann::json::parse(json, nullptr, false);
  g_free(json);
  g_object_unref(value);
  state->then(parsed, "");
}

// With two steps the index goes 0, 1, then 2, which equals the size and ends the case. Each Done
// shares ownership of the list, so the steps outlive the asynchronous gaps, but the session is
// held by reference and must outlive them all.
void run_steps(std::shared_ptr<std::vector<Step>> steps, std::size_t index, Session& session) {
  if (index == steps->size()) {
    if (failures != 0) {
      std::fprintf(stderr, "%d check(s) failed\n", failures);
      // _Exit runs no destructors or exit handlers and need not flush streams, so the report is
      // flushed by hand.
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::fprintf(stderr, "all checks held\n");
    // Closing the last window ends the application, with exit code 0.
    gtk_widget_destroy(GTK_WIDGET(session.window));
    return;
  }
  (*steps)[index](session, [steps, index, &session] { run_steps(steps, index + 1, session); });
}

}  // namespace

// Records a failure and carries on, so one run can report several broken expectations.
void check(bool condition, const std::string& what) {
  if (condition) return;
  ++failures;
  std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
}

// Port 0 lets the system choose a free port, and a failure there is final. A fixed port may still
// be in use, so it is retried after each 100 ms sleep: 300 sleeps, about 30 seconds, before giving
// up.
LoopbackServer::LoopbackServer(guint port) {
  m_server = soup_server_new(nullptr, nullptr);
  // A null path makes this the handler for every path. The server keeps the raw this pointer, so
  // the object must stay at the same address.
  soup_server_add_handler(m_server, nullptr, handle, this, nullptr);
  for (int attempt = 0;; ++attempt) {
    GError* error = nullptr;
    if (soup_server_listen_local(m_server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error) != FALSE) break;
    if (port == 0 || attempt == 300) {
      std::fprintf(stderr, "cannot listen on loopback: %s\n", error->message);
      std::_Exit(2);
    }
    g_error_free(error);
    g_usleep(100000);
  }
  GSList* uris = soup_server_get_uris(m_server);
  // Reads back the port really bound, which differs from the argument when that was 0; url and
  // resume depend on it.
  m_port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer() { g_object_unref(m_server); }

void LoopbackServer::stop() { soup_server_disconnect(m_server); }

// Listens on the same port as before, so addresses already handed out by url work again. Unlike
// the constructor, it tries only once.
void LoopbackServer::resume() {
  GError* error = nullptr;
  if (soup_server_listen_local(m_server, m_port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error) == FALSE) {
    std::fprintf(stderr, "cannot listen on loopback port %u again: %s\n", m_port, error->message);
    std::_Exit(2);
  }
}

void LoopbackServer::route(std::string path, std::string content_type, std::string body,
                           std::vector<std::pair<std::string, std::string>> headers) {
  // Assigning by key means a second call for the same path replaces the earlier route.
  m_routes[std::move(path)] = Route{std::move(content_type), std::move(body), std::move(headers)};
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void LoopbackServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                            gpointer self) noexcept {
  auto* server = static_cast<LoopbackServer*>(self);
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  const char* agent = soup_message_headers_get_one(request, "User-Agent");
  const char* cookie = soup_message_headers_get_one(request, "Cookie");
  // Recorded before the lookup, so requests that end in 404 are listed too. A missing header is
  // stored as empty text.
  server->m_requests.push_back({path, agent == nullptr ? "" : agent, cookie == nullptr ? "" : cookie});
  const auto it = server->m_routes.find(path);
  if (it == server->m_routes.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : it->second.headers) {
    soup_message_headers_append(response, name.c_str(), value.c_str());
  }
  soup_server_message_set_status(message, 200, nullptr);
  soup_server_message_set_response(message, it->second.content_type.c_str(), SOUP_MEMORY_COPY,
                                   it->second.body.data(), it->second.body.size());
  // The response is already complete here; pausing only holds it back, and the main loop stays
  // free meanwhile. The timer owns a reference to the message, released when its source is
  // removed.
  if (it->second.delay_ms == 0) return;
  soup_server_message_pause(message);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, it->second.delay_ms,
      [](gpointer held) -> gboolean {
        soup_server_message_unpause(SOUP_SERVER_MESSAGE(held));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(message), g_object_unref);
}

// The body runs as an async function, so it may use await and must return its result. This call
// returns at once, and then runs later from the main loop.
void eval(WebKitWebView* view, const std::string& body,
          std::function<void(nlohmann::json, std::string)> then) {
  auto* state = new EvalState{std::move(then)};
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_eval_done, state);
}

void after(guint ms, Done then) {
  auto* callback = new Done(std::move(then));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<Done*>(data))();
        // The callback is deleted by the source's destroy notify, after this call has returned, so
        // it stays alive while it runs.
        return G_SOURCE_REMOVE;
      },
      callback, [](gpointer data) { delete static_cast<Done*>(data); });
}

namespace {

// The process's peak resident memory in MiB, from the kernel's own record of it.
std::size_t peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is six characters long, and stoul skips the blanks and stops at the unit: "VmHWM:
    // 204800 kB" gives 204800 / 1024 = 200.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) / 1024;
  }
  return 0;
}

// Times are in microseconds. last starts at construction, so a delay before the first tick counts
// as well.
struct StallWatch {
  gint64 last = g_get_monotonic_time();
  gint64 longest = 0;
  guint source = 0;
};

}  // namespace

// Wraps a step with a 50 ms timer on the main loop that the step also uses. A blocked thread
// delays the tick, so a callback that holds it for 3 seconds shows up as a gap of at least 3
// seconds and breaks the 2 second bound.
Step responsive(std::string what, Step step, std::size_t memory_mib) {
  return [what = std::move(what), step = std::move(step), memory_mib](Session& session, Done done) {
    auto watch = std::make_shared<StallWatch>();
    watch->source = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* state = static_cast<StallWatch*>(data);
          const gint64 now = g_get_monotonic_time();
          state->longest = std::max(state->longest, now - state->last);
          state->last = now;
          return G_SOURCE_CONTINUE;
        },
        watch.get());
    step(session, [what, watch, memory_mib, done] {
      // The timer holds only a raw pointer to the watch, so it must be removed before the last
      // shared owner goes.
      g_source_remove(watch->source);
      const gint64 now = g_get_monotonic_time();
      // Adds the gap still open now, since a stall lasting right up to the step's end has had no
      // tick to record it.
      const gint64 longest = std::max(watch->longest, now - watch->last);
      // Under the sanitizers every instruction is checked and runs many times slower, so a
      // long gap there says nothing about a stall: the optimised build holds the bound.
#if !defined(__SANITIZE_ADDRESS__)
      check(longest < 2 * G_USEC_PER_SEC,
            what + ": the UI thread did not run for " + std::to_string(longest / 1000) + " ms");
#endif
      const std::size_t peak = peak_memory_mib();
      // The peak covers the whole life of this process, so memory used by earlier steps counts
      // against the limit too.
      check(peak < memory_mib, what + ": peak memory " + std::to_string(peak) + " MiB");
      std::fprintf(stderr, "%s: longest UI gap %lld ms, peak memory %zu MiB\n", what.c_str(),
                   static_cast<long long>(longest / 1000), peak);
      done();
    });
  };
}

// Blocks the calling thread until the command exits and returns only its standard output. The exit
// status does not affect the result; failing to start is a failed check and gives empty text.
std::string run_command(const std::string& command_line) {
  char* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (g_spawn_command_line_sync(command_line.c_str(), &out, nullptr, &status, &error) == FALSE) {
    check(false, "could not run: " + command_line);
    if (error != nullptr) g_error_free(error);
    return {};
  }
  std::string text = out == nullptr ? "" : out;
  g_free(out);
  return text;
}

namespace {

// Lives as long as the process, which keeps the references captured by steps valid. run_case fills
// in the server and key, and the window hook adds the window and view later.
Session session;

struct StartState {
  bool started;
  std::shared_ptr<std::vector<Step>> steps;
};

// The steps start once, when the first page has finished loading.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* state = static_cast<StartState*>(data);
  // The handler stays connected for later loads, including those from navigate; without the flag
  // each of them would start the steps again from index 0.
  if (event != WEBKIT_LOAD_FINISHED || state->started) return;
  state->started = true;
  run_steps(state->steps, 0, session);
}

}  // namespace

// Waits for one load only. WebKit also reports a failed load as finished, so then running does not
// prove that the page arrived.
void navigate(Session& target, const std::string& uri, Done then) {
  struct Pending {
    Done then;
    gulong handler = 0;
  };
  auto* pending = new Pending{std::move(then)};
  pending->handler = g_signal_connect(
      target.view, "load-changed",
      G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* state = static_cast<Pending*>(data);
        g_signal_handler_disconnect(view, state->handler);
        // The handler is disconnected and its state freed before the call, because next may start
        // another navigation on the same view.
        Done next = std::move(state->then);
        delete state;
        next();
      }),
      pending);
  webkit_web_view_load_uri(target.view, uri.c_str());
}

Step open_local_page() {
  return [](Session& target, Done done) { navigate(target, local_page, std::move(done)); };
}

LoopbackServer& plain_dashboard() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", "<!doctype html><title>dashboard</title><p>remote</p>");
  return server;
}

// Works only under X11 and needs a realized window; the id is returned in decimal.
std::string window_xid(Session& target) {
  return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(target.window))));
}

// Gives empty text both when the variable is unset and when the file cannot be read.
std::string recorded_opens() {
  const char* path = g_getenv("TESSFOLD_TEST_RECORD");
  if (path == nullptr) return {};
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int run_named_case(int argc, char** argv, const std::map<std::string, int (*)()>& cases) {
  if (argc != 2 || !cases.contains(argv[1])) {
    std::fprintf(stderr, "usage: %s <case>\n", argv[0]);
    return 2;
  }
  return cases.at(argv[1])();
}

// Does not return to its caller: the process ends inside it, so a case's own return value is not
// what decides the exit code.
void run_case(LoopbackServer& server, const std::string& dashboard_path, std::vector<Step> steps) {
  const std::string dashboard = server.url(dashboard_path);
  config::BuildConstants constants = config::build_constants();
  constants.dashboard_url = dashboard;
  auto context = build_context(constants);
  if (!context) {
    std::fprintf(stderr, "context failed: %s\n", context.error().c_str());
    std::_Exit(2);
  }
  casement::Builder builder;
  builder.plugin(casement::make_opener_plugin(casement::LinkClickHandling::on));
  builder.invoke_handler(handle_command);

  session.server = &server;
  // Read before the builder is moved into run, so that steps can use the key or search for it.
  session.invoke_key = builder.invoke_key();
  auto shared_steps = std::make_shared<std::vector<Step>>(std::move(steps));
  // Must be set before run, which creates the window and then blocks in the main loop. The signal
  // connection owns the StartState and deletes it when the closure goes.
  casement::gtk::set_test_hooks({[shared_steps](GtkWindow* window, WebKitWebView* view) {
    session.window = window;
    session.view = view;
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                          new StartState{false, shared_steps},
                          [](gpointer data, GClosure*) { delete static_cast<StartState*>(data); },
                          G_CONNECT_DEFAULT);
  }});
  if (auto ran = casement::run(std::move(builder), std::move(*context)); !ran) {
    std::fprintf(stderr, "run failed: %s\n", ran.error().c_str());
  }
  // Coming back from run at all, with or without an error, ends with 2 and so does not count as a
  // pass.
  std::_Exit(2);
}

}  // namespace tessfold::e2e
