// The `main` window as the user meets it: user agent, geometry, focus, profile, shortcuts.
#include <cstdio>
#include <cstring>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "config/app_configuration.hpp"
#include "icons/default_window_icon.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

// Each case starts its own loopback server, fills it with the same small site and passes run_case
// a list of steps that work on the live session. A step ends by calling done, directly or from
// after or eval, and later steps rely on what earlier ones did to the window or the request log.
// Checks combine GTK and WebKit state, X11 queries through xdotool and the headers the server
// recorded. The two cookie cases depend on each other: cookie_set has to run before cookie_check,
// with the same profile.
constexpr const char* dashboard_page = R"(<!doctype html><html><head>
<title>stand-in dashboard</title>
<link rel="stylesheet" href="/style.css"><script src="/app.js"></script>
</head><body><h1>Dashboard</h1><img src="/logo.svg"></body></html>)";

// The extra headers go out with the page itself and not with its stylesheet, script, image or
// JSON.
void serve_dashboard(LoopbackServer& server,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
  server.route("/dashboard", "text/html", dashboard_page, std::move(headers));
  server.route("/style.css", "text/css", "h1 { color: #1c59ff; }");
  server.route("/app.js", "text/javascript", "window.appLoaded = true;");
  server.route("/logo.svg", "image/svg+xml",
               R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>)");
  // The page does not link to this route; it is requested only when a step fetches it from script.
  server.route("/data.json", "application/json", "{\"ok\":true}");
}

int user_agent() {
  LoopbackServer server;
  serve_dashboard(server);
  run_case(server, "/dashboard",
           {[](Session& session, Done done) {
              // This adds a request made by script to the ones the page's markup causes, so the
              // next step can compare the user agent on both kinds.
              eval(session.view, "const r = await fetch('/data.json'); return (await r.json()).ok;",
                   [done](nlohmann::json result, std::string error) {
                     E2E_CHECK(error.empty());
                     E2E_CHECK(result == true);
                     done();
                   });
            },
            [](Session& session, Done done) {
              const auto& requests = session.server->requests();
              std::vector<std::string> paths;
              for (const auto& request : requests) {
                paths.push_back(request.path);
                E2E_CHECK(request.user_agent == config::user_agent);
                // The check above compares with the configured constant and would follow any edit
                // to it; the fixed length also fails when an edit makes the string longer or
                // shorter.
                E2E_CHECK(request.user_agent.size() == 88);
              }
              // Subresources may arrive in any order, so each path is searched for; only the
              // document has a fixed place, at the front.
              for (const char* path : {"/dashboard", "/style.css", "/app.js", "/logo.svg", "/data.json"}) {
                E2E_CHECK(std::find(paths.begin(), paths.end(), path) != paths.end());
              }
              E2E_CHECK(paths.front() == "/dashboard");
              done();
            }});
}

int geometry() {
  LoopbackServer server;
  serve_dashboard(server);
  run_case(server, "/dashboard",
           {[](Session& session, Done done) { after(500, done); (void)session; },
            [](Session& session, Done done) {
              E2E_CHECK(std::strcmp(gtk_window_get_title(session.window), "Tessfold") == 0);
              GtkAllocation content;
              // The view's allocation is the page area, so the size holds without window
              // decorations.
              gtk_widget_get_allocation(GTK_WIDGET(session.view), &content);
              E2E_CHECK(content.width == 1280);
              E2E_CHECK(content.height == 800);
              // Centred on the 1920 by 1080 screen: the frame's middle is the screen's middle.
              const std::string info = run_command("xdotool getwindowgeometry --shell " + window_xid(session));
              int x = -1;
              int y = -1;
              int width = 0;
              int height = 0;
              // The fields are read in the order xdotool prints them. If parsing stops early,
              // width or height stays 0 and the size check fails.
              std::sscanf(std::strstr(info.c_str(), "X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y,
                          &width, &height);
              E2E_CHECK(width == 1280 && height == 800);
              // With a width of 1280 the centred x is 320, so 300 to 340 passes. Vertically the
              // centred y is 140 and 100 to 180 passes, which leaves room for a title bar that
              // pushes the content down.
              E2E_CHECK(std::abs(x + width / 2 - 960) <= 20);
              E2E_CHECK(std::abs(y + height / 2 - 540) <= 40);
              E2E_CHECK(gtk_window_is_active(session.window));
              const std::string focused = run_command("xdotool getwindowfocus");
              // Both ids are compared as numbers, so a trailing newline in the command's output
              // does not matter.
              E2E_CHECK(std::stoul(focused) == std::stoul(window_xid(session)));
              // A resize below the minimum is refused; above it there is no upper bound.
              run_command("xdotool windowsize " + window_xid(session) + " 500 400");
              // The resize goes through the X server and the window manager, so the new allocation
              // is read only after a pause.
              after(700, done);
            },
            [](Session& session, Done done) {
              GtkAllocation content;
              gtk_widget_get_allocation(GTK_WIDGET(session.view), &content);
              E2E_CHECK(content.width >= 900);
              E2E_CHECK(content.height >= 600);
              // This size still fits the 1920 by 1080 screen, so the next step can expect it
              // exactly.
              run_command("xdotool windowsize " + window_xid(session) + " 1800 1000");
              after(700, done);
            },
            [](Session& session, Done done) {
              GtkAllocation content;
              gtk_widget_get_allocation(GTK_WIDGET(session.view), &content);
              E2E_CHECK(content.width == 1800);
              E2E_CHECK(content.height == 1000);
              done();
            }});
}

int devtools_and_zoom() {
  LoopbackServer server;
  serve_dashboard(server);
  run_case(server, "/dashboard",
           {[](Session& session, Done done) {
              const std::string id = window_xid(session);
              // Waits until the window is active, so the keys are not sent before it has focus.
              run_command("xdotool windowactivate --sync " + id);
              for (const char* keys : {"F12", "ctrl+shift+i", "ctrl+shift+c", "ctrl+plus", "ctrl+equal",
                                       "ctrl+minus", "ctrl+KP_Add"}) {
                run_command("xdotool key --window " + id + " " + keys);
              }
              // Ctrl with the mouse wheel, over the page.
              run_command("xdotool mousemove --window " + id + " 400 300");
              // Buttons 4 and 5 are wheel up and wheel down. Two up and one down leave a net step,
              // so a working wheel zoom could not cancel itself out; the keys above are uneven
              // too, three in and one out.
              run_command("xdotool keydown ctrl click 4 click 4 click 5 keyup ctrl");
              after(800, done);
            },
            [](Session& session, Done done) {
              E2E_CHECK(webkit_web_view_get_zoom_level(session.view) == 1.0);
              WebKitWebInspector* inspector = webkit_web_view_get_inspector(session.view);
              E2E_CHECK(webkit_web_inspector_get_web_view(inspector) == nullptr);
              // GTK also lists hidden toplevels, so only visible ones are counted; a separate
              // inspector window would make it two. The caller frees the list but not the widgets
              // in it.
              GList* toplevels = gtk_window_list_toplevels();
              int visible = 0;
              for (GList* it = toplevels; it != nullptr; it = it->next) {
                if (gtk_widget_get_visible(GTK_WIDGET(it->data))) ++visible;
              }
              g_list_free(toplevels);
              E2E_CHECK(visible == 1);
              eval(session.view, "return [window.visualViewport.scale, window.innerWidth];",
                   [done](nlohmann::json result, std::string error) {
                     E2E_CHECK(error.empty());
                     // The scale would reveal a pinch zoom that the view's zoom level does not
                     // show. The width is in CSS pixels, so a page zoom of 1.25 would turn 1280
                     // into 1024.
                     E2E_CHECK(result == nlohmann::json::array({1, 1280}));
                     done();
                   });
            }});
}

// The window carries the product mark: its _NET_WM_ICON holds the 32-pixel default icon.
int window_icon() {
  LoopbackServer server;
  serve_dashboard(server);
  run_case(server, "/dashboard", {[](Session& session, Done done) {
             GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(session.window));
             Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
             Atom type = 0;
             int format = 0;
             unsigned long count = 0;
             unsigned long remaining = 0;
             unsigned char* data = nullptr;
             // The length is counted in 32-bit units, so up to 4 MiB is read; False leaves the
             // property in place.
             const int status = XGetWindowProperty(
                 display, GDK_WINDOW_XID(gdk_window), XInternAtom(display, "_NET_WM_ICON", False), 0,
                 1 << 20, False, XA_CARDINAL, &type, &format, &count, &remaining, &data);
             // Xlib reports Success for a missing property too, so the data pointer is tested as
             // well.
             E2E_CHECK(status == Success && data != nullptr);
             // Cardinals arrive as longs: width, height, then one ARGB value a pixel.
             const auto* values = reinterpret_cast<const unsigned long*>(data);
             const auto icon = icons::default_window_icon();
             E2E_CHECK(count >= 2 + 32 * 32);
             // The count is tested first, so nothing is read from a missing or short property: 2
             // size values and 1024 pixels make 1026.
             if (count >= 2 + 32 * 32 && values[0] == 32 && values[1] == 32) {
               std::size_t mismatches = 0;
               for (std::size_t i = 0; i < 32 * 32; ++i) {
                 const auto* p = &icon.rgba[i * 4];
                 // The icon stores bytes as RGBA and the property packs ARGB: 1c 59 ff ff becomes
                 // 0xFF1C59FF.
                 const unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) |
                                            (static_cast<unsigned long>(p[0]) << 16) |
                                            (static_cast<unsigned long>(p[1]) << 8) | p[2];
                 // Where long has 64 bits, the upper half may be a sign extension of the alpha
                 // bit, so only the low 32 bits count.
                 if ((values[2 + i] & 0xFFFFFFFFUL) != argb) ++mismatches;
               }
               E2E_CHECK(mismatches == 0);
             } else {
               check(false, "first icon is not 32 by 32");
             }
             if (data != nullptr) XFree(data);
             done();
           }});
}

// Two runs of the program share one profile: the first gets a cookie, the second sends it.
int cookie_set() {
  LoopbackServer server;
  // Max-Age makes the cookie persistent, one day here; without it the cookie would end with the
  // first run.
  serve_dashboard(server, {{"Set-Cookie", "session=kept-across-runs; Path=/; Max-Age=86400"}});
  run_case(server, "/dashboard", {[](Session&, Done done) { after(300, done); }});
}

// This server sets no cookie, so one in the request can only come from the stored profile. Cookies
// are not separated by port, so the second server may listen on another one.
int cookie_check() {
  LoopbackServer server;
  serve_dashboard(server);
  run_case(server, "/dashboard", {[](Session& session, Done done) {
             const auto& first = session.server->requests().front();
             E2E_CHECK(first.path == "/dashboard");
             E2E_CHECK(first.cookie.find("session=kept-across-runs") != std::string::npos);
             done();
           }});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // The cookie cases are separate entries so that each can run in its own process; a new case must
  // be added here to be found by name.
  const std::map<std::string, int (*)()> cases = {
      {"user_agent", user_agent},   {"geometry", geometry},       {"devtools_and_zoom", devtools_and_zoom},
      {"window_icon", window_icon}, {"cookie_set", cookie_set},   {"cookie_check", cookie_check}};
  return run_named_case(argc, argv, cases);
}
