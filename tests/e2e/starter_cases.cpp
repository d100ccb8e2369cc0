// The starter page on the local origin, used the way a person would: keyboard, mouse, themes.
#include <gdk/gdkx.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

// Begins with the exclamation mark because the name is put directly before it: "Hello, " + "Ada" +
// this tail gives "Hello, Ada! You've been greeted from C++!". An empty name therefore gives
// "Hello, ! You've been greeted from C++!".
const std::string greeting_tail = "! You've been greeted from C++!";

// Does nothing unless TESSFOLD_SCREENSHOT_DIR is set, so an ordinary run needs neither an output
// folder nor the import tool. The folder is created on demand, parents included.
void screenshot(Session& session, const char* name) {
  const char* folder = g_getenv("TESSFOLD_SCREENSHOT_DIR");
  if (folder == nullptr) return;
  g_mkdir_with_parents(folder, 0755);
  run_command("import -window " + window_xid(session) + " " + std::string(folder) + "/" + name);
}

// Evaluates `body` and compares its result with `expected`.
Step expect_page(std::string body, nlohmann::json expected) {
  return [body, expected](Session& session, Done done) {
    eval(session.view, body, [body, expected, done](nlohmann::json result, std::string error) {
      // A script error fails the check even when the result happens to match. `done` is called
      // after a failed check too, so the later steps of the case still get their turn.
      check(error.empty() && result == expected,
            body + "\n  gave " + result.dump() + " " + error + "\n  expected " + expected.dump());
      done();
    });
  };
}

// The greeting and logo cases read window.sameDocument back after their clicks, so they depend on
// this step having run first. The 300 ms let the page settle before the pointer and keyboard are
// used.
Step open_starter_page() {
  return [](Session& session, Done done) {
    navigate(session, local_page, [&session, done] {
      // A marker that a reload would wipe out.
      eval(session.view, "window.sameDocument = true; return true;",
           [done](nlohmann::json, std::string) { after(300, done); });
    });
  };
}

// Clicks an element's centre with the real pointer.
Step click(const char* selector, const char* modifiers = nullptr) {
  return [selector, modifiers](Session& session, Done done) {
    // Dumping the selector as JSON turns it into a quoted JavaScript string, whatever quotes or
    // brackets it contains. An element at x 100 with width 50 yields 125 as its horizontal centre.
    const std::string body = "const r = document.querySelector(" + nlohmann::json(selector).dump() +
                             ").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                             "Math.round(r.y + r.height / 2)];";
    eval(session.view, body, [&session, done, modifiers](nlohmann::json point, std::string error) {
      check(error.empty() && point.is_array(), "element not found: " + error);
      if (!point.is_array()) return done();
      // The page's viewport coordinates serve directly as offsets inside the X window. That holds
      // while the web view starts at the window's corner and one CSS pixel is one device pixel.
      std::string command = "xdotool mousemove --window " + window_xid(session) + " " +
                            point[0].dump() + " " + point[1].dump();
      // Key down, click and key up go into a single xdotool command, so the modifier is held
      // during the click and released before the next step.
      if (modifiers != nullptr) command += std::string(" keydown ") + modifiers;
      command += " click 1";
      if (modifiers != nullptr) command += std::string(" keyup ") + modifiers;
      run_command(command);
      after(600, done);
    });
  };
}

Step type_text(const char* text, bool enter) {
  // Types into whatever has the focus, so a click on the input has to come first. Select-all and
  // BackSpace clear earlier text; with an empty `text` nothing is typed afterwards and the field
  // stays empty.
  return [text, enter](Session&, Done done) {
    run_command("xdotool key ctrl+a BackSpace");
    if (*text != '\0') run_command("xdotool type --delay 20 " + std::string(g_shell_quote(text)));
    if (enter) run_command("xdotool key Return");
    after(600, done);
  };
}

const char* message_text = "return document.querySelector('#greet-msg').textContent;";

// Reads computed styles rather than the style sheet's text, so the values show that the sheet was
// loaded and applied. The grey 246 background is the light look; dark_mode expects 47 for the same
// element.
int page_and_style() {
  run_case(plain_dashboard(), "/dashboard",
           {open_starter_page(),
            expect_page("return [document.title, document.querySelector('h1').textContent,"
                        " document.querySelectorAll('.row a[target=_blank] img.logo').length,"
                        " getComputedStyle(document.documentElement).backgroundColor,"
                        " getComputedStyle(document.querySelector('.container')).display,"
                        " getComputedStyle(document.querySelector('.logo')).height];",
                        {"Casement App", "Welcome to Casement", 3, "rgb(246, 246, 246)", "flex", "96px"}),
            [](Session& session, Done done) {
              screenshot(session, "starter-light.png");
              done();
            }});
}

// The `<b>` name must appear literally: zero `b` elements inside the message show that it was
// inserted as text and not parsed as markup. The surviving marker shows that submitting the form
// did not reload the page.
int greet_with_keyboard_and_mouse() {
  run_case(plain_dashboard(), "/dashboard",
           {open_starter_page(), click("#greet-input"), type_text("Ada", true),
            expect_page(message_text, "Hello, Ada" + greeting_tail),
            // The button submits like Enter; a second greeting replaces the first.
            type_text("<b>bold</b>", false), click("button[type=submit]"),
            expect_page(std::string(message_text), "Hello, <b>bold</b>" + greeting_tail),
            expect_page("return [document.querySelectorAll('#greet-msg b').length, window.sameDocument,"
                        " location.href];",
                        {0, true, local_page}),
            click("#greet-input"), type_text("", false), click("button[type=submit]"),
            expect_page(message_text, "Hello, " + greeting_tail)});
}

// Both sides of the click are checked: the page keeps its address and its marker, and the link's
// address turns up among the recorded opens. The extra 800 ms give the handler time to record it.
int logo_link_opens_outside() {
  run_case(plain_dashboard(), "/dashboard",
           {open_starter_page(), click("img.logo.shell", "ctrl"), [](Session&, Done done) { after(800, done); },
            expect_page("return [location.href, window.sameDocument];", {local_page, true}),
            [](Session&, Done done) {
              check(recorded_opens().find("https://github.com/tessfold") != std::string::npos,
                    "the logo link did not reach the default handler: " + recorded_opens());
              done();
            }});
}

int dark_mode() {
  run_case(plain_dashboard(), "/dashboard",
           {[](Session& session, Done done) {
              // The preference is switched on before the page is loaded, so its first rendering is
              // already dark. This case navigates by itself because it needs no reload marker.
              g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
              navigate(session, local_page, [done] { after(500, done); });
            },
            expect_page("return [matchMedia('(prefers-color-scheme: dark)').matches,"
                        " getComputedStyle(document.documentElement).backgroundColor,"
                        " getComputedStyle(document.querySelector('#greet-input')).color];",
                        {true, "rgb(47, 47, 47)", "rgb(255, 255, 255)"}),
            [](Session& session, Done done) {
              screenshot(session, "starter-dark.png");
              done();
            }});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // The cases are local to this file, so this map is how they are reached by name. A new case has
  // to be entered here as well as written.
  const std::map<std::string, int (*)()> cases = {
      {"page_and_style", page_and_style},
      {"greet_with_keyboard_and_mouse", greet_with_keyboard_and_mouse},
      {"logo_link_opens_outside", logo_link_opens_outside},
      {"dark_mode", dark_mode}};
  return run_named_case(argc, argv, cases);
}
