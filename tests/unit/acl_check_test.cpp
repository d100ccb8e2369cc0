// The check every command call passes: invocation key, origin, resolution, name, grant.

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "acl/authority.hpp"
#include "acl/builtin.hpp"
#include "acl/origin.hpp"

namespace tessfold::acl {

// Readable failure messages; found by argument-dependent look-up, so outside the anonymous
// namespace.
void PrintTo(const Drop&, std::ostream* out) {
  *out << "Drop";
}
// The quotes make an empty message or stray spaces visible in the output.
void PrintTo(const Refuse& refuse, std::ostream* out) {
  *out << "Refuse \"" << refuse.message << "\"";
}
// Shows only how many entries there are, not what they hold. If both sides of a failure read the
// same, the difference lies in the entries. For an app command the plugin name prints as "".
void PrintTo(const Dispatch& dispatch, std::ostream* out) {
  *out << (dispatch.kind == Dispatch::Kind::plugin ? "Dispatch plugin \"" : "Dispatch app \"")
       << dispatch.plugin << "\" command \"" << dispatch.command << "\" with "
       << dispatch.entries.size() << " entries";
}

namespace {

// The rows about wrong keys spell out near misses of this value: one character changed, dropped or
// added. Change it and those rows have to change with it, or they no longer test what they say.
constexpr std::string_view the_key = "Kx7mQ2pL9vB4nR6tW8yZ";
// "asset" is left out on purpose of the rows for unregistered schemes; adding it here would turn
// its WebView2 form local on that platform.
constexpr std::string_view registered_schemes[] = {"casement", "ipc"};

// Local only under WebKitGTK, the platform a row gets when it names none.
constexpr std::string_view local_gtk = "casement://localhost/index.html";
// Local only under WebView2, so a row that expects a grant with it has to name that platform.
constexpr std::string_view local_win = "http://casement.localhost/index.html";
// The remote page of these tests. It also falls under the remote pattern in ResolutionRules, so a
// change of host or scheme has to be made in both places.
constexpr std::string_view dashboard = "https://app.tessfold.com/dashboard";

// The entry expected with each granted call to the built-in table: local pages, the window "main",
// and no web-view patterns.
const ResolvedEntry local_main{{ContextKind::local, ""}, {"main"}, {}};

// For plugin commands let through by a grant; the matching entry travels with the decision.
Decision granted(std::string plugin, std::string command) {
  return Dispatch{Dispatch::Kind::plugin, std::move(plugin), std::move(command), {local_main}};
}
// For plugin commands let through without a grant. The empty entry list is what tells this outcome
// from granted().
Decision passed(std::string plugin, std::string command) {
  return Dispatch{Dispatch::Kind::plugin, std::move(plugin), std::move(command), {}};
}
// The plugin name stays empty and no entries travel, because the built-in table asks no grant for
// a bare command.
Decision app_command(std::string name) {
  return Dispatch{Dispatch::Kind::app, "", std::move(name), {}};
}
// One text covers a wrong origin, window or command alike, and it carries the name just as the
// page sent it: "plugin:window|" gives "Command plugin:window| not allowed by ACL".
Decision not_allowed(std::string name) {
  return Refuse{"Command " + name + " not allowed by ACL"};
}

// One call and the decision expected for it. The views refer to string literals and constants of
// static storage, so the rows can be returned and copied freely.
struct CheckCase {
  std::string what;
  std::string_view command;
  std::string_view page_url;
  // Also passed as the web-view label, so these rows cannot tell a window match from a web-view
  // match; ResolutionRules keeps the two apart.
  std::string_view window;
  std::string_view key;
  Decision expected;
  // Has to stay last: rows are filled by position, and those that end with the expected decision
  // fall back on this default.
  Platform platform = Platform::webkitgtk;
};

std::vector<CheckCase> check_cases() {
  return {
      // Both engine forms of the local origin and of the registered schemes.
      {"local origin, WebKitGTK form", "plugin:window|title", local_gtk, "main", the_key,
       granted("window", "title")},
      {"local origin without a path", "plugin:window|title", "casement://localhost", "main",
       the_key, granted("window", "title")},
      {"local origin, WebView2 http form", "plugin:window|title", local_win, "main", the_key,
       granted("window", "title"), Platform::webview2},
      {"local origin, WebView2 https form", "plugin:window|title", "https://casement.localhost/",
       "main", the_key, granted("window", "title"), Platform::webview2},
      {"local origin, default port", "plugin:window|title", "http://casement.localhost:80/", "main",
       the_key, granted("window", "title"), Platform::webview2},
      {"local origin, upper case", "plugin:window|title", "CASEMENT://LocalHost/", "main", the_key,
       granted("window", "title")},
      {"registered scheme, WebKitGTK form", "plugin:window|title", "ipc://localhost/greet", "main",
       the_key, granted("window", "title")},
      {"registered scheme, WebView2 form", "plugin:window|title", "http://ipc.localhost/greet",
       "main", the_key, granted("window", "title"), Platform::webview2},
      // Each platform's form is an ordinary web address on the other: WebKitGTK resolves
      // every *.localhost host to the loopback address, where anything may listen.
      {"WebView2 local origin on WebKitGTK", "plugin:window|title", local_win, "main", the_key,
       not_allowed("plugin:window|title")},
      {"WebView2 https local origin on WebKitGTK", "plugin:window|title",
       "https://casement.localhost/", "main", the_key, not_allowed("plugin:window|title")},
      {"WebView2 transport host on WebKitGTK", "plugin:window|title", "http://ipc.localhost/",
       "main", the_key, not_allowed("plugin:window|title")},
      {"WebKitGTK local origin on WebView2", "plugin:window|title", local_gtk, "main", the_key,
       not_allowed("plugin:window|title"), Platform::webview2},
      {"WebKitGTK transport scheme on WebView2", "plugin:window|title", "ipc://localhost/greet",
       "main", the_key, not_allowed("plugin:window|title"), Platform::webview2},
      {"look-alike on another port, WebView2", "plugin:window|title",
       "http://casement.localhost:8080/", "main", the_key, not_allowed("plugin:window|title"),
       Platform::webview2},
      {"look-alike under another domain, WebView2", "plugin:window|title",
       "https://ipc.localhost.evil.example/", "main", the_key, not_allowed("plugin:window|title"),
       Platform::webview2},
      {"unregistered scheme, WebView2 form on WebView2", "plugin:window|title",
       "http://asset.localhost/x", "main", the_key, not_allowed("plugin:window|title"),
       Platform::webview2},
      // Remote pages and look-alikes.
      {"dashboard", "plugin:window|title", dashboard, "main", the_key,
       not_allowed("plugin:window|title")},
      {"custom scheme name followed by more labels", "plugin:window|title",
       "https://ipc.localhost.evil.example/", "main", the_key, not_allowed("plugin:window|title")},
      {"local host followed by more labels", "plugin:window|title",
       "http://casement.localhost.evil.example/", "main", the_key,
       not_allowed("plugin:window|title")},
      {"local scheme name on another domain", "plugin:window|title",
       "https://casement.evil.example/", "main", the_key, not_allowed("plugin:window|title")},
      {"local host under another domain", "plugin:window|title",
       "https://evil.example.casement.localhost.example/", "main", the_key,
       not_allowed("plugin:window|title")},
      {"local host on another port", "plugin:window|title", "http://casement.localhost:8080/",
       "main", the_key, not_allowed("plugin:window|title")},
      {"local origin in the query of a remote page", "plugin:window|title",
       "https://evil.example/?next=casement://localhost/", "main", the_key,
       not_allowed("plugin:window|title")},
      {"unregistered scheme", "plugin:window|title", "asset://localhost/x", "main", the_key,
       not_allowed("plugin:window|title")},
      {"unregistered scheme, WebView2 form", "plugin:window|title", "http://asset.localhost/x",
       "main", the_key, not_allowed("plugin:window|title")},
      {"plain localhost", "plugin:window|title", "http://localhost/", "main", the_key,
       not_allowed("plugin:window|title")},
      {"local scheme on another host", "plugin:window|title", "casement://evil.example/", "main",
       the_key, not_allowed("plugin:window|title")},
      {"unparseable page URL", "plugin:window|title", "http://casement.localhost:port/", "main",
       the_key, not_allowed("plugin:window|title")},
      {"relative page URL", "plugin:window|title", "/index.html", "main", the_key,
       not_allowed("plugin:window|title")},
      {"empty page URL", "plugin:window|title", "", "main", the_key,
       not_allowed("plugin:window|title")},
      // Windows other than main.
      {"another window", "plugin:window|title", local_gtk, "settings", the_key,
       not_allowed("plugin:window|title")},
      {"window label differing in case", "plugin:window|title", local_gtk, "Main", the_key,
       not_allowed("plugin:window|title")},
      {"window label with main as prefix", "plugin:window|title", local_gtk, "main2", the_key,
       not_allowed("plugin:window|title")},
      // Commands outside the table.
      {"empty command name", "plugin:window|", local_gtk, "main", the_key,
       not_allowed("plugin:window|")},
      {"no command part", "plugin:window", local_gtk, "main", the_key,
       not_allowed("plugin:window")},
      {"extra part after the command", "plugin:window|title|x", local_gtk, "main", the_key,
       not_allowed("plugin:window|title|x")},
      {"dialog open", "plugin:dialog|open", local_gtk, "main", the_key,
       not_allowed("plugin:dialog|open")},
      {"dialog message", "plugin:dialog|message", local_gtk, "main", the_key,
       not_allowed("plugin:dialog|message")},
      {"dialog save from the dashboard", "plugin:dialog|save", dashboard, "main", the_key,
       not_allowed("plugin:dialog|save")},
      {"open_path", "plugin:opener|open_path", local_gtk, "main", the_key,
       not_allowed("plugin:opener|open_path")},
      {"start_dragging", "plugin:window|start_dragging", local_gtk, "main", the_key,
       not_allowed("plugin:window|start_dragging")},
      {"set_title", "plugin:window|set_title", local_win, "main", the_key,
       not_allowed("plugin:window|set_title")},
      {"app_hide", "plugin:app|app_hide", local_gtk, "main", the_key,
       not_allowed("plugin:app|app_hide")},
      {"unknown plugin", "plugin:nosuch|thing", local_gtk, "main", the_key,
       not_allowed("plugin:nosuch|thing")},
      // Granted commands.
      {"internal_toggle_maximize", "plugin:window|internal_toggle_maximize", local_gtk, "main",
       the_key, granted("window", "internal_toggle_maximize")},
      {"internal_toggle_devtools", "plugin:webview|internal_toggle_devtools", local_gtk, "main",
       the_key, granted("webview", "internal_toggle_devtools")},
      {"shell version", "plugin:app|casement_version", local_win, "main", the_key,
       granted("app", "casement_version"), Platform::webview2},
      {"open_url locally", "plugin:opener|open_url", local_gtk, "main", the_key,
       granted("opener", "open_url")},
      {"open_url from the dashboard", "plugin:opener|open_url", dashboard, "main", the_key,
       not_allowed("plugin:opener|open_url")},
      // Bare commands need no grant.
      {"greet from the dashboard", "greet", dashboard, "main", the_key, app_command("greet")},
      {"greet locally", "greet", local_gtk, "main", the_key, app_command("greet")},
      {"greet from another window", "greet", dashboard, "other", the_key, app_command("greet")},
      {"another bare command", "frobnicate", dashboard, "main", the_key, app_command("frobnicate")},
      {"prefix in the wrong case is a bare command", "Plugin:window|title", dashboard, "main",
       the_key, app_command("Plugin:window|title")},
      // The channel fetch needs no grant either.
      {"channel fetch from the dashboard", "plugin:__channel__|fetch", dashboard, "main", the_key,
       passed("__channel__", "fetch")},
      {"channel fetch locally", "plugin:__channel__|fetch", local_gtk, "main", the_key,
       passed("__channel__", "fetch")},
      {"other channel command", "plugin:__channel__|send", dashboard, "main", the_key,
       not_allowed("plugin:__channel__|send")},
      // A wrong key drops the call before anything else is looked at.
      {"wrong key, same length", "plugin:window|title", local_gtk, "main", "Kx7mQ2pL9vB4nR6tW8yA",
       Drop{}},
      {"wrong key on greet", "greet", dashboard, "main", "zzzzzzzzzzzzzzzzzzzz", Drop{}},
      {"key prefix", "plugin:window|title", local_gtk, "main", "Kx7mQ2pL9vB4nR6tW8y", Drop{}},
      {"key with a byte added", "greet", local_gtk, "main", "Kx7mQ2pL9vB4nR6tW8yZ!", Drop{}},
      {"empty key", "greet", local_gtk, "main", "", Drop{}},
      {"wrong key on a refused command", "plugin:dialog|open", dashboard, "main",
       "Kx7mQ2pL9vB4nR6tW8y_", Drop{}},
  };
}

// Checks the log as well as the decision: a dropped call leaves exactly one line, and any other
// outcome leaves none.
TEST(AclCheck, CallsAgainstTheBuiltInTable) {
  // Declared before the authority, whose log callback holds a reference to it, so that it outlives
  // every call that may write to it.
  std::vector<std::string> lines;
  const Authority authority =
      make_authority([&](std::string_view line) { lines.emplace_back(line); });
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, since the count below is about this call alone.
    lines.clear();
    const CallAccess call{c.command, c.page_url, c.window, c.window, c.key};
    EXPECT_EQ(authority.check(call, the_key, registered_schemes, c.platform), c.expected);
    // The page gets no message for a drop, so the log line is the only trace of it; a refusal
    // carries its own text and is not logged.
    if (std::holds_alternative<Drop>(c.expected)) {
      // ASSERT, not EXPECT, because the next lines index the first element.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].find('\n'), std::string::npos);
      // Neither the right key nor the one offered may end up in the log.
      EXPECT_EQ(lines[0].find(the_key), std::string::npos);
      // Searching for an empty string succeeds at position 0, so the row with the empty key would
      // fail this check without the guard.
      if (!c.key.empty()) {
        EXPECT_EQ(lines[0].find(c.key), std::string::npos);
      }
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// The command name comes from the page, so a line break in it must not let the page start a log
// line of its own.
TEST(AclCheck, KeyMismatchLineCannotBeSplitByTheCommand) {
  std::vector<std::string> lines;
  const Authority authority =
      make_authority([&](std::string_view line) { lines.emplace_back(line); });
  // The last byte, 0xff, can't occur in UTF-8, so the log line also has to cope with text that is
  // not valid. The key is wrong on purpose, as only a mismatch is logged.
  const CallAccess call{"greet\nforged line \xff", dashboard, "main", "main", "wrong"};
  // Wrapped in Decision so that both sides of the comparison have the same type.
  EXPECT_EQ(authority.check(call, the_key, registered_schemes, Platform::webkitgtk),
            Decision{Drop{}});
  ASSERT_EQ(lines.size(), 1u);
  // Whether the break is escaped, replaced or left out is open; it just may not appear as it is.
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

// Rules the built-in table does not exercise: denied entries, web-view patterns, remote
// contexts, several entries per command and an application manifest.
TEST(AclCheck, ResolutionRules) {
  const ResolvedEntry main_window{{ContextKind::local, ""}, {"main"}, {}};
  // The star stands for any ending, so "settings-1" and "settings-2" both match while "main" does
  // not.
  const ResolvedEntry settings_windows{{ContextKind::local, ""}, {"settings-*"}, {}};
  // Holds a window pattern and a web-view pattern, and either is enough: web view "panel-1" in
  // window "main" matches, and so does web view "main" in window "other".
  const ResolvedEntry panels{{ContextKind::local, ""}, {"other"}, {"panel-?"}};
  const ResolvedEntry dashboard_pages{
      {ContextKind::remote, "https://app.tessfold.com/*"}, {"main"}, {}};
  ResolvedTable table;
  // Keys are full command names with the "plugin:" prefix, while a decision carries plugin and
  // command apart.
  table.allowed = {
      {"plugin:demo|denied", {main_window}},
      {"plugin:demo|denied_elsewhere", {main_window}},
      {"plugin:demo|panel", {panels}},
      {"plugin:demo|remote", {dashboard_pages}},
      {"plugin:demo|two", {main_window, settings_windows}},
      {"greet", {main_window}},
  };
  // Denials are entries too, with a context and window patterns, so one applies only to calls it
  // matches: "denied_elsewhere" stays open to the window "main".
  table.denied = {
      {"plugin:demo|denied", {main_window}},
      {"plugin:demo|denied_elsewhere", {settings_windows}},
  };
  // With this set, bare commands need a grant as well. "greet" has one for local pages in "main",
  // so the same call from the dashboard is refused, unlike in the rows for the built-in table.
  table.has_app_manifest = true;
  // The log callback discards its lines, because all calls below offer the right key and only
  // decisions are compared.
  const Authority authority({}, table, [](std::string_view) {});

  // Like CheckCase, but with the web-view label apart from the window label and without a
  // platform.
  struct Case {
    std::string what;
    std::string_view command;
    std::string_view page_url;
    std::string_view window;
    std::string_view webview;
    Decision expected;
  };
  // Builds the expected decision for a command of the "demo" plugin, with exactly the entries that
  // should travel.
  const auto plugin = [](std::string command, std::vector<ResolvedEntry> entries) {
    return Decision{
        Dispatch{Dispatch::Kind::plugin, "demo", std::move(command), std::move(entries)}};
  };
  // Two rows turn on the pattern "panel-?", where the question mark takes exactly one character:
  // "panel-1" fits and "panel-10" is one too long. For "two", the window "settings-2" matches only
  // the second of two allowed entries, so the expected list leaves out the first.
  const std::vector<Case> cases = {
      {"denied wins over allowed", "plugin:demo|denied", local_gtk, "main", "main",
       not_allowed("plugin:demo|denied")},
      {"denied for another window only", "plugin:demo|denied_elsewhere", local_gtk, "main", "main",
       plugin("denied_elsewhere", {main_window})},
      {"denied in the window it names", "plugin:demo|denied_elsewhere", local_gtk, "settings-1",
       "settings-1", not_allowed("plugin:demo|denied_elsewhere")},
      {"web-view pattern matches", "plugin:demo|panel", local_gtk, "main", "panel-1",
       plugin("panel", {panels})},
      {"web-view pattern needs one character", "plugin:demo|panel", local_gtk, "main", "panel-10",
       not_allowed("plugin:demo|panel")},
      {"window pattern of the same entry", "plugin:demo|panel", local_gtk, "other", "main",
       plugin("panel", {panels})},
      {"remote context matches its pages", "plugin:demo|remote", dashboard, "main", "main",
       plugin("remote", {dashboard_pages})},
      {"remote context does not match local pages", "plugin:demo|remote", local_gtk, "main", "main",
       not_allowed("plugin:demo|remote")},
      {"remote context does not match other hosts", "plugin:demo|remote",
       "https://app.tessfold.com.evil.example/", "main", "main", not_allowed("plugin:demo|remote")},
      {"only matching entries travel", "plugin:demo|two", local_gtk, "settings-2", "settings-2",
       plugin("two", {settings_windows})},
      {"local entry does not match a remote page", "plugin:demo|two", dashboard, "main", "main",
       not_allowed("plugin:demo|two")},
      {"bare command with a grant", "greet", local_gtk, "main", "main",
       Decision{Dispatch{Dispatch::Kind::app, "", "greet", {main_window}}}},
      {"bare command needs a grant with an application manifest", "greet", dashboard, "main",
       "main", not_allowed("greet")},
      {"channel fetch stays exempt", "plugin:__channel__|fetch", dashboard, "main", "main",
       passed("__channel__", "fetch")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallAccess call{c.command, c.page_url, c.window, c.webview, the_key};
    // The platform is fixed, so local rows have to use the WebKitGTK form of the address.
    EXPECT_EQ(authority.check(call, the_key, registered_schemes, Platform::webkitgtk), c.expected);
  }
}

// Parsing never fails; it only splits. The plugin name ends at the first "|" and the command at
// the second, so "plugin:a|b|c" gives "a" and "b" and drops "c". Since "plugin:window|title|x" is
// refused although it parses to "window" and "title", a grant must not be decided from the parsed
// pair alone.
TEST(AclCheck, CommandNameParsing) {
  struct Case {
    std::string_view name;
    Dispatch::Kind kind;
    std::string_view plugin;
    std::string_view command;
  };
  // A missing "|" and an empty command parse alike. "plugins:x|y" shows that the colon belongs to
  // the prefix: without an exact "plugin:" the whole name, bar included, is an app command.
  const Case cases[] = {
      {"plugin:window|title", Dispatch::Kind::plugin, "window", "title"},
      {"plugin:window|", Dispatch::Kind::plugin, "window", ""},
      {"plugin:window", Dispatch::Kind::plugin, "window", ""},
      {"plugin:a|b|c", Dispatch::Kind::plugin, "a", "b"},
      {"plugin:|x", Dispatch::Kind::plugin, "", "x"},
      {"plugin:", Dispatch::Kind::plugin, "", ""},
      {"greet", Dispatch::Kind::app, "", "greet"},
      {"plugins:x|y", Dispatch::Kind::app, "", "plugins:x|y"},
  };
  for (const Case& c : cases) {
    const CommandName parsed = parse_command_name(c.name);
    // The name is added to each message, as the rows have no description to trace.
    EXPECT_EQ(parsed.kind, c.kind) << c.name;
    EXPECT_EQ(parsed.plugin, c.plugin) << c.name;
    EXPECT_EQ(parsed.command, c.command) << c.name;
  }
}

// Differences in the first character, in the last one and in length must all count, and an empty
// expected key matches nothing, not even an empty offer.
TEST(AclCheck, KeyComparison) {
  struct Case {
    std::string_view offered;
    std::string_view expected;
    bool match;
  };
  // The row with the zero byte gives its length, 21, because a view made from the bare literal
  // would stop at that byte and equal the key of 20 characters.
  const Case cases[] = {
      {the_key, the_key, true},
      {"Ax7mQ2pL9vB4nR6tW8yZ", the_key, false},
      {"Kx7mQ2pL9vB4nR6tW8yA", the_key, false},
      {"Kx7mQ2pL9vB4nR6tW8y", the_key, false},
      {"Kx7mQ2pL9vB4nR6tW8yZZ", the_key, false},
      {std::string_view("Kx7mQ2pL9vB4nR6tW8yZ\0", 21), the_key, false},
      {"", the_key, false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys_match(c.offered, c.expected), c.match) << c.offered << " / " << c.expected;
  }
}

// Every call from a page classifies its address again, and the last answer is kept: the same
// address asked about under another platform or another list of schemes, or an address that
// differs only in case or in a last character, gets its own answer.
TEST(AclCheck, EachQuestionAboutAnAddressGetsItsOwnAnswer) {
  // Leaves out "ipc", so an address of that scheme is local under the other list and remote under
  // this one.
  constexpr std::string_view local_only[] = {"casement"};
  // One question to the classifier: address, scheme list and platform together decide the answer,
  // so all three vary here.
  struct Ask {
    std::string_view url;
    std::span<const std::string_view> schemes;
    Platform platform;
    bool local;
  };
  // The order of the rows matters. The first is asked twice to get a repeated answer, then the
  // scheme list changes and changes back, then the platform changes with the address kept. Sorting
  // or merging rows would take away the neighbours that show a stale answer.
  const Ask asks[] = {
      {"ipc://localhost/greet", registered_schemes, Platform::webkitgtk, true},
      {"ipc://localhost/greet", registered_schemes, Platform::webkitgtk, true},
      {"ipc://localhost/greet", local_only, Platform::webkitgtk, false},
      {"ipc://localhost/greet", registered_schemes, Platform::webkitgtk, true},
      {"ipc://localhost/greet", registered_schemes, Platform::webview2, false},
      {"http://ipc.localhost/greet", registered_schemes, Platform::webview2, true},
      {"http://ipc.localhost/greet", registered_schemes, Platform::webkitgtk, false},
      {"http://ipc.localhost:8080/greet", registered_schemes, Platform::webview2, false},
      {local_gtk, registered_schemes, Platform::webkitgtk, true},
      {"casement://localhost.evil.example/", registered_schemes, Platform::webkitgtk, false},
      {dashboard, registered_schemes, Platform::webkitgtk, false},
      {"https://app.tessfold.com/dashboarD", registered_schemes, Platform::webkitgtk, false},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.url);
    // Called directly and not through an authority, so each row is exactly one question and
    // follows straight on the one before.
    const Origin origin = classify_origin(ask.url, ask.schemes, ask.platform);
    // A remote origin carries the address as it was asked, and a local one carries nothing. That
    // is how the last two rows differ: both are remote, but an answer kept from "dashboard" would
    // hold the wrong text for "dashboarD".
    const Origin expected = ask.local ? Origin{Origin::Kind::local, {}}
                                      : Origin{Origin::Kind::remote, std::string(ask.url)};
    EXPECT_EQ(origin, expected);
  }
}

}  // namespace
}  // namespace tessfold::acl
