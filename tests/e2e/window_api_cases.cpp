// The window and webview commands in a real window: every answer is compared with what the
// X server, the window manager and RandR report for the same window, monitor and pointer.
#include <gdk/gdkx.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

using nlohmann::json;


// The 30 granted commands. Every one but the two listings takes the label of its window or
// web view; monitor_from_point adds a point.
const std::vector<std::string> window_commands = {"available_monitors",
                                                  "current_monitor",
                                                  "cursor_position",
                                                  "get_all_windows",
                                                  "inner_position",
                                                  "inner_size",
                                                  "internal_toggle_maximize",
                                                  "is_always_on_top",
                                                  "is_closable",
                                                  "is_decorated",
                                                  "is_enabled",
                                                  "is_focused",
                                                  "is_fullscreen",
                                                  "is_maximizable",
                                                  "is_maximized",
                                                  "is_minimizable",
                                                  "is_minimized",
                                                  "is_resizable",
                                                  "is_visible",
                                                  "monitor_from_point",
                                                  "outer_position",
                                                  "outer_size",
                                                  "primary_monitor",
                                                  "scale_factor",
                                                  "theme",
                                                  "title"};
// full_name looks a command up in this list to choose its plugin, so a web view command missing
// here would be called under the window plugin's name.
const std::vector<std::string> webview_commands = {"get_all_webviews", "internal_toggle_devtools",
                                                   "webview_position", "webview_size"};

// Builds the name the bridge is called with: "title" becomes "plugin:window|title" and
// "webview_size" becomes "plugin:webview|webview_size". A name found in neither list is treated as
// a window command, without complaint.
std::string full_name(const std::string& command) {
  const bool webview = std::find(webview_commands.begin(), webview_commands.end(), command) !=
                       webview_commands.end();
  return std::string("plugin:") + (webview ? "webview" : "window") + "|" + command;
}

// ---- calling commands from the page ----

// Runs the calls in the page one after another and hands on one outcome per call:
// {"ok": value} or {"err": message}.
void invoke_all(Session& session, const json& calls, std::function<void(json)> then) {
  // The JSON dump of `calls` is itself a valid JavaScript array of [command, arguments] pairs.
  // Each call is awaited before the next starts, so effects happen in list order, and the catch
  // inside the loop keeps outcome i lined up with call i when one of them is refused.
  const std::string body = "const calls = " + calls.dump() + R"(;
    const out = [];
    for (const [cmd, args] of calls) {
      try { out.push({ok: await window.__CASEMENT_BRIDGE__.invoke(cmd, args)}); }
      catch (e) { out.push({err: e}); }
    }
    return out;)";
  // After a script error `then` still runs, with an empty array, so the case carries on instead of
  // waiting for a step that never finishes.
  eval(session.view, body, [then](json result, std::string error) {
    check(error.empty(), "script error " + error);
    then(result.is_array() ? result : json::array());
  });
}

// Asks one command and hands on its value; a refusal is a failed check.
void ask(Session& session, const std::string& command, json args, std::function<void(json)> then) {
  // The inner and outer json::array calls are spelled out because nlohmann turns a braced list of
  // pairs that begin with a string into an object. The page's loop needs a list holding one
  // [command, arguments] pair.
  invoke_all(session, json::array({json::array({full_name(command), std::move(args)})}),
             [command, then](json outcomes) {
               const json outcome = outcomes.empty() ? json() : outcomes[0];
               check(outcome.contains("ok"), command + " failed: " + outcome.dump());
               then(outcome.value("ok", json()));
             });
}

// Returns a fresh object on each call, so a caller may add to it, as local_sweep does with x and y
// for monitor_from_point.
json main_label() {
  return {{"label", "main"}};
}

// Asks several commands of the main window at once; hands on their values by command name.
void ask_main(Session& session, std::vector<std::string> commands,
              std::function<void(std::map<std::string, json>)> then) {
  // The whole batch goes through one script, so the answers are taken close together and can be
  // compared with each other. The window should have settled before this is called.
  json calls = json::array();
  for (const auto& command : commands) calls.push_back({full_name(command), main_label()});
  invoke_all(session, calls, [commands, then](json outcomes) {
    std::map<std::string, json> values;
    // Outcome i belongs to command i because invoke_all keeps the order. The map is keyed by the
    // short name, so asking the same command twice would keep just the later answer.
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const json outcome = i < outcomes.size() ? outcomes[i] : json();
      check(outcome.contains("ok"), commands[i] + " failed: " + outcome.dump());
      values[commands[i]] = outcome.value("ok", json());
    }
    then(values);
  });
}

// A pause as a step of its own, for places where the window manager or the page needs time and no
// answer signals that it is ready.
Step wait(guint ms) {
  return [ms](Session&, Done done) { after(ms, done); };
}

// ---- what X11 reports ----

struct Rect {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
};

// Returns the first capture group of the first match as a number, so a pattern needs one group.
// Without a match the check fails and -1 comes back. Base 0 also accepts hexadecimal text with a
// 0x prefix.
long field(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) {
    check(false, "no `" + pattern + "` in: " + text);
    return -1;
  }
  return std::stol(match[1].str(), nullptr, 0);
}

// A window's rectangle on the root window, as xwininfo gives it.
Rect xwininfo(const std::string& xid) {
  // The four values are read from a single xwininfo run, so they describe one moment. Given the
  // client's id this is the area inside the frame; given the result of frame_xid it is the outer
  // rectangle.
  const std::string info = run_command("xwininfo -id " + xid);
  return {field(info, R"(Absolute upper-left X:\s+(-?\d+))"),
          field(info, R"(Absolute upper-left Y:\s+(-?\d+))"), field(info, R"(Width:\s+(\d+))"),
          field(info, R"(Height:\s+(\d+))")};
}

// The frame window the window manager put around the client.
std::string frame_xid(const std::string& xid) {
  // Takes the direct parent in the window tree, so the result is the outer frame when the window
  // manager wraps the client exactly once.
  const std::string tree = run_command("xwininfo -tree -id " + xid);
  std::smatch match;
  const std::regex parent(R"(Parent window id:\s+(0x[0-9a-f]+))");
  check(std::regex_search(tree, match, parent), "no parent in: " + tree);
  // The id is rewritten in decimal, for example 0x1e00003 as 31457283; xwininfo takes either form.
  // If no parent was printed the client's own id is returned, and the frame is then measured as
  // the client itself.
  return match.empty() ? xid : std::to_string(std::stoul(match[1].str(), nullptr, 16));
}

std::string wm_state(const std::string& xid) {
  return run_command("xprop -id " + xid + " _NET_WM_STATE");
}

// A plain text search in xprop's output. Pass a full atom such as _NET_WM_STATE_ABOVE: the bare
// property name is printed even when the property is not set, so it would match every time.
bool has_state(const std::string& xid, const std::string& atom) {
  return wm_state(xid).find(atom) != std::string::npos;
}

// The monitors RandR lists, with the output each one shows.
struct RandrMonitor {
  std::string output;
  Rect bounds;
};

std::vector<RandrMonitor> randr_monitors() {
  std::istringstream lines(run_command("xrandr --listmonitors"));
  std::vector<RandrMonitor> list;
  // Matches rows such as " 0: +*DP-1 1920/508x1080/286+0+0  DP-1". The groups are width, height,
  // x, y and output; the numbers after the slashes are millimetres and are skipped.
  const std::regex row(R"(^\s*\d+:\s+\S+\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)\s+(\S+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The heading "Monitors: 1" has no such row format and is passed over here. With no monitors
    // listed the result is an empty vector, which callers must test before taking the first
    // element.
    if (!std::regex_search(line, match, row)) continue;
    // The groups arrive as width, height, x, y, while Rect wants x, y, width, height, hence the
    // order 3, 4, 1, 2.
    list.push_back({match[5].str(),
                    {std::stol(match[3].str()), std::stol(match[4].str()),
                     std::stol(match[1].str()), std::stol(match[2].str())}});
  }
  return list;
}

// The work area of the current desktop as the window manager publishes it; a window manager
// that has just started may take a moment to publish it.
Rect net_workarea() {
  Rect area;
  // Up to 30 tries with 100 ms between them, so about three seconds plus the time of the xprop
  // runs. The sleep blocks the calling thread, and GTK handles no events in the meantime.
  for (int attempt = 0; attempt < 30; ++attempt) {
    const std::string text = run_command("xprop -root _NET_WORKAREA");
    // The property holds four numbers for each desktop, and this reads the first four. Anything
    // less than four numbers counts as not published yet and leads to another try.
    if (std::sscanf(text.c_str(), "_NET_WORKAREA(CARDINAL) = %ld, %ld, %ld, %ld", &area.x, &area.y,
                    &area.width, &area.height) == 4) {
      return area;
    }
    g_usleep(100'000);
  }
  check(false, "the window manager publishes no work area");
  return area;
}

// The part of the work area on one monitor.
Rect work_area_of(const RandrMonitor& monitor) {
  const Rect area = net_workarea();
  const Rect& m = monitor.bounds;
  // Intersects the two rectangles. A work area of 1920x1032 at (0, 48) and a monitor of 960x1080
  // at (960, 0) give left 960, top 48, right 1920 and bottom 1080, so 960x1032 at (960, 48).
  const long left = std::max(area.x, m.x);
  const long top = std::max(area.y, m.y);
  const long right = std::min(area.x + area.width, m.x + m.width);
  const long bottom = std::min(area.y + area.height, m.y + m.height);
  // Where the two do not overlap, right minus left or bottom minus top is negative; clamping makes
  // such a side zero, because the JSON size must not go below zero.
  return {left, top, std::max(right - left, 0L), std::max(bottom - top, 0L)};
}

// Field names and nesting here are the wire format the answers are compared with, so a renamed key
// would fail the exact comparisons throughout this file.
json position_json(long x, long y) {
  return {{"x", x}, {"y", y}};
}
json size_json(long width, long height) {
  return {{"width", width}, {"height", height}};
}

// ---- shapes of the answers ----

bool is_position(const json& value) {
  // The size test rejects extra fields, and the `contains` tests come before the element reads
  // because reading a missing key of a const json value is not allowed. Coordinates may be
  // negative but not fractional.
  return value.is_object() && value.size() == 2 && value.contains("x") && value.contains("y") &&
         value["x"].is_number_integer() && value["y"].is_number_integer();
}

// Unlike a position, a size has to be unsigned, so a negative width or height fails, and so does a
// fractional one.
bool is_size(const json& value) {
  return value.is_object() && value.size() == 2 && value.contains("width") &&
         value.contains("height") && value["width"].is_number_unsigned() &&
         value["height"].is_number_unsigned();
}

// Tests the form alone, for answers whose exact values are not compared; monitor_json supplies the
// exact value where RandR is consulted. The name may be null, but the key has to be there. A
// missing nested object falls back to null, which the size and position tests reject.
bool is_monitor(const json& value) {
  return value.is_object() && value.size() == 5 && value.contains("name") &&
         (value["name"].is_string() || value["name"].is_null()) &&
         is_size(value.value("size", json())) && is_position(value.value("position", json())) &&
         value.contains("workArea") && value["workArea"].size() == 2 &&
         is_position(value["workArea"].value("position", json())) &&
         is_size(value["workArea"].value("size", json())) && value.contains("scaleFactor") &&
         value["scaleFactor"].is_number() && value["scaleFactor"].get<double>() > 0;
}

// The expected answer, built from X11's figures. nlohmann compares numbers by value, so the double
// 1.0 here equals an answer of 1, and signed values equal unsigned ones.
json monitor_json(const RandrMonitor& monitor, const Rect& work_area, double scale) {
  return {{"name", monitor.output},
          {"size", size_json(monitor.bounds.width, monitor.bounds.height)},
          {"position", position_json(monitor.bounds.x, monitor.bounds.y)},
          {"workArea",
           {{"position", position_json(work_area.x, work_area.y)},
            {"size", size_json(work_area.width, work_area.height)}}},
          {"scaleFactor", scale}};
}

// ---- cases ----

// Every command with valid arguments answers a value of its documented shape; the values a
// freshly opened window must have are checked outright.
int local_sweep() {
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(), wait(300),
       [](Session& session, Done done) {
         // The toggle goes last: the window manager's maximising would change the other answers.
         std::vector<std::string> names = window_commands;
         // Taken out here and appended again after the web view commands, so the total stays 26 +
         // 4 = 30 names.
         std::erase(names, "internal_toggle_maximize");
         names.insert(names.end(), webview_commands.begin(), webview_commands.end());
         names.push_back("internal_toggle_maximize");
         json calls = json::array();
         for (const auto& command : names) {
           json args = command == "get_all_windows" ? json::object() : main_label();
           // One whole number and one fraction, so both JSON number forms are accepted as
           // coordinates.
           if (command == "monitor_from_point") args.update({{"x", 10}, {"y", 10.5}});
           if (command == "get_all_webviews") args = json::object();
           calls.push_back({full_name(command), args});
         }
         invoke_all(session, calls, [names, done](json outcomes) {
           check(outcomes.size() == 30, "outcomes: " + outcomes.dump());
           // Judges the commands that are not plain yes or no flags. Together with `flags` below
           // it has to cover every name: one found in neither table counts as a failure, so a
           // newly granted command cannot slip through unjudged.
           const std::map<std::string, std::function<bool(const json&)>> shapes = {
               {"available_monitors",
                [](const json& v) {
                  return v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), is_monitor);
                }},
               {"current_monitor", is_monitor},
               {"primary_monitor", is_monitor},
               {"monitor_from_point", is_monitor},
               {"cursor_position",
                [](const json& v) {
                  return v.is_object() && v.size() == 2 && v["x"].is_number() && v["y"].is_number();
                }},
               {"get_all_windows", [](const json& v) { return v == json::array({"main"}); }},
               {"inner_position", is_position},
               {"outer_position", is_position},
               {"webview_position", [](const json& v) { return v == position_json(0, 0); }},
               {"inner_size", [](const json& v) { return v == size_json(1280, 800); }},
               {"webview_size", [](const json& v) { return v == size_json(1280, 800); }},
               {"outer_size",
                [](const json& v) {
                  // A lower bound only, since the frame's thickness depends on the window manager;
                  // expect_geometry_matches_x11 compares the exact size.
                  return is_size(v) && v["width"] >= 1280 && v["height"] >= 800;
                }},
               {"scale_factor", [](const json& v) { return v == 1; }},
               {"theme", [](const json& v) { return v == "light"; }},
               {"title", [](const json& v) { return v == "Tessfold"; }},
               {"internal_toggle_maximize", [](const json& v) { return v.is_null(); }},
               {"internal_toggle_devtools", [](const json& v) { return v.is_null(); }},
               {"get_all_webviews",
                [](const json& v) {
                  return v == json::array({{{"windowLabel", "main"}, {"label", "main"}}});
                }},
           };
           // How the main window starts: visible, focused, decorated, resizable, closable, in the
           // normal stacking order, neither full-screen nor minimised nor maximised.
           const std::map<std::string, bool> flags = {
               {"is_always_on_top", false}, {"is_closable", true},   {"is_decorated", true},
               {"is_enabled", true},        {"is_focused", true},    {"is_fullscreen", false},
               {"is_maximizable", true},    {"is_maximized", false}, {"is_minimizable", true},
               {"is_minimized", false},     {"is_resizable", true},  {"is_visible", true}};
           for (std::size_t i = 0; i < names.size() && i < outcomes.size(); ++i) {
             const json value = outcomes[i].value("ok", json("<refused>"));
             // Flags are looked up first and compared for equality; the rest go through their
             // shape function. The test for a known shape comes before the `at`, which would throw
             // for a missing name.
             const bool good = flags.contains(names[i])
                                   ? value == flags.at(names[i])
                                   : shapes.contains(names[i]) && shapes.at(names[i])(value);
             check(outcomes[i].contains("ok") && good,
                   names[i] + " answered " + outcomes[i].dump());
           }
           done();
         });
       },
       // The developer-tools toggle opened nothing.
       wait(500),
       [](Session& session, Done done) {
         // The inspector has a web view of its own only while it is open, so null means that no
         // tools appeared. The half second before this leaves time for a late opening.
         E2E_CHECK(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(session.view)) ==
                   nullptr);
         done();
       }});
}

// Inner and outer geometry follow the window as the window manager moves and resizes it.
Step expect_geometry_matches_x11() {
  // Used at the start, after a move and resize, and while maximised. The answers are fetched first
  // and X11 is asked afterwards, so the window must be at rest, which is why the steps before it
  // wait.
  return [](Session& session, Done done) {
    ask_main(session,
             {"inner_position", "inner_size", "outer_position", "outer_size", "scale_factor",
              "webview_position", "webview_size"},
             [&session, done](std::map<std::string, json> got) {
               const std::string xid = window_xid(session);
               const Rect client = xwininfo(xid);
               const Rect frame = xwininfo(frame_xid(xid));
               check(got["inner_position"] == position_json(client.x, client.y),
                     "inner_position " + got["inner_position"].dump());
               check(got["inner_size"] == size_json(client.width, client.height),
                     "inner_size " + got["inner_size"].dump());
               check(got["outer_position"] == position_json(frame.x, frame.y),
                     "outer_position " + got["outer_position"].dump() + " frame at " +
                         std::to_string(frame.x) + "," + std::to_string(frame.y));
               check(got["outer_size"] == size_json(frame.width, frame.height),
                     "outer_size " + got["outer_size"].dump() + " frame " +
                         std::to_string(frame.width) + "x" + std::to_string(frame.height));
               // The same frame by the window manager's own account of its extents.
               long left = 0, right = 0, top = 0, bottom = 0;
               // The property's order is left, right, top, bottom. The four variables start at
               // zero and remain so if the text does not match.
               std::sscanf(run_command("xprop -id " + xid + " _NET_FRAME_EXTENTS").c_str(),
                           "_NET_FRAME_EXTENTS(CARDINAL) = %ld, %ld, %ld, %ld", &left, &right, &top,
                           &bottom);
               // A title bar makes the top extent positive. This also catches extents that were
               // never read, as those would leave zero here.
               E2E_CHECK(top > 0);
               // The frame begins left and above the client by its extents. With a client at (101,
               // 124), left 1 and top 24, the outer position is (100, 100); a width of 1001 with
               // one pixel on either side gives 1003.
               E2E_CHECK(got["outer_position"] == position_json(client.x - left, client.y - top));
               E2E_CHECK(got["outer_size"] ==
                         size_json(client.width + left + right, client.height + top + bottom));
               E2E_CHECK(got["scale_factor"] == 1);
               // The web view fills the client area, so it sits at its origin and has the same
               // size.
               E2E_CHECK(got["webview_position"] == position_json(0, 0));
               E2E_CHECK(got["webview_size"] == got["inner_size"]);
               done();
             });
  };
}

int geometry_matches_x11() {
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), wait(300), expect_geometry_matches_x11(),
            [](Session& session, Done done) {
              // The uneven values differ from the initial 1280x800, so an answer remembered from
              // the start would not pass the second comparison.
              run_command("xdotool windowmove " + window_xid(session) + " 137 91");
              run_command("xdotool windowsize " + window_xid(session) + " 1001 703");
              after(800, done);
            },
            expect_geometry_matches_x11(),
            [](Session& session, Done done) {
              // The comparison with X11 alone would also pass if the resize had been ignored, as
              // both sides would show the old size. This pins down the size that was asked for.
              ask_main(session, {"inner_size"}, [done](std::map<std::string, json> got) {
                E2E_CHECK(got["inner_size"] == size_json(1001, 703));
                done();
              });
            }});
}

// A panel along the top edge makes the window manager shrink the work area; the monitor
// answers follow what it publishes.
GtkWidget* top_panel(int height) {
  // The type hint and the strut are both in place before the window is shown, so the window
  // manager finds them when it first sees the panel. The panel is left open and keeps its strip
  // reserved for the steps that follow.
  GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(panel), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_default_size(GTK_WINDOW(panel), 1920, height);
  gtk_window_move(GTK_WINDOW(panel), 0, 0);
  // Realizing creates the underlying X window without showing it; the property needs that window
  // to be set on.
  gtk_widget_realize(panel);
  // left, right, top, bottom, then the start and end of each edge's span.
  const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
  // For format 32 Xlib expects an array of C long, even where long has 64 bits, which is why
  // `strut` is not an array of 32-bit integers. The final 12 counts elements, not bytes.
  gdk_property_change(gtk_widget_get_window(panel),
                      gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(strut), 12);
  gtk_widget_show(panel);
  return panel;
}

// Expects exactly one monitor, so the list, the current and the primary answer must be the same
// object. `scale` is the display's factor and is the one value not taken from X11.
Step expect_monitors_match_randr(double scale) {
  return [scale](Session& session, Done done) {
    ask_main(
        session, {"available_monitors", "current_monitor", "primary_monitor"},
        [&session, done, scale](std::map<std::string, json> got) {
          const auto randr = randr_monitors();
          check(randr.size() == 1, "xrandr lists " + std::to_string(randr.size()) + " monitors");
          // Ends the step before randr[0] is read; the count check above has already failed by
          // then.
          if (randr.empty()) return done();
          // The work area is read again each time the step runs, so the same step fits both before
          // and after the panel appears.
          const json expected = monitor_json(randr[0], work_area_of(randr[0]), scale);
          check(got["available_monitors"] == json::array({expected}),
                "available_monitors " + got["available_monitors"].dump() +
                    ", X11: " + expected.dump());
          check(got["current_monitor"] == expected,
                "current_monitor " + got["current_monitor"].dump());
          // RandR names no primary output on this display; GDK then takes the first.
          check(got["primary_monitor"] == expected,
                "primary_monitor " + got["primary_monitor"].dump());
          const Rect& m = randr[0].bounds;
          // Points on the edges and just beyond them; coordinates are physical pixels.
          json calls = json::array();
          // The left and top edges belong to the monitor, the right and bottom ones do not. For
          // 1920x1080 at the origin, (0, 0) and (1919.5, 1079.5) are inside, while (1920, 0), (-1,
          // 0), (0, 1080) and (-5000, -5000) are outside.
          const std::vector<std::pair<double, double>> points = {
              {double(m.x), double(m.y)},
              {m.x + m.width - 0.5, m.y + m.height - 0.5},
              {double(m.x + m.width), double(m.y)},
              {m.x - 1.0, double(m.y)},
              {double(m.x), double(m.y + m.height)},
              {-5000, -5000}};
          for (const auto& [x, y] : points) {
            calls.push_back(
                {"plugin:window|monitor_from_point", {{"label", "main"}, {"x", x}, {"y", y}}});
          }
          invoke_all(session, calls, [expected, done](json outcomes) {
            // A point on no monitor is a successful answer of null and not an error. The order of
            // the six expected outcomes below follows `points`: two inside, then four outside.
            const json inside = {{"ok", expected}};
            const json outside = {{"ok", nullptr}};
            E2E_CHECK(outcomes ==
                      json::array({inside, inside, outside, outside, outside, outside}));
            // Prints the answers after a mismatch, so the log shows which of the six points was
            // placed wrongly.
            if (outcomes != json::array({inside, inside, outside, outside, outside, outside})) {
              std::fprintf(stderr, "monitor_from_point: %s\n", outcomes.dump().c_str());
            }
            done();
          });
        });
  };
}

int monitors_match_randr() {
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), wait(300), expect_monitors_match_randr(1),
            [](Session&, Done done) {
              top_panel(48);
              after(800, done);
            },
            [](Session&, Done done) {
              // Makes sure the panel took effect: 1080 - 48 leaves 1032 rows. If the window
              // manager had ignored it, the last comparison would still pass, with both sides
              // reporting the full screen.
              const Rect area = net_workarea();
              check(area.y == 48 && area.height == 1080 - 48,
                    "the window manager kept the work area at y " + std::to_string(area.y));
              done();
            },
            expect_monitors_match_randr(1)});
}

// A display whose only RandR monitor covers the right half of the screen (set up before the
// program starts, on a display of its own): the window opens on it, and points on the left
// half lie on no monitor.
int monitor_layout() {
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(),
            [](Session&, Done done) {
              // Confirms the layout the case relies on. With the monitor starting at 960, the
              // shared step's point one pixel to its left is 959, which is on the screen but on no
              // monitor.
              const auto randr = randr_monitors();
              check(randr.size() == 1 && randr[0].bounds.x == 960,
                    "xrandr did not take the layout");
              done();
            },
            expect_monitors_match_randr(1)});
}

// The pointer position is the one the X server reports, inside the window or outside it.
Step expect_cursor_at(int x, int y) {
  return [x, y](Session& session, Done done) {
    // Coordinates are on the root window, since no window is named, so a point may lie outside the
    // main window. The 200 ms let the motion arrive before the page asks.
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    after(200, [&session, done, x, y] {
      ask(session, "cursor_position", main_label(), [done, x, y](json got) {
        const std::string location = run_command("xdotool getmouselocation --shell");
        // The --shell output has lines such as X=123 and Y=456, from which the two patterns take
        // the numbers.
        const json reported = {{"x", field(location, R"(X=(-?\d+))")},
                               {"y", field(location, R"(Y=(-?\d+))")}};
        // Two separate checks: the first compares with where the pointer was sent, the second with
        // where the server says it is. If only the first pair differs, the pointer itself did not
        // go where it was sent.
        check(got == json({{"x", x}, {"y", y}}), "cursor_position " + got.dump());
        check(got == reported, "xdotool reports " + reported.dump());
        done();
      });
    });
  };
}

// Includes the first and the last pixel of a 1920x1080 screen. A window of 1280x800 cannot cover
// both corners, so at least one of them is outside it.
int cursor_matches_pointer() {
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), expect_cursor_at(123, 456), expect_cursor_at(0, 0),
            expect_cursor_at(1919, 1079), expect_cursor_at(960, 540)});
}

// The window manager changes the window's state; the answers follow, and agree with the
// _NET_WM_STATE the window manager publishes.
Step expect_flag(std::string command, bool expected, std::string atom = "") {
  // With an empty `atom` the command's answer alone is checked; is_focused and is_visible are used
  // that way here. Otherwise the published state has to agree with the same expected value.
  return [command, expected, atom](Session& session, Done done) {
    ask(session, command, main_label(), [&session, done, command, expected, atom](json got) {
      check(got == expected, command + " answered " + got.dump());
      if (!atom.empty()) {
        check(has_state(window_xid(session), atom) == expected,
              atom + " in " + wm_state(window_xid(session)));
      }
      done();
    });
  };
}

Step run(std::string command_line, guint settle_ms = 800) {
  return [command_line, settle_ms](Session& session, Done done) {
    std::string line = command_line;
    // The id is filled in when the step runs, because no session exists while the list of steps is
    // being built. The 5 is the length of "{xid}"; the loop ends because an id does not contain
    // that text.
    for (auto at = line.find("{xid}"); at != std::string::npos; at = line.find("{xid}")) {
      line.replace(at, 5, window_xid(session));
    }
    run_command(line);
    after(settle_ms, done);
  };
}

// Each state is added, checked, removed and checked again, so the next one starts from a normal
// window. Maximising sets both directions although the horizontal atom is the one looked up.
// Activating the minimised window both restores it and gives it the focus back.
int window_manager_states() {
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(), run("wmctrl -i -r {xid} -b add,fullscreen"),
       expect_flag("is_fullscreen", true, "_NET_WM_STATE_FULLSCREEN"),
       run("wmctrl -i -r {xid} -b remove,fullscreen"),
       expect_flag("is_fullscreen", false, "_NET_WM_STATE_FULLSCREEN"),
       run("wmctrl -i -r {xid} -b add,above"),
       expect_flag("is_always_on_top", true, "_NET_WM_STATE_ABOVE"),
       run("wmctrl -i -r {xid} -b remove,above"),
       expect_flag("is_always_on_top", false, "_NET_WM_STATE_ABOVE"),
       run("wmctrl -i -r {xid} -b add,maximized_vert,maximized_horz"),
       expect_flag("is_maximized", true, "_NET_WM_STATE_MAXIMIZED_HORZ"),
       run("wmctrl -i -r {xid} -b remove,maximized_vert,maximized_horz"),
       expect_flag("is_maximized", false, "_NET_WM_STATE_MAXIMIZED_HORZ"),
       run("xdotool windowminimize {xid}"),
       expect_flag("is_minimized", true, "_NET_WM_STATE_HIDDEN"), expect_flag("is_focused", false),
       // Minimised is still shown as far as the window itself is concerned.
       expect_flag("is_visible", true), run("xdotool windowactivate {xid}"),
       expect_flag("is_minimized", false, "_NET_WM_STATE_HIDDEN"),
       expect_flag("is_focused", true)});
}

// Another window taking the focus: the main window reports it lost it, as X11 does.
int focus_follows_active_window() {
  // Static so that the step that creates the window and the later one that destroys it can share
  // it without capturing a local variable.
  static GtkWidget* other = nullptr;
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(), expect_flag("is_focused", true),
       [](Session&, Done done) {
         other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
         gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
         gtk_widget_show(other);
         gtk_window_present(GTK_WINDOW(other));
         after(800, done);
       },
       expect_flag("is_focused", false),
       [](Session& session, Done done) {
         const std::string active = run_command("xdotool getactivewindow");
         // The ids are compared as numbers, not as text. An empty reply is read as 0, since
         // std::stoul throws on an empty string.
         E2E_CHECK(std::stoul(active.empty() ? "0" : active) != std::stoul(window_xid(session)));
         // The second window goes before the main one is activated, so it cannot take the focus
         // back.
         gtk_widget_destroy(other);
         run_command("xdotool windowactivate " + window_xid(session));
         after(800, done);
       },
       expect_flag("is_focused", true)});
}

// What the window was built with, changed on the live window: each query reads its own
// property (a swapped pair would show here).
int window_properties() {
  // Ties a query to the GTK setter that should change its answer.
  struct Change {
    const char* command;
    void (*set)(GtkWindow*, gboolean);
  };
  // Sensitivity and visibility are set on widgets and not on windows, so two small adapters give
  // them the same signature as the window setters. The table is static, so the steps can read it
  // when they run later.
  static const std::vector<Change> changes = {
      {"is_decorated", gtk_window_set_decorated},
      {"is_resizable", gtk_window_set_resizable},
      {"is_closable", gtk_window_set_deletable},
      {"is_enabled",
       [](GtkWindow* w, gboolean on) { gtk_widget_set_sensitive(GTK_WIDGET(w), on); }},
      {"is_visible", [](GtkWindow* w, gboolean on) { gtk_widget_set_visible(GTK_WIDGET(w), on); }},
  };
  std::vector<Step> steps = {open_local_page()};
  // Adds four steps for each property: switch off, compare the group, switch on, confirm. With the
  // first step that opens the page, five properties make 21 steps.
  for (const auto& change : changes) {
    steps.push_back([change](Session& session, Done done) {
      change.set(session.window, FALSE);
      after(300, done);
    });
    // Only the changed query flips; the others keep their start values.
    steps.push_back([change](Session& session, Done done) {
      std::vector<std::string> names;
      // Asks for the whole group, which also means the page has to answer while its window is
      // hidden or insensitive.
      for (const auto& c : changes) names.push_back(c.command);
      ask_main(session, names, [change, done](std::map<std::string, json> got) {
        for (const auto& [name, value] : got) {
          // The right side is false for the property just switched off and true for the others.
          // With is_resizable off, is_resizable must answer false and is_decorated must still
          // answer true.
          check(value == (name != change.command),
                std::string(change.command) + " off: " + name + " = " + value.dump());
        }
        done();
      });
    });
    // Restores the property before the next one is tried; otherwise two would be off at once and
    // the comparison would fail.
    steps.push_back([change](Session& session, Done done) {
      change.set(session.window, TRUE);
      after(300, done);
    });
    steps.push_back(expect_flag(change.command, true));
  }
  run_case(plain_dashboard(), "/dashboard", steps);
}

// The double click's toggle, twice: the window manager maximises and restores the window, and
// the geometry answers follow.
int toggle_maximize() {
  // Carries the size from the first step to the last one, so the restored window is compared with
  // its own earlier size and not with a fixed number.
  static json before;
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), wait(300),
            [](Session& session, Done done) {
              ask(session, "outer_size", main_label(), [done](json size) {
                before = size;
                done();
              });
            },
            [](Session& session, Done done) {
              // The command answers null at once, while the window manager carries out the change
              // on its own time, hence the wait before the state is read.
              ask(session, "internal_toggle_maximize", main_label(), [done](json got) {
                E2E_CHECK(got.is_null());
                after(800, done);
              });
            },
            expect_flag("is_maximized", true, "_NET_WM_STATE_MAXIMIZED_VERT"),
            expect_geometry_matches_x11(),
            [](Session& session, Done done) {
              ask(session, "outer_size", main_label(), [done](json size) {
                // No panel is open in this case, so the maximised window, frame included, fills
                // the 1920x1080 screen.
                E2E_CHECK(size == size_json(1920, 1080));
                done();
              });
            },
            [](Session& session, Done done) {
              // This second toggle passes no label, so it also shows that the calling window is
              // used by default.
              ask(session, "internal_toggle_maximize", json::object(),
                  [done](json) { after(800, done); });
            },
            expect_flag("is_maximized", false, "_NET_WM_STATE_MAXIMIZED_VERT"),
            [](Session& session, Done done) {
              ask(session, "outer_size", main_label(), [done](json size) {
                E2E_CHECK(size == before);
                done();
              });
            }});
}

// A window that may not be resized does not maximise on the double click.
int toggle_maximize_fixed_size() {
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(),
            [](Session& session, Done done) {
              // The wait after the toggle matters here although nothing should happen: reading the
              // state at once would pass even if a maximise request were still on its way.
              gtk_window_set_resizable(session.window, FALSE);
              ask(session, "internal_toggle_maximize", main_label(),
                  [done](json) { after(800, done); });
            },
            expect_flag("is_maximized", false, "_NET_WM_STATE_MAXIMIZED_VERT")});
}

// The desktop asks for a dark look in either of its two ways; the answer follows at once.
int theme_follows_settings() {
  // `value` is generic because one property takes a gboolean and the other a string, and
  // g_object_set reads its variable arguments by type. The step finishes without a pause, so the
  // next query has to see the new setting straight away.
  auto set = [](const char* property, auto value) {
    return [property, value](Session&, Done done) {
      g_object_set(gtk_settings_get_default(), property, value, nullptr);
      done();
    };
  };
  auto expect_theme = [](const char* expected) {
    return [expected](Session& session, Done done) {
      ask(session, "theme", main_label(), [expected, done](json got) {
        check(got == expected, std::string("theme ") + got.dump() + ", expected " + expected);
        done();
      });
    };
  };
  // The preference is turned off again before the theme name changes, so the second "dark" can
  // come from the name Adwaita-dark alone. Each dark setting is followed by its light counterpart
  // to show that the answer also goes back.
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), expect_theme("light"), set("gtk-application-prefer-dark-theme", TRUE),
            expect_theme("dark"), set("gtk-application-prefer-dark-theme", FALSE),
            expect_theme("light"), set("gtk-theme-name", "Adwaita-dark"), expect_theme("dark"),
            set("gtk-theme-name", "Adwaita"), expect_theme("light")});
}

// GTK_THEME overrides the configured theme for the whole program.
int theme_from_environment() {
  // Changes no setting itself: the variable has to name a dark theme before the program starts,
  // and "dark" is then expected from the first query.
  run_case(plain_dashboard(), "/dashboard", {open_local_page(), [](Session& session, Done done) {
                                         ask(session, "theme", main_label(), [done](json got) {
                                           check(got == "dark", "theme " + got.dump());
                                           done();
                                         });
                                       }});
}

// With GDK_SCALE=2 every logical pixel is two device pixels: the answers are in device pixels
// and agree with X11, which knows only device pixels.
int scaled_display() {
  // Needs GDK_SCALE=2 in the environment before the start. The last step sends the pointer to
  // (301, 203), and the answer must be exact; whole logical pixels would give (300, 202).
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(), wait(500),
       [](Session& session, Done done) {
         ask_main(
             session,
             {"scale_factor", "inner_size", "inner_position", "webview_size", "outer_size"},
             [&session, done](std::map<std::string, json> got) {
               const std::string xid = window_xid(session);
               const Rect client = xwininfo(xid);
               const Rect frame = xwininfo(frame_xid(xid));
               GtkAllocation logical;
               // The allocation is in logical pixels, which gives a second source for the size: a
               // logical width of 640 has to be answered as 1280.
               gtk_widget_get_allocation(GTK_WIDGET(session.view), &logical);
               E2E_CHECK(got["scale_factor"] == 2);
               check(got["inner_size"] == size_json(client.width, client.height),
                     "inner_size " + got["inner_size"].dump());
               E2E_CHECK(got["inner_size"] == size_json(logical.width * 2, logical.height * 2));
               E2E_CHECK(got["webview_size"] == got["inner_size"]);
               // GDK places windows in whole logical pixels, so a position or a frame
               // border at an odd device pixel comes back one device pixel short.
               auto near = [](const json& value, long x11) {
                 return value.is_number() && std::abs(value.get<long>() - x11) <= 1;
               };
               check(near(got["inner_position"]["x"], client.x) &&
                         near(got["inner_position"]["y"], client.y),
                     "inner_position " + got["inner_position"].dump() + ", X11 " +
                         std::to_string(client.x) + "," + std::to_string(client.y));
               check(near(got["outer_size"]["width"], frame.width) &&
                         near(got["outer_size"]["height"], frame.height),
                     "outer_size " + got["outer_size"].dump() + ", frame " +
                         std::to_string(frame.width) + "x" + std::to_string(frame.height));
               done();
             });
       },
       expect_monitors_match_randr(2), expect_cursor_at(301, 203)});
}

// The dashboard is remote: none of the thirty commands reaches a handler.
int dashboard_refused() {
  // Leaves out the step that opens the local page, so the calls come from the dashboard itself.
  // The label is valid, so a refusal cannot be blamed on the arguments.
  run_case(plain_dashboard(), "/dashboard", {[](Session& session, Done done) {
             std::vector<std::string> names = window_commands;
             names.insert(names.end(), webview_commands.begin(), webview_commands.end());
             json calls = json::array();
             json expected = json::array();
             for (const auto& name : names) {
               calls.push_back({full_name(name), main_label()});
               // The message carries the full name with its plugin prefix, so the comparison also
               // shows that each refusal belongs to its own command.
               expected.push_back({{"err", "Command " + full_name(name) + " not allowed by ACL"}});
             }
             invoke_all(session, calls, [expected, done](json outcomes) {
               check(outcomes == expected, "dashboard got " + outcomes.dump());
               done();
             });
           }});
}

// Wrong argument types get the decoding texts; labels that name nothing get their own text;
// a label left out or null means the calling window.
int bad_arguments() {
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), [](Session& session, Done done) {
              json calls = json::array();
              json expected = json::array();
              // Adds a call and its outcome together, which keeps the two arrays aligned by index.
              // It holds references to both, so it may be used only while they are being filled,
              // before invoke_all is called.
              auto expect = [&](const std::string& command, json args, json outcome) {
                calls.push_back({full_name(command), std::move(args)});
                expected.push_back(std::move(outcome));
              };
              std::vector<std::string> names = window_commands;
              names.insert(names.end(), webview_commands.begin(), webview_commands.end());
              for (const auto& name : names) {
                // The two listings take no label, so a wrong one would not be an error there.
                if (name.starts_with("get_all_")) continue;
                const bool webview = full_name(name).starts_with("plugin:webview");
                // x and y are valid zeros, so for monitor_from_point too the label is the only
                // thing wrong. The message uses the short command name, without the plugin prefix.
                expect(name, {{"label", 42}, {"x", 0}, {"y", 0}},
                       {{"err", "invalid args `label` for command `" + name +
                                    "`: invalid type: integer `42`, expected a string"}});
                // The label has the right type here, so decoding succeeds and the lookup fails.
                // The text depends on the plugin: web view commands say "webview not found", the
                // others "window not found".
                expect(name, {{"label", "nope"}, {"x", 0}, {"y", 0}},
                       {{"err", webview ? "webview not found" : "window not found"}});
              }
              expect("title", {{"label", json::array()}},
                     {{"err",
                       "invalid args `label` for command `title`: invalid type: sequence, expected "
                       "a string"}});
              // An absent label and a null one both mean the calling window, so both must return
              // its title.
              expect("title", json::object(), {{"ok", "Tessfold"}});
              expect("title", {{"label", nullptr}}, {{"ok", "Tessfold"}});
              expect("webview_size", json::object(), {{"ok", size_json(1280, 800)}});
              // Both coordinates are missing, and x is the one reported, so x is decoded before y.
              // The next case supplies x to reach the message for y.
              expect("monitor_from_point", main_label(),
                     {{"err",
                       "invalid args `x` for command `monitor_from_point`: command "
                       "monitor_from_point missing required key x"}});
              expect("monitor_from_point", {{"label", "main"}, {"x", 1}},
                     {{"err",
                       "invalid args `y` for command `monitor_from_point`: command "
                       "monitor_from_point missing required key y"}});
              // A numeric string is not converted to a number; the message quotes the text it was
              // given.
              expect("monitor_from_point", {{"label", "main"}, {"x", "1"}, {"y", 2}},
                     {{"err",
                       "invalid args `x` for command `monitor_from_point`: invalid type: string "
                       "\"1\", expected f64"}});
              // Null counts as a value of the wrong type and not as a missing key, unlike null for
              // the label, which is accepted.
              expect("monitor_from_point", {{"label", "main"}, {"x", 1}, {"y", nullptr}},
                     {{"err",
                       "invalid args `y` for command `monitor_from_point`: invalid type: null, "
                       "expected f64"}});
              expect("monitor_from_point", {{"label", "main"}, {"x", true}, {"y", 2}},
                     {{"err",
                       "invalid args `x` for command `monitor_from_point`: invalid type: boolean "
                       "`true`, expected f64"}});
              invoke_all(session, calls, [expected, done](json outcomes) {
                check(outcomes.size() == expected.size(),
                      "outcomes: " + std::to_string(outcomes.size()));
                // Compares pair by pair, so a failure names the one outcome that differs. The
                // second bound keeps the index valid when fewer outcomes came back than expected.
                for (std::size_t i = 0; i < expected.size() && i < outcomes.size(); ++i) {
                  check(outcomes[i] == expected[i],
                        "got " + outcomes[i].dump() + ", expected " + expected[i].dump());
                }
                done();
              });
            }});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // monitor_layout, theme_from_environment and scaled_display do not create the conditions they
  // test. The display layout, GTK_THEME or GDK_SCALE has to be set before the process starts, so
  // picking them by name alone is not enough.
  const std::map<std::string, int (*)()> cases = {
      {"local_sweep", local_sweep},
      {"geometry_matches_x11", geometry_matches_x11},
      {"monitors_match_randr", monitors_match_randr},
      {"monitor_layout", monitor_layout},
      {"cursor_matches_pointer", cursor_matches_pointer},
      {"window_manager_states", window_manager_states},
      {"focus_follows_active_window", focus_follows_active_window},
      {"window_properties", window_properties},
      {"toggle_maximize", toggle_maximize},
      {"toggle_maximize_fixed_size", toggle_maximize_fixed_size},
      {"theme_follows_settings", theme_follows_settings},
      {"theme_from_environment", theme_from_environment},
      {"scaled_display", scaled_display},
      {"dashboard_refused", dashboard_refused},
      {"bad_arguments", bad_arguments}};
  return run_named_case(argc, argv, cases);
}
