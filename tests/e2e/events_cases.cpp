// The event system in a real page: listeners, targets, documents, the window's own events,
// file drops and close requests. Pages drive the event commands through the bridge directly.
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "shell/gtk/gobject_ptr.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

// One server instance lives for the whole process. Each call sets both routes again and returns
// the same object, so a case can call this a second time to build a URL, as close_requested does.
LoopbackServer& dashboard() {
  static LoopbackServer server;
  server.route("/dashboard", "text/html", "<!doctype html><title>dashboard</title><p>dashboard");
  // The allow-origin header lets a page from another origin fetch this path; the request made
  // while the window closes comes from the local page, not from the dashboard.
  server.route("/closing", "text/plain", "seen", {{"Access-Control-Allow-Origin", "*"}});
  return server;
}

// Gives the X11 window id in decimal for xdotool. The widget must be realized first, because until
// then it has no GdkWindow to take an id from.
std::string xid_of(GtkWidget* window) {
  return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
}

// What every case's page gets: a record of delivered events (`got`) and of console warnings
// (`warned`, where runCallback reports callbacks it cannot find), `listenAs` to add a listener
// whose deliveries are tagged, and `settle`, which returns once every event sent so far has
// reached the page: deliveries to one page run in the order they were sent.
constexpr const char* prelude = R"(
  const b = window.__CASEMENT_BRIDGE__;
  window.got = [];
  window.warned = [];
  const warn = console.warn.bind(console);
  console.warn = (...args) => { window.warned.push(args.join(' ')); warn(...args); };
  window.invoke = (cmd, args) => b.invoke(cmd, args);
  window.listenAs = (tag, event, target = {kind: 'Any'}) => b.invoke('plugin:event|listen',
      {event, target, handler: b.transformCallback((e) => window.got.push({tag, ...e}))});
  window.waitFor = async (test, ms = 5000) => {
    const end = Date.now() + ms;
    while (!test() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    return test();
  };
  window.tags = (event) => window.got.filter((e) => e.event === event).map((e) => e.tag);
  await window.listenAs('flush', 'flush');
  window.settle = async () => {
    const before = window.got.length;
    await b.invoke('plugin:event|emit', {event: 'flush'});
    await window.waitFor(() => window.got.slice(before).some((e) => e.tag === 'flush'));
    window.got = window.got.filter((e) => e.tag !== 'flush');
  };
  return true;)";

// Runs `body` in the page and hands its result to `verify`; a script error fails the case.
Step page(std::string body, std::function<void(const nlohmann::json&)> verify = {}) {
  // The eval callback holds its own copies of the body, the check and `done`, because the Step may
  // be a temporary that is gone before the script answers, as in open_local_page_with_prelude.
  // After a script error `verify` is skipped, since there is no result to read, but `done` is
  // still called.
  return [body = std::move(body), verify = std::move(verify)](Session& session, Done done) {
    eval(session.view, body, [body, verify, done](nlohmann::json result, std::string error) {
      check(error.empty(), "script error: " + error + "\nin: " + body);
      if (verify && error.empty()) verify(result);
      done();
    });
  };
}

// The prelude has to run again in every new document, because its helpers and the `got` and
// `warned` records are properties of that document's window. It waits for the navigation callback,
// so the helpers land in the new page and not in the one being left.
Step open_local_page_with_prelude() {
  return [](Session& session, Done done) {
    navigate(session, local_page, [&session, done] { page(prelude)(session, done); });
  };
}

// Compares whole JSON values: array order counts, so a wrong delivery order fails as well as a
// missing delivery, while the key order of objects does not matter.
void expect_json(const nlohmann::json& got, const nlohmann::json& expected, const std::string& what) {
  check(got == expected, what + ": got " + got.dump() + ", expected " + expected.dump());
}

// An event reaches every listener of its name with the event's name, the listener's id and
// the payload; emit_to reaches only the listeners whose target matches.
int emit_and_targets() {
  // The first payload holds quotes, a closing script tag and U+2028, characters that would break
  // or change a script if the payload were pasted into it unescaped. The same payload is returned
  // beside the deliveries, so both sides of the comparison have taken the same way back to C++.
  run_case(dashboard(), "/dashboard", {
      open_local_page_with_prelude(),
      page(R"(
        const ids = [await listenAs('any', 'greeting'),
                     await listenAs('main', 'greeting', {kind: 'AnyLabel', label: 'main'}),
                     await listenAs('other-event', 'farewell')];
        const payload = {text: 'hi "there" </script><script>', line: 'a\u2028b', n: [1, 2.5, null]};
        await invoke('plugin:event|emit', {event: 'greeting', payload});
        await settle();
        return {ids, got, payload};)",
           [](const nlohmann::json& result) {
             const auto& ids = result["ids"];
             // The ids come from the shell as unsigned numbers. The two `greeting` listeners need
             // different ids, or a later unlisten could not tell them apart.
             E2E_CHECK(ids.size() == 3 && ids[0].is_number_unsigned() && ids[0] != ids[1]);
             // Exactly two deliveries are expected, in the order the listeners were added. The
             // `farewell` listener must add nothing, and its tag would show up here if names were
             // not matched.
             expect_json(result["got"],
                         {{{"tag", "any"}, {"event", "greeting"}, {"id", ids[0]}, {"payload", result["payload"]}},
                          {{"tag", "main"}, {"event", "greeting"}, {"id", ids[1]}, {"payload", result["payload"]}}},
                         "greeting deliveries");
           }),
      page(R"(
        got = [];
        const targets = {
          any: {kind: 'Any'}, app: {kind: 'App'}, label: {kind: 'AnyLabel', label: 'main'},
          window: {kind: 'Window', label: 'main'}, webview: {kind: 'Webview', label: 'main'},
          both: {kind: 'WebviewWindow', label: 'main'}, otherLabel: {kind: 'AnyLabel', label: 'other'},
          otherWindow: {kind: 'Window', label: 'other'}};
        for (const [tag, target] of Object.entries(targets)) await listenAs(tag, 'targeted', target);
        const seen = {};
        for (const [name, target] of [['window', targets.window], ['webview', targets.webview],
                                      ['app', targets.app], ['other', targets.otherLabel],
                                      ['any', targets.any]]) {
          got = [];
          await invoke('plugin:event|emit_to', {target, event: 'targeted', payload: name});
          await settle();
          seen[name] = tags('targeted');
        }
        got = [];
        await invoke('plugin:event|emit', {event: 'targeted'});
        await settle();
        seen.emit = tags('targeted');
        seen.payloadOfEmit = got[0].payload;
        return seen;)",
           [](const nlohmann::json& seen) {
             // A Window target matches listeners for Any, for the label in general, for the window
             // and for the combined WebviewWindow, but not the one for the webview alone, although
             // it has the same label.
             expect_json(seen["window"], {"any", "label", "window", "both"}, "emit_to Window main");
             // The mirror case: the webview listener takes the place of the window listener, and
             // the combined one matches again.
             expect_json(seen["webview"], {"any", "label", "webview", "both"}, "emit_to Webview main");
             // App is a target without a label, so listeners bound to `main` stay silent.
             expect_json(seen["app"], {"any", "app"}, "emit_to App");
             // AnyLabel on the sending side matches by label whatever the kind of the listener, so
             // the Window listener for `other` hears it together with the AnyLabel one.
             expect_json(seen["other"], {"any", "otherLabel", "otherWindow"}, "emit_to AnyLabel other");
             // The order is that of the keys in the page's `targets` object, which is the order in
             // which the listeners were added. A target added there needs its place here too.
             const nlohmann::json all = {"any", "app", "label", "window", "webview", "both",
                                         "otherLabel", "otherWindow"};
             expect_json(seen["any"], all, "emit_to Any");
             expect_json(seen["emit"], all, "emit");
             // An emit without a payload argument is delivered with a null payload.
             E2E_CHECK(seen["payloadOfEmit"].is_null());
           }),
      // Bad input through the real path gets the decoding texts, and changes nothing.
      page(R"(
        const outcomes = [];
        for (const [cmd, args] of [
            ['plugin:event|listen', {event: 'x y', target: {kind: 'Any'}, handler: 1}],
            ['plugin:event|emit_to', {event: 'x', target: {kind: 'Everyone'}}],
            ['plugin:event|listen', {event: 'x', target: {kind: 'Any'}, handler: -4}]]) {
          try { outcomes.push({ok: await invoke(cmd, args)}); } catch (e) { outcomes.push({err: e}); }
        }
        return outcomes;)",
           [](const nlohmann::json& outcomes) {
             // Each call has one bad field and is otherwise well formed, so each text can be tied
             // to one decoding step: a space in the event name, an unknown target kind, a negative
             // callback id. The texts are compared in full, so rewording a message in the shell
             // means changing it here.
             expect_json(outcomes,
                         {{{"err", "invalid args `event` for command `listen`: invalid value: string "
                                   "\"x y\", expected a non-empty event name of ASCII letters, digits, "
                                   "`-`, `/`, `:` and `_`"}},
                          {{"err", "invalid args `target` for command `emit_to`: unknown variant "
                                   "\"Everyone\", expected one of `Any`, `AnyLabel`, `App`, `Window`, "
                                   "`Webview`, `WebviewWindow`"}},
                          {{"err", "invalid args `handler` for command `listen`: invalid value: "
                                   "integer `-4`, expected u32"}}},
                         "bad input");
           }),
  });
}

// A removed listener hears nothing more, natively as well as in the page: the shell would
// otherwise still run its callback id and the page would warn that it cannot find it.
int unlisten_and_reload() {
  // Both listeners share the event `x`, so the case also shows that removing one leaves its
  // neighbour working. Dropping the page callback before the native listener is what makes a
  // leftover native listener visible as a console warning.
  run_case(dashboard(), "/dashboard", {
      open_local_page_with_prelude(),
      page(R"(
        const gone = await listenAs('gone', 'x');
        const kept = await listenAs('kept', 'x');
        // What the page API's unlisten function does: drop the callback, then the listener.
        window.__CASEMENT_EVENT_BRIDGE__.unregisterListener('x', gone);
        const answers = [await invoke('plugin:event|unlisten', {event: 'x', eventId: gone}),
                         await invoke('plugin:event|unlisten', {event: 'x', eventId: gone}),
                         await invoke('plugin:event|unlisten', {event: 'x', eventId: 12345})];
        await invoke('plugin:event|emit', {event: 'x', payload: 1});
        await settle();
        return {answers, tags: tags('x'), warned};)",
           [](const nlohmann::json& result) {
             // Unlisten answers null for a live id, for the same id a second time and for an id
             // that was never given out, so callers may repeat it without handling an error.
             expect_json(result["answers"], {nullptr, nullptr, nullptr}, "unlisten answers");
             expect_json(result["tags"], {"kept"}, "after unlisten");
             // `settle` has returned by now, so a delivery to the dropped callback would already
             // have left its warning.
             expect_json(result["warned"], nlohmann::json::array(), "warnings");
           }),
      // A new document starts with no listeners: the old document's would run callbacks
      // that this page never made.
      e2e::open_local_page(),
      page(prelude),
      page(R"(
        await invoke('plugin:event|emit', {event: 'x', payload: 2});
        await settle();
        return {got, warned};)",
           [](const nlohmann::json& result) {
             // The second prelude adds just the `flush` listener, and `settle` filters its
             // deliveries out. An empty `got` therefore means that no `x` listener of the old
             // document was carried over, and an empty `warned` that none of its callback ids was
             // run.
             expect_json(result, {{"got", nlohmann::json::array()}, {"warned", nlohmann::json::array()}},
                         "after reload");
           }),
  });
}

// Resizing and moving the window reach the page in physical pixels (X pixels), also when
// GDK_SCALE makes every logical pixel two of them.
int resize_and_move() {
  // Static because separate steps share them: one step sets the size and measures the frame, the
  // next one compares them with the events.
  static GdkRectangle frame{};
  static GdkPoint size{};
  run_case(dashboard(), "/dashboard", {
      open_local_page_with_prelude(),
      page(R"(
        const main = {kind: 'Window', label: 'main'};
        await listenAs('resize', 'casement://resize', main);
        await listenAs('move', 'casement://move', main);
        return true;)"),
      [](Session& session, Done done) {
        // Above the minimum size of 900 by 600 logical pixels, on a 1920 by 1080 screen.
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(session.window));
        // At scale 2 the physical 1900 by 1300 is 950 by 650 logical pixels, just above the
        // minimum. The 1000 by 700 used at scale 1 would be 500 by 350 there, and the window could
        // not take that size.
        size = scale == 1 ? GdkPoint{1000, 700} : GdkPoint{1900, 1300};
        // xdotool works in X pixels, so `size` goes in unscaled and can be compared directly with
        // the payload.
        run_command("xdotool windowsize " + window_xid(session) + " " + std::to_string(size.x) +
                    " " + std::to_string(size.y));
        run_command("xdotool windowmove " + window_xid(session) + " 120 90");
        // The window manager applies both requests asynchronously. The pause runs the main loop,
        // so GDK has the new geometry before it is read.
        after(800, [&session, scale, done] {
          // The position is read back instead of assuming 120, 90, because a window manager may
          // shift a window to make room for its frame. GDK reports logical pixels, hence the
          // scaling: a frame at 60, 45 with scale 2 becomes 120, 90.
          gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(session.window)), &frame);
          frame.x *= scale;
          frame.y *= scale;
          done();
        });
      },
      [](Session& session, Done done) {
        // The page step is built here, while the case is running, because its script contains the
        // size. Built directly in the list of steps, it would have taken the zeros from before the
        // resize. The script waits for the resize alone; the move has had the pause of the step
        // before.
        page("const size = " + nlohmann::json({size.x, size.y}).dump() + R"(;
          await waitFor(() => got.some((e) => e.payload.width === size[0] && e.payload.height === size[1]));
          return got.map((e) => [e.tag, e.payload]);)",
             [](const nlohmann::json& events) {
               // Events are compared as pairs of tag and payload, for example "resize" with width
               // 1000 and height 700.
               const nlohmann::json resized = {"resize", {{"width", size.x}, {"height", size.y}}};
               const nlohmann::json moved = {"move", {{"x", frame.x}, {"y", frame.y}}};
               // A match anywhere in the list is enough, since intermediate sizes and positions
               // may be reported before the final ones.
               check(std::find(events.begin(), events.end(), resized) != events.end(),
                     "no resize to " + resized.dump() + " in " + events.dump());
               check(std::find(events.begin(), events.end(), moved) != events.end(),
                     "no move to " + moved.dump() + " in " + events.dump());
             })(session, done);
      },
  });
}

// Focus moving to another window and back, and the desktop switching to a dark theme.
int focus_and_theme() {
  // Created in one step, activated in the next and destroyed in the last check, so it has to
  // outlive the closures of the single steps.
  static GtkWidget* other = nullptr;
  run_case(dashboard(), "/dashboard", {
      open_local_page_with_prelude(),
      page(R"(
        const main = {kind: 'Window', label: 'main'};
        for (const name of ['focus', 'blur', 'theme-changed']) {
          await listenAs(name, 'casement://' + name, main);
        }
        return true;)"),
      [](Session& session, Done done) {
        // The main window has to hold the focus first, or activating the other window would take
        // nothing away from it and no blur would follow.
        run_command("xdotool windowactivate --sync " + window_xid(session));
        other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
        gtk_widget_show_all(other);
        // The pause lets the new window get mapped before the next step asks the window manager to
        // activate it by id.
        after(500, done);
      },
      [](Session& session, Done done) {
        run_command("xdotool windowactivate --sync " + xid_of(other));
        // Going back at once could let the two focus changes merge; the pause gives the loop time
        // to handle the loss before the return.
        after(500, [&session, done] {
          run_command("xdotool windowactivate --sync " + window_xid(session));
          GtkSettings* settings = gtk_settings_get_default();
          g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
          // The dark setting stays on for 300 ms so that its change is handled before it is
          // undone. Without the gap both notifications might find the light value.
          after(300, [settings, done] {
            g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
            after(500, done);
          });
        });
      },
      page(R"(
        await waitFor(() => tags('casement://theme-changed').length >= 2);
        await waitFor(() => got.filter((e) => e.tag === 'focus' || e.tag === 'blur')
                               .map((e) => e.tag).join().endsWith('blur,focus'));
        return got.map((e) => [e.tag, e.payload]);)",
           [](const nlohmann::json& events) {
             nlohmann::json focus = nlohmann::json::array();
             nlohmann::json theme = nlohmann::json::array();
             for (const auto& event : events) {
               // The events are split by tag because focus and theme changes may arrive
               // interleaved; only the order within each group is checked.
               if (event[0] == "theme-changed") {
                 theme.push_back(event[1]);
               } else {
                 focus.push_back(event[0]);
                 E2E_CHECK(event[1].is_null());
               }
             }
             // Exactly two changes are allowed, so a theme event sent twice for one change fails
             // the case.
             expect_json(theme, {"dark", "light"}, "theme changes");
             const std::string order = focus.dump();
             // Searches the dumped array for a blur directly followed by a focus. What came
             // earlier is left open, since showing the second window may already have moved the
             // focus: ["focus","blur","focus"] passes, ["focus","blur"] does not.
             check(order.find(R"("blur","focus")") != std::string::npos,
                   "focus did not leave and come back: " + order);
             // GTK itself holds a reference to a toplevel, so the window stays until it is
             // destroyed explicitly.
             gtk_widget_destroy(other);
           }),
  });
}

// ---- file drops ----

// A second window of the test process that offers one file as text/uri-list when dragged.
struct DragSource {
  GtkWidget* window = nullptr;
  // The plain file name, which is what the page should receive in `paths`.
  std::string path;
  // The same file as a percent-encoded file URI, which is what travels through the drag.
  std::string uri;
};

// A single shared instance, because the drag callback is connected without user data and the steps
// also need the window and the path.
DragSource& drag_source() {
  static DragSource source;
  return source;
}

// GTK calls this when the receiving side asks for the data. The list must end in a null pointer.
// It may live on the stack, because GTK copies the strings into the selection data before the call
// returns.
void offer_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(drag_source().uri.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// The process id keeps parallel runs from sharing a file. The spaces in the name make the encoding
// matter: "tessfold drop 42.txt" travels as "tessfold%20drop%2042.txt" and has to be decoded again
// before the page sees it.
void make_drag_source() {
  DragSource& source = drag_source();
  source.path = std::string(g_get_tmp_dir()) + "/tessfold drop " + std::to_string(getpid()) + ".txt";
  g_file_set_contents(source.path.c_str(), "dropped", -1, nullptr);
  casement::gtk::GCharPtr uri{g_filename_to_uri(source.path.c_str(), nullptr, nullptr)};
  source.uri = uri.get();
  source.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source.window), 200, 200);
  gtk_window_move(GTK_WINDOW(source.window), 0, 0);
  // An event box has a GdkWindow of its own, which a drag source needs in order to receive the
  // button press.
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source.window), box);
  // The entry can be a local, because GTK builds its own target list from it.
  GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_file), nullptr);
  gtk_widget_show_all(source.window);
}

// Screen position of a widget's top-left corner.
GdkPoint screen_origin(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &x, &y);
  int dx = 0;
  int dy = 0;
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &dx, &dy);
  return {x + dx, y + dy};
}

// Moves the pointer by xdotool in small steps, letting the loop run between them so that both
// ends of the drag can talk.
Step pointer(std::vector<std::string> actions) {
  return [actions](Session&, Done done) {
    // The function refers to itself through a shared holder, because the timers call it after this
    // step has returned and its locals are gone.
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [actions, next, done](std::size_t index) {
      // This test comes first, so an empty list finishes at once. The last action also gets its
      // 120 ms before `done`, which leaves the loop time to handle a final button release.
      if (index == actions.size()) return done();
      run_command("xdotool " + actions[index]);
      after(120, [next, index] { (*next)(index + 1); });
    };
    (*next)(0);
  };
}

std::string move_to(GdkPoint point) {
  return "mousemove " + std::to_string(point.x) + " " + std::to_string(point.y);
}

// Drags the file from the source window onto the page at `at` (web view coordinates) and
// either drops it there or carries it back out and lets go over the source.
Step drag_file(GdkPoint at, bool drop) {
  // Positions are read when the step runs, not when the case is put together, since the windows
  // have no place on the screen before that.
  return [at, drop](Session& session, Done done) {
    const GdkPoint from = screen_origin(gtk_bin_get_child(GTK_BIN(drag_source().window)));
    const GdkPoint view = screen_origin(GTK_WIDGET(session.view));
    const GdkPoint start{from.x + 50, from.y + 50};
    const GdkPoint target{view.x + at.x, view.y + at.y};
    // The two short moves after the press take the pointer past GTK's drag threshold while it is
    // still inside the 200 by 200 source. The last three close in on the target, so the page gets
    // motion before the release: for a view at 500, 100 and `at` 400, 300 they are 870, 370, then
    // 890, 390, then 900, 400.
    std::vector<std::string> actions = {move_to(start), "mousedown 1",
                                        move_to({start.x + 20, start.y + 20}),
                                        move_to({start.x + 40, start.y + 40}),
                                        move_to({target.x - 30, target.y - 30}),
                                        move_to({target.x - 10, target.y - 10}), move_to(target)};
    // Going back to the start takes the pointer off the page while the button is still held, so
    // the page sees a leave and the release happens over the source.
    if (!drop) actions.push_back(move_to(start));
    actions.push_back("mouseup 1");
    pointer(actions)(session, done);
  };
}

constexpr const char* listen_to_drops = R"(
  const main = {kind: 'Window', label: 'main'};
  for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) {
    await listenAs(name, 'casement://' + name, main);
  }
  window.pageDrops = 0;
  for (const type of ['dragenter', 'dragover', 'drop']) {
    document.addEventListener(type, () => { window.pageDrops++; }, true);
  }
  return true;)";

// A file dropped on the window reaches the page as enter, over and drop with its path and the
// pointer's position; the page itself sees no browser drop. A drag that leaves again without
// dropping ends with a leave.
int file_drop() {
  run_case(dashboard(), "/dashboard", {
      [](Session&, Done done) {
        // The source window is made before anything else, because drag_file reads its position and
        // the checks read its path.
        make_drag_source();
        after(500, done);
      },
      open_local_page_with_prelude(),
      page(listen_to_drops),
      drag_file({400, 300}, true),
      page(R"(
        await waitFor(() => tags('casement://drag-drop').length > 0);
        const names = got.map((e) => e.tag);
        return {names, got, pageDrops};)",
           [](const nlohmann::json& result) {
             const nlohmann::json paths = {drag_source().path};
             const nlohmann::json at = {{"x", 400}, {"y", 300}};
             const auto& names = result["names"];
             // The first and last events are fixed and the number of overs between them is not,
             // since that depends on how many pointer moves are delivered.
             check(!names.empty() && names.front() == "drag-enter" && names.back() == "drag-drop",
                   "drop order: " + names.dump());
             E2E_CHECK(std::count(names.begin(), names.end(), "drag-over") >= 1);
             E2E_CHECK(std::count(names.begin(), names.end(), "drag-leave") == 0);
             for (const auto& event : result["got"]) {
               if (event["tag"] == "drag-enter") {
                 E2E_CHECK(event["payload"]["paths"] == paths);
                 // Only the presence of a position is checked on entering: where the pointer first
                 // meets the page depends on how the two windows lie.
                 E2E_CHECK(event["payload"]["position"].contains("x"));
               } else if (event["tag"] == "drag-drop") {
                 // The drop position is relative to the web view, so it equals the point given to
                 // drag_file and not the screen position sent to xdotool.
                 expect_json(event["payload"], {{"paths", paths}, {"position", at}}, "drop");
               } else if (event["tag"] == "drag-over") {
                 // Overs carry the position alone; a page that needs the paths while hovering has
                 // to keep those from the enter event.
                 E2E_CHECK(event["payload"].contains("position") && !event["payload"].contains("paths"));
               }
             }
             expect_json(result["pageDrops"], 0, "browser drag events in the page");
           }),
      page("got = []; return true;"),
      drag_file({300, 200}, false),
      page(R"(
        await waitFor(() => tags('casement://drag-leave').length > 0);
        return {names: got.map((e) => e.tag), leave: got.at(-1).payload, pageDrops};)",
           [](const nlohmann::json& result) {
             // `got` was emptied between the drags, so these names belong to the second drag
             // alone. `pageDrops` was not reset and therefore covers both.
             const auto& names = result["names"];
             check(!names.empty() && names.front() == "drag-enter" && names.back() == "drag-leave",
                   "leave order: " + names.dump());
             E2E_CHECK(std::count(names.begin(), names.end(), "drag-drop") == 0);
             E2E_CHECK(result["leave"].is_null());
             expect_json(result["pageDrops"], 0, "browser drag events in the page");
             // The file can go only now, after the second drag, which offers the same URI.
             g_remove(drag_source().path.c_str());
           }),
  });
}

// ---- closing ----

// The case ends when the window is gone: the checks run in the window's destroy handler,
// after the shell's own handlers.
void end_when_destroyed(Session& session, std::function<bool()> verify) {
  // The check moves to the heap because the signal fires long after this function has returned.
  // The closure owns it and frees it through the destroy notifier if the handler is ever
  // disconnected.
  auto* held = new std::function<bool()>(std::move(verify));
  // Handlers run in the order they were connected, so this must be connected after the shell has
  // set up its own, or the process would end before they ran.
  g_signal_connect_data(
      session.window, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        const bool held_up = (*static_cast<std::function<bool()>*>(data))();
        std::fprintf(stderr, held_up ? "all checks held\n" : "close checks failed\n");
        std::fflush(stderr);
        // Leaves at once, without static destructors or exit handlers, while the window is half
        // torn down. The exit status carries the outcome, so a `verify` that returns false has to
        // print its reason itself.
        std::_Exit(held_up ? 0 : 1);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<std::function<bool()>*>(data); },
      G_CONNECT_DEFAULT);
}

// Asks the window manager for a polite close, the same path as its close button, instead of
// destroying the window directly. It does not call `done`, so it must be the last step, and
// end_when_destroyed has to be set up before it.
Step close_by_window_manager() {
  return [](Session& session, Done) {
    run_command("wmctrl -i -c " + window_xid(session));
  };
}

// A page that listens for close requests runs its listener before the window goes; the close
// is not held up by it, since no page can finish or cancel a close.
int close_requested() {
  // The proof is kept on the server, because the page and its records are gone when the check
  // runs. The URL goes into the script through a JSON dump, which makes it a quoted string
  // literal.
  run_case(dashboard(), "/dashboard", {
      open_local_page_with_prelude(),
      page("window.closingUrl = " + nlohmann::json(dashboard().url("/closing")).dump() + R"(;
        await invoke('plugin:event|listen', {event: 'casement://close-requested',
          target: {kind: 'Window', label: 'main'},
          handler: window.__CASEMENT_BRIDGE__.transformCallback(() => {
            // A synchronous request: it has reached the server when the listener returns.
            const request = new XMLHttpRequest();
            request.open('GET', window.closingUrl, false);
            try { request.send(); } catch (e) {}
          })});
        return true;)"),
      [](Session& session, Done done) {
        end_when_destroyed(session, [&session] {
          // Looks through all recorded requests, since loading the dashboard put others in the
          // list.
          for (const auto& request : session.server->requests()) {
            if (request.path == "/closing") return true;
          }
          std::fprintf(stderr, "CHECK FAILED: the close-requested listener did not run\n");
          return false;
        });
        // Reported right after connecting, not after the close: the next step is the one that
        // triggers the handler.
        done();
      },
      close_by_window_manager(),
  });
}

// A page that never returns from its listener cannot keep the window open.
int close_with_stuck_page() {
  // The endless loop blocks the page's script for good, so the close can succeed only if the shell
  // does not wait for the listener without limit.
  run_case(dashboard(), "/dashboard", {
      open_local_page_with_prelude(),
      page(R"(
        await invoke('plugin:event|listen', {event: 'casement://close-requested',
          target: {kind: 'Any'},
          handler: window.__CASEMENT_BRIDGE__.transformCallback(() => { for (;;) {} })});
        return true;)"),
      [](Session& session, Done done) {
        // Reaching the destroy handler is the whole test. If the window stayed open, the handler
        // would not run and the case would have no successful end.
        end_when_destroyed(session, [] { return true; });
        done();
      },
      close_by_window_manager(),
  });
}

// The dashboard may call none of the event commands.
int dashboard_refused() {
  // Runs on the dashboard itself, so there is no step that opens the local page. The prelude
  // cannot be used either: its own listen call would be refused and fail the script.
  run_case(dashboard(), "/dashboard", {
      page(R"(
        const b = window.__CASEMENT_BRIDGE__;
        const outcomes = [];
        for (const [cmd, args] of [
            ['plugin:event|listen', {event: 'x', target: {kind: 'Any'}, handler: b.transformCallback(() => {})}],
            ['plugin:event|unlisten', {event: 'x', eventId: 1}],
            ['plugin:event|emit', {event: 'x', payload: 1}],
            ['plugin:event|emit_to', {target: {kind: 'Any'}, event: 'x', payload: 1}]]) {
          try { outcomes.push({ok: await b.invoke(cmd, args)}); } catch (e) { outcomes.push({err: e}); }
        }
        return outcomes;)",
           [](const nlohmann::json& outcomes) {
             nlohmann::json expected = nlohmann::json::array();
             // The same order as the calls in the page. The arguments there are well formed, so a
             // refusal cannot be mistaken for a decoding error.
             for (const char* command : {"listen", "unlisten", "emit", "emit_to"}) {
               expected.push_back(
                   {{"err", std::string("Command plugin:event|") + command + " not allowed by ACL"}});
             }
             expect_json(outcomes, expected, "dashboard calls");
           }),
  });
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // A new case has to be entered here to be reachable by name. The closing cases end the process
  // from a signal handler, so nothing could run after them in the same process.
  const std::map<std::string, int (*)()> cases = {
      {"emit_and_targets", emit_and_targets},
      {"unlisten_and_reload", unlisten_and_reload},
      {"resize_and_move", resize_and_move},
      {"focus_and_theme", focus_and_theme},
      {"file_drop", file_drop},
      {"close_requested", close_requested},
      {"close_with_stuck_page", close_with_stuck_page},
      {"dashboard_refused", dashboard_refused},
  };
  return run_named_case(argc, argv, cases);
}
