// Page input that once froze the program, exhausted its memory or was answered wrongly, sent
// from a real page: strings with lone surrogates and names of every kind up to 8 MiB, over both
// transports; lists, trees and payloads past their bounds. Each call is answered with what
// happened, the UI thread keeps running meanwhile, and the next call works.
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

using nlohmann::json;

const std::string fffd = "\xef\xbf\xbd";

json ok(json value) {
  return {{"ok", std::move(value)}};
}
json err(std::string message) {
  return {{"err", std::move(message)}};
}
std::string greeting(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}

// Helpers every page body below starts with.
constexpr const char* prelude = R"(
  const b = window.__CASEMENT_BRIDGE__;
  const call = async (cmd, args) => {
    try { return {ok: await b.invoke(cmd, args)}; } catch (e) { return {err: e}; }
  };
  const nest = (depth) => { let v = 'core'; for (let i = 0; i < depth; i++) v = [v]; return v; };
)";

// Runs `body` after the prelude and compares its result with `expected`.
Step page_returns(std::string what, std::string body, json expected) {
  return [what = std::move(what), body = std::move(body), expected = std::move(expected)](
             Session& session, Done done) {
    eval(session.view, prelude + body, [what, expected, done](json result, std::string error) {
      check(error.empty(), what + ": script error " + error);
      check(result == expected, what + ": got " + result.dump().substr(0, 600) + ", expected " +
                                    expected.dump().substr(0, 600));
      done();
    });
  };
}

Step greet_works(const std::string& after) {
  return page_returns(after, "return [await call('greet', {name: 'next'})];",
                      json::array({ok(greeting("next"))}));
}

// greet with names that hold lone surrogates, as the page's own script sends them: it writes
// them as JSON escapes, and the shell reads each one as U+FFFD, as a browser would.
Step greet_lone_surrogates() {
  return page_returns("greet", R"(
    const out = [];
    for (const name of ['x\ud800y', '\udc00', '\ud83d\ude00\ud800', 'a\udbff\udbffb']) {
      out.push(await call('greet', {name}));
    }
    return out;)",
                      json::array({ok(greeting("x" + fffd + "y")), ok(greeting(fffd)),
                                   ok(greeting("\xf0\x9f\x98\x80" + fffd)),
                                   ok(greeting("a" + fffd + fffd + "b"))}));
}

// greet with names of every kind and size the reply writer and both readers must carry
// exactly: the page checks each reply against the greeting it expects, character for
// character, and the sizes that go past the readers' and writers' fast paths are among them.
Step greet_payloads() {
  return page_returns("greet payloads", R"(
    let controls = '';
    for (let c = 0; c < 32; c++) controls += String.fromCharCode(c);
    const names = {
      empty: '',
      ascii: 'Ada',
      nonAscii: '\u00e9\u65e5\u00df \ud83d\ude00\ud834\udd1e',
      controls: controls + '\x7f',
      quotes: 'a"b\\c/d"\\\\',
      kib64: 'q'.repeat(64 << 10),
      mib1NonAscii: '\u00e9\u65e5\ud83d\ude00'.repeat((1 << 20) / 9),
      mib8: 'n'.repeat(8 << 20) + '"\\\n\u00e9',
    };
    const out = {};
    for (const [what, name] of Object.entries(names)) {
      const got = await call('greet', {name});
      out[what] = got.ok === 'Hello, ' + name + "! You've been greeted from C++!" ? 'exact' : got;
    }
    return out;)",
                      {{"empty", "exact"},
                       {"ascii", "exact"},
                       {"nonAscii", "exact"},
                       {"controls", "exact"},
                       {"quotes", "exact"},
                       {"kib64", "exact"},
                       {"mib1NonAscii", "exact"},
                       {"mib8", "exact"}});
}

LoopbackServer& dashboard(std::vector<std::pair<std::string, std::string>> headers) {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", "<!doctype html><title>dashboard</title>",
               std::move(headers));
  return server;
}

int lone_surrogates_scheme() {
  run_case(dashboard({}), "/dashboard", {greet_lone_surrogates(), greet_works("after")});
}

int payloads_scheme() {
  run_case(dashboard({}), "/dashboard", {greet_payloads(), greet_works("after")});
}

// A policy that blocks the scheme makes the page's transport fall back to the channel.
int lone_surrogates_channel() {
  run_case(dashboard({{"Content-Security-Policy", "connect-src 'self'"}}), "/dashboard",
           {greet_lone_surrogates(), greet_works("after")});
}

int payloads_channel() {
  run_case(dashboard({{"Content-Security-Policy", "connect-src 'self'"}}), "/dashboard",
           {greet_payloads(), greet_works("after")});
}

// An event payload with lone surrogates, emitted over the scheme and over the channel (a
// message shaped as the transport's fallback shapes it), reaches the listener with U+FFFD.
int lone_surrogates_event() {
  run_case(dashboard({}), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              page_returns("event", "const key = " + json(session.invoke_key).dump() + R"(;
                const got = [];
                await b.invoke('plugin:event|listen', {event: 'odd', target: {kind: 'Any'},
                  handler: b.transformCallback((e) => got.push(e.payload))});
                const scheme = await call('plugin:event|emit', {event: 'odd', payload: {s: 'a\udc00b', l: ['\ud800']}});
                const reply = await window.webkit.messageHandlers.casement.postMessage(JSON.stringify({
                  cmd: 'plugin:event|emit', callback: 1, error: 2, invokeKey: key,
                  payload: {event: 'odd', payload: {s: '\ud800'}}}));
                const end = Date.now() + 5000;
                while (got.length < 2 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
                return [scheme, JSON.parse(reply), got];)",
                           json::array({ok(nullptr),
                                        {{"body", nullptr}, {"kind", "json"}, {"response", "ok"}},
                                        json::array({{{"s", "a" + fffd + "b"}, {"l", {fffd}}},
                                                     {{"s", fffd}}})}))(session, done);
            },
            greet_works("after")});
}

// Large and small calls sent one right after another, none awaited, are run in the order the
// page sent them: events emitted over the scheme, and over the channel (messages shaped as the
// transport's fallback shapes them), reach the listener in that order, however long each
// call's payload takes to read.
int calls_keep_their_order() {
  run_case(dashboard({}), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              page_returns("order", "const key = " + json(session.invoke_key).dump() + R"(;
                const big = 'x'.repeat(3 << 20);
                const sizes = [big, '', '', big, '', big, big, '', ''];
                const got = {scheme: [], channel: []};
                await b.invoke('plugin:event|listen', {event: 'order', target: {kind: 'Any'},
                  handler: b.transformCallback((e) => got[e.payload.path].push(e.payload.n))});
                const post = (n, pad) => window.webkit.messageHandlers.casement.postMessage(
                  JSON.stringify({cmd: 'plugin:event|emit', callback: 1, error: 2, invokeKey: key,
                                  payload: {event: 'order', payload: {path: 'channel', n, pad}}}));
                const sent = [];
                for (let round = 0; round < 3; round++) {
                  sizes.forEach((pad, i) => {
                    const n = round * sizes.length + i;
                    sent.push(b.invoke('plugin:event|emit', {event: 'order', payload: {path: 'scheme', n, pad}}));
                    sent.push(post(n, pad));
                  });
                }
                await Promise.all(sent);
                const total = 3 * sizes.length;
                const end = Date.now() + 20000;
                while ((got.scheme.length < total || got.channel.length < total) && Date.now() < end) {
                  await new Promise((r) => setTimeout(r, 20));
                }
                const inOrder = (list) => list.length === total && list.every((n, i) => n === i);
                return [inOrder(got.scheme) || got.scheme, inOrder(got.channel) || got.channel];)",
                           json::array({true, true}))(session, done);
            },
            greet_works("after")});
}

std::string too_many_paths(const std::string& command, std::size_t count, std::size_t most,
                           const std::string& tail = "") {
  return "invalid args `paths` for command `" + command +
         "`: too many paths: " + std::to_string(count) + " (at most " + std::to_string(most) +
         " in one call)" + tail;
}

// Each bound is hit from the page; what stays within it is answered in full. The UI thread
// keeps running during every call, and memory stays far from what the unbounded forms took.
int bounds() {
  static const std::string cwd = std::filesystem::current_path().string();
  std::string resolved = cwd;
  for (int i = 0; i < 10000; ++i) resolved += "/a";
  const std::string image_bound = " (at most 16384 pixels a side and 1048576 pixels in all)";
  run_case(
      dashboard({}), "/dashboard",
      {open_local_page(),
       responsive("path", page_returns("path", R"(
         return [await call('plugin:path|join', {paths: Array(10001).fill('a')}),
                 await call('plugin:path|resolve', {paths: Array(300000).fill('a')}),
                 await call('plugin:path|resolve', {paths: Array(10000).fill('a')})];)",
                                       json::array({err(too_many_paths("join", 10001, 10000)),
                                                    err(too_many_paths("resolve", 300000, 10000)),
                                                    ok(resolved)}))),
       responsive(
           "reveal",
           page_returns("reveal", R"(
         const distinct = Array.from({length: 101}, (_, i) => '/nonexistent-tessfold/' + i);
         return [await call('plugin:opener|reveal_item_in_dir', {paths: Array(10000).fill('/nonexistent-tessfold/x')}),
                 await call('plugin:opener|reveal_item_in_dir', {paths: distinct})];)",
                        json::array({err("path does not exist: /nonexistent-tessfold/x"),
                                     err(too_many_paths("reveal_item_in_dir", 101, 100,
                                                        ", once repeated paths are collapsed"))}))),
       responsive(
           "image",
           page_returns("image", R"(
         const big = await call('plugin:image|new', {rgba: [], width: 2800, height: 2800});
         // Well within the bound, whose list of numbers the UI thread reads for about a second
         // here; the unit table holds the bound itself (1024 by 1024).
         const most = await call('plugin:image|new', {rgba: new Uint8Array(512 * 512 * 4), width: 512, height: 512});
         const size = await call('plugin:image|size', {rid: most.ok});
         return [big, size];)",
                        json::array({err("an image of 2800x2800 pixels is too large" + image_bound),
                                     ok({{"width", 512}, {"height", 512}})}))),
       responsive("menu", page_returns(
                              "menu", R"(
         const tree = (depth) => {
           let items = [{text: 'leaf'}];
           for (let i = 1; i < depth; i++) items = [{text: 'level', items}];
           return items;
         };
         const made = (answer) => Array.isArray(answer.ok) ? 'made' : answer;
         return [await call('plugin:menu|new', {kind: 'Menu', options: {items: tree(10000)}}),
                 await call('plugin:menu|new', {kind: 'Menu', options: {items: Array(10001).fill({text: 'x'})}}),
                 made(await call('plugin:menu|new', {kind: 'Menu', options: {items: tree(64)}}))];)",
                              json::array({err("invalid args `options` for command `new`: the menu "
                                               "tree is nested more than 64 levels deep"),
                                           err("invalid args `options` for command `new`: the menu "
                                               "tree has more than 10000 items"),
                                           "made"}))),
       // The depth bound across calls: a submenu nested one call at a time, each new submenu
       // holding the last, goes as deep as one call may and no further, whichever way it is
       // put into a menu; one at the bound is shown as the window's menu bar.
       responsive(
           "menu across calls",
           page_returns("menu across calls", R"(
         const submenu = async (items) =>
           (await call('plugin:menu|new', {kind: 'Submenu', options: {text: 's', items}})).ok;
         let chain = await submenu([]);
         for (let height = 2; height < 64; height++) chain = await submenu([[chain[0], 'Submenu']]);
         const almost = chain;
         const full = await submenu([[almost[0], 'Submenu']]);
         let refused = 0;
         for (let i = 0; i < 1000; i++) {
           if ((await call('plugin:menu|new', {kind: 'Submenu', options: {text: 's', items: [[full[0], 'Submenu']]}})).err) refused++;
         }
         const holder = await submenu([]);
         const made = await call('plugin:menu|new', {kind: 'Menu', options: {items: [[almost[0], 'Submenu']]}});
         return [await call('plugin:menu|new', {kind: 'Menu', options: {items: [[full[0], 'Submenu']]}}),
                 await call('plugin:menu|append', {rid: holder[0], kind: 'Submenu', items: [[full[0], 'Submenu']]}),
                 refused,
                 await call('plugin:menu|append', {rid: holder[0], kind: 'Submenu', items: [{text: 'leaf'}]}),
                 await call('plugin:menu|set_as_window_menu', {rid: made.ok[0], kind: 'Menu'})];)",
                        json::array({err("invalid args `options` for command `new`: the menu "
                                         "tree would be nested more than 64 levels deep "
                                         "with the menus it joins"),
                                     err("invalid args `items` for command `append`: the "
                                         "menu tree would be nested more than 64 levels "
                                         "deep with the menus it joins"),
                                     1000, ok(nullptr), ok(nullptr)}))),
       // Sharing, which native menus show in every place: eight references to the level below
       // at each level make 8776 items in five calls, and the sixth, 70216, is refused; a
       // submenu shown 2450 times over takes items only while the menu shows at most 10000.
       responsive(
           "menu shared widely",
           page_returns("menu shared widely", R"(
         const submenu = async (items) =>
           await call('plugin:menu|new', {kind: 'Submenu', options: {text: 's', items}});
         const eight = (level) => Array(8).fill([level[0], 'Submenu']);
         let level = (await submenu([{text: 'x'}])).ok;
         for (let k = 2; k <= 5; k++) level = (await submenu(eight(level))).ok;
         const refused = await submenu(eight(level));
         const menu = await call('plugin:menu|new', {kind: 'Menu', options: {items: [[level[0], 'Submenu']]}});
         const shown = await call('plugin:menu|set_as_window_menu', {rid: menu.ok[0], kind: 'Menu'});
         const into = (await submenu([{text: 'a'}])).ok;
         const middle = (await submenu(Array(50).fill([into[0], 'Submenu']))).ok;
         await call('plugin:menu|new', {kind: 'Menu', options: {items: Array(49).fill([middle[0], 'Submenu'])}});
         const added = [];
         for (let i = 0; i < 3; i++) {
           added.push(await call('plugin:menu|append', {rid: into[0], kind: 'Submenu', items: [{text: 'b'}]}));
         }
         return [refused, 'ok' in shown, added];)",
                        json::array({err("invalid args `options` for command `new`: the menu "
                                         "tree has more than 10000 items"),
                                     true,
                                     json::array({ok(nullptr), ok(nullptr),
                                                  err("invalid args `items` for command "
                                                      "`append`: the menu tree would show more "
                                                      "than 10000 items with the menus it "
                                                      "joins")})}))),
       responsive(
           "event",
           page_returns("event", R"(
         const got = [];
         await b.invoke('plugin:event|listen', {event: 'deep', target: {kind: 'Any'},
           handler: b.transformCallback((e) => got.push(e.payload))});
         const refused = await call('plugin:event|emit', {event: 'deep', payload: nest(10000)});
         const sent = await call('plugin:event|emit', {event: 'deep', payload: nest(128)});
         const end = Date.now() + 5000;
         while (got.length < 1 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
         let depth = 0;
         for (let v = got[0]; Array.isArray(v); v = v[0]) depth++;
         return [refused, sent, got.length, depth];)",
                        json::array({err("invalid args `payload` for command `emit`: the payload "
                                         "is nested more than 128 levels deep, which pages "
                                         "cannot be sent"),
                                     ok(nullptr), 1, 128}))),
       // A request shaped by hand, as no page script would write it: a target nested a million
       // deep, which a copy once took off the UI thread's stack.
       responsive(
           "deep target",
           [](Session& session, Done done) {
             page_returns(
                 "deep target", "const key = " + json(session.invoke_key).dump() + R"(;
                      const deep = '['.repeat(1000000) + ']'.repeat(1000000);
                      const post = async (command, body) => {
                        const r = await fetch('ipc://localhost/plugin%3Aevent%7C' + command, {method: 'POST', body,
                          headers: {'Content-Type': 'application/json', 'Casement-Callback': '1',
                                    'Casement-Error': '2', 'Casement-Invoke-Key': key}});
                        return [r.status, r.headers.get('Casement-Response'), JSON.parse(await r.text())];
                      };
                      return [await post('emit_to', '{"event":"e","target":' + deep + '}'),
                              await post('emit', '{"event":"e","payload":' + deep + '}')];)",
                 json::array(
                     {json::array({200, "error",
                                   "invalid args `target` for command `emit_to`: invalid type: "
                                   "sequence, expected an event target"}),
                      json::array({200, "error",
                                   "invalid args `payload` for command `emit`: the payload is "
                                   "nested more than 128 levels deep, which pages cannot be "
                                   "sent"})}))(session, done);
           }),
       greet_works("after the bounds")});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  return run_named_case(argc, argv,
                        {{"lone_surrogates_scheme", lone_surrogates_scheme},
                         {"lone_surrogates_channel", lone_surrogates_channel},
                         {"payloads_scheme", payloads_scheme},
                         {"payloads_channel", payloads_channel},
                         {"lone_surrogates_event", lone_surrogates_event},
                         {"bounds", bounds},
                         {"calls_keep_their_order", calls_keep_their_order}});
}
