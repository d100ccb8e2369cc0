// The path, image, resources and app plugins in a real page: every granted command answers a
// local page with a value of its documented shape or a clear error, and the dashboard with
// the ACL refusal.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


// `call(cmd, args)` in the page settles to {ok: value} or {err: message}; a byte reply
// becomes {ok: {bytes: [...]}}.
constexpr const char* call_function = R"(
  const call = (cmd, args) => window.__CASEMENT_BRIDGE__.invoke(cmd, args).then(
    (value) => ({ok: value instanceof ArrayBuffer ? {bytes: Array.from(new Uint8Array(value))}
                                                  : (value === undefined ? null : value)}),
    (e) => ({err: e}));
)";

// Builds the success half of what `call` settles to, so a table row and the page's answer can be
// compared as whole JSON values. A command that answers nothing is written `ok(nullptr)`, because
// `call` turns undefined into null.
json ok(json value) {
  // The double braces matter: a list holding one pair whose first item is a string becomes the
  // object {"ok": value}, not an array.
  return {{"ok", std::move(value)}};
}
// Mirrors the rejected branch of `call`. The message is compared as a whole string, so any change
// of wording in a command's error has to be repeated in the tables here.
json err(std::string message) {
  return {{"err", std::move(message)}};
}
// `cmd` is the full name as the page sends it, prefix included, for example `plugin:path|join`.
std::string acl(const std::string& cmd) {
  return "Command " + cmd + " not allowed by ACL";
}

// One row of a table for `expect_calls`: the command, its arguments and the exact answer wanted.
// The field order is fixed by the brace lists that fill it.
struct Expectation {
  std::string cmd;
  // Written into the page's script as a JSON literal. A command without arguments gets
  // `json::object()`, which reaches the page as {}.
  json args;
  // Made with `ok` or `err`, so it is an object and cannot equal the null that stands in for an
  // outcome the page did not return.
  json outcome;
};

// Makes every call of the table in turn and checks each outcome.
Step expect_calls(std::vector<Expectation> table) {
  return [table = std::move(table)](Session& session, Done done) {
    // Starting from an explicit array makes an empty table print as [], which the page's loop can
    // walk; a default json value would print as null.
    json calls = json::array();
    // Each row becomes a two-item array such as ["plugin:app|name", {}], matching the `[cmd,
    // args]` destructuring in the script.
    for (const auto& row : table) calls.push_back({row.cmd, row.args});
    // JSON text is also a valid JavaScript literal, so `dump()` does the quoting and escaping of
    // the arguments. The script awaits each call before the next, which keeps outcome i paired
    // with row i.
    const std::string body = std::string(call_function) + "const calls = " + calls.dump() + R"(;
      const outcomes = [];
      for (const [cmd, args] of calls) outcomes.push(await call(cmd, args));
      return outcomes;)";
    // The callback holds its own copies of the table and `done`, so it does not depend on the
    // step's locals when the result arrives.
    eval(session.view, body, [table, done](json outcomes, std::string error) {
      check(error.empty(), "script error " + error);
      for (std::size_t i = 0; i < table.size(); ++i) {
        // After a script error or a short reply there may be fewer outcomes than rows. Those rows
        // compare against null and are reported by name, and no index past the end is read.
        const json got = i < outcomes.size() ? outcomes[i] : json();
        // Object comparison ignores key order but wants every key and value to match, so an extra
        // field in an answer also fails the row.
        check(got == table[i].outcome, table[i].cmd + " " + table[i].args.dump() + ": got " +
                                           got.dump() + ", expected " + table[i].outcome.dump());
      }
      done();
    });
  };
}

// Runs `script` (which may use `call`) and checks its result against `expected`.
Step expect_script(std::string what, std::string script, json expected) {
  return [what, script, expected](Session& session, Done done) {
    // `call_function` goes first because `script` uses `call` as a constant already in scope. The
    // script has to `return` its result itself.
    eval(session.view, std::string(call_function) + script,
         [what, expected, done](json result, std::string error) {
           check(error.empty(), what + ": script error " + error);
           check(result == expected,
                 what + ": got " + result.dump() + ", expected " + expected.dump());
           done();
         });
  };
}

const std::string resolve_directory = "plugin:path|resolve_directory";

// Arguments for `resolve_directory`. Without a path the key is left out altogether, not sent as
// null: `directory(21)` gives {"directory": 21}, and `directory(14, "logs/today.txt")` adds
// "path".
json directory(int number, std::optional<std::string> path = {}) {
  json args = {{"directory", number}};
  if (path) args["path"] = *path;
  return args;
}

// A desktop of its own for the case: every XDG folder and user folder under one temporary
// folder, set before the shell first asks GLib.
fs::path make_desktop() {
  // The process id keeps cases running at the same time in separate processes out of each other's
  // folders. This reads the temporary folder before TMPDIR is replaced below, so a second call in
  // one process would nest its desktop inside the first one's `tmp`.
  const fs::path root =
      fs::temp_directory_path() / ("tessfold-desktop-" + std::to_string(getpid()));
  // These have to exist before the next step, since opening a file for writing does not create its
  // parent folder. `create_directories` makes `root` itself along the way.
  for (const char* folder : {"config", "data", "cache", "state", "run", "tmp"}) {
    fs::create_directories(root / folder);
  }
  // The stream is flushed and closed when the function returns, so the file is complete before a
  // case starts its page.
  std::ofstream dirs(root / "config" / "user-dirs.dirs");
  // The folders are only named in the file, not created. Each keeps its upper-case key as its
  // folder name, which makes the expected paths easy to tell apart, such as `/MUSIC` against
  // `/data`.
  for (const char* name : {"DESKTOP", "DOWNLOAD", "TEMPLATES", "PUBLICSHARE", "DOCUMENTS", "MUSIC",
                           "PICTURES", "VIDEOS"}) {
    // With a root of /tmp/d the MUSIC entry reads XDG_MUSIC_DIR="/tmp/d/MUSIC", quotes included,
    // as the user-dirs format wants.
    dirs << "XDG_" << name << "_DIR=\"" << (root / name).string() << "\"\n";
  }
  // The last argument 1 replaces a value inherited from the developer's session; with 0 the real
  // folders would win and the expected paths would not match. HOME is left as it is.
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  return root;
}

// Goes last in a case's step list, after the steps that use the desktop. The path is captured by
// value because the step outlives the call that builds it.
Step remove_desktop(fs::path root) {
  return [root](Session&, Done done) {
    // Passing an error code picks the overload that reports through it and does not throw, so a
    // leftover file cannot turn a finished case into a failure.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    done();
  };
}

int path_local() {
  // Comes before `g_get_home_dir` and the page, because GLib remembers folders after its first
  // look at the environment.
  const fs::path root = make_desktop();
  const std::string r = root.string();
  const std::string app = "/com.tessfold.app";
  // `make_desktop` does not redirect the home folder, so the expected value is taken from GLib at
  // run time.
  const std::string home = g_get_home_dir();
  // The link names the running test program, so directories 11 and 19 are expected beside this
  // executable.
  const std::string exe_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  // The position is the contract: entry n - 1 is the answer for directory number n. Some numbers
  // share a folder, such as 4 and 5 or 14 and 15, so the repeats are intended and removing one
  // would shift all that follow.
  const std::vector<std::string> folders = {r + "/MUSIC",
                                            r + "/cache",
                                            r + "/config",
                                            r + "/data",
                                            r + "/data",
                                            r + "/DOCUMENTS",
                                            r + "/DOWNLOAD",
                                            r + "/PICTURES",
                                            r + "/PUBLICSHARE",
                                            r + "/VIDEOS",
                                            exe_dir,
                                            r + "/tmp",
                                            r + "/config" + app,
                                            r + "/data" + app,
                                            r + "/data" + app,
                                            r + "/cache" + app,
                                            r + "/state" + app + "/logs",
                                            r + "/DESKTOP",
                                            exe_dir,
                                            r + "/data/fonts",
                                            home,
                                            r + "/run",
                                            r + "/TEMPLATES"};
  std::vector<Expectation> directories;
  // Number 14 reads `folders[13]`, the data folder plus the application identifier. The bound has
  // to equal the length of the list, as the index is not checked.
  for (int n = 1; n <= 23; ++n)
    directories.push_back({resolve_directory, directory(n), ok(folders[n - 1])});

  // A relative path is resolved against the working directory, so `x` alone is expected as this
  // folder plus /x.
  const std::string cwd = fs::current_path().string();
  // A `..` is accepted while the result stays inside the base: `assets/../icon.png` ends at
  // `icon.png`, while `../com.other.app/secrets` climbs out and is refused. For `resolve`, the
  // absolute /b discards the `a` before it, `c/..` cancels out and the trailing slash goes,
  // leaving /b/d. `join` does not make its result absolute: a, b/ and ../c.txt give a/c.txt.
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), expect_calls(directories),
            expect_calls({
                {resolve_directory, directory(14, "logs/today.txt"),
                 ok(r + "/data" + app + "/logs/today.txt")},
                {resolve_directory, directory(11, "assets/../icon.png"), ok(exe_dir + "/icon.png")},
                {resolve_directory, directory(14, "../com.other.app/secrets"),
                 err("path `../com.other.app/secrets` leads out of the AppData directory")},
                {resolve_directory, directory(21, "/etc/passwd"),
                 err("path `/etc/passwd` must be relative to the Home directory")},
                {resolve_directory, directory(0),
                 err("invalid args `directory` for command `resolve_directory`: invalid value: "
                     "integer `0`, expected a base directory number from 1 to 23")},
                {resolve_directory,
                 {{"directory", "Home"}},
                 err("invalid args `directory` for command `resolve_directory`: invalid type: "
                     "string \"Home\", expected u32")},
                {"plugin:path|resolve", {{"paths", {"a", "/b", "c/../d/"}}}, ok("/b/d")},
                {"plugin:path|resolve", {{"paths", {"x"}}}, ok(cwd + "/x")},
                {"plugin:path|resolve",
                 {{"paths", "a"}},
                 err("invalid args `paths` for command `resolve`: invalid type: string \"a\", "
                     "expected a sequence")},
                {"plugin:path|normalize", {{"path", "/a//b/./c/.."}}, ok("/a/b")},
                {"plugin:path|normalize", {{"path", ""}}, err("the path is empty")},
                {"plugin:path|join", {{"paths", {"a", "b/", "../c.txt"}}}, ok("a/c.txt")},
                {"plugin:path|join",
                 {{"paths", json::array()}},
                 err("there is no path to join: every part is empty")},
                {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, ok("/a/b")},
                {"plugin:path|dirname", {{"path", "/"}}, err("path `/` has no parent directory")},
                {"plugin:path|extname", {{"path", "/a/b/c.tar.gz"}}, ok("gz")},
                {"plugin:path|extname",
                 {{"path", "/a/b/README"}},
                 err("path `/a/b/README` has no extension")},
                {"plugin:path|basename", {{"path", "/a/b/c.txt"}}, ok("c.txt")},
                {"plugin:path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, ok("c")},
                {"plugin:path|basename", {{"path", "/"}}, err("path `/` has no last component")},
                {"plugin:path|is_absolute", {{"path", "/a"}}, ok(true)},
                {"plugin:path|is_absolute", {{"path", "a"}}, ok(false)},
                {"plugin:path|is_absolute", json::object(),
                 err("invalid args `path` for command `is_absolute`: command is_absolute missing "
                     "required key path")},
            }),
            // The separator and delimiter reach the page without a call.
            expect_script("path script", "return window.__CASEMENT_BRIDGE__.plugins.path;",
                          {{"sep", "/"}, {"delimiter", ":"}}),
            remove_desktop(root)});
}

// A desktop without a runtime folder and without user folders answers with clear errors.
int path_missing_dirs() {
  const fs::path root = make_desktop();
  // Opening the file again truncates what `make_desktop` wrote, and the temporary stream closes at
  // the end of this statement. Two kinds of absence remain: TEMPLATES points at the home folder
  // itself, which by the user-dirs convention means disabled, and VIDEOS has no entry at all.
  std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_TEMPLATES_DIR=\"$HOME/\"\n";
  // Has to follow `make_desktop`, which sets this variable.
  unsetenv("XDG_RUNTIME_DIR");
  // Directory 10 fails even with a path appended, so the base is required before the path counts.
  // Directory 13 still resolves, showing that one absent folder does not spoil the others.
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(),
            expect_calls({
                {resolve_directory, directory(22),
                 err("this desktop has no Runtime directory: XDG_RUNTIME_DIR is not set")},
                {resolve_directory, directory(23), err("this desktop has no Template directory")},
                {resolve_directory, directory(10, "clip.webm"),
                 err("this desktop has no Video directory")},
                {resolve_directory, directory(13), ok((root / "config/com.tessfold.app").string())},
            }),
            remove_desktop(root)});
}

// Reads a file into a JSON array of numbers from 0 to 255, ready to paste into a script. A file
// that cannot be opened yields an empty array, not an error here.
json file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // `istreambuf_iterator` reads raw characters, where `istream_iterator` would skip bytes that
  // look like white space. Going through `uint8_t` keeps high bytes positive: 0x89 arrives as 137,
  // not -119.
  return json(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}));
}

const fs::path icons = fs::path(TESSFOLD_SOURCE_DIR) / "icons";

int image_local() {
  const json png = file_bytes(icons / "32x32.png");
  const json ico = file_bytes(icons / "icon.ico");
  // Sent as text for `from_path`, while the same file's bytes go to `from_bytes`, so the script
  // can compare the two decodings pixel by pixel.
  const std::string png_path = (icons / "32x32.png").string();
  // Six images are made by different routes: plain array, typed array, bytes in an object, bytes
  // as the whole argument, icon file and path. A failed creation has no `ok`, so its id is not an
  // integer and `distinct` turns false. The `rgba` image is closed only after all the reads, then
  // used and closed again to show that its id is gone.
  const std::string script = "const png = " + png.dump() + "; const ico = " + ico.dump() +
                             "; const pngPath = " + json(png_path).dump() + R"(;
    const img = (c, a) => call('plugin:image|' + c, a);
    const made = {
      rgba: await img('new', {rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1}),
      typed: await img('new', {rgba: new Uint8Array([9, 9, 9, 9]), width: 1, height: 1}),
      png: await img('from_bytes', {bytes: png}),
      raw: await img('from_bytes', new Uint8Array(png)),
      ico: await img('from_bytes', {bytes: new Uint8Array(ico)}),
      path: await img('from_path', {path: pngPath}),
    };
    const ids = Object.values(made).map((m) => m.ok);
    const out = {distinct: new Set(ids).size === ids.length && ids.every(Number.isInteger)};
    for (const [name, m] of Object.entries(made)) {
      const size = await img('size', {rid: m.ok});
      const rgba = await img('rgba', {rid: m.ok});
      out[name] = {size: size.ok, bytes: rgba.ok.bytes.length,
                   first: rgba.ok.bytes.slice(0, 4)};
    }
    const pngPixels = (await img('rgba', {rid: made.png.ok})).ok.bytes;
    const pathPixels = (await img('rgba', {rid: made.path.ok})).ok.bytes;
    out.samePixels = pngPixels.join() === pathPixels.join();
    out.close = await call('plugin:resources|close', {rid: made.rgba.ok});
    out.afterClose = await img('size', {rid: made.rgba.ok});
    out.closeAgain = await call('plugin:resources|close', {rid: made.rgba.ok});
    out.rid = made.rgba.ok;
    return out;)";

  // Expected summary of a square image at four bytes a pixel: side 1 gives 1 * 1 * 4 = 4 bytes.
  // `first` is the opening pixel.
  const auto image = [](int side, json first) {
    return json{{"size", {{"width", side}, {"height", side}}},
                {"bytes", side * side * 4},
                {"first", std::move(first)}};
  };
  // The refusals after the script probe one limit each. A 1x1 image needs 4 bytes, so 3 are too
  // few; 300 does not fit a byte. The 70000x70000 request carries no pixels at all, yet the size
  // is what gets reported, so that check has to come before the byte count. /dev/zero would never
  // reach an end if it were read, hence the regular file rule. Id 4000000 stands for one that was
  // not handed out.
  run_case(
      plain_dashboard(), "/dashboard",
      {open_local_page(),
       [script, image](Session& session, Done done) {
         eval(
             session.view, std::string(call_function) + script,
             [image, done](json out, std::string error) {
               check(error.empty(), "script error " + error);
               // No two of the six live images may share an id, or closing one would take another
               // with it.
               E2E_CHECK(out["distinct"] == true);
               E2E_CHECK(out["samePixels"] == true);
               // Two pixels by one at four bytes each make 8 bytes, and the first four are the
               // first pixel exactly as sent.
               check(out["rgba"] == json({{"size", {{"width", 2}, {"height", 1}}},
                                          {"bytes", 8},
                                          {"first", {1, 2, 3, 4}}}),
                     "rgba image: " + out["rgba"].dump());
               check(out["typed"] == image(1, {9, 9, 9, 9}), "typed image: " + out["typed"].dump());
               // The same icon by three routes, each 32 * 32 * 4 = 4096 bytes. `first` is left
               // unchecked, so the artwork can change without breaking the case as long as its
               // size stays.
               for (const char* name : {"png", "raw", "path"}) {
                 check(out[name]["size"] == json({{"width", 32}, {"height", 32}}) &&
                           out[name]["bytes"] == 32 * 32 * 4,
                       std::string(name) + " image: " + out[name].dump());
               }
               // The icon file's largest image is the one decoded.
               check(out["ico"]["size"] == json({{"width", 256}, {"height", 256}}) &&
                         out["ico"]["bytes"] == 256 * 256 * 4,
                     "ico image: " + out["ico"].dump());
               // The id is chosen at run time, so the script returns it and the expected messages
               // are built from it.
               const std::string rid = out["rid"].dump();
               E2E_CHECK(out["close"] == ok(nullptr));
               check(out["afterClose"] == err("resource id " + rid + " not found"),
                     "after close: " + out["afterClose"].dump());
               // Closing is not idempotent: the second close gets the same error as any unknown
               // id.
               check(out["closeAgain"] == err("resource id " + rid + " not found"),
                     "close again: " + out["closeAgain"].dump());
               done();
             });
       },
       expect_calls({
           {"plugin:image|new",
            {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
            err("rgba has 3 bytes, but a 1x1 image needs 4")},
           {"plugin:image|new",
            {{"rgba", {1, 2, 3, 300}}, {"width", 1}, {"height", 1}},
            err("invalid args `rgba` for command `new`: invalid value: integer `300`, expected "
                "u8")},
           {"plugin:image|new",
            {{"rgba", json::array()}, {"width", 70000}, {"height", 70000}},
            err("an image of 70000x70000 pixels is too large (at most 16384 pixels a side and "
                "1048576 pixels in all)")},
           {"plugin:image|from_bytes", {{"bytes", json::array()}}, err("the image data is empty")},
           {"plugin:image|from_path",
            {{"path", "/nonexistent/icon.png"}},
            err("could not read image file `/nonexistent/icon.png`: No such file or directory")},
           {"plugin:image|from_path",
            {{"path", "/dev/zero"}},
            err("`/dev/zero` is not a regular file")},
           {"plugin:image|rgba", {{"rid", 4000000}}, err("resource id 4000000 not found")},
           {"plugin:image|size",
            {{"rid", -1}},
            err("invalid args `rid` for command `size`: invalid value: integer `-1`, expected "
                "u32")},
           {"plugin:resources|close", {{"rid", 4000000}}, err("resource id 4000000 not found")},
           {"plugin:resources|close", json::object(),
            err("invalid args `rid` for command `close`: command close missing required key rid")},
       }),
       // Text is not an image, and an image cut short is not one either.
       expect_script("undecodable",
                     R"(
           const text = await call('plugin:image|from_bytes', {bytes: Array.from(new TextEncoder().encode('hello'))});
           const png = )" +
                         png.dump() + R"(, ico = )" + ico.dump() + R"(;
           const cut = (bytes) => call('plugin:image|from_bytes', {bytes: bytes.slice(0, bytes.length >> 1)});
           return [text.err.startsWith('could not decode the image: '), await cut(png), await cut(ico)];)",
                     {true, err("the image data ends before the image does"),
                      err("the image data ends before the image does")})});
}

int app_local() {
  // The page's callback id is sent in two forms: wrapped as `__CHANNEL__:<id>` to register and as
  // a bare number to remove. The bare number 12 is therefore refused as a handler. The id is known
  // only in the page, so the script compares the second removal's message there and returns a
  // boolean.
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(),
            expect_calls({
                {"plugin:app|name", json::object(), ok("Tessfold")},
                {"plugin:app|version", json::object(), ok("0.1.0")},
                {"plugin:app|identifier", json::object(), ok("com.tessfold.app")},
                {"plugin:app|casement_version", json::object(), ok("0.1.0")},
                {"plugin:app|bundle_type", json::object(), ok(nullptr)},  // a plain build
                {"plugin:app|register_listener",
                 {{"event", "back-button"}, {"handler", 12}},
                 err("invalid args `handler` for command `register_listener`: invalid value: "
                     "integer `12`, expected a channel reference \"__CHANNEL__:<id>\"")},
                {"plugin:app|remove_listener",
                 {{"event", "back-button"}, {"channelId", 99}},
                 err("no listener with channel id 99 for event `back-button`")},
            }),
            // A channel registered as a listener can be removed once.
            expect_script("listener", R"(
                const id = window.__CASEMENT_BRIDGE__.transformCallback(() => {});
                return [await call('plugin:app|register_listener', {event: 'back-button', handler: `__CHANNEL__:${id}`}),
                        await call('plugin:app|remove_listener', {event: 'back-button', channelId: id}),
                        (await call('plugin:app|remove_listener', {event: 'back-button', channelId: id})).err ===
                            `no listener with channel id ${id} for event \`back-button\``];)",
                          {ok(nullptr), ok(nullptr), true})});
}

// Every command of these plugins is refused to the dashboard, valid arguments or not.
int remote_refused() {
  // Kept by hand, so a new command in one of these plugins has to be added here to be covered. The
  // arguments are mostly well formed, which shows that the refusal comes from the ACL and not from
  // argument checks. Resource id 1 need not exist for the same reason.
  const std::vector<std::pair<std::string, json>> commands = {
      {"plugin:path|resolve_directory", directory(21)},
      {"plugin:path|resolve", {{"paths", {"/a"}}}},
      {"plugin:path|normalize", {{"path", "/a"}}},
      {"plugin:path|join", {{"paths", {"a", "b"}}}},
      {"plugin:path|dirname", {{"path", "/a/b"}}},
      {"plugin:path|extname", {{"path", "a.txt"}}},
      {"plugin:path|basename", {{"path", "/a/b"}}},
      {"plugin:path|is_absolute", {{"path", "/a"}}},
      {"plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}},
      {"plugin:image|from_bytes", {{"bytes", {1, 2}}}},
      {"plugin:image|from_path", {{"path", "/etc/hostname"}}},
      {"plugin:image|rgba", {{"rid", 1}}},
      {"plugin:image|size", {{"rid", 1}}},
      {"plugin:resources|close", {{"rid", 1}}},
      {"plugin:app|name", json::object()},
      {"plugin:app|version", json::object()},
      {"plugin:app|identifier", json::object()},
      {"plugin:app|casement_version", json::object()},
      {"plugin:app|bundle_type", json::object()},
      {"plugin:app|register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:1"}}},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 1}}},
  };
  std::vector<Expectation> table;
  // The wanted outcome is derived from the name, so all rows demand the same refusal and no
  // plugin's own error can pass for it.
  for (const auto& [cmd, args] : commands) table.push_back({cmd, args, err(acl(cmd))});
  // Unlike the other cases there is no `open_local_page` step, so the calls come from the
  // dashboard itself.
  run_case(plain_dashboard(), "/dashboard", {expect_calls(table)});
}

}  // namespace
}  // namespace tessfold::e2e

int main(int argc, char** argv) {
  using namespace tessfold::e2e;
  // A case has to be listed here to be reachable by its name. The path cases change the
  // environment of the whole process and GLib remembers what it looked up, so each of them needs a
  // process of its own.
  return run_named_case(argc, argv,
                        {{"path_local", path_local},
                         {"path_missing_dirs", path_missing_dirs},
                         {"image_local", image_local},
                         {"app_local", app_local},
                         {"remote_refused", remote_refused}});
}
