// The command bridge in a real page: the dashboard (remote) and the starter page (local).
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "acl/builtin.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

// Drives the command bridge inside a real web view and checks what the page gets back. Each case
// hands `run_case` the loopback server, a start path and a list of steps; a step works through
// `eval` callbacks and ends by calling `done`, so work left unfinished before that call is not
// covered by its checks. Cases begin on the dashboard, and those about the local page run
// `open_local_page()` as their first step. `expect_calls` covers plain call-and-answer tables,
// while cases needing raw requests or real mouse input write their own steps. `main` maps case
// names to functions.
constexpr const char* dashboard_page = R"(<!doctype html><html><head><title>dashboard</title></head>
<body><a id="out" href="https://example.com/from-page" target="_blank">out</a>
<a id="same" href="/second">same</a></body></html>)";

// The server is a function-local static, so its address stays valid for the asynchronous steps
// after the case function's own locals are gone. Extra headers go on `/dashboard` alone; `/second`
// is served without them.
LoopbackServer& dashboard(std::vector<std::pair<std::string, std::string>> headers = {}) {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", dashboard_page, std::move(headers));
  server.route("/second", "text/html", "<!doctype html><p>second</p>");
  return server;
}

// Calls `invoke` in the page and records whether it resolved or rejected, with what.
constexpr const char* invoke_body = R"(
  try { return {ok: await window.__CASEMENT_BRIDGE__.invoke(cmd, args)}; }
  catch (e) { return {err: e}; })";

// One call and its answer. `outcome` has the very shape that `invoke_body` returns, so a call that
// rejects where success was expected already differs by its key.
struct Expectation {
  const char* cmd;
  nlohmann::json args;
  nlohmann::json outcome;  // {"ok": value} or {"err": message}
};

// Starts all rows without waiting for one another, so rows must not depend on order. The step ends
// when the last answer is in; an empty table would never call `done`, so give it at least one row.
Step expect_calls(std::vector<Expectation> table) {
  return [table](Session& session, Done done) {
    auto remaining = std::make_shared<std::size_t>(table.size());
    for (const auto& row : table) {
      // `dump()` turns the command and arguments into JavaScript literals with quotes and
      // backslashes escaped. For the first greeting the script starts `const cmd = "greet"; const
      // args = {"name":"World"};`, which defines the two names `invoke_body` uses.
      const std::string body = "const cmd = " + nlohmann::json(row.cmd).dump() +
                               "; const args = " + row.args.dump() + ";" + invoke_body;
      // The row is captured by copy because the callback runs after the loop has moved on; the
      // counter is shared, so all the callbacks of this step count down the same number.
      eval(session.view, body, [row, remaining, done](nlohmann::json result, std::string error) {
        check(error.empty(), std::string(row.cmd) + ": script error " + error);
        check(result == row.outcome,
              std::string(row.cmd) + ": got " + result.dump() + ", expected " + row.outcome.dump());
        // With the nine rows of `remote_calls` the counter goes from 9 to 0, and the ninth answer
        // ends the step, whichever row it belongs to.
        if (--*remaining == 0) done();
      });
    }
  };
}

// The double braces make an object: nlohmann reads a list of pairs whose first items are strings
// as keys and values, so `ok("0.1.0")` is `{"ok":"0.1.0"}`.
nlohmann::json ok(nlohmann::json value) { return {{"ok", std::move(value)}}; }
// The bridge is expected to reject with a bare string. An `Error` object in the page would not
// compare equal to this.
nlohmann::json err(std::string message) { return {{"err", std::move(message)}}; }

// Takes the full command string, prefix included, since the refusal repeats it unchanged.
std::string acl(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

// Bare commands answer a remote page, plugin commands do not. `Greet` is there because
// `handle_command` compares the name exactly and declines any other spelling. The `open_url` row
// carries a usable `url`, so its refusal cannot be mistaken for an argument error.
int remote_calls() {
  run_case(dashboard(), "/dashboard",
           {expect_calls({
               {"greet", {{"name", "World"}}, ok("Hello, World! You've been greeted from C++!")},
               {"greet", {{"name", "\"q\" \\ \n ünï"}},
                ok("Hello, \"q\" \\ \n ünï! You've been greeted from C++!")},
               {"greet", nlohmann::json::object(),
                err("invalid args `name` for command `greet`: command greet missing required key name")},
               {"greet", {{"name", 42}},
                err("invalid args `name` for command `greet`: invalid type: integer `42`, expected a borrowed string")},
               {"Greet", {{"name", "x"}}, err("Command Greet not found")},
               {"plugin:window|title", nlohmann::json::object(), err(acl("plugin:window|title"))},
               {"plugin:app|version", nlohmann::json::object(), err(acl("plugin:app|version"))},
               {"plugin:opener|open_url", {{"url", "https://example.com"}},
                err(acl("plugin:opener|open_url"))},
               {"plugin:dialog|message", {{"message", "hi"}}, err(acl("plugin:dialog|message"))},
           })});
}

// `plugin:window|title` and `plugin:app|version`, refused on the dashboard, answer here. The last
// two rows expect a refusal that names the url, not the ACL text, which tells a rejected url apart
// from a rejected command.
int local_calls() {
  run_case(dashboard(), "/dashboard",
           {open_local_page(),
            expect_calls({
                {"greet", {{"name", "World"}}, ok("Hello, World! You've been greeted from C++!")},
                {"plugin:window|title", nlohmann::json::object(), ok("Tessfold")},
                {"plugin:app|name", nlohmann::json::object(), ok("Tessfold")},
                {"plugin:app|version", nlohmann::json::object(), ok("0.1.0")},
                {"plugin:app|identifier", nlohmann::json::object(), ok("com.tessfold.app")},
                {"plugin:app|casement_version", nlohmann::json::object(), ok("0.1.0")},
                {"plugin:window|", nlohmann::json::object(), err(acl("plugin:window|"))},
                {"plugin:window|start_dragging", nlohmann::json::object(),
                 err(acl("plugin:window|start_dragging"))},
                {"plugin:dialog|open", nlohmann::json::object(), err(acl("plugin:dialog|open"))},
                {"plugin:opener|open_path", {{"path", "/tmp"}}, err(acl("plugin:opener|open_path"))},
                {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}},
                 err("Not allowed to open url file:///etc/passwd")},
                {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}},
                 err("Not allowed to open url javascript:alert(1)")},
            })});
}

// A script that talks to the transport with a wrong key gets no reply: its callbacks never run,
// and one diagnostic line without either key is written.
int wrong_key() {
  // Static, so that the capture-free step lambdas can use it after this function's locals would be
  // gone. The process id keeps concurrent runs from writing to the same log.
  static std::string log_path = std::string(g_get_tmp_dir()) + "/tessfold-wrong-key-" +
                                std::to_string(getpid()) + ".log";
  // Must be duplicated before the first step redirects stderr; the second step needs this
  // descriptor to put the original stream back.
  static int saved_stderr = dup(2);
  run_case(dashboard(), "/dashboard",
           {[](Session& session, Done done) {
              // From here until the next step restores it, whatever this process writes to stderr
              // lands in the log, which is how the diagnostic line is caught.
              check(std::freopen(log_path.c_str(), "w", stderr) != nullptr,
                    "cannot write the diagnostic log " + log_path);
              // Uses `fetch` directly, as `invoke` gives no way here to choose the key. Both
              // callbacks raise the same counter, kept on `window` so that the next step's script
              // can still read it.
              eval(session.view, R"(
                const b = window.__CASEMENT_BRIDGE__;
                window.settled = 0;
                const ok = b.transformCallback(() => { window.settled++; }, true);
                const fail = b.transformCallback(() => { window.settled++; }, true);
                const r = await fetch('ipc://localhost/greet', {method: 'POST',
                  headers: {'Content-Type': 'application/json', 'Casement-Callback': String(ok),
                            'Casement-Error': String(fail), 'Casement-Invoke-Key': 'wrong-key-wrong-key!'},
                  body: JSON.stringify({name: 'x'})});
                return r.headers.get('Casement-Response');)",
                   [done](nlohmann::json result, std::string error) {
                     check(error.empty(), "fetch failed: " + error);
                     // `headers.get` gives null for an absent header. The request itself
                     // completes, but it is not labelled as a response, unlike the unreadable
                     // requests in `malformed_requests`, which carry `error`.
                     E2E_CHECK(result.is_null());
                     // Leaves a stray reply time to arrive. Without the wait, a callback that ran
                     // late would go unnoticed when the next step reads the counter.
                     after(500, done);
                   });
            },
            [](Session& session, Done done) {
              eval(session.view, "return window.settled;", [&session, done](nlohmann::json result, std::string) {
                // Flush first, then restore: text still buffered would otherwise go to the
                // original stream and be absent from the log read below.
                std::fflush(stderr);
                // Restored before the checks, so that anything they write to stderr goes to the
                // original stream and not into the log.
                dup2(saved_stderr, 2);
                E2E_CHECK(result == 0);
                std::ifstream log(log_path);
                std::stringstream text;
                text << log.rdbuf();
                const std::string lines = text.str();
                // Counts newlines, so any other line this process writes to stderr during the
                // redirection fails the case too.
                E2E_CHECK(std::count(lines.begin(), lines.end(), '\n') == 1);
                E2E_CHECK(lines.find("invocation key") != std::string::npos);
                E2E_CHECK(lines.find("wrong-key-wrong-key!") == std::string::npos);
                // The session's real key must not leak into the log either, just as the rejected
                // one must not.
                E2E_CHECK(lines.find(session.invoke_key) == std::string::npos);
                std::remove(log_path.c_str());
                done();
              });
            },
            expect_calls({{"greet", {{"name", "after"}}, ok("Hello, after! You've been greeted from C++!")}})});
}

// Requests the transport cannot read are refused before the check, each with its status and
// text, and the next call works.
int malformed_requests() {
  run_case(dashboard(), "/dashboard",
           {[](Session& session, Done done) {
              // The requests are awaited one by one, so the result array keeps their order. In the
              // header objects a later entry replaces an earlier one: `'x1'` overrides the `'1'`
              // from `ids`. The key is not the session's, yet no answer mentions that, which shows
              // reading comes first. The largest body is 64 MiB plus one byte, just past the
              // limit. The final entry goes through the message handler instead of `fetch`, and
              // its reply is a JSON string to be parsed.
              const std::string body = R"(
                const key = 'never-checked-here!!';
                const post = async (init) => {
                  const r = await fetch('ipc://localhost/greet', init);
                  return [r.status, r.headers.get('Casement-Response'), await r.text()];
                };
                const ids = {'Casement-Callback': '1', 'Casement-Error': '2', 'Casement-Invoke-Key': key};
                const json = {'Content-Type': 'application/json'};
                return [
                  await post({method: 'POST', headers: {...json, 'Casement-Error': '2', 'Casement-Invoke-Key': key}, body: '{}'}),
                  await post({method: 'POST', headers: {...json, 'Casement-Callback': '1', 'Casement-Invoke-Key': key}, body: '{}'}),
                  await post({method: 'POST', headers: {...json, 'Casement-Callback': '1', 'Casement-Error': '2'}, body: '{}'}),
                  await post({method: 'POST', headers: {...json, ...ids, 'Casement-Callback': 'x1'}, body: '{}'}),
                  await post({method: 'POST', headers: {...json, ...ids}, body: '{"name": '}),
                  await post({method: 'POST', headers: {...json, ...ids}, body: new Uint8Array([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d])}),
                  await post({method: 'POST', headers: {'Content-Type': 'text/xml', ...ids}, body: '<a/>'}),
                  await post({method: 'PUT', headers: {...json, ...ids}, body: '{}'}),
                  // Large enough to be read away from the main thread: the same answers.
                  await post({method: 'POST', headers: {...json, ...ids}, body: '{"name": "' + 'x'.repeat(2 << 20)}),
                  await post({method: 'POST', headers: {...json, ...ids}, body: ' '.repeat((64 << 20) + 1)}),
                  JSON.parse(await window.webkit.messageHandlers.casement.postMessage('{"cmd": "' + 'x'.repeat(2 << 20))),
                ];)";
              eval(session.view, body, [done](nlohmann::json result, std::string error) {
                check(error.empty(), "script error " + error);
                // Matched by position with the requests in the script, so add or move entries in
                // both places together. The oversized body is all spaces, which is not valid JSON
                // either; expecting 413 there pins the size limit as the answer that wins. The
                // last entry is an object because the channel has no HTTP status to report.
                const nlohmann::json expected = {
                    {400, "error", "missing or invalid Casement-Callback header"},
                    {400, "error", "missing or invalid Casement-Error header"},
                    {400, "error", "missing Casement-Invoke-Key header"},
                    {400, "error", "missing or invalid Casement-Callback header"},
                    {400, "error", "request body is not valid JSON"},
                    {400, "error", "request body is not valid JSON"},
                    {415, "error", "request body must be application/json or application/octet-stream"},
                    {405, "error", "the command transport accepts only POST requests"},
                    {400, "error", "request body is not valid JSON"},
                    {413, "error", "request body too large (at most 64 MiB)"},
                    {{"body", "malformed message: not valid JSON"}, {"kind", "json"}, {"response", "error"}},
                };
                check(result == expected, "got " + result.dump());
                done();
              });
            },
            expect_calls({{"greet", {{"name", "next"}}, ok("Hello, next! You've been greeted from C++!")}})});
}

// From the dashboard, every command of every plugin manifest is refused by the check, with the
// full command string; nothing reaches a plugin.
int dashboard_refuses_every_plugin_command() {
  // A set, because several permissions may name the same command and the total below counts
  // distinct ones.
  std::set<std::string> commands;
  for (const auto& [key, manifest] : acl::builtin_manifests()) {
    // Keeps what follows the last colon: `core:window` would give `window`. For a key without a
    // colon, `rfind` returns `npos`, adding 1 wraps to 0, and the whole key is kept.
    const std::string plugin = key.substr(key.rfind(':') + 1);
    for (const auto& [name, permission] : manifest.permissions) {
      for (const auto& command : permission.commands_allow) commands.insert("plugin:" + plugin + "|" + command);
      // Commands named in a deny list are collected too, so one that no permission allows is still
      // tried.
      for (const auto& command : permission.commands_deny) commands.insert("plugin:" + plugin + "|" + command);
    }
  }
  // Static because both the step and its inner callback read it without capturing it. The set
  // becomes a sorted JSON array.
  static const nlohmann::json names = commands;
  // 165 commands across the eleven plugin manifests ("core" itself names none).
  E2E_CHECK(names.size() == 165);
  run_case(dashboard(), "/dashboard", {[](Session& session, Done done) {
             // Each outcome becomes an object whether the call resolves or rejects, so a call that
             // wrongly succeeds has no `err`, fails the comparison and is listed with its value.
             const std::string body = "const names = " + names.dump() + R"(;
               const wrong = [];
               for (const name of names) {
                 const outcome = await window.__CASEMENT_BRIDGE__.invoke(name, {label: 'main'}).then(
                   (value) => ({ok: value}), (error) => ({err: error}));
                 if (outcome.err !== `Command ${name} not allowed by ACL`) wrong.push([name, outcome]);
               }
               return {count: names.length, wrong};)";
             eval(session.view, body, [done](nlohmann::json result, std::string error) {
               check(error.empty(), "script error " + error);
               // Proves that the script walked the whole list; an empty `wrong` alone would also
               // result from an empty list.
               E2E_CHECK(result["count"] == names.size());
               check(result["wrong"] == nlohmann::json::array(), "not refused: " + result["wrong"].dump());
               done();
             });
           }});
}

// A page whose policy blocks the custom scheme still gets its replies, through the channel.
int blocked_scheme() {
  run_case(dashboard({{"Content-Security-Policy", "connect-src 'self'"}}), "/dashboard",
           {expect_calls({
               {"greet", {{"name", "World"}}, ok("Hello, World! You've been greeted from C++!")},
               {"plugin:window|title", nlohmann::json::object(), err(acl("plugin:window|title"))},
           }),
            expect_calls({{"greet", {{"name", "again"}}, ok("Hello, again! You've been greeted from C++!")}}),
            // Many replies in a row through the channel, each settling its own promise.
            [](Session& session, Done done) {
              // Each greeting contains its own number, so a reply delivered to the wrong promise
              // is not counted and the total falls short of 3000.
              eval(session.view, R"(
                let settled = 0;
                for (let i = 0; i < 3000; i++) {
                  if (await window.__CASEMENT_BRIDGE__.invoke('greet', {name: String(i)}) ===
                      `Hello, ${i}! You've been greeted from C++!`) settled++;
                }
                return settled;)",
                   [done](nlohmann::json result, std::string error) {
                     check(error.empty(), "script error " + error);
                     E2E_CHECK(result == 3000);
                     done();
                   });
            }});
}

// Ten thousand calls one after another and a thousand at once each settle exactly once.
int many_calls() {
  run_case(dashboard(), "/dashboard", {[](Session& session, Done done) {
             // `fill(0)` is needed because `map` skips the holes of a fresh array and would then
             // make no calls. In the second part the calls are all started before any is awaited,
             // and each slot is raised only by its own greeting.
             eval(session.view, R"(
               const b = window.__CASEMENT_BRIDGE__;
               let sequential = 0;
               for (let i = 0; i < 10000; i++) {
                 if (await b.invoke('greet', {name: String(i)}) === `Hello, ${i}! You've been greeted from C++!`) sequential++;
               }
               const seen = new Array(1000).fill(0);
               await Promise.all(seen.map((_, i) => b.invoke('greet', {name: String(i)}).then(r => {
                 if (r === `Hello, ${i}! You've been greeted from C++!`) seen[i]++;
               })));
               return [sequential, seen.every(n => n === 1), b.callbacks.size];)",
                  [done](nlohmann::json result, std::string error) {
                    check(error.empty(), "script error " + error);
                    // All 10000 sequential greetings matched, each parallel slot was raised once,
                    // and no callback stayed registered in the bridge after its call settled.
                    E2E_CHECK(result == nlohmann::json::array({10000, true, 0}));
                    done();
                  });
           }});
}

// A double click on a drag region toggles maximised on a local page; a single press sends
// start_dragging, which is refused, and changes nothing.
int drag_region() {
  run_case(dashboard(), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              // The region is pinned to the top left corner above the page's content, so the
              // pointer position 60, 60 used below falls inside its 200 by 120 pixels whatever the
              // page's layout.
              eval(session.view, R"(
                document.body.insertAdjacentHTML('beforeend',
                  '<div data-casement-drag-region style="position:fixed;left:0;top:0;width:200px;height:120px;z-index:9"></div>');
                return true;)",
                   [&session, done](nlohmann::json, std::string) {
                     const std::string id = window_xid(session);
                     run_command("xdotool mousemove --window " + id + " 60 60 click 1");
                     // The pause separates this click from the next step's pair, so they are not
                     // taken for one series, and gives a wrong maximise time to show.
                     after(600, done);
                   });
            },
            [](Session& session, Done done) {
              // Checks the result of the single click, and must come before the double click
              // changes the state.
              E2E_CHECK(!gtk_window_is_maximized(session.window));
              // Two clicks 80 ms apart, close enough to count as a double click.
              run_command("xdotool mousemove --window " + window_xid(session) + " 60 60 click --repeat 2 --delay 80 1");
              // The window manager carries out a maximise asynchronously, so the state is read
              // only after a wait.
              after(1200, done);
            },
            [](Session& session, Done done) {
              E2E_CHECK(gtk_window_is_maximized(session.window));
              done();
            }});
}

// Link clicks: on a local page a Ctrl-click and a target "_blank" click reach the desktop's
// default handler and the page stays; on the dashboard the same clicks open nothing.
Step click_links(const char* expected_location_part) {
  // Keeps just the pointer, so the text must outlive the step; the callers pass string literals.
  return [expected_location_part](Session& session, Done done) {
    // Fixed positions make the clicks below predictable: the first link starts at 10, 10 and is
    // hit at 30, 40, the second starts at 10, 100 and is hit at 30, 130.
    eval(session.view, R"(
      document.body.insertAdjacentHTML('beforeend',
        '<a id="t-blank" href="https://example.com/blank" target="_blank" style="position:fixed;left:10px;top:10px;font-size:40px">blank</a>' +
        '<a id="t-ctrl" href="https://example.com/ctrl" style="position:fixed;left:10px;top:100px;font-size:40px">ctrl</a>');
      return true;)",
         [&session, done, expected_location_part](nlohmann::json, std::string) {
           const std::string id = window_xid(session);
           run_command("xdotool mousemove --window " + id + " 30 40 click 1");
           // `keyup ctrl` matters: a key left pressed would alter later input.
           run_command("xdotool mousemove --window " + id + " 30 130 keydown ctrl click 1 keyup ctrl");
           // Both opening a link and leaving the page happen after the click returns, so the
           // address is read, and the step ended, only after this delay.
           after(1500, [&session, done, expected_location_part] {
             eval(session.view, "return location.href;",
                  [done, expected_location_part](nlohmann::json location, std::string) {
                    check(location.is_string() &&
                              location.get<std::string>().find(expected_location_part) != std::string::npos,
                          "page left: " + location.dump());
                    done();
                  });
           });
         });
  };
}

// `click_links` has already waited when the last step reads the recorded opens, so the two
// addresses are expected to be there by then.
int links_local() {
  run_case(dashboard(), "/dashboard",
           {open_local_page(),
            click_links("casement://localhost"),
            [](Session&, Done done) {
              const std::string lines = recorded_opens();
              check(lines.find("https://example.com/blank") != std::string::npos, "blank click not opened: " + lines);
              check(lines.find("https://example.com/ctrl") != std::string::npos, "ctrl click not opened: " + lines);
              done();
            }});
}

// Checks both halves: the page is still on `/dashboard` after the clicks, and nothing was recorded
// as opened.
int links_remote() {
  run_case(dashboard(), "/dashboard",
           {click_links("/dashboard"), [](Session&, Done done) {
              check(recorded_opens().empty(), "the dashboard opened: " + recorded_opens());
              done();
            }});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // A new case runs only once it is entered here. The lookup name is the key, which by convention
  // equals the function's name.
  const std::map<std::string, int (*)()> cases = {
      {"remote_calls", remote_calls}, {"local_calls", local_calls},   {"wrong_key", wrong_key},
      {"blocked_scheme", blocked_scheme}, {"malformed_requests", malformed_requests},
      {"dashboard_refuses_every_plugin_command", dashboard_refuses_every_plugin_command}, {"many_calls", many_calls}, {"drag_region", drag_region},
      {"links_local", links_local},   {"links_remote", links_remote}};
  return run_named_case(argc, argv, cases);
}
