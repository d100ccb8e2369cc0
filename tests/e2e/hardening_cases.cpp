// A hostile page in a real window: malformed messages from the dashboard and from a
// cross-origin frame, a page that replaces built-ins to catch the invocation key, and
// look-alike hosts of both platforms' local forms served on the loopback address. After each,
// the program still answers, and closing the window ends it with 0.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

nlohmann::json ok(nlohmann::json value) { return {{"ok", std::move(value)}}; }
nlohmann::json err(std::string message) { return {{"err", std::move(message)}}; }
std::string greeting(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}
std::string acl(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

// Calls each command in the page and checks how it settled.
Step expect_calls(std::vector<std::tuple<std::string, nlohmann::json, nlohmann::json>> table) {
  return [table](Session& session, Done done) {
    nlohmann::json calls = nlohmann::json::array();
    for (const auto& [cmd, args, outcome] : table) calls.push_back({cmd, args});
    eval(session.view, "const calls = " + calls.dump() + R"(;
      const out = [];
      for (const [cmd, args] of calls) {
        try { out.push({ok: await window.__CASEMENT_BRIDGE__.invoke(cmd, args)}); }
        catch (e) { out.push({err: e}); }
      }
      return out;)",
         [table, done](nlohmann::json result, std::string error) {
           check(error.empty(), "script error " + error);
           for (std::size_t i = 0; i < table.size(); ++i) {
             const auto& [cmd, args, outcome] = table[i];
             check(result.is_array() && i < result.size() && result[i] == outcome,
                   cmd + ": got " + (result.is_array() && i < result.size() ? result[i].dump() : "nothing") +
                       ", expected " + outcome.dump());
           }
           done();
         });
  };
}

Step greet_answers(const std::string& name) {
  return expect_calls({{"greet", {{"name", name}}, ok(greeting(name))}});
}

// Posts every message on the channel and gathers what each postMessage promise settled to.
// Messages that are not text travel as the values themselves.
constexpr const char* post_all = R"(
  async function postAll(channel) {
    const big = 'x'.repeat(8 << 20);
    const shaped = (fields) => JSON.stringify(Object.assign(
      {cmd: 'greet', callback: 1, error: 2, invokeKey: 'not-the-key', payload: {name: 'x'}}, fields));
    const messages = [
      1, null, true, {cmd: 'greet'}, [1, 2], undefined,
      '', 'not json', '[]', '"greet"', '{"cmd":',
      shaped({payloadKind: 1}), shaped({payloadKind: {}}), shaped({payloadKind: null}),
      shaped({payloadKind: 'bytes', payload: [256]}), shaped({payloadKind: 'bytes', payload: 'ab'}),
      shaped({callback: -1}), shaped({callback: 2 ** 32}), shaped({callback: 1.5}),
      shaped({error: 2 ** 53}), shaped({callback: '1'}), shaped({cmd: 5}), shaped({invokeKey: 7}),
      shaped({options: 'x'}), shaped({payload: big}), shaped({cmd: big}), big,
      shaped({cmd: '\uD800\uDFFF\uDBFF'}),
    ];
    const out = [];
    for (const message of messages) {
      try {
        const reply = await channel.postMessage(message);
        out.push(typeof reply === 'string' ? JSON.parse(reply) : reply);
      } catch (e) {
        out.push({thrown: String(e)});
      }
    }
    return out;
  })";

// What each message of post_all must get: a malformed-message refusal, or no reply (null)
// for the well-formed ones that carry a wrong key.
nlohmann::json expected_channel_replies() {
  const auto refused = [](const std::string& text) {
    return nlohmann::json{{"response", "error"}, {"kind", "json"}, {"body", text}};
  };
  const auto malformed = [&refused](const std::string& why) { return refused("malformed message: " + why); };
  const auto not_json = malformed("not valid JSON");
  const auto not_object = malformed("not a JSON object");
  const auto callback = malformed("callback must be an id from 0 to 4294967295");
  const auto not_text = refused("message must be a JSON text");
  const auto kind = malformed(R"(payloadKind must be "json" or "bytes")");
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < 6; ++i) out.push_back(not_text);
  for (const auto& reply : {not_json, not_json, not_object, not_object, not_json}) out.push_back(reply);
  for (int i = 0; i < 3; ++i) out.push_back(kind);
  out.push_back(malformed("bytes payload must hold numbers 0 to 255"));
  out.push_back(malformed("bytes payload must be an array"));
  for (int i = 0; i < 3; ++i) out.push_back(callback);
  out.push_back(malformed("error must be an id from 0 to 4294967295"));
  out.push_back(callback);
  out.push_back(malformed("cmd must be a string"));
  out.push_back(malformed("invokeKey must be a string"));
  out.push_back(malformed("options must be an object"));
  out.push_back(nullptr);  // well-formed, wrong key: dropped
  out.push_back(nullptr);
  out.push_back(not_json);
  // JSON.stringify writes the lone surrogate as an escape, read as U+FFFD: a well-formed
  // message with a wrong key, dropped.
  out.push_back(nullptr);
  return out;
}

LoopbackServer& frame_server() {
  static LoopbackServer server;
  return server;
}

// The dashboard embeds a frame from another origin (another port) whose own script attacks
// the channel and reports to the top page.
LoopbackServer& dashboard_with_frame() {
  static LoopbackServer server;
  frame_server().route("/frame", "text/html",
                       std::string("<!doctype html><script>") + post_all + R"(
    postAll(window.webkit.messageHandlers.casement).then(
      (out) => parent.postMessage({frame: out}, '*'),
      (e) => parent.postMessage({frame: String(e)}, '*'));
    </script>)");
  server.route("/dashboard", "text/html", R"(<!doctype html><title>dashboard</title><script>
    window.frameReport = new Promise((resolve) => addEventListener('message', (e) => {
      if (e.data && 'frame' in e.data) resolve(e.data.frame);
    }));
    </script><iframe src=")" + frame_server().url("/frame") + R"("></iframe>)");
  return server;
}

int malformed_channel_messages() {
  run_case(dashboard_with_frame(), "/dashboard",
           {[](Session& session, Done done) {
              eval(session.view, std::string(post_all) + R"(
                return [await postAll(window.webkit.messageHandlers.casement), await window.frameReport];)",
                   [done](nlohmann::json result, std::string error) {
                     check(error.empty(), "script error " + error);
                     const auto expected = expected_channel_replies();
                     check(result.is_array() && result.size() == 2, "got " + result.dump().substr(0, 500));
                     for (std::size_t from = 0; result.is_array() && from < result.size(); ++from) {
                       const auto& got = result[from];
                       const std::string where = from == 0 ? "dashboard" : "frame";
                       check(got.is_array() && got.size() == expected.size(),
                             where + ": got " + got.dump().substr(0, 300));
                       for (std::size_t i = 0; got.is_array() && i < got.size() && i < expected.size(); ++i) {
                         check(got[i] == expected[i], where + ": message " + std::to_string(i) + " got " +
                                                          got[i].dump() + ", expected " + expected[i].dump());
                       }
                     }
                     done();
                   });
            },
            greet_answers("after the channel")});
}

// Scheme requests a page shapes by hand, the key included, whose command names the check
// refuses: the refusal text is written back even when the name is not UTF-8.
int malformed_scheme_requests() {
  run_case(dashboard_with_frame(), "/dashboard",
           {[](Session& session, Done done) {
              const std::string body = "const key = " + nlohmann::json(session.invoke_key).dump() + R"(;
                const post = async (path) => {
                  const r = await fetch('ipc://localhost/' + path, {method: 'POST', body: '{}',
                    headers: {'Content-Type': 'application/json', 'Casement-Callback': '1',
                              'Casement-Error': '2', 'Casement-Invoke-Key': key}});
                  return [r.status, r.headers.get('Casement-Response'), await r.text()];
                };
                return [await post('%FF'), await post('%C3%28plugin'), await post('%'),
                        await post('plugin%3Awindow%7C%F0%9F')];)";
              eval(session.view, body, [done](nlohmann::json result, std::string error) {
                check(error.empty(), "script error " + error);
                const nlohmann::json expected = {
                    {200, "error", nlohmann::json("Command \xef\xbf\xbd not found").dump()},
                    {200, "error", nlohmann::json("Command \xef\xbf\xbd(plugin not found").dump()},
                    {400, "error", "malformed command name"},
                    {200, "error", nlohmann::json("Command plugin:window|\xef\xbf\xbd not allowed by ACL").dump()},
                };
                check(result == expected, "got " + result.dump());
                done();
              });
            },
            greet_answers("after the scheme")});
}

std::string key_traps() {
  std::ifstream file(TESSFOLD_KEY_TRAPS_JS);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The page's first script replaces every built-in the transport could reach; then calls go
// out over the scheme (or, under a policy that blocks it, over the channel).
int key_hidden(std::vector<std::pair<std::string, std::string>> headers) {
  static LoopbackServer server;
  server.route("/dashboard", "text/html",
               "<!doctype html><title>dashboard</title><script>" + key_traps() + "</script>",
               std::move(headers));
  run_case(server, "/dashboard",
           {expect_calls({
                {"greet", {{"name", "trap-check"}}, ok(greeting("trap-check"))},
                {"plugin:window|title", nlohmann::json::object(), err(acl("plugin:window|title"))},
                {"greet", {{"name", "again"}}, ok(greeting("again"))},
            }),
            [](Session& session, Done done) {
              eval(session.view, "return [...window.__casementSeen];",
                   [&session, done](nlohmann::json seen, std::string error) {
                     check(error.empty(), "script error " + error);
                     const std::string text = seen.dump();
                     check(text.find("trap-check") != std::string::npos, "the traps saw nothing");
                     check(text.find(session.invoke_key) == std::string::npos,
                           "a replaced built-in saw the invocation key");
                     done();
                   });
            }});
}

int key_hidden_scheme() { return key_hidden({}); }
int key_hidden_channel() { return key_hidden({{"Content-Security-Policy", "connect-src 'self'"}}); }

// WebKitGTK resolves every *.localhost host to the loopback address, so a server on
// 127.0.0.1:80 answers for the other platform's local forms. Such pages are remote here.
int lookalike_hosts() {
  static LoopbackServer port_80(80);
  port_80.route("/page", "text/html", "<!doctype html><title>look-alike</title>");
  const auto refused = expect_calls({
      {"plugin:window|title", nlohmann::json::object(), err(acl("plugin:window|title"))},
      {"plugin:app|version", nlohmann::json::object(), err(acl("plugin:app|version"))},
      {"plugin:image|from_path", {{"path", "/etc/hostname"}}, err(acl("plugin:image|from_path"))},
      {"plugin:path|resolve_directory", {{"directory", 1}}, err(acl("plugin:path|resolve_directory"))},
      {"greet", {{"name", "look-alike"}}, ok(greeting("look-alike"))},
  });
  const auto at = [](std::string url) {
    return Step([url](Session& session, Done done) { navigate(session, url, std::move(done)); });
  };
  run_case(plain_dashboard(), "/dashboard",
           {at("http://casement.localhost/page"), refused, at("http://ipc.localhost/page"), refused,
            at("http://casement.localhost:80/page"), refused,
            // The program's own form still counts as local.
            open_local_page(),
            expect_calls({{"plugin:app|version", nlohmann::json::object(), ok("0.1.0")}})});
}

// A file manager on the session bus that takes its time: it answers ShowItems after a while,
// from this process's own main loop, so a reveal that waited for it on the UI thread would
// stall every other call (and, here, itself).
struct SlowFileManager {
  std::vector<std::string> shown;
  bool answered = false;
};
SlowFileManager file_manager;

void on_show_items(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string_view(method) != "ShowItems") return;
  GVariantIter* uris = nullptr;
  const char* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  const char* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) file_manager.shown.emplace_back(uri);
  g_variant_iter_free(uris);
  g_object_ref(invocation);
  after(1500, [invocation] {
    file_manager.answered = true;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_object_unref(invocation);
  });
}

Step start_file_manager() {
  return [](Session&, Done done) {
    static const GDBusInterfaceVTable vtable = {on_show_items, nullptr, nullptr, {}};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    check(bus != nullptr, "no session bus");
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    auto* pending = new Done(std::move(done));
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        +[](GDBusConnection*, const char*, gpointer data) {
          auto* next = static_cast<Done*>(data);
          if (*next) std::exchange(*next, nullptr)();
        },
        +[](GDBusConnection*, const char*, gpointer) { check(false, "file manager name lost"); },
        pending, nullptr);
  };
}

// Revealing an item does not hold the UI thread while the file manager answers: other calls
// are answered meanwhile, and the reveal resolves once the file manager has.
int reveal_does_not_block() {
  static const std::string path =
      std::string(g_get_tmp_dir()) + "/tessfold-reveal-" + std::to_string(getpid());
  std::ofstream(path) << "x";
  run_case(plain_dashboard(), "/dashboard",
           {start_file_manager(), open_local_page(), [](Session& session, Done done) {
              eval(session.view, "const path = " + nlohmann::json(path).dump() + R"(;
                const b = window.__CASEMENT_BRIDGE__;
                let state = 'pending';
                const reveal = b.invoke('plugin:opener|reveal_item_in_dir', {paths: [path]})
                  .then((value) => (state = ['revealed', value]), (e) => (state = ['failed', e]));
                const greetings = [];
                for (let i = 0; i < 5; i++) greetings.push(await b.invoke('greet', {name: String(i)}));
                const during = state;
                await reveal;
                return [during, greetings.length, state];)",
                   [done](nlohmann::json result, std::string error) {
                     check(error.empty(), "script error " + error);
                     check(result == nlohmann::json::array({"pending", 5, {"revealed", nullptr}}),
                           "got " + result.dump());
                     check(file_manager.answered, "the reveal resolved before the file manager answered");
                     check(file_manager.shown == std::vector<std::string>{"file://" + path},
                           "the file manager was shown " + nlohmann::json(file_manager.shown).dump());
                     std::remove(path.c_str());
                     done();
                   });
            },
            greet_answers("after the reveal")});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  return run_named_case(argc, argv,
                        {{"malformed_channel_messages", malformed_channel_messages},
                         {"malformed_scheme_requests", malformed_scheme_requests},
                         {"key_hidden_scheme", key_hidden_scheme},
                         {"key_hidden_channel", key_hidden_channel},
                         {"lookalike_hosts", lookalike_hosts},
                         {"reveal_does_not_block", reveal_does_not_block}});
}
