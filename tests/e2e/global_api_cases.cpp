// The global page API in real pages: the dashboard (remote) and the starter page (local).
#include <cstdio>

#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

// The server is a function static, so the first call builds it and the returned reference stays
// valid until the process exits. The route is set on every call, before the case that asked for
// the server can load the page. The body is empty and has no script, so whatever a case observes
// comes from the expressions it evaluates.
LoopbackServer& dashboard() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html",
               "<!doctype html><html><head><title>dashboard</title></head><body></body></html>");
  return server;
}

// Results are compared whole, so this text has to match the refusal letter for letter. For
// example, acl("plugin:dialog|open") gives "Command plugin:dialog|open not allowed by ACL".
std::string acl(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

// The double braces build an object with one key, not an array. A braced list of plain strings as
// the argument becomes a JSON array: ok({"/", ":"}) is {"ok": ["/", ":"]}.
nlohmann::json ok(nlohmann::json value) { return {{"ok", std::move(value)}}; }
nlohmann::json err(const std::string& message) { return {{"err", message}}; }

// One expression of page code and how its promise must settle: {"ok": value} or
// {"err": message}. A promise that resolves with nothing counts as {"ok": null}.
struct Expectation {
  // Pasted inside `await (...)`, so it must be a single expression; statements need an async
  // function that is called on the spot, as in `events_local`. Only the pointer is kept, so the
  // text must outlive the step, as string literals do.
  const char* expression;
  nlohmann::json outcome;
};

// Starts every row without waiting for the one before, so rows of one table must not depend on
// each other's effects; put those in separate steps. The table needs at least one row, because
// `done` is called only from a row's callback.
Step expect_results(std::vector<Expectation> table) {
  return [table](Session& session, Done done) {
    // Shared by the callbacks, which can run after this function has returned. With three rows it
    // goes 3, 2, 1, 0, and the last callback to arrive ends the step, whichever row it belongs to.
    auto remaining = std::make_shared<std::size_t>(table.size());
    for (const auto& row : table) {
      const std::string body = std::string("const api = window.__CASEMENT__;\n") +
                               "try { const value = await (" + row.expression + ");\n" +
                               "  return {ok: value === undefined ? null : value}; }\n" +
                               "catch (e) { return {err: typeof e === 'string' ? e : String(e)}; }";
      // A rejection with a plain string is reported unchanged, while an Error object goes through
      // String() and gains a prefix such as "Error: ". An expected refusal therefore matches only
      // if the page rejects with the bare message.
      eval(session.view, body, [row, remaining, done](nlohmann::json result, std::string error) {
        check(error.empty(), std::string(row.expression) + ": script error " + error);
        // Comparing the whole object also tells resolving from rejecting: a dialog function that
        // resolved to false would give {"ok": false}, which never equals an {"err": ...} row.
        check(result == row.outcome, std::string(row.expression) + ": got " + result.dump() +
                                         ", expected " + row.outcome.dump());
        if (--*remaining == 0) done();
      });
    }
  };
}

// What a page sees of the global object: how it is held, its namespaces and whether each is
// frozen, and how `dialog` and `opener` are held.
constexpr const char* shape_body = R"(
  const api = window.__CASEMENT__;
  const held = (name) => {
    const d = Object.getOwnPropertyDescriptor(api, name);
    return d && {writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
                 frozen: Object.isFrozen(d.value), members: Object.keys(d.value)};
  };
  const replaced = (name) => {
    'use strict';
    try { api[name] = {}; return 'replaced'; } catch (e) { return 'refused'; }
  };
  const global = Object.getOwnPropertyDescriptor(window, '__CASEMENT__');
  return {
    assigned: global.writable && global.enumerable && global.configurable,
    namespaces: Object.keys(api).map((name) => [name, Object.isFrozen(api[name])]),
    dialog: held('dialog'), opener: held('opener'),
    replaceDialog: replaced('dialog'), replaceOpener: replaced('opener'),
    shell: api.core.isCasement()
  };)";

// The counterpart of what `shape_body` returns. The replacement attempts expect "refused" because
// the script assigns in strict mode, where writing to a read-only property throws; in sloppy mode
// the write would be ignored silently and reported as "replaced".
nlohmann::json expected_shape() {
  nlohmann::json namespaces = nlohmann::json::array();
  // Arrays compare in order, so this list must follow the order in which Object.keys yields the
  // names. `dialog` and `opener` are absent because they are not enumerable, which is why the
  // script looks them up by name.
  for (const char* name : {"app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray",
                           "webview", "webviewWindow", "window"}) {
    namespaces.push_back({name, true});
  }
  // The first three flags describe the property on the global object and `frozen` describes the
  // value it holds. Both are needed: a frozen value could still be swapped out through a writable
  // property.
  const auto locked = [](nlohmann::json members) {
    return nlohmann::json{{"writable", false}, {"enumerable", false}, {"configurable", false},
                          {"frozen", true},    {"members", std::move(members)}};
  };
  return {{"assigned", true},
          {"namespaces", namespaces},
          {"dialog", locked({"ask", "confirm", "message", "open", "save"})},
          {"opener", locked({"openPath", "openUrl", "revealItemInDir"})},
          {"replaceDialog", "refused"},
          {"replaceOpener", "refused"},
          {"shell", true}};
}

Step expect_shape(std::string where) {
  return [where](Session& session, Done done) {
    eval(session.view, shape_body, [where, done](nlohmann::json shape, std::string error) {
      check(error.empty(), where + ": script error " + error);
      check(shape == expected_shape(), where + ": global object is " + shape.dump());
      done();
    });
  };
}

// Both pages find the same global object, with `dialog` and `opener` locked in place.
int same_object() {
  // The same check runs on both sides of the page change, and its label tells which page a failure
  // came from.
  run_case(dashboard(), "/dashboard",
           {expect_shape("dashboard"), open_local_page(), expect_shape("starter page")});
}

// No page may show a dialog: every dialog function rejects with the refusal, never false.
int dialog_refused() {
  // `ask`, `confirm` and `message` all expect a refusal naming the `message` command, whatever
  // options they pass. Each step takes its own copy of the table, so one list serves both pages.
  const std::vector<Expectation> refusals = {
      {"api.dialog.ask('Sure?')", err(acl("plugin:dialog|message"))},
      {"api.dialog.ask('Sure?', {okLabel: 'Go', cancelLabel: 'Stop'})", err(acl("plugin:dialog|message"))},
      {"api.dialog.confirm('Sure?', 'Tessfold')", err(acl("plugin:dialog|message"))},
      {"api.dialog.message('Done', {okLabel: 'Fine'})", err(acl("plugin:dialog|message"))},
      {"api.dialog.open({multiple: true})", err(acl("plugin:dialog|open"))},
      {"api.dialog.save()", err(acl("plugin:dialog|save"))},
  };
  run_case(dashboard(), "/dashboard", {expect_results(refusals), open_local_page(), expect_results(refusals)});
}

// The address is spelled out again in the `openUrl` expression of `open_url_local`; change both
// together.
constexpr const char* opened_url = "https://example.com/from-global-api";

// A local page opens an https address in the desktop's default handler.
int open_url_local() {
  // The file address and the path fail differently: `openUrl` itself is granted but turns down
  // that address, whereas `openPath` is refused as a command. The pause comes before the record is
  // read because a settled promise does not show that the handler has already run.
  run_case(dashboard(), "/dashboard",
           {open_local_page(),
            expect_results({
                {"api.opener.openUrl('https://example.com/from-global-api')", ok(nullptr)},
                {"api.opener.openUrl('file:///etc/passwd')", err("Not allowed to open url file:///etc/passwd")},
                {"api.opener.openPath('/tmp')", err(acl("plugin:opener|open_path"))},
            }),
            [](Session&, Done done) { after(1500, done); },
            [](Session&, Done done) {
              const std::string lines = recorded_opens();
              // Exact equality demands one line, so an open recorded for either refused call would
              // fail here too.
              check(lines == std::string(opened_url) + "\n", "the handler was given: " + lines);
              done();
            }});
}

// The dashboard opens nothing.
int open_url_remote() {
  // The pause matters even though nothing is expected: an immediate look could find the record
  // empty merely because a handler was still starting.
  run_case(dashboard(), "/dashboard",
           {expect_results({
                {"api.opener.openUrl('https://example.com/from-global-api')", err(acl("plugin:opener|open_url"))},
                {"api.opener.revealItemInDir('/tmp')", err(acl("plugin:opener|reveal_item_in_dir"))},
            }),
            [](Session&, Done done) { after(1500, done); },
            [](Session&, Done done) {
              check(recorded_opens().empty(), "the dashboard opened: " + recorded_opens());
              done();
            }});
}

// The namespaces reach the shell: granted queries answer on a local page, the rest is refused.
int namespaces_local() {
  // Reading the title is granted while setting it is refused, so permission is per command, not
  // per namespace. Windows are mapped to their labels to get plain strings that can be compared.
  run_case(dashboard(), "/dashboard",
           {open_local_page(),
            expect_results({
                {"api.app.getName()", ok("Tessfold")},
                {"api.app.getVersion()", ok("0.1.0")},
                {"api.app.getIdentifier()", ok("com.tessfold.app")},
                {"api.app.getCasementVersion()", ok("0.1.0")},
                {"api.window.getCurrentWindow().title()", ok("Tessfold")},
                {"api.window.getAllWindows().then((all) => all.map((w) => w.label))", ok({"main"})},
                {"Promise.resolve([api.path.sep(), api.path.delimiter()])", ok({"/", ":"})},
                {"api.window.getCurrentWindow().setTitle('changed')", err(acl("plugin:window|set_title"))},
                {"api.app.hide()", err(acl("plugin:app|app_hide"))},
            })});
}

// On the dashboard only `greet` answers; a refused listen leaves no callback behind.
int namespaces_remote() {
  // The counting expression yields [message, 0] when the callback count after the refusal equals
  // the count before; one leftover callback would make it [message, 1]. A listen that succeeded
  // would yield 'listening' and fail as well.
  run_case(dashboard(), "/dashboard",
           {expect_results({
               {"api.core.invoke('greet', {name: 'World'})", ok("Hello, World! You've been greeted from C++!")},
               {"api.app.getName()", err(acl("plugin:app|name"))},
               {"api.window.getCurrentWindow().title()", err(acl("plugin:window|title"))},
           }),
            // Alone, so no other call's callbacks are counted.
            expect_results({
               {"(async () => { const before = window.__CASEMENT_BRIDGE__.callbacks.size;"
                "  try { await api.event.listen('saved', () => {}); return 'listening'; }"
                "  catch (e) { return [e, window.__CASEMENT_BRIDGE__.callbacks.size - before]; } })()",
                ok({acl("plugin:event|listen"), 0})},
           })});
}

// Events through the event namespace on a local page: heard until unlistened, once only once.
int events_local() {
  // The first emit reaches both listeners, in the order they were registered. The second comes
  // after `stop` and should add nothing: a listener still attached would append ["saved", {"n":
  // 2}], a repeating `once` ["once", {"n": 2}]. The 200 ms waits give late deliveries time to show
  // up. The expected value is parsed from text because a braced list of pairs that start with
  // strings would turn into an object.
  run_case(dashboard(), "/dashboard",
           {open_local_page(), expect_results({
                            {R"((async () => {
                               const heard = [];
                               const stop = await api.event.listen('saved', (e) => heard.push([e.event, e.payload]));
                               await api.event.once('saved', (e) => heard.push(['once', e.payload]));
                               await api.event.emit('saved', {n: 1});
                               await new Promise((r) => setTimeout(r, 200));
                               await stop();
                               await api.event.emit('saved', {n: 2});
                               await new Promise((r) => setTimeout(r, 200));
                               return heard;
                             })())",
                             ok(nlohmann::json::parse(R"([["saved", {"n": 1}], ["once", {"n": 1}]])"))},
                        })});
}

// The window's own events reach its listeners as typed values.
int window_events_local() {
  run_case(dashboard(), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              // The list hangs on `window` so that the next step's separate script can read it,
              // which works only while the same page stays loaded. The class name is taken inside
              // the page, since JSON would carry the sizes but not the type.
              eval(session.view, R"(
                window.resized = [];
                await window.__CASEMENT__.window.getCurrentWindow().onResized(
                  (e) => window.resized.push([e.payload.constructor.name, e.payload.width, e.payload.height]));
                return true;)",
                   [&session, done](nlohmann::json, std::string error) {
                     check(error.empty(), "listen failed: " + error);
                     // Runs only after the awaited registration has finished; a resize sent
                     // earlier could go unheard.
                     run_command("xdotool windowsize " + window_xid(session) + " 1000 700");
                     after(1500, done);
                   });
            },
            [](Session& session, Done done) {
              // One resize may deliver several events with sizes in between, so only the last
              // entry is compared.
              eval(session.view, "return window.resized.at(-1);",
                   [done](nlohmann::json last, std::string) {
                     check(last == nlohmann::json({"PhysicalSize", 1000, 700}), "last resize: " + last.dump());
                     done();
                   });
            }});
}

}  // namespace
}  // namespace tessfold::e2e

// A new case needs an entry in this table to be reachable by name.
int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  return run_named_case(argc, argv,
                        {{"same_object", same_object},
                         {"dialog_refused", dialog_refused},
                         {"open_url_local", open_url_local},
                         {"open_url_remote", open_url_remote},
                         {"namespaces_local", namespaces_local},
                         {"namespaces_remote", namespaces_remote},
                         {"events_local", events_local},
                         {"window_events_local", window_events_local}});
}
