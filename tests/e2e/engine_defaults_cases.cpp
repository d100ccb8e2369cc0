// What the engine does on its own: error pages and their retries, a crashed page, popup
// windows, downloads and permission prompts, in real windows against a loopback dashboard.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "shell/gtk/backend.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The heading's id is what page_state looks for to tell this page from the shell's own pages. The
// message listener is set up in the head, before a step can open a popup, so that a message posted
// by the popup is kept in received.
constexpr const char* dashboard_page =
    R"(<!doctype html><html><head><title>stand-in dashboard</title>
<script>
  window.received = [];
  window.addEventListener('message', (event) => window.received.push(event.data));
</script></head><body><h1 id="dashboard">Dashboard</h1></body></html>)";

// Asks the page `body` every 100 ms until `done_when` holds for its result, then goes on; a
// failed check when it never does within `timeout`. A page that is between documents answers
// with an error, which counts as not yet. Each pending timer or evaluation holds the poll, so
// it lives exactly as long as it is waited on.
struct PagePoll {
  // Asked again on each round, because the view may not exist yet: for a popup this returns null
  // until its window is there.
  std::function<WebKitWebView*()> view;
  std::string body;
  // Sees a result only from an evaluation that reported no error.
  std::function<bool(const Json&)> done_when;
  std::chrono::steady_clock::time_point deadline;
  std::string what;
  // Moved out before it is called, so the poll no longer holds the continuation while later steps
  // run.
  Done then;
};

// One round: fetch the view, evaluate the body, test the result, and either go on or come back in
// 100 ms. The deadline is looked at only after a round has failed, so a page that gives the right
// answer slightly late still passes. The time between two questions is the evaluation's own time
// plus the 100 ms.
void poll_page(const std::shared_ptr<PagePoll>& poll) {
  // Captures the shared pointer by value; together with the timer and the evaluation callback,
  // this is what keeps the poll alive between rounds.
  auto retry = [poll] {
    if (std::chrono::steady_clock::now() > poll->deadline) {
      // A timeout is recorded as a failed check, and the continuation is still called, so that a
      // case does not hang on a step that never reports back.
      check(false, "timed out waiting for " + poll->what);
      Done then = std::move(poll->then);
      then();
      return;
    }
    after(100, [poll] { poll_page(poll); });
  };
  WebKitWebView* target = poll->view();
  if (target == nullptr) {
    retry();
    return;
  }
  eval(target, poll->body, [poll, retry](Json result, std::string error) {
    // The error is tested first, so done_when is not given the result of an evaluation that failed
    // between two documents.
    if (error.empty() && poll->done_when(result)) {
      Done then = std::move(poll->then);
      then();
      return;
    }
    retry();
  });
}

// The deadline counts from this call. The first question is put to the page at once, without an
// initial 100 ms pause.
void wait_until(std::function<WebKitWebView*()> view, std::string body,
                std::function<bool(const Json&)> done_when, std::chrono::milliseconds timeout,
                std::string what, Done then) {
  poll_page(std::make_shared<PagePoll>(PagePoll{std::move(view), std::move(body),
                                                std::move(done_when),
                                                std::chrono::steady_clock::now() + timeout,
                                                std::move(what), std::move(then)}));
}

// Depth-first search for the first web view, or null when there is none. The web view test comes
// before the container test because a WebKitWebView is a GtkContainer itself and would otherwise
// be searched instead of returned. The list from gtk_container_get_children belongs to the caller,
// but the widgets in it do not, so only the list is freed.
WebKitWebView* webview_in(GtkWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = webview_in(GTK_WIDGET(it->data));
  }
  g_list_free(children);
  return found;
}

// The toplevel windows other than `main`: popups and dialogs.
std::vector<GtkWindow*> other_windows(Session& session) {
  std::vector<GtkWindow*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    // Leaves out windows of type GTK_WINDOW_POPUP, which GTK uses for menus and tooltips, so that
    // they are not counted as popups or dialogs of the page.
    if (window != session.window && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      found.push_back(window);
    }
  }
  g_list_free(toplevels);
  return found;
}

// A web view inside is what tells a page's popup from a dialog.
std::vector<GtkWindow*> popups(Session& session) {
  std::vector<GtkWindow*> found;
  for (GtkWindow* window : other_windows(session)) {
    if (webview_in(GTK_WIDGET(window)) != nullptr) found.push_back(window);
  }
  return found;
}

// Hidden message dialogs are left out, so an empty result means that no question is on screen,
// even if GTK still keeps a dismissed dialog in its list.
std::vector<GtkWindow*> dialogs(Session& session) {
  std::vector<GtkWindow*> found;
  for (GtkWindow* window : other_windows(session)) {
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found.push_back(window);
    }
  }
  return found;
}

// Every label's text under `widget`, one after another.
void collect_text(GtkWidget* widget, std::string& out) {
  // Tests the label's own visible flag and not its parents', so a label in a hidden container is
  // still collected. Each text ends with a newline: labels "cut.bin" and "Failed" become
  // "cut.bin\nFailed\n", and the download checks rely on that newline to find where a state
  // begins.
  if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
    out += gtk_label_get_text(GTK_LABEL(widget));
    out += "\n";
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr; it = it->next) collect_text(GTK_WIDGET(it->data), out);
  g_list_free(children);
}

std::string text_of(GtkWidget* widget) {
  std::string out;
  collect_text(widget, out);
  return out;
}

// Compares the label as it was set, with the underscore that marks the keyboard mnemonic, so
// callers ask for "_Allow" and not "Allow". A button without a label gives null and is then
// searched like any other container. The first match in depth-first order wins, so pass the
// smallest widget that holds the wanted button.
GtkWidget* button_labelled(GtkWidget* widget, std::string_view label) {
  if (GTK_IS_BUTTON(widget)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text != nullptr && label == text) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = button_labelled(GTK_WIDGET(it->data), label);
  }
  g_list_free(children);
  return found;
}

// Looks for the widget name, not its text. GTK returns the class name for a widget that was given
// no name, so the comparison never meets a null pointer.
GtkWidget* named(GtkWidget* widget, std::string_view name) {
  if (name == gtk_widget_get_name(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = named(GTK_WIDGET(it->data), name);
  }
  g_list_free(children);
  return found;
}

// Waits on the main loop until `condition` holds, polling every 100 ms.
struct ConditionPoll {
  std::function<bool()> condition;
  std::chrono::steady_clock::time_point deadline;
  std::string what;
  Done then;
};

// Tests the condition before the deadline, so one that holds on a late round still passes. The
// first test runs inside the call itself; if it holds, the continuation runs before wait_for
// returns.
void poll_condition(const std::shared_ptr<ConditionPoll>& poll) {
  const bool held = poll->condition();
  if (held || std::chrono::steady_clock::now() > poll->deadline) {
    if (!held) check(false, "timed out waiting for " + poll->what);
    Done next = std::move(poll->then);
    next();
    return;
  }
  after(100, [poll] { poll_condition(poll); });
}

void wait_for(std::function<bool()> condition, std::chrono::milliseconds timeout, std::string what,
              Done then) {
  poll_condition(std::make_shared<ConditionPoll>(
      ConditionPoll{std::move(condition), std::chrono::steady_clock::now() + timeout,
                    std::move(what), std::move(then)}));
}

// The text of the page in `view` and its reload button, for the shell's own pages.
constexpr const char* page_state = R"(
  const button = document.getElementById('reload');
  return {text: document.body ? document.body.innerText : '', button: button ? button.textContent : null,
          dashboard: !!document.getElementById('dashboard')};)";

// page_state fills in all three keys, which the const operator[] needs, as it must not be asked
// for a missing key. The object test covers results of another kind.
bool shows_dashboard(const Json& state) {
  return state.is_object() && state["dashboard"] == true;
}

// The button entry is null on a page without a reload button, and null equals no label.
bool shows_button(const Json& state, const char* label) {
  return state.is_object() && state["button"] == label;
}

// The view is read from the session on each round and not once at the start. The description is
// kept as a bare pointer until the step runs, so it has to be a string literal or something that
// lives as long.
Step wait_for_page(const char* what, std::function<bool(const Json&)> done_when,
                   std::chrono::milliseconds timeout = 15s) {
  return [what, done_when, timeout](Session& session, Done done) {
    wait_until([&session] { return session.view; }, page_state, done_when, timeout, what, done);
  };
}

// The dashboard is on show and its page answers.
Step still_answering() {
  // Two seconds are enough here, since the dashboard is expected to be up already and needs only
  // to answer.
  return wait_for_page("the dashboard to answer", shows_dashboard, 2s);
}

// ---------------------------------------------------------------------------------------------
// Failed loads

int failed_load_retries_when_server_starts() {
  // The route is registered before the server is stopped, so the window's first load is refused,
  // while a later resume finds the dashboard ready to serve. The server is static because the
  // steps use it without a capture.
  static LoopbackServer server;
  server.route("/dashboard", "text/html", dashboard_page);
  server.stop();
  run_case(server, "/dashboard",
           {wait_for_page("the error page",
                          [](const Json& state) { return shows_button(state, "Try again"); }),
            [](Session& session, Done done) {
              // Three parts make up a useful error page: the headline, the reason for this failure
              // and the address that failed.
              eval(session.view, page_state, [done](Json state, std::string error) {
                E2E_CHECK(error.empty());
                const std::string text = state.value("text", "");
                E2E_CHECK(text.find("This page could not be opened") != std::string::npos);
                E2E_CHECK(text.find("The server refused the connection.") != std::string::npos);
                E2E_CHECK(text.find(server.url("/dashboard")) != std::string::npos);
                done();
              });
            },
            // The bridge in the error page has the rights of the failing address: none of the
            // shell's commands.
            [](Session& session, Done done) {
              eval(session.view,
                   "try { await window.__CASEMENT_BRIDGE__.invoke('plugin:window|title', {}); "
                   "return 'allowed'; } catch (e) { return String(e); }",
                   [done](Json result, std::string) {
                     // The script gives back either "allowed" or the text of the rejection, so a
                     // string other than "allowed" means that the command was refused.
                     E2E_CHECK(result.is_string() && result != "allowed");
                     done();
                   });
            },
            [](Session&, Done done) {
              server.resume();
              done();
            },
            // No input: the retry after its interval finds the server.
            wait_for_page("the dashboard after the server started", shows_dashboard)});
}

// The error page waits for its retry, whose interval is far beyond the case's life, until
// `restart` (which also starts the server) brings the dashboard at once.
int reloads_at_once(const char* dashboard_after, Step restart) {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", dashboard_page);
  server.stop();
  // Has to be set before the window opens and the first load fails. With both intervals at 600
  // seconds, no automatic retry can fall within the 10 seconds that the last step waits, so a
  // dashboard seen there was brought by restart.
  casement::gtk::set_recovery_timing({.first_retry = 600s, .max_retry = 600s});
  run_case(server, "/dashboard",
           {wait_for_page("the error page",
                          [](const Json& state) { return shows_button(state, "Try again"); }),
            [restart](Session& session, Done done) {
              // The server must listen again before restart triggers the reload; otherwise that
              // one attempt would fail and the next would be ten minutes away.
              server.resume();
              restart(session, std::move(done));
            },
            wait_for_page(dashboard_after, shows_dashboard, 10s)});
}

int try_again_reloads_at_once() {
  // Clicks the error page's own button from a script. The step ends when the evaluation comes
  // back, whatever its result, because the click may already be replacing the page that was asked.
  return reloads_at_once("the dashboard after Try again", [](Session& session, Done done) {
    eval(session.view, "document.getElementById('reload').click(); return true;",
         [done](Json, std::string) { done(); });
  });
}

// The system's word that the network is back.
int network_return_reloads_at_once() {
  return reloads_at_once("the dashboard after the network came back", [](Session&, Done done) {
    // Emits the signal by hand on GLib's default monitor, with TRUE for an available network, so
    // the handler runs without a change to the real network.
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
    done();
  });
}

// ---------------------------------------------------------------------------------------------
// A crashed page process

// Kills this program's web page processes, as a crash would end them.
void kill_web_processes() {
  // Looks among this process's direct children for those whose command line names the web process,
  // so other programs built on the same engine are left alone. pgrep prints one process id per
  // line.
  const std::string pids =
      run_command("pgrep -P " + std::to_string(getpid()) + " -f WebKitWebProcess");
  std::istringstream lines(pids);
  int killed = 0;
  // Reading into a pid_t stops at the end of the output; with no match at all the loop body does
  // not run.
  for (pid_t pid = 0; lines >> pid;) {
    if (kill(pid, SIGKILL) == 0) ++killed;
  }
  // Without at least one killed process the crash cases would go on to wait for a page that
  // nothing brings up.
  check(killed > 0, "a web process to kill");
}

// Shows that the reloaded page has a working bridge again, not just the right content.
Step check_greet() {
  return [](Session& session, Done done) {
    eval(session.view, "return await window.__CASEMENT_BRIDGE__.invoke('greet', {name: 'again'});",
         [done](Json result, std::string error) {
           E2E_CHECK(error.empty());
           E2E_CHECK(result == "Hello, again! You've been greeted from C++!");
           done();
         });
  };
}

int crash_shows_page_and_reloads_once() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", dashboard_page);
  // The first crash is followed by a reload after 3 seconds. After the second crash the case waits
  // 4.5 seconds, longer than that delay, and then expects the crash page to be still there; only
  // the click on Reload brings the dashboard back.
  casement::gtk::set_recovery_timing({.crash_reload = 3s});
  const auto crashed = [](const Json& state) { return shows_button(state, "Reload"); };
  run_case(server, "/dashboard",
           {[](Session&, Done done) {
              kill_web_processes();
              done();
            },
            wait_for_page("the crash page", crashed),
            [](Session& session, Done done) {
              eval(session.view, page_state, [done](Json state, std::string) {
                // The step before has matched the button alone, so the headline is checked here.
                E2E_CHECK(state.value("text", "").find("This page stopped working") !=
                          std::string::npos);
                done();
              });
            },
            wait_for_page("the dashboard reloaded on its own", shows_dashboard), check_greet(),
            // A second crash within a minute waits for the user.
            [](Session&, Done done) {
              kill_web_processes();
              done();
            },
            wait_for_page("the second crash page", crashed),
            [](Session&, Done done) { after(4500, done); },
            wait_for_page("the crash page still up", crashed, 1s),
            [](Session& session, Done done) {
              eval(session.view, "document.getElementById('reload').click(); return true;",
                   [done](Json, std::string) { done(); });
            },
            wait_for_page("the dashboard after Reload", shows_dashboard), check_greet()});
}

// ---------------------------------------------------------------------------------------------
// Popup windows

constexpr const char* popup_page = R"(<!doctype html><html><head><title>Sign-in popup</title></head>
<body><p>popup</p><script>window.opener.postMessage('signed in', '*');</script></body></html>)";

// A `greet` call sent straight over the message channel; its answer, or the refusal's text.
std::string channel_greet(const std::string& key) {
  // The same fields a bridge call carries, sent without the bridge's own code in between. The
  // callback ids are plain numbers, since the answer is read from the promise that postMessage
  // returns.
  const Json message = {{"cmd", "greet"},
                        {"callback", 1},
                        {"error", 2},
                        {"payload", {{"name", "popup"}}},
                        {"payloadKind", "json"},
                        {"options", Json::object()},
                        {"invokeKey", key}};
  // The inner dump makes the message a JSON text, and the outer one turns that text into a quoted
  // JavaScript string, because the channel is handed a string and not an object. An answer that is
  // a string is parsed; a rejection comes back as its message text, which lets callers tell
  // refusal from success by type.
  return "try { const answer = await window.webkit.messageHandlers.casement.postMessage(" +
         Json(message.dump()).dump() +
         "); return typeof answer === 'string' ? JSON.parse(answer) : answer; }"
         " catch (e) { return String(e && e.message || e); }";
}

// Null while no popup is open, which the page poll takes as "not yet".
WebKitWebView* first_popup_view(Session& session) {
  const auto found = popups(session);
  return found.empty() ? nullptr : webview_in(GTK_WIDGET(found.front()));
}

// The title comes from the popup's own document, so the step passes only once that page has
// loaded, not as soon as an empty window is there.
Step sign_in_popup_shown() {
  return [](Session& session, Done done) {
    wait_until([&session] { return first_popup_view(session); }, "return document.title;",
               [](const Json& title) { return title == "Sign-in popup"; }, 10s,
               "the sign-in popup's page", done);
  };
}

// Follows one popup through its life: the page opens it, its window is measured from outside, its
// own bridge call is refused, and the message channel stays closed while it exists. It then posts
// to its opener and closes, after which the channel must answer main again. The order matters,
// since the channel is probed once on each side of the closing.
int window_open_makes_a_popup() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", dashboard_page);
  server.route("/popup", "text/html", popup_page);
  run_case(
      server, "/dashboard",
      {[](Session& session, Done done) {
         // Compares with null inside the page, because a window object cannot be handed back as a
         // result; true means that the engine created the window.
         eval(session.view,
              "return window.open('/popup', 'signin', 'width=520,height=430') !== null;",
              [done](Json opened, std::string error) {
                E2E_CHECK(error.empty());
                E2E_CHECK(opened == true);
                done();
              });
       },
       sign_in_popup_shown(),
       [](Session& session, Done done) {
         // A native window of its own, titled from its page, at the size the page asked for.
         const auto windows = popups(session);
         E2E_CHECK(windows.size() == 1);
         // A failed count above need not stop the case, so front() is guarded on its own.
         if (!windows.empty()) {
           // The X window id lets outside tools look at the popup: xprop reads its title, and
           // xwininfo tells whether it is on screen and how large it is. This works on X11 only.
           const std::string xid =
               std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(windows.front()))));
           E2E_CHECK(run_command("xprop -id " + xid + " _NET_WM_NAME").find("\"Sign-in popup\"") !=
                     std::string::npos);
           const std::string info = run_command("xwininfo -id " + xid);
           E2E_CHECK(info.find("Map State: IsViewable") != std::string::npos);
           E2E_CHECK(info.find("Width: 520") != std::string::npos);
           E2E_CHECK(info.find("Height: 430") != std::string::npos);
         }
         // Its requests carry the shell's user agent.
         bool seen = false;
         for (const auto& request : session.server->requests()) {
           if (request.path != "/popup") continue;
           seen = true;
           // The first recorded request is the reference: the popup has to present the same user
           // agent as the main window did when it loaded the dashboard.
           E2E_CHECK(request.user_agent == session.server->requests().front().user_agent);
           E2E_CHECK(request.user_agent.find("TessfoldDesktop/1.0") != std::string::npos);
         }
         // Without this the loop would pass when the popup's page had never been requested.
         E2E_CHECK(seen);
         done();
       },
       [](Session& session, Done done) {
         // The engine gives a related view its opener's page scripts, but a popup is not a
         // shell window: the window commands the dashboard's own window could be granted are
         // refused to it.
         eval(first_popup_view(session),
              "if (window.opener === null) return 'no opener';"
              "try { await window.__CASEMENT_BRIDGE__.invoke('plugin:window|title', {}); "
              "return 'allowed'; } catch (e) { return 'refused: ' + e; }",
              [done](Json result, std::string error) {
                E2E_CHECK(error.empty());
                E2E_CHECK(result.is_string() && result.get<std::string>().starts_with("refused"));
                done();
              });
       },
       // A channel message names no sender, so the channel is closed while the popup is open.
       [](Session& session, Done done) {
         // Sends the session's real key, so the refusal has to come from the open popup and not
         // from a wrong key.
         eval(first_popup_view(session), channel_greet(session.invoke_key),
              [done](Json result, std::string error) {
                E2E_CHECK(error.empty());
                // The type is tested first because get would throw on an answer that is an object,
                // which is what a served call returns.
                E2E_CHECK(result.is_string() && result.get<std::string>().find(
                                                    "closed while a popup") != std::string::npos);
                if (!result.is_string())
                  std::fprintf(stderr, "channel answer: %s\n", result.dump().c_str());
                done();
              });
       },
       [](Session& session, Done done) {
         // Equality with a list of one also catches a message that is delivered twice.
         wait_until([&session] { return session.view; }, "return window.received;",
                    [](const Json& received) { return received == Json::array({"signed in"}); }, 5s,
                    "the popup's message at its opener", done);
       },
       [](Session& session, Done done) {
         // The result is ignored, since closing can take away the page before it answers; the next
         // step waits for the window itself to go.
         eval(first_popup_view(session), "window.close(); return true;",
              [done](Json, std::string) { done(); });
       },
       [](Session& session, Done done) {
         wait_for([&session] { return popups(session).empty(); }, 5s, "the popup to close", done);
       },
       // With the popup gone the channel serves `main` again.
       [](Session& session, Done done) {
         eval(session.view, channel_greet(session.invoke_key),
              [done](Json result, std::string error) {
                E2E_CHECK(error.empty());
                // A served call comes back as a parsed object with the response "ok", whereas a
                // refusal would have been a string.
                E2E_CHECK(result.is_object() && result.value("response", "") == "ok");
                done();
              });
       },
       // The program runs on, and `main` still answers.
       still_answering()});
}

// Tries to open 200 windows in one go. Each has a name of its own, from "w0" to "w199", because a
// repeated name would reuse a window instead of asking for another. Between 1 and 4 may succeed,
// so the case fails both when the limit is missing and when popups are blocked altogether.
int window_open_loop_is_limited() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", dashboard_page);
  server.route("/popup", "text/html", "<!doctype html><title>loop</title>");
  run_case(
      server, "/dashboard",
      {[](Session& session, Done done) {
         eval(session.view,
              "let opened = 0; for (let i = 0; i < 200; ++i) { if (window.open('/popup?' + i, "
              "'w' + i)) ++opened; } return opened;",
              [done](Json opened, std::string error) {
                E2E_CHECK(error.empty());
                E2E_CHECK(opened.is_number() && opened.get<int>() >= 1 && opened.get<int>() <= 4);
                done();
              });
       },
       [](Session&, Done done) { after(1000, done); },
       [](Session& session, Done done) {
         // Counts the native windows after a second's pause, so that windows which appear late, or
         // which the page was not told about, are held to the same limit.
         E2E_CHECK(!popups(session).empty() && popups(session).size() <= 4);
         done();
       },
       still_answering()});
}

// A real click of the user at (x, y) in the window.
Step click_at(int x, int y) {
  // Uses the pointer of the display, so that the engine sees a genuine user action, which a click
  // made by script is not. The window is activated first, and the coordinates count from its top
  // left corner. The step ends as soon as the click is sent, so the step after it has to wait for
  // the effect.
  return [x, y](Session& session, Done done) {
    const std::string id = window_xid(session);
    run_command("xdotool windowactivate --sync " + id);
    run_command("xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
                std::to_string(y) + " click 1");
    done();
  };
}

// A sign-in button whose handler awaits a request and a second and a half before it opens
// the window, past the engine's own memory of the click; and a timer that opens one with no
// user action at all.
constexpr const char* awaiting_page = R"(<!doctype html><html><head><title>sso</title></head>
<body style="margin:0"><h1 id="dashboard">Dashboard</h1>
<button id="signin" style="position:fixed;left:0;top:0;width:400px;height:300px">Sign in</button>
<script>
  window.received = [];
  window.addEventListener('message', (event) => window.received.push(event.data));
  window.clicked = 'no';
  document.getElementById('signin').addEventListener('click', async () => {
    window.clicked = 'waiting';
    const answer = await fetch('/token');
    window.token = await answer.text();
    await new Promise((resolve) => setTimeout(resolve, 1500));
    window.clicked = window.open('/popup', 'sso', 'width=500,height=400') ? 'opened' : 'blocked';
  });
  setTimeout(() => { window.unasked = window.open('/popup', 'unasked') ? 'opened' : 'blocked'; }, 300);
</script></body></html>)";

// Covers both sides of the popup rule with one page. Its timer calls window.open after 300 ms
// without any user action and must be blocked. The button is then really clicked, and its handler
// opens a window only after a request and a further 1.5 seconds, which must still count as the
// user's doing.
int window_open_after_awaited_request() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", awaiting_page);
  server.route("/token", "text/plain", "t-123");
  server.route("/popup", "text/html", popup_page);
  run_case(
      server, "/dashboard",
      {// No user action: blocked.
       [](Session& session, Done done) {
         // The property is undefined until the timer has fired; "|| null" turns that into a value
         // that the poll can recognise as not yet set.
         wait_until([&session] { return session.view; }, "return window.unasked || null;",
                    [](const Json& unasked) { return !unasked.is_null(); }, 5s,
                    "the unasked window.open", [&session, done] {
                      // The poll does not pass its result on, so the value is read a second time
                      // for the check.
                      eval(session.view, "return window.unasked;", [&session, done](Json r, std::string) {
                        E2E_CHECK(r == "blocked");
                        E2E_CHECK(popups(session).empty());
                        done();
                      });
                    });
       },
       // A real click: the window opens after the awaited request.
       click_at(150, 150),
       [](Session& session, Done done) {
         // Ends on either outcome, so a blocked window is reported by the next step's comparison
         // at once and not by a timeout after 10 seconds.
         wait_until([&session] { return session.view; }, "return window.clicked;",
                    [](const Json& state) { return state == "opened" || state == "blocked"; }, 10s,
                    "the click handler's window.open", done);
       },
       [](Session& session, Done done) {
         eval(session.view, "return [window.clicked, window.token];", [done](Json r, std::string) {
           // The token proves that the awaited request had really completed before the window was
           // opened.
           E2E_CHECK(r == Json::array({"opened", "t-123"}));
           done();
         });
       },
       sign_in_popup_shown(),
       [](Session& session, Done done) {
         E2E_CHECK(popups(session).size() == 1);
         wait_until([&session] { return session.view; }, "return window.received;",
                    [](const Json& received) { return received == Json::array({"signed in"}); },
                    5s, "the popup's message at its opener", done);
       },
       still_answering()});
}

// ---------------------------------------------------------------------------------------------
// Downloads

// A download folder of the case's own, named to GLib the way xdg-user-dirs does it.
fs::path make_download_folder() {
  // Makes a fresh temporary folder with a user-dirs.dirs file inside and points XDG_CONFIG_HOME at
  // it. It has to run before GLib is first asked for the user's folders, because GLib keeps the
  // answer for the rest of the process. The download folder itself is named but not created here,
  // so a caller that wants it to exist beforehand creates it.
  GError* error = nullptr;
  char* root = g_dir_make_tmp("tessfold-downloads-XXXXXX", &error);
  if (root == nullptr) {
    std::fprintf(stderr, "no temporary folder: %s\n", error->message);
    std::_Exit(2);
  }
  const fs::path base(root);
  // The path has been copied into base, and the string that g_dir_make_tmp returned belongs to the
  // caller.
  g_free(root);
  fs::create_directories(base / "config");
  std::ofstream(base / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (base / "Downloads").string() << "\"\n";
  g_setenv("XDG_CONFIG_HOME", (base / "config").c_str(), TRUE);
  return base / "Downloads";
}

// A file that cannot be opened gives an empty string, so a comparison with the expected contents
// fails instead of throwing. Binary mode keeps the bytes as they are.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Uses the error_code form, which yields an empty listing for a folder that does not exist instead
// of throwing. The waits call this before the first download may have created the folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A server that announces 1000 bytes, sends 40 and hangs up.
class CutShortServer {
 public:
  // Listens on a free port chosen by the system, so it cannot collide with the loopback server of
  // the same case. A port of 0 means that listening failed, and the case ends there.
  CutShortServer() {
    m_service = g_socket_service_new();
    GError* error = nullptr;
    m_port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(m_service), nullptr, &error);
    if (m_port == 0) {
      std::fprintf(stderr, "cannot listen: %s\n", error->message);
      std::_Exit(2);
    }
    g_signal_connect(m_service, "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(m_service);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/cut.bin"; }

 private:
  // Handles one connection from the main loop with blocking calls, so the loop stands still until
  // the request head is in. Returning TRUE tells GLib that the connection has been dealt with.
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer) noexcept {
    // Read the request head, then answer short.
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[4096];
    // The head may arrive in several pieces. Searching the collected text, and not just the last
    // piece, also finds an end marker that was split between two reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const gssize got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (got <= 0) return TRUE;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // Promises 1000 bytes and carries 40, so the client is still waiting for 960 when the
    // connection closes and has to treat the download as failed.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nX-Content-Type-Options: nosniff\r\n"
        "Content-Disposition: attachment; filename=\"cut.bin\"\r\nContent-Length: 1000\r\n"
        "Connection: close\r\n\r\n" +
        std::string(40, 'x');
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    // Hang up a little later, once the client has seen the response start.
    g_object_ref(connection);
    g_timeout_add(
        500,
        [](gpointer stream) -> gboolean {
          g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
          g_object_unref(stream);
          // Removes the timer after one run; a second run would touch a connection that has
          // already been released.
          return G_SOURCE_REMOVE;
        },
        connection);
    return TRUE;
  }

  GSocketService* m_service = nullptr;
  guint16 m_port = 0;
};

// The folder of the running case, which sets it before run_case. The steps and the file helpers
// read it from here, since most of them have no captures to carry it.
fs::path downloads;

constexpr const char* click_download_link = R"(
  const link = document.createElement('a');
  link.href = href;
  link.download = '';
  document.body.append(link);
  link.click();
  link.remove();
  return true;)";

Step start_download(std::string href) {
  // Sends the address as a named argument of the script, so it needs no quoting inside the code.
  // No callback is given and the step ends at once; a following wait_for_files is what notices the
  // finished download.
  return [href](Session& session, Done done) {
    webkit_web_view_call_async_javascript_function(
        session.view, click_download_link, -1, g_variant_new_parsed("{'href': <%s>}", href.c_str()),
        nullptr, nullptr, nullptr, nullptr, nullptr);
    done();
  };
}

Step wait_for_files(std::set<std::string> names) {
  return [names](Session&, Done done) {
    // The set has to match exactly, so a missing file, an unexpected one or a leftover partial
    // file all keep the wait going until it times out.
    wait_for([names] { return names_in(downloads) == names; }, 15s,
             "the download folder to hold exactly the expected files", done);
  };
}

// Works through the ways a download can start and end in one window: navigation to an attachment,
// a download link whose name is already taken, a type that cannot be displayed, and a transfer
// that breaks off. In between, the folder is compared as a whole, so each step also proves that
// the earlier files are still there.
int attachments_are_saved() {
  static LoopbackServer server;
  downloads = make_download_folder();
  fs::create_directories(downloads);
  // A file that was there before the case begins; its contents are compared later to show that the
  // downloads left it alone.
  std::ofstream(downloads / "kept.csv") << "downloaded before";
  static CutShortServer cut_short;
  server.route("/dashboard", "text/html", dashboard_page);
  const std::string report = "id,name\n1,Ada\n2,Grace\n";
  server.route("/report", "text/csv", report,
               {{"Content-Disposition", "attachment; filename=\"report.csv\""}});
  server.route("/data.unknown", "application/x-tessfold-unknown", "unknown type");
  run_case(server, "/dashboard",
           {// An attachment the page navigates to, then a `download` link to the same name.
            [](Session& session, Done done) {
              webkit_web_view_load_uri(session.view, session.server->url("/report").c_str());
              done();
            },
            wait_for_files({"kept.csv", "report.csv"}), start_download("/report"),
            wait_for_files({"kept.csv", "report.csv", "report (1).csv"}),
            [report](Session&, Done done) {
              // The second download of the same name must get "report (1).csv", with both files
              // complete; overwriting the first would leave one name in the folder.
              E2E_CHECK(read_file(downloads / "report.csv") == report);
              E2E_CHECK(read_file(downloads / "report (1).csv") == report);
              E2E_CHECK(read_file(downloads / "kept.csv") == "downloaded before");
              done();
            },
            // A type the engine cannot show is saved as well.
            [](Session& session, Done done) {
              webkit_web_view_load_uri(session.view, session.server->url("/data.unknown").c_str());
              done();
            },
            wait_for_files({"kept.csv", "report.csv", "report (1).csv", "data.unknown"}),
            // Cut short by the server: no file at all, and the bar says it failed.
            [](Session& session, Done done) {
              // Loads the broken transfer in a frame, so that the page itself stays. The step does
              // not wait for the script's answer, because the next one watches the window for the
              // failure.
              eval(session.view,
                   "const frame = document.createElement('iframe'); frame.src = '" +
                       cut_short.url() + "'; document.body.append(frame); return true;",
                   [](Json, std::string) {});
              done();
            },
            [](Session& session, Done done) {
              wait_for(
                  [&session] {
                    // Two spellings are accepted because an empty label between the name and the
                    // state adds a newline of its own to the collected text.
                    const std::string text = text_of(GTK_WIDGET(session.window));
                    return text.find("cut.bin\n\nFailed") != std::string::npos ||
                           text.find("cut.bin\nFailed") != std::string::npos;
                  },
                  15s, "the failure in the download bar",
                  [&session, done] {
                    const std::string text = text_of(GTK_WIDGET(session.window));
                    // Reached after a timeout as well, so the state of the bar and the folder is
                    // printed when the download is missing from the window.
                    if (text.find("cut.bin") == std::string::npos) {
                      std::fprintf(stderr, "bar: %s\nview: %s\n", text.c_str(),
                                   webkit_web_view_get_uri(session.view));
                      for (const auto& name : names_in(downloads))
                        std::fprintf(stderr, "file: %s\n", name.c_str());
                    }
                    done();
                  });
            },
            [](Session& session, Done done) {
              // The same four names as before the broken transfer: neither cut.bin nor a partial
              // file may remain.
              E2E_CHECK(
                  (names_in(downloads) == std::set<std::string>{"kept.csv", "report.csv",
                                                                "report (1).csv", "data.unknown"}));
              // The dashboard is still on show: a download does not replace the page.
              eval(session.view, page_state, [done](Json state, std::string) {
                // The navigations to attachments and the failed frame must all have left the
                // original document in the window.
                E2E_CHECK(shows_dashboard(state));
                done();
              });
            },
            [](Session& session, Done done) {
              GtkWidget* bar = named(GTK_WIDGET(session.window), "casement-download-bar");
              E2E_CHECK(bar != nullptr);
              if (bar != nullptr) {
                // GTK reports the child as revealed only once the opening animation has finished,
                // so this asks for a bar that is fully open and not one on its way.
                E2E_CHECK(gtk_revealer_get_child_revealed(GTK_REVEALER(bar)));
                E2E_CHECK(gtk_widget_get_allocated_height(bar) > 0);
                const std::string text = text_of(bar);
                E2E_CHECK(text.find("report (1).csv") != std::string::npos);
                E2E_CHECK(text.find("Done") != std::string::npos);
                E2E_CHECK(button_labelled(bar, "_Show in Folder") != nullptr);
              }
              // A picture is taken only when the environment names a folder for it. Then a missing
              // file counts as a failure, because the tool's own result is not looked at.
              if (const char* folder = g_getenv("TESSFOLD_SCREENSHOT_DIR")) {
                g_mkdir_with_parents(folder, 0755);
                const std::string file = std::string(folder) + "/download-bar.png";
                run_command("import -window " + window_xid(session) + " " + file);
                E2E_CHECK(g_file_test(file.c_str(), G_FILE_TEST_EXISTS));
              }
              done();
            }});
}

// All 300 responses suggest the same file name, so this tests the numbering under load: one
// item.txt and then "item (1).txt" to "item (299).txt" make 300 files. Two downloads that picked
// the same free name would leave fewer.
int hundreds_of_downloads() {
  static LoopbackServer server;
  downloads = make_download_folder();
  server.route("/dashboard", "text/html", dashboard_page);
  server.route("/item", "text/plain", "item body",
               {{"Content-Disposition", "attachment; filename=\"item.txt\""}});
  run_case(
      server, "/dashboard",
      {[](Session& session, Done done) {
         // The query differs for each frame, so they are 300 separate addresses and not one that
         // the engine could answer from a single response.
         eval(session.view,
              "for (let i = 0; i < 300; ++i) { const frame = document.createElement('iframe'); "
              "frame.src = '/item?' + i; document.body.append(frame); } return true;",
              [done](Json, std::string error) {
                E2E_CHECK(error.empty());
                done();
              });
       },
       [](Session&, Done done) {
         wait_for(
             [] {
               // Waits for at least 300 names with no ".part" file among them, as a partial file
               // also has a name and would be counted too early. Accepting more than 300 leaves a
               // surplus to the exact check in the next step, which reports it directly.
               const auto names = names_in(downloads);
               return names.size() >= 300 &&
                      std::none_of(names.begin(), names.end(),
                                   [](const std::string& name) { return name.ends_with(".part"); });
             },
             60s, "300 complete downloads", done);
       },
       [](Session&, Done done) {
         const auto names = names_in(downloads);
         E2E_CHECK(names.size() == 300);
         E2E_CHECK(names.contains("item.txt") && names.contains("item (299).txt"));
         for (const auto& name : names) {
           // A download that was mixed up or cut off would have the right name but not this text.
           E2E_CHECK(read_file(downloads / name) == "item body");
         }
         done();
       },
       still_answering()});
}

// The row in the download list whose name, on hover, is `name`.
GtkWidget* download_row(Session& session, const std::string& name) {
  // Finds the label by its tooltip, which holds the full name even where the visible text is
  // shortened, and returns the label's parent as the row. Gives null when there is no bar yet or
  // no such row, so it can serve as a wait condition.
  GtkWidget* bar = named(GTK_WIDGET(session.window), "casement-download-bar");
  GtkWidget* found = nullptr;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
    // Once a row has been found, the calls still to come return at once, so the first match is
    // kept.
    if (found != nullptr) return;
    if (GTK_IS_LABEL(widget)) {
      // GTK returns a newly allocated copy of the tooltip, or null for a label without one; the
      // unique_ptr frees it on each path.
      std::unique_ptr<char, decltype(&g_free)> tip(gtk_widget_get_tooltip_text(widget), g_free);
      if (tip && name == tip.get()) found = gtk_widget_get_parent(widget);
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it != nullptr; it = it->next) walk(GTK_WIDGET(it->data));
    g_list_free(children);
  };
  if (bar != nullptr) walk(bar);
  return found;
}

// A plain link to an attachment, clicked by the user while a request of the page is in flight;
// then a plain link to a page.
constexpr const char* export_page = R"(<!doctype html><html><head><title>export</title></head>
<body style="margin:0"><h1 id="dashboard">Dashboard</h1>
<a id="export" href="/export" style="position:fixed;left:0;top:0;width:400px;height:200px">Export</a>
<a id="next" href="/next" style="position:fixed;left:0;top:250px;width:400px;height:200px">Next</a>
<script>window.document_id = Math.random();</script></body></html>)";


// Clicks an attachment link while a request of the page is in flight and shows that the document
// survives. The click at (100, 100) falls on the export link, which covers the top 200 pixels, and
// the one at (100, 350) on the next link, which covers 250 to 450. The second click proves the
// opposite case: an ordinary link still replaces the page.
int attachment_link_leaves_page_alone() {
  static LoopbackServer server;
  downloads = make_download_folder();
  server.route("/dashboard", "text/html", export_page);
  server.route("/slow", "text/plain", "slow answer");
  // Three seconds keep the request pending while the click and the download take place; with a
  // quick answer there would be nothing left to interrupt.
  server.delay("/slow", 3000);
  server.route("/export", "text/csv", "id,total\n1,42\n",
               {{"Content-Disposition", "attachment; filename=\"export.csv\""}});
  server.route("/next", "text/html", "<!doctype html><title>next page</title><p>next</p>");
  // The random number that the page draws when it loads. A reload would draw a new one, so the
  // same value later means the same document.
  static Json document_id;
  run_case(
      server, "/dashboard",
      {[](Session& session, Done done) {
         eval(session.view,
              "window.slow = 'waiting'; fetch('/slow').then((r) => r.text()).then("
              "(text) => { window.slow = text; }, (e) => { window.slow = 'failed: ' + e; });"
              "return window.document_id;",
              [done](Json id, std::string error) {
                E2E_CHECK(error.empty());
                document_id = id;
                done();
              });
       },
       click_at(100, 100),
       [](Session&, Done done) {
         wait_for([] { return names_in(downloads) == std::set<std::string>{"export.csv"}; }, 10s,
                  "export.csv downloaded", done);
       },
       // The request in flight when the link was clicked ends normally, in the same document.
       [](Session& session, Done done) {
         // Any change from 'waiting' ends the wait, including the 'failed: ' text of an aborted
         // request, which the comparison below then reports.
         wait_until([&session] { return session.view; }, "return window.slow;",
                    [](const Json& slow) { return slow != "waiting"; }, 10s,
                    "the slow request to end", [&session, done] {
                      eval(session.view, "return [window.slow, window.document_id];",
                           [done](Json state, std::string) {
                             E2E_CHECK(state == Json::array({"slow answer", document_id}));
                             done();
                           });
                    });
       },
       [](Session& session, Done done) {
         E2E_CHECK(read_file(downloads / "export.csv") == "id,total\n1,42\n");
         // Fetched once: the download is the first fetch itself.
         E2E_CHECK(std::count_if(session.server->requests().begin(),
                                 session.server->requests().end(), [](const RecordedRequest& r) {
                                   // Counts the requests for the attachment's address: two would
                                   // mean that the engine fetched it once as a page and again as a
                                   // download.
                                   return r.path == "/export";
                                 }) == 1);
         done();
       },
       // A link to a page still opens it.
       click_at(100, 350),
       [](Session& session, Done done) {
         wait_until([&session] { return session.view; }, "return document.title;",
                    [](const Json& title) { return title == "next page"; }, 10s, "the next page",
                    done);
       },
       // The page that was first fetched as a possible download is not in the list.
       [](Session& session, Done done) {
         // The export must be listed while the page that was opened must not, although both began
         // as plain link clicks.
         E2E_CHECK(download_row(session, "export.csv") != nullptr);
         const std::string listed =
             text_of(named(GTK_WIDGET(session.window), "casement-download-bar"));
         E2E_CHECK(listed.find("next") == std::string::npos);
         E2E_CHECK(names_in(downloads) == std::set<std::string>{"export.csv"});
         done();
       }});
}

// Does nothing unless the environment names a folder, so the case runs the same with or without
// pictures.
Step screenshot_downloads(std::string name) {
  return [name](Session& session, Done done) {
    if (const char* folder = g_getenv("TESSFOLD_SCREENSHOT_DIR")) {
      g_mkdir_with_parents(folder, 0755);
      const std::string file = std::string(folder) + "/" + name;
      run_command("import -window " + window_xid(session) + " " + file);
      E2E_CHECK(g_file_test(file.c_str(), G_FILE_TEST_EXISTS));
    }
    done();
  };
}

// Six downloads at once: four that complete (one with a name too long for its row), one that
// the server cuts short and one the user cancels. The page's height is sampled throughout.
int six_downloads_readable() {
  // The delays spread the endings between half a second and 3.5 seconds, so rows change state one
  // by one while the page's height is being sampled. The last file would take 8 seconds, which
  // leaves time to cancel it while it is still waiting for the server.
  static LoopbackServer server;
  static CutShortServer cut_short;
  downloads = make_download_folder();
  server.route("/dashboard", "text/html", dashboard_page);
  const std::vector<std::pair<std::string, guint>> files = {
      {"quarterly-report-2026.csv", 500},
      {"invoice 1042.pdf", 1500},
      {"team photo.png", 2500},
      {"a-very-long-export-name-from-the-analytics-dashboard-covering-every-region-and-every-"
       "month-of-the-year-2026-final-v3.xlsx",
       3500},
      {"never-finishes.zip", 8000}};
  // File i is served as /file0, /file1 and so on, with its real name given only in the response
  // header.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = "/file" + std::to_string(i);
    server.route(path, "application/octet-stream", "body " + std::to_string(i),
                 {{"Content-Disposition", "attachment; filename=\"" + files[i].first + "\""}});
    server.delay(path, files[i].second);
  }
  // The names the rows must show, in a fixed order: the four files that complete, then the
  // cancelled one, then the broken one. The cancelled download ends before the server has named
  // it, so its entry is replaced with "file4", the end of its address. A later step takes the
  // first four as the expected folder contents, so the order has to stay.
  static std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.first);
  names.back() = "file4";
  names.push_back("cut.bin");
  run_case(
      server, "/dashboard",
      {[cut = cut_short.url()](Session& session, Done done) {
         // Sampling starts before the first link is clicked, so the change made by the list's
         // appearance is in the record. A sample every 20 ms also catches a short jump that a
         // single measurement at the end would miss.
         eval(session.view,
              "window.heights = []; setInterval(() => window.heights.push(innerHeight), 20);"
              "for (const href of ['/file0', '/file1', '/file2', '/file3', '" + cut +
                  "']) { const link = document.createElement('a'); link.href = href;"
                  " link.download = ''; document.body.append(link); link.click(); link.remove(); }"
                  "return innerHeight;",
              [done](Json, std::string error) {
                E2E_CHECK(error.empty());
                done();
              });
       },
       // One more, started by the program rather than a link (so it is known to be a download
       // before the server answers): its row is there at once, named after its address, and
       // the user cancels it.
       [](Session& session, Done done) {
         // The call returns a reference of its own to the download, which is given back at once;
         // the engine keeps the download running.
         g_object_unref(webkit_web_view_download_uri(session.view,
                                                     session.server->url("/file4").c_str()));
         wait_for([&session] { return download_row(session, "file4") != nullptr; }, 10s,
                  "the row of file4", [&session, done] {
                    // The wait may also end by timing out, so the row can still be null here and
                    // is looked up and tested again.
                    GtkWidget* row = download_row(session, "file4");
                    GtkWidget* cancel = row != nullptr ? button_labelled(row, "_Cancel") : nullptr;
                    E2E_CHECK(cancel != nullptr);
                    if (cancel != nullptr) gtk_button_clicked(GTK_BUTTON(cancel));
                    done();
                  });
       },
       [](Session&, Done done) {
         wait_for(
             [] {
               // Neither the cancelled nor the broken download may leave a file, so exactly these
               // four names are expected.
               return names_in(downloads) ==
                      std::set<std::string>(names.begin(), names.begin() + 4);
             },
             15s, "the four complete files", done);
       },
       [](Session& session, Done done) {
         wait_for([&session] { return text_of(GTK_WIDGET(session.window)).find("Failed") !=
                                      std::string::npos; },
                  10s, "the failed download", done);
       },
       [](Session& session, Done done) {
         // Every row: its name (whole on hover, shortened only where too long), its state.
         for (const auto& name : names) {
           GtkWidget* row = download_row(session, name);
           E2E_CHECK(row != nullptr);
           if (row == nullptr) {
             std::fprintf(stderr, "no row for %s\n", name.c_str());
             continue;
           }
           const std::string text = text_of(row);
           std::string expected = "Done";
           if (name == "file4") expected = "Cancelled";
           // Why it failed depends on whether the engine saw the connection drop first.
           if (name == "cut.bin") expected = "Failed: ";
           // The newline in front ties the match to the beginning of a label, so a file name that
           // happened to contain the word would not count.
           E2E_CHECK(text.find("\n" + expected) != std::string::npos);
           if (text.find("\n" + expected) == std::string::npos)
             std::fprintf(stderr, "row of %s: %s\n", name.c_str(), text.c_str());
           GList* children = gtk_container_get_children(GTK_CONTAINER(row));
           // The first child of a row is its name label. The list can be freed right after the
           // pointer is taken, because the row still owns the widget.
           GtkWidget* title = GTK_WIDGET(children->data);
           g_list_free(children);
           const bool shortened = pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(title)));
           // Of these names only the long spreadsheet name has more than 80 characters; the next
           // longest has 25. The check works both ways: the long one must be shortened and the
           // others must not.
           E2E_CHECK(shortened == (name.size() > 80));
           if (expected == "Done") E2E_CHECK(button_labelled(row, "_Show in Folder") != nullptr);
         }
         // The page's height changed at most once, when the list first showed.
         eval(session.view,
              "const changes = window.heights.filter((h, i) => i > 0 && h !== window.heights[i - 1]);"
              "return {changes: changes.length, last: window.heights[window.heights.length - 1]};",
              [&session, done](Json heights, std::string error) {
                E2E_CHECK(error.empty());
                E2E_CHECK(heights["changes"].is_number() && heights["changes"].get<int>() <= 1);
                std::fprintf(stderr, "page heights: %s\n", heights.dump().c_str());
                done();
              });
       },
       // The list shows three rows and scrolls for more: one screenshot at its top, one at
       // its end.
       screenshot_downloads("six-downloads-top.png"),
       [](Session& session, Done done) {
         GtkWidget* bar = named(GTK_WIDGET(session.window), "casement-download-bar");
         // Searches the bar for its scrolled window, depth-first, with the same handling of child
         // lists as the other search helpers.
         std::function<GtkWidget*(GtkWidget*)> scroller = [&](GtkWidget* widget) -> GtkWidget* {
           if (GTK_IS_SCROLLED_WINDOW(widget)) return widget;
           if (!GTK_IS_CONTAINER(widget)) return nullptr;
           GtkWidget* found = nullptr;
           GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
           for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
             found = scroller(GTK_WIDGET(it->data));
           }
           g_list_free(children);
           return found;
         };
         GtkWidget* list = bar != nullptr ? scroller(bar) : nullptr;
         E2E_CHECK(list != nullptr);
         if (list != nullptr) {
           GtkAdjustment* rows =
               gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list));
           // GTK limits the value to the upper end minus the visible part, so asking for the upper
           // end scrolls exactly to the last row.
           gtk_adjustment_set_value(rows, gtk_adjustment_get_upper(rows));
         }
         // Time for the list to be drawn at its new position before the picture is taken.
         after(300, done);
       },
       screenshot_downloads("six-downloads-end.png"),
       still_answering()});
}

// ---------------------------------------------------------------------------------------------
// Permission prompts

struct Asked {
  Json result;
  // Set together with the result, so that an answer still to come can be told from one that is
  // null.
  bool answered = false;
};

// Starts `Notification.requestPermission()` in the page; the answer arrives later.
std::shared_ptr<Asked> request_notifications(WebKitWebView* view, int times = 1) {
  // The callback shares ownership of the record, so an answer that arrives after a newer request
  // has replaced the global pointer still has somewhere to go. With several requests, Promise.all
  // delivers one array, in the order of the calls, once all of them have been answered.
  auto asked = std::make_shared<Asked>();
  eval(view,
       "const answers = await Promise.all(Array.from({length: " + std::to_string(times) +
           "}, () => Notification.requestPermission())); return answers;",
       [asked](Json result, std::string error) {
         E2E_CHECK(error.empty());
         asked->result = std::move(result);
         asked->answered = true;
       });
  return asked;
}

// The latest request, handed from the step that asks to the steps that wait for its answer.
std::shared_ptr<Asked> asked;

// Stands in for the desktop's notification server on the session bus and keeps the summary of
// every notification it is asked to show. It answers on a thread of its own: the engine asks
// it for its capabilities with a blocking call from the main thread.
class NotificationServer {
 public:
  // Starts the serving thread and returns once the bus name is held, or after 10 seconds without
  // it. The thread keeps a pointer to this object and its loop is not stopped, so the object has
  // to live until the process ends; the case that uses it makes it static.
  NotificationServer() {
    m_node = g_dbus_node_info_new_for_xml(R"(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
          <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
          <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
          <arg direction="out" type="u"/>
        </method>
        <method name="CloseNotification"><arg direction="in" type="u"/></method>
        <method name="GetCapabilities"><arg direction="out" type="as"/></method>
        <method name="GetServerInformation">
          <arg direction="out" type="s"/><arg direction="out" type="s"/>
          <arg direction="out" type="s"/><arg direction="out" type="s"/>
        </method>
      </interface></node>)",
                                          nullptr);
    g_thread_new("notification-server", serve, this);
    // The name is ours before the page can ask for a notification.
    std::unique_lock lock(m_mutex);
    // The predicate covers the case in which the name was acquired before this wait began, when
    // the notification would otherwise have been missed.
    m_ready.wait_for(lock, 10s, [this] { return m_owned; });
  }
  // Called from the main thread while the serving thread may be adding an entry, hence the lock.
  bool shown(const std::string& summary) {
    std::lock_guard lock(m_mutex);
    return std::find(m_shown.begin(), m_shown.end(), summary) != m_shown.end();
  }

 private:
  static gpointer serve(gpointer self) {
    // The new context becomes the thread's default before the name is requested, because GLib
    // delivers the bus callbacks to the context that is the default at that moment. Without it
    // they would go to the main loop, which is blocked while the engine waits for an answer.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, nullptr, self, nullptr);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
    return nullptr;
  }
  static void on_bus(GDBusConnection* bus, const char*, gpointer self) noexcept {
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    auto* server = static_cast<NotificationServer*>(self);
    // GLib calls this when the connection is there but before it asks for the name, so whoever
    // finds the name also finds the object behind it.
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                      server->m_node->interfaces[0], &vtable, server, nullptr,
                                      nullptr);
  }
  static void on_name(GDBusConnection*, const char*, gpointer self) noexcept {
    auto* server = static_cast<NotificationServer*>(self);
    std::lock_guard lock(server->m_mutex);
    server->m_owned = true;
    server->m_ready.notify_all();
  }
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) noexcept {
    auto* server = static_cast<NotificationServer*>(self);
    const std::string name = method;
    if (name == "Notify") {
      const char* summary = nullptr;
      // Child 3, counted from 0, is the summary, the fourth argument of Notify. The "&s" format
      // lends a pointer into the parameters, so the text is copied into the list before the reply
      // gives up the invocation that holds them.
      g_variant_get_child(parameters, 3, "&s", &summary);
      guint32 id = 0;
      {
        std::lock_guard lock(server->m_mutex);
        server->m_shown.emplace_back(summary != nullptr ? summary : "");
        // The size after the insertion serves as the id, so the first notification gets 1 and no
        // two share a number.
        id = static_cast<guint32>(server->m_shown.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      const char* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "stand-in", "tessfold", "1.0", "1.2"));
    } else {
      // Reached by CloseNotification, which has no return value; an empty reply keeps the caller
      // from waiting.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusNodeInfo* m_node = nullptr;
  // Guards the list and the ownership flag, which the serving thread writes and the main thread
  // reads.
  std::mutex m_mutex;
  std::condition_variable m_ready;
  bool m_owned = false;
  std::vector<std::string> m_shown;
};

// Waits for a permission dialog, checks that there is exactly one and that it names the asking
// site, then presses the given button. The sentence is put together from the origin, " wants to "
// and the wish, so a dialog that showed another site's address would fail. The button is named by
// its label with the mnemonic underscore.
Step answer_prompt(const char* button, std::string origin,
                   std::string wish = "show notifications") {
  return [button, origin, wish](Session& session, Done done) {
    wait_for([&session] { return !dialogs(session).empty(); }, 10s, "the permission dialog",
             [&session, button, origin, wish, done] {
               const auto open = dialogs(session);
               E2E_CHECK(open.size() == 1);
               if (!open.empty()) {
                 GtkWidget* dialog = GTK_WIDGET(open.front());
                 E2E_CHECK(gtk_widget_get_mapped(dialog));
                 const std::string text = text_of(dialog);
                 E2E_CHECK(text.find(origin + " wants to " + wish) != std::string::npos);
                 GtkWidget* choice = button_labelled(dialog, button);
                 E2E_CHECK(choice != nullptr);
                 if (choice != nullptr) gtk_button_clicked(GTK_BUTTON(choice));
               }
               done();
             });
  };
}

Step expect_answers(Json expected) {
  // Reads the global record when the step runs and not when the list of steps is built, so it
  // looks at the request that the step before has just made.
  return [expected](Session&, Done done) {
    wait_for([] { return asked->answered; }, 10s, "the page's permission answer",
             [expected, done] {
               E2E_CHECK(asked->result == expected);
               if (asked->result != expected)
                 std::fprintf(stderr, "answers: %s\n", asked->result.dump().c_str());
               done();
             });
  };
}

// Two servers on different ports are two origins, so an answer given for one must not apply to the
// other. The first site is allowed: its next request is granted and its notification reaches the
// desktop server, both without a dialog. The second is asked anew and blocked, and its next
// request is denied, again without a dialog.
int notification_prompt() {
  static LoopbackServer server;
  static LoopbackServer other_site;
  server.route("/dashboard", "text/html", dashboard_page);
  other_site.route("/other", "text/html", dashboard_page);
  static NotificationServer desktop;
  const std::string origin = server.url("");
  const std::string other_origin = other_site.url("");
  run_case(server, "/dashboard",
           {// Many requests at once: one dialog.
            [](Session& session, Done done) {
              // Twenty requests from one script; the pause after them gives a second dialog the
              // time to appear before answer_prompt counts them.
              asked = request_notifications(session.view, 20);
              done();
            },
            [](Session&, Done done) { after(500, done); }, answer_prompt("_Allow", origin),
            // The engine itself sends one of them on and refuses the others while it is open.
            [](Session&, Done done) {
              wait_for([] { return asked->answered; }, 10s, "the page's permission answers",
                       [done] {
                         // Only the first answer is fixed. How the engine settles the other
                         // nineteen while the dialog is open is its own affair, so their number is
                         // checked but not their values.
                         E2E_CHECK(asked->result.is_array() && asked->result.size() == 20 &&
                                   asked->result[0] == "granted");
                         done();
                       });
            },
            [](Session& session, Done done) {
              E2E_CHECK(dialogs(session).empty());
              // The same site asks again: the session's answer holds, no dialog.
              asked = request_notifications(session.view);
              done();
            },
            expect_answers(Json::array({"granted"})),
            // Allowed, a page's notification reaches the desktop's notification server.
            [](Session& session, Done done) {
              eval(session.view,
                   "new Notification('Report ready', {body: 'The export finished.'}); return true;",
                   [done](Json, std::string error) {
                     E2E_CHECK(error.empty());
                     done();
                   });
            },
            [](Session&, Done done) {
              // The notification travels from the page through the engine to the session bus, so
              // its arrival is polled for and not expected at once.
              wait_for([] { return desktop.shown("Report ready"); }, 10s,
                       "the desktop notification", done);
            },
            [](Session& session, Done done) {
              E2E_CHECK(dialogs(session).empty());
              // Moves the same window to the second site, so that what was remembered about the
              // first is still in force when the new one asks.
              navigate(session, other_site.url("/other"), done);
            },
            [](Session& session, Done done) {
              asked = request_notifications(session.view);
              done();
            },
            answer_prompt("_Block", other_origin), expect_answers(Json::array({"denied"})),
            [](Session& session, Done done) {
              asked = request_notifications(session.view);
              done();
            },
            expect_answers(Json::array({"denied"})),
            [](Session& session, Done done) {
              // After the remembered denial no dialog may be left open or have been opened again.
              E2E_CHECK(dialogs(session).empty());
              done();
            }});
}

// ---------------------------------------------------------------------------------------------
// Browser keys

constexpr const char* keys_page = R"(<!doctype html><html><head><title>keys</title><script>
  window.loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(window.loads));
  window.keys = [];
  addEventListener('keydown', (event) => {
    window.keys.push(event.key);
    if (window.keepF5 && event.key === 'F5') event.preventDefault();
  });
</script></head><body><h1 id="dashboard">Dashboard</h1>
<p>alpha beta alpha gamma ALPHA delta</p></body></html>)";

// Gives the window the keyboard and the page the focus, as a user's click does.
Step focus_page() {
  return [](Session& session, Done done) {
    // Runs the click step directly with a continuation of its own, which adds 300 ms for the focus
    // to arrive before the next key is pressed.
    click_at(200, 300)(session, [done] { after(300, done); });
  };
}

Step press(std::string keys) {
  // The keys go to whichever window has the keyboard focus, so a step that gives the page or the
  // find bar the focus has to come first. Several keys can be given, separated by spaces, with a
  // pause of 50 ms between them.
  return [keys](Session&, Done done) {
    run_command("xdotool key --delay 50 " + keys);
    done();
  };
}

// The page keeps its count in sessionStorage, which survives a reload, so the first load shows 1
// and each reload adds one. Equality also catches a key press that reloads twice, if the second
// load has finished by then.
Step wait_for_loads(int loads) {
  return [loads](Session& session, Done done) {
    wait_until([&session] { return session.view; }, "return window.loads;",
               [loads](const Json& seen) { return seen == loads; }, 10s,
               "page load number " + std::to_string(loads), done);
  };
}

// After a pause in which a reload would have happened, the page is still the same load.
Step still_load(int loads) {
  // Proves that something did not happen, which cannot be polled for: it waits one second and then
  // compares the load number.
  return [loads](Session& session, Done done) {
    after(1000, [&session, loads, done] {
      eval(session.view, "return window.loads;", [loads, done](Json seen, std::string error) {
        E2E_CHECK(error.empty());
        E2E_CHECK(seen == loads);
        done();
      });
    });
  };
}

GtkWidget* find_bar(Session& session) {
  return named(GTK_WIDGET(session.window), "casement-find-bar");
}

bool find_bar_open(Session& session) {
  // The bar can exist while it is closed, so being found is not enough; it has to be fully
  // revealed and on screen.
  GtkWidget* bar = find_bar(session);
  return bar != nullptr && gtk_revealer_get_child_revealed(GTK_REVEALER(bar)) &&
         gtk_widget_get_mapped(bar);
}

std::string find_matches(Session& session) {
  // Gives an empty text before the label exists, which matches none of the texts the steps wait
  // for.
  GtkWidget* label = named(GTK_WIDGET(session.window), "casement-find-matches");
  return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

std::vector<GtkWindow*> print_dialogs(Session& session) {
  std::vector<GtkWindow*> found;
  for (GtkWindow* window : other_windows(session)) {
    // Recognised by its type name. This dialog is no GtkMessageDialog, so dialogs() does not
    // report it.
    if (std::string_view(G_OBJECT_TYPE_NAME(window)) == "GtkPrintUnixDialog" &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      found.push_back(window);
    }
  }
  return found;
}

// Follows one page through the browser keys, with the load number as the witness: 1 at the start,
// 2 after F5, 3 after Ctrl+R, and still 3 to the end. A later rise would mean that a prevented
// key, the find bar or the print dialog had reloaded the page.
int browser_keys() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", keys_page);
  run_case(
      server, "/dashboard",
      {focus_page(),
       // Keys a script makes stay in the page: no reload, no print, no find.
       [](Session& session, Done done) {
         // Dispatches four key events by script. The page's listener sees all four, which shows
         // that they were delivered; the steps after it check that the shell acted on none of
         // them.
         eval(session.view,
              "for (const [key, ctrlKey] of [['F5', false], ['r', true], ['p', true], ['f', true]])"
              "  document.body.dispatchEvent(new KeyboardEvent('keydown', {key, ctrlKey, "
              "bubbles: true}));"
              "return window.keys.length;",
              [done](Json count, std::string error) {
                E2E_CHECK(error.empty());
                E2E_CHECK(count == 4);
                done();
              });
       },
       still_load(1),
       [](Session& session, Done done) {
         E2E_CHECK(print_dialogs(session).empty());
         E2E_CHECK(!find_bar_open(session));
         done();
       },
       // F5 and Ctrl+R from the keyboard reload.
       press("F5"), wait_for_loads(2), focus_page(), press("ctrl+r"), wait_for_loads(3),
       focus_page(),
       // A page that prevents F5 keeps it.
       [](Session& session, Done done) {
         // Emptying the list as well leaves only keys pressed from here on, so the later
         // comparisons can be exact.
         eval(session.view, "window.keepF5 = true; window.keys = []; return true;",
              [done](Json, std::string) { done(); });
       },
       press("F5"), still_load(3),
       [](Session& session, Done done) {
         eval(session.view, "return window.keys;", [done](Json keys, std::string) {
           E2E_CHECK(keys == Json::array({"F5"}));
           done();
         });
       },
       // Ctrl+F opens the find bar over the page; typing finds, Escape closes it.
       [](Session& session, Done done) {
         // Taken while the bar is closed, for comparison once it is open.
         eval(session.view, "window.height = innerHeight; return true;",
              [done](Json, std::string) { done(); });
       },
       press("ctrl+f"),
       [](Session& session, Done done) {
         wait_for([&session] { return find_bar_open(session); }, 5s, "the find bar", done);
       },
       [](Session&, Done done) {
         run_command("xdotool type --delay 50 alpha");
         done();
       },
       [](Session& session, Done done) {
         // The page holds "alpha" twice and "ALPHA" once, so three matches mean that the search
         // ignores case.
         wait_for([&session] { return find_matches(session) == "3 matches"; }, 5s,
                  "three matches of alpha", [&session, done] {
                    std::fprintf(stderr, "find bar says: %s\n", find_matches(session).c_str());
                    done();
                  });
       },
       press("Return shift+Return"),
       [](Session& session, Done done) {
         // The bar lies over the page: the page's height is unchanged, and the page got none
         // of the typed keys.
         eval(session.view, "return {same: innerHeight === window.height, keys: window.keys};",
              [&session, done](Json state, std::string error) {
                E2E_CHECK(error.empty());
                E2E_CHECK(state["same"] == true);
                // F5 is left from the earlier step, and Control and f are the keys that opened the
                // bar. None of the letters of "alpha" and neither Return may follow them, as those
                // belong to the bar.
                E2E_CHECK(state["keys"] == Json::array({"F5", "Control", "f"}));
                E2E_CHECK(find_matches(session) == "3 matches");
                done();
              });
       },
       [](Session&, Done done) {
         // Typed behind the text that is already in the entry, so the search is now for "alphazz".
         // That also shows that Return left the focus in the bar.
         run_command("xdotool type --delay 50 zz");
         done();
       },
       [](Session& session, Done done) {
         wait_for([&session] { return find_matches(session) == "No matches"; }, 5s,
                  "no matches of alphazz", done);
       },
       press("Escape"),
       [](Session& session, Done done) {
         wait_for([&session] { return !find_bar_open(session); }, 5s, "the find bar to close",
                  done);
       },
       // Ctrl+P opens the print dialog.
       focus_page(), press("ctrl+p"),
       [](Session& session, Done done) {
         wait_for([&session] { return !print_dialogs(session).empty(); }, 10s,
                  "the print dialog", done);
       },
       [](Session& session, Done done) {
         for (GtkWindow* dialog : print_dialogs(session)) {
           // Cancelling ends the dialog without printing; the next wait makes sure that it is gone
           // before the page is checked again.
           gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
         }
         wait_for([&session] { return print_dialogs(session).empty(); }, 5s,
                  "the print dialog to close", done);
       },
       still_load(3), still_answering()});
}

// A Paste button that asks for the clipboard ten times at once, and a timer that asks with no
// user action.
constexpr const char* paste_page = R"(<!doctype html><html><head><title>paste</title></head>
<body style="margin:0"><h1 id="dashboard">Dashboard</h1>
<button id="paste" style="position:fixed;left:0;top:0;width:400px;height:300px">Paste</button>
<script>
  window.got = [];
  const read = () => navigator.clipboard.readText().then((text) => text, (e) => 'refused: ' + e.name)
    .then((answer) => { window.got.push(answer); return answer; });
  window.pasted = null;
  document.getElementById('paste').addEventListener('click', async () => {
    window.pasted = await Promise.all(Array.from({length: 10}, read));
  });
  setTimeout(async () => { window.unasked = await read(); }, 300);
</script></body></html>)";

// Clears the last answers first, so that a wait sees only this click's.
Step click_paste() {
  return [](Session& session, Done done) {
    // The real click is sent from the callback, after the page has confirmed the reset, so the
    // reset cannot wipe out an answer that this click brings.
    eval(session.view, "window.pasted = null; return true;",
         [&session, done](Json, std::string) { click_at(150, 150)(session, done); });
  };
}

Step expect_pasted(std::string each) {
  return [each](Session& session, Done done) {
    // The page sets its result only when all ten reads have been answered, so an array here is
    // complete.
    wait_until([&session] { return session.view; }, "return window.pasted;",
               [](const Json& pasted) { return pasted.is_array(); }, 10s, "the paste's answers",
               [&session, each, done] {
                 eval(session.view, "return window.pasted || window.got;", [each, done](Json pasted, std::string) {
                   // Ten equal entries are expected: ten times the copied text when allowed, or
                   // ten times the refusal when blocked. One read treated differently from the
                   // others fails the comparison.
                   E2E_CHECK(pasted == Json(std::vector<std::string>(10, each)));
                   if (pasted != Json(std::vector<std::string>(10, each)))
                     std::fprintf(stderr, "pasted: %s\n", pasted.dump().c_str());
                   done();
                 });
               });
  };
}

// Meant for the step after the answers have arrived, when a question that had been asked would
// still be on screen.
Step no_dialog() {
  return [](Session& session, Done done) {
    E2E_CHECK(dialogs(session).empty());
    done();
  };
}

// Takes the clipboard through the same rules as notifications, with a user action as an added
// condition. A read from the page's timer is refused without a question. Ten reads from one click
// ask once, and the answer then holds for that site's next click. The second site, on its own
// port, is asked separately, and its block is remembered in the same way.
int clipboard_prompt() {
  static LoopbackServer server;
  static LoopbackServer other_site;
  server.route("/dashboard", "text/html", paste_page);
  other_site.route("/dashboard", "text/html", paste_page);
  const std::string origin = server.url("");
  const std::string other_origin = other_site.url("");
  // The clipboard belongs to a display, so GTK has to be initialised before it is filled. This
  // happens ahead of run_case, so the text is in place when the page first tries to read.
  gtk_init(nullptr, nullptr);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "copied elsewhere", -1);
  run_case(
      server, "/dashboard",
      {// Without a user action the page is refused, and nobody is asked.
       [](Session& session, Done done) {
         wait_until([&session] { return session.view; }, "return window.unasked || null;",
                    [](const Json& unasked) { return !unasked.is_null(); }, 5s,
                    "the unasked clipboard read", [&session, done] {
                      eval(session.view, "return window.unasked;",
                           [&session, done](Json unasked, std::string) {
                             // The name of the error that the page's promise was rejected with;
                             // the page puts "refused: " in front of it.
                             E2E_CHECK(unasked == "refused: NotAllowedError");
                             E2E_CHECK(dialogs(session).empty());
                             done();
                           });
                    });
       },
       // Ten reads from one click: one dialog; allowed, every read gets the text.
       click_paste(), [](Session&, Done done) { after(700, done); },
       answer_prompt("_Allow", origin, "read your clipboard"), expect_pasted("copied elsewhere"),
       no_dialog(),
       // The answer holds for the site: the next click asks nobody.
       click_paste(), expect_pasted("copied elsewhere"), no_dialog(),
       // Another site is asked on its own, and refused.
       [](Session& session, Done done) {
         // The second server hands out the same page under another origin, so only the site
         // differs between the two halves.
         navigate(session, other_site.url("/dashboard"), done);
       },
       click_paste(), answer_prompt("_Block", other_origin, "read your clipboard"),
       expect_pasted("refused: NotAllowedError"), click_paste(),
       expect_pasted("refused: NotAllowedError"), no_dialog()});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // The names are what a caller passes to select a case, so a new case cannot be started until it
  // is added to this list.
  return run_named_case(
      argc, argv,
      {{"failed_load_retries_when_server_starts", failed_load_retries_when_server_starts},
       {"try_again_reloads_at_once", try_again_reloads_at_once},
       {"network_return_reloads_at_once", network_return_reloads_at_once},
       {"crash_shows_page_and_reloads_once", crash_shows_page_and_reloads_once},
       {"window_open_makes_a_popup", window_open_makes_a_popup},
       {"window_open_loop_is_limited", window_open_loop_is_limited},
       {"attachments_are_saved", attachments_are_saved},
       {"hundreds_of_downloads", hundreds_of_downloads},
       {"notification_prompt", notification_prompt},
       {"browser_keys", browser_keys},
       {"window_open_after_awaited_request", window_open_after_awaited_request},
       {"clipboard_prompt", clipboard_prompt},
       {"attachment_link_leaves_page_alone", attachment_link_leaves_page_alone},
       {"six_downloads_readable", six_downloads_readable}});
}
