/*
 * Checks the path commands and the rules beneath them, under posix and Windows rules side by side,
 * on whatever platform the tests run. A fixture holds two editable folder sets and two plugins
 * that look them up through callbacks, so a test can change a folder and then ask for it. Tables
 * of requests go through the full command call, argument reading included, and the answers are
 * compared as values or as exact error texts. The long-input and resolve tests also call the rules
 * directly, and a few calls go to a plugin built for the running desktop to check its wiring.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/bridge/page_scripts.hpp"
#include "shell/plugins/path.hpp"
#include "tests/unit/plugins_call.hpp"

namespace casement {
namespace {

using testing::Answer;
using testing::error;
using testing::ok;

// The text shared by normalize, dirname, basename and extname under both rule sets. An empty
// string is not an error everywhere: is_absolute answers false for it, and resolve_directory takes
// it as the folder itself.
std::string empty_path() {
  return "the path is empty";
}

constexpr PathRules posix = PathRules::posix;
constexpr PathRules windows = PathRules::windows;

// Labels a failed row. The same command and arguments often appear under both rule sets with
// different answers, so the label is needed to tell which row failed.
std::string rules_name(PathRules rules) {
  return rules == windows ? "windows" : "posix";
}

// One request and its full answer. The args rely on how nlohmann reads braces: a list becomes an
// object when its elements are pairs that start with a string, so {{"path", "a"}} is an object
// while {"a", "b"} is an array. An empty array has to be spelled out with json::array(), since
// bare braces would give null.
struct Case {
  PathRules rules;
  const char* command;
  nlohmann::json args;
  Answer expected;
};

// Both rule sets run on every platform: the running program's own is only picked for it.
class PathCommands : public ::testing::Test {
 protected:
  // data and local_data are the same folder here, so AppData and AppLocalData must resolve alike.
  // Every field used by the base directory numbers is set; tests that need a gap reset the field
  // themselves.
  static DesktopDirs full_desktop() {
    DesktopDirs dirs;
    dirs.home = "/home/u";
    dirs.config = "/home/u/.config";
    dirs.data = "/home/u/.local/share";
    dirs.local_data = "/home/u/.local/share";
    dirs.cache = "/home/u/.cache";
    dirs.state = "/home/u/.local/state";
    dirs.temp = "/tmp";
    dirs.runtime = "/run/user/1000";
    dirs.executable_dir = "/opt/tessfold";
    dirs.audio = "/home/u/Music";
    dirs.desktop = "/home/u/Desktop";
    dirs.documents = "/home/u/Documents";
    dirs.downloads = "/home/u/Downloads";
    dirs.pictures = "/home/u/Pictures";
    dirs.public_share = "/home/u/Public";
    dirs.templates = "/home/u/Templates";
    dirs.videos = "/home/u/Videos";
    return dirs;
  }

  // As the known-folder API reports them; Windows has no runtime folder.
  static DesktopDirs windows_desktop() {
    DesktopDirs dirs;
    dirs.home = R"(C:\Users\u)";
    dirs.config = R"(C:\Users\u\AppData\Roaming)";
    // Copied from fields filled just above, so the order of these assignments matters: moved
    // before config, this line would copy an unset value. local_data feeds cache and state in the
    // same way.
    dirs.data = dirs.config;
    dirs.local_data = R"(C:\Users\u\AppData\Local)";
    dirs.cache = dirs.local_data;
    dirs.state = dirs.local_data;
    dirs.temp = R"(C:\Users\u\AppData\Local\Temp)";
    dirs.executable_dir = R"(C:\Program Files\Tessfold)";
    dirs.audio = R"(C:\Users\u\Music)";
    dirs.desktop = R"(C:\Users\u\Desktop)";
    dirs.documents = R"(C:\Users\u\Documents)";
    dirs.downloads = R"(C:\Users\u\Downloads)";
    dirs.pictures = R"(C:\Users\u\Pictures)";
    dirs.public_share = R"(C:\Users\Public)";
    dirs.templates = R"(C:\Users\u\AppData\Roaming\Microsoft\Windows\Templates)";
    dirs.videos = R"(C:\Users\u\Videos)";
    return dirs;
  }

  // The reference borrows the fixture's plugin, so ownership stays with the member. Wrapping args
  // in InvokePayload makes the request go through the same reading of keys and types that the
  // argument tests check.
  Answer run(PathRules rules, const char* command, const nlohmann::json& args) {
    auto& plugin = rules == windows ? m_windows_plugin : m_posix_plugin;
    return testing::call(*plugin, m_runtime, command, InvokePayload(args));
  }
  Answer run(const char* command, const nlohmann::json& args) { return run(posix, command, args); }

  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each row that fails. Rows
  // see the folders as they are when the table runs, so changes to m_dirs or m_windows_dirs must
  // come before the call. dump() writes a NUL in an argument as an escape, which keeps such rows
  // readable.
  void run_table(const std::vector<Case>& cases) {
    for (const auto& row : cases) {
      EXPECT_EQ(run(row.rules, row.command, row.args), row.expected)
          << rules_name(row.rules) << " " << row.command << " " << row.args.dump();
    }
  }

  // The plugins below reach these two members through this, so they are declared first: members
  // are destroyed in reverse order, and the folders outlive the callbacks that read them.
  DesktopDirs m_dirs = full_desktop();
  DesktopDirs m_windows_dirs = windows_desktop();
  testing::NoWindowsRuntime m_runtime;
  // The callback reads m_dirs when it is called, not when the plugin is made. Tests that reset or
  // replace a folder in their body depend on this; capturing a copy here would leave the plugin
  // answering from the original set. The last argument fixes the rules, whatever the platform.
  std::unique_ptr<Plugin> m_posix_plugin = make_path_plugin(
      "com.tessfold.app", [this] { return m_dirs; }, posix);
  std::unique_ptr<Plugin> m_windows_plugin = make_path_plugin(
      "com.tessfold.app", [this] { return m_windows_dirs; }, windows);
};

// Normalize keeps one trailing separator, so "a/../" gives "./" while "a/.." gives ".". A ".." at
// a root is dropped ("/../a" is "/a"), but with no root to stop at it is kept ("../a/.." is "..").
// Under Windows rules both slashes separate and come out as backslashes; under posix rules a
// backslash is part of a name, so `a\..\b` comes back unchanged.
TEST_F(PathCommands, NormalizeAndJoinFoldPathsLexically) {
  // This error is for a list with no text in it. A list that merely folds to nothing is still a
  // path: "a" joined with ".." answers ".".
  const auto nothing = error("there is no path to join: every part is empty");
  // Join puts the non-empty parts together and folds the result, so an absolute later part does
  // not restart the path: "a" and "/b" give "a/b", unlike resolve. On Windows a drive counts only
  // at the front, so `a\C:\b` keeps "C:" as a plain name, and "C:" with "a" stays drive-relative
  // as "C:a". Three leading slashes are a plain root, not a share.
  run_table({
      {posix, "normalize", {{"path", ""}}, error(empty_path())},
      {posix, "normalize", {{"path", "/"}}, ok("/")},
      {posix, "normalize", {{"path", "//a//b/"}}, ok("/a/b/")},
      {posix, "normalize", {{"path", "a/./b/../c"}}, ok("a/c")},
      {posix, "normalize", {{"path", "/../a"}}, ok("/a")},
      {posix, "normalize", {{"path", "/a/b/../../.."}}, ok("/")},
      {posix, "normalize", {{"path", "../a/.."}}, ok("..")},
      {posix, "normalize", {{"path", "a/.."}}, ok(".")},
      {posix, "normalize", {{"path", "a/../"}}, ok("./")},
      {posix, "normalize", {{"path", "..."}}, ok("...")},
      {posix, "normalize", {{"path", R"(a\..\b)"}}, ok(R"(a\..\b)")},
      {posix, "normalize", {{"path", R"(C:\a)"}}, ok(R"(C:\a)")},
      {windows, "normalize", {{"path", ""}}, error(empty_path())},
      {windows, "normalize", {{"path", R"(C:\a\.\b\..\c)"}}, ok(R"(C:\a\c)")},
      {windows, "normalize", {{"path", "C:/a//b/"}}, ok(R"(C:\a\b\)")},
      {windows, "normalize", {{"path", R"(c:\..\..\x)"}}, ok(R"(c:\x)")},
      {windows, "normalize", {{"path", R"(C:\)"}}, ok(R"(C:\)")},
      {windows, "normalize", {{"path", "C:"}}, ok("C:.")},
      {windows, "normalize", {{"path", R"(C:a\..)"}}, ok("C:.")},
      {windows, "normalize", {{"path", R"(C:..\a)"}}, ok(R"(C:..\a)")},
      {windows, "normalize", {{"path", R"(\\server\share\..\x)"}}, ok(R"(\\server\share\x)")},
      {windows, "normalize", {{"path", "//server/share/a/"}}, ok(R"(\\server\share\a\)")},
      {windows, "normalize", {{"path", R"(\\server\share)"}}, ok(R"(\\server\share\)")},
      {windows, "normalize", {{"path", R"(\a/b)"}}, ok(R"(\a\b)")},
      {windows, "normalize", {{"path", "///a"}}, ok(R"(\a)")},
      {windows, "normalize", {{"path", R"(a\..\..\b)"}}, ok(R"(..\b)")},
      {windows, "normalize", {{"path", "a/.."}}, ok(".")},
      // Folding must not turn a name into a drive.
      {windows, "normalize", {{"path", R"(a\..\C:x)"}}, ok(R"(.\C:x)")},
      {windows, "normalize", {{"path", R"(a\..\)"}}, ok(R"(.\)")},
      {posix, "join", {{"paths", nlohmann::json::array()}}, nothing},
      {posix, "join", {{"paths", {"", ""}}}, nothing},
      {posix, "join", {{"paths", {"a", "", "b"}}}, ok("a/b")},
      {posix, "join", {{"paths", {"/a", "../b", "c/"}}}, ok("/b/c/")},
      {posix, "join", {{"paths", {"a", "/b"}}}, ok("a/b")},
      {posix, "join", {{"paths", {"a", ".."}}}, ok(".")},
      {windows, "join", {{"paths", {"", ""}}}, nothing},
      {windows, "join", {{"paths", {R"(C:\a)", R"(..\b)", "c/"}}}, ok(R"(C:\b\c\)")},
      {windows, "join", {{"paths", {"a", R"(C:\b)"}}}, ok(R"(a\C:\b)")},
      {windows, "join", {{"paths", {"C:", "a"}}}, ok("C:a")},
      {windows, "join", {{"paths", {"a", "..", "C:x"}}}, ok(R"(.\C:x)")},
      {windows, "join", {{"paths", {R"(\\server)", "share", "x"}}}, ok(R"(\\server\share\x)")},
      // Parts that only meet as "\\" never make a share of their own.
      {windows, "join", {{"paths", {"/", "server/share"}}}, ok(R"(\server\share)")},
      {windows, "join", {{"paths", {R"(\)", R"(\server)", "share"}}}, ok(R"(\server\share)")},
  });
}

// Resolve takes the last absolute part and what follows it, and falls back to the working folder
// when there is none. "/x", "y", "/z", "w/" gives "/z/w": the first two parts are dropped, and so
// is the trailing separator, which normalize would have kept. A separator that belongs to a root
// stays, as in "/" or `\\host\share\`.
TEST_F(PathCommands, ResolveWorksBackToAnAbsolutePart) {
  struct Row {
    PathRules rules;
    std::vector<std::string> parts;
    const char* working_dir;
    const char* expected;
  };
  // On Windows the drive and the root may come from different parts. "/x" then "D:y" gives
  // `D:\x\y`: the last part names the drive, the first supplies the root. `D:\a` then "C:b" skips
  // the first part, as it is on another drive. Drive letters match in either case, and the part's
  // spelling wins: "C:x" from `c:\work` is `C:\work\x`. An empty posix working folder acts as the
  // root.
  const std::vector<Row> rows = {
      {posix, {}, "/work", "/work"},
      {posix, {"/x", "y", "/z", "w/"}, "/work", "/z/w"},
      {posix, {"/x", "", "y/.."}, "/work", "/x"},
      {posix, {"/"}, "/work", "/"},
      {posix, {"a", "", "b/"}, "/work", "/work/a/b"},
      {posix, {"../../.."}, "/work/x", "/"},
      {posix, {R"(C:\x)"}, "/work", R"(/work/C:\x)"},
      {posix, {"x", "/a", "b", "/c", "", "d"}, "/work", "/c/d"},
      {posix, {"/a", "b"}, "", "/a/b"},
      {posix, {"a"}, "", "/a"},
      {posix, {"a"}, "/", "/a"},
      {windows, {}, R"(C:\work\)", R"(C:\work)"},
      {windows, {"a", "", "b/"}, R"(C:\work)", R"(C:\work\a\b)"},
      {windows, {R"(C:\x)", "y", R"(D:\z)", R"(w\)"}, R"(C:\work)", R"(D:\z\w)"},
      {windows, {R"(..\..\..)"}, R"(C:\work\x)", R"(C:\)"},
      {windows, {R"(\x)"}, R"(C:\work)", R"(C:\x)"},
      {windows, {"/x", "D:y"}, R"(C:\work)", R"(D:\x\y)"},
      {windows, {"C:x"}, R"(c:\work)", R"(C:\work\x)"},
      // Another drive's working folder is not known: its root stands for it.
      {windows, {"D:x"}, R"(C:\work)", R"(D:\x)"},
      {windows, {R"(D:\a)", "C:b"}, R"(E:\work)", R"(C:\b)"},
      {windows, {R"(\\host\share\a)", R"(..\..\..\b)"}, R"(C:\work)", R"(\\host\share\b)"},
      {windows, {"//host/share/"}, R"(C:\work)", R"(\\host\share\)"},
  };
  // These rows call the rules directly because the command has no argument for a working folder;
  // through the plugin the answers would depend on where the tests were started.
  for (const auto& row : rows) {
    EXPECT_EQ(paths::resolve(row.rules, row.parts, row.working_dir), row.expected)
        << rules_name(row.rules) << " " << nlohmann::json(row.parts).dump() << " from "
        << row.working_dir;
  }
  // The plugin starts from the process's working folder, under the running desktop's rules.
  const auto cwd_text = std::filesystem::current_path().u8string();
  // Copies the UTF-8 text byte by byte into a std::string, the type the rules take. It compiles
  // whether u8string() returns std::string or, from C++20 on, std::u8string.
  const std::string cwd(cwd_text.begin(), cwd_text.end());
  // Leaves out the rules argument, so the plugin falls back to the running desktop's own. The
  // expected values below therefore use path_rules() rather than a fixed rule set.
  const auto native = make_path_plugin("com.tessfold.app", [this] { return m_dirs; });
  // With no parts the answer is the working folder itself. The expected value comes from
  // paths::resolve, so this checks which folder and rules the plugin passes on; the rows above
  // check the folding.
  EXPECT_EQ(testing::call(*native, m_runtime, "resolve",
                          InvokePayload(nlohmann::json{{"paths", nlohmann::json::array()}})),
            ok(paths::resolve(path_rules(), {}, cwd)));
  // Here the expected value is built through normalize instead of resolve, so the two must agree
  // on a plain relative case. If the working folder is a root and already ends in a separator,
  // normalize folds the doubled one.
  EXPECT_EQ(
      testing::call(*native, m_runtime, "resolve",
                    InvokePayload(nlohmann::json{{"paths", {"a", "b"}}})),
      ok(paths::normalize(path_rules(), cwd + std::string(paths::separator(path_rules())) + "a" +
                                            std::string(paths::separator(path_rules())) + "b")
             .value()));
}

// join and resolve take at most paths::max_parts parts, and refuse more before reading any;
// what they take is worked in time linear in its length (resolve once went back over the
// whole path for each part).
TEST_F(PathCommands, JoinAndResolveTakeABoundedNumberOfParts) {
  // The count constructor makes an array of max_parts copies of "a". This is the largest list
  // accepted; the copy below has one item more and is the smallest refused.
  const nlohmann::json most(paths::max_parts, "a");
  nlohmann::json too_many = most;
  too_many.push_back("a");
  // Starts with the first "a", so the loop begins at 1 and adds the remaining max_parts - 1. With
  // a bound of 10000 that gives 19,999 characters, with no separator at either end.
  std::string joined = "a";
  for (std::size_t i = 1; i < paths::max_parts; ++i) joined += "/a";
  // The counts are written out rather than taken from paths::max_parts, so a change to the bound
  // must be made here as well.
  const auto refusal = [](const std::string& command) {
    return error("invalid args `paths` for command `" + command +
                 "`: too many paths: 10001 (at most 10000 in one call)");
  };
  run_table({
      {posix, "join", {{"paths", most}}, ok(joined)},
      {posix, "join", {{"paths", too_many}}, refusal("join")},
      // Refused before the items are read: the wrong kind of item is not what is named.
      {posix, "join", {{"paths", nlohmann::json(paths::max_parts + 1, 7)}}, refusal("join")},
      {posix, "resolve", {{"paths", too_many}}, refusal("resolve")},
      {windows, "resolve", {{"paths", too_many}}, refusal("resolve")},
  });
  const auto native = make_path_plugin("com.tessfold.app", [this] { return m_dirs; });
  // Looks at success alone: the answer depends on the folder the tests run in, and the point is
  // that a list exactly at the bound passes.
  EXPECT_TRUE(
      testing::call(*native, m_runtime, "resolve", InvokePayload(nlohmann::json{{"paths", most}}))
          .ok);
  // The join counterpart of the native resolve check: the separator between "a" and "b" must be
  // the running desktop's.
  EXPECT_EQ(testing::call(*native, m_runtime, "join",
                          InvokePayload(nlohmann::json{{"paths", {"a", "b"}}})),
            ok(paths::normalize(path_rules(), std::string("a") +
                                                  std::string(paths::separator(path_rules())) + "b")
                   .value()));

  // The rules themselves have no bound: 300,000 parts, as a page once sent.
  std::vector<std::string> parts;
  // Four parts repeat: "a", "b", "a", "..". Even turns leave "/a/b" behind and odd turns cancel
  // themselves, so the path keeps growing while folds go on happening deep inside it. Going back
  // over the whole path for each part would make the work grow with the square of the length.
  for (int i = 0; i < 150000; ++i) {
    parts.emplace_back("a");
    parts.emplace_back(i % 2 == 0 ? "b" : "..");
  }
  // Half of the 150,000 turns add "/a/b", so the text is 5 + 75,000 * 4 = 300,005 characters long.
  std::string expected = "/work";
  for (int i = 0; i < 150000; ++i) expected += i % 2 == 0 ? "/a/b" : "";
  // Each "a" then ".." folds away; each "a" then "b" stays.
  EXPECT_EQ(paths::resolve(posix, parts, "/work").size(), expected.size());
  // Equal length does not prove equal names or order, so the text is compared too.
  EXPECT_EQ(paths::resolve(posix, parts, "/work"), expected);
  std::string expected_windows = expected;
  std::replace(expected_windows.begin(), expected_windows.end(), '/', '\\');
  // The Windows result has the same shape with the drive in front: "/work/a/b" becomes
  // `C:\work\a\b`.
  EXPECT_EQ(paths::resolve(windows, parts, R"(C:\work)"), "C:" + expected_windows);
  // Join has no working folder to start from, so the same parts give the same text without its
  // first six characters, "/work/".
  EXPECT_EQ(paths::join(posix, parts).value(), expected.substr(std::string("/work/").size()));
}

// Trailing separators are ignored when looking for the last name, so "a/b/" has parent "a" and
// "a/b//" has the name "b". A bare root, drive or share has neither parent nor name and is an
// error, while a single relative name has the parent ".".
TEST_F(PathCommands, DirnameBasenameExtnameAndIsAbsolute) {
  // The ext argument is removed as plain text, dot or no dot: "b.txt" less "txt" is "b.". It is
  // kept when it is the whole name, so ".txt" stays, and null counts as absent. For extname, "a."
  // has an empty extension but "a" and ".profile" have none, which is an error. On Windows
  // `\Users` counts as absolute without a drive, while "C:Users" does not, as it depends on that
  // drive's current folder.
  run_table({
      {posix, "dirname", {{"path", ""}}, error(empty_path())},
      {posix, "dirname", {{"path", "/"}}, error("path `/` has no parent directory")},
      {posix, "dirname", {{"path", "///"}}, error("path `///` has no parent directory")},
      {posix, "dirname", {{"path", "/a"}}, ok("/")},
      {posix, "dirname", {{"path", "a"}}, ok(".")},
      {posix, "dirname", {{"path", "a/b/"}}, ok("a")},
      {posix, "dirname", {{"path", "a//b"}}, ok("a")},
      {posix, "dirname", {{"path", "/a/b/c.txt"}}, ok("/a/b")},
      {posix, "dirname", {{"path", R"(C:\a\b)"}}, ok(".")},
      {windows, "dirname", {{"path", ""}}, error(empty_path())},
      {windows, "dirname", {{"path", R"(C:\a\b)"}}, ok(R"(C:\a)")},
      {windows, "dirname", {{"path", "C:/a/b/"}}, ok(R"(C:\a)")},
      {windows, "dirname", {{"path", R"(C:\a)"}}, ok(R"(C:\)")},
      {windows, "dirname", {{"path", R"(C:\)"}}, error(R"(path `C:\` has no parent directory)")},
      {windows, "dirname", {{"path", "C:"}}, error("path `C:` has no parent directory")},
      {windows, "dirname", {{"path", "C:a"}}, ok("C:")},
      {windows, "dirname", {{"path", R"(\\server\share\a)"}}, ok(R"(\\server\share\)")},
      {windows,
       "dirname",
       {{"path", R"(\\server\share)"}},
       error(R"(path `\\server\share` has no parent directory)")},
      {windows, "dirname", {{"path", R"(\a)"}}, ok(R"(\)")},
      {windows, "dirname", {{"path", R"(a/b\c)"}}, ok(R"(a\b)")},
      {windows, "dirname", {{"path", "a"}}, ok(".")},
      {posix, "basename", {{"path", ""}}, error(empty_path())},
      {posix, "basename", {{"path", "/"}}, error("path `/` has no last component")},
      {posix, "basename", {{"path", "/a/b.txt"}}, ok("b.txt")},
      {posix, "basename", {{"path", "a/b//"}}, ok("b")},
      {posix, "basename", {{"path", "a/b.txt"}, {"ext", ".txt"}}, ok("b")},
      {posix, "basename", {{"path", "a/b.txt"}, {"ext", "txt"}}, ok("b.")},
      {posix, "basename", {{"path", "a/.txt"}, {"ext", ".txt"}}, ok(".txt")},
      {posix, "basename", {{"path", "a/b.txt"}, {"ext", ".png"}}, ok("b.txt")},
      {posix, "basename", {{"path", "a/b.txt"}, {"ext", nullptr}}, ok("b.txt")},
      {posix, "basename", {{"path", R"(C:\a\b.txt)"}}, ok(R"(C:\a\b.txt)")},
      {windows, "basename", {{"path", R"(C:\a\b.txt)"}}, ok("b.txt")},
      {windows, "basename", {{"path", "C:b.txt"}, {"ext", ".txt"}}, ok("b")},
      {windows, "basename", {{"path", R"(a/b\)"}}, ok("b")},
      {windows, "basename", {{"path", R"(C:\)"}}, error(R"(path `C:\` has no last component)")},
      {windows,
       "basename",
       {{"path", R"(\\server\share\)"}},
       error(R"(path `\\server\share\` has no last component)")},
      {posix, "extname", {{"path", "a.tar.gz"}}, ok("gz")},
      {posix, "extname", {{"path", "/x/a.txt/"}}, ok("txt")},
      {posix, "extname", {{"path", "a."}}, ok("")},
      {posix, "extname", {{"path", ""}}, error(empty_path())},
      {posix, "extname", {{"path", "a"}}, error("path `a` has no extension")},
      {posix, "extname", {{"path", ".profile"}}, error("path `.profile` has no extension")},
      {posix, "extname", {{"path", "dir.d/file"}}, error("path `dir.d/file` has no extension")},
      {posix, "extname", {{"path", "a/.."}}, error("path `a/..` has no extension")},
      {posix, "extname", {{"path", "/"}}, error("path `/` has no last component")},
      {windows, "extname", {{"path", R"(C:\x\a.tar.gz)"}}, ok("gz")},
      {windows,
       "extname",
       {{"path", R"(C:\dir.d\file)"}},
       error(R"(path `C:\dir.d\file` has no extension)")},
      {posix, "is_absolute", {{"path", "/"}}, ok(true)},
      {posix, "is_absolute", {{"path", "/a/../b"}}, ok(true)},
      {posix, "is_absolute", {{"path", "a/b"}}, ok(false)},
      {posix, "is_absolute", {{"path", "./a"}}, ok(false)},
      {posix, "is_absolute", {{"path", ""}}, ok(false)},
      {posix, "is_absolute", {{"path", R"(C:\Users)"}}, ok(false)},
      {windows, "is_absolute", {{"path", R"(C:\Users)"}}, ok(true)},
      {windows, "is_absolute", {{"path", "c:/Users"}}, ok(true)},
      {windows, "is_absolute", {{"path", "C:Users"}}, ok(false)},
      {windows, "is_absolute", {{"path", "C:"}}, ok(false)},
      {windows, "is_absolute", {{"path", R"(\Users)"}}, ok(true)},
      {windows, "is_absolute", {{"path", "/Users"}}, ok(true)},
      {windows, "is_absolute", {{"path", R"(\\server\share)"}}, ok(true)},
      {windows, "is_absolute", {{"path", R"(Users\u)"}}, ok(false)},
      {windows, "is_absolute", {{"path", ""}}, ok(false)},
  });
}

TEST_F(PathCommands, ThePageScriptCarriesTheRulesSeparatorAndDelimiter) {
  const auto posix_script = m_posix_plugin->page_script();
  const auto windows_script = m_windows_plugin->page_script();
  // ASSERT ends the test here if either script is absent, since the lines below dereference both.
  ASSERT_TRUE(posix_script && windows_script);
  EXPECT_EQ(posix_script->source, path_script("/", ":"));
  // The separator is one backslash once C++ has read the literal. Both scripts are compared whole
  // with what path_script builds, so the plugin may not add to it.
  EXPECT_EQ(windows_script->source, path_script("\\", ";"));
}

// An error names the argument key, even when one item of a list is at fault: for "a", 1 the
// message says `paths` and quotes the 1. A base directory number of the right type but out of
// range gets its own text, so 0 and 24 are answered differently from "Home".
TEST_F(PathCommands, ArgumentsOfTheWrongKindAreRefusedWithTheirKey) {
  // The strings with a NUL are built with explicit lengths (26, 5 and 3) because construction from
  // a plain literal would stop at the NUL and send a harmless prefix. Editing one of these texts
  // means counting its length again.
  run_table({
      {posix, "normalize", nlohmann::json::object(),
       error("invalid args `path` for command `normalize`: command normalize missing required key "
             "path")},
      {posix,
       "dirname",
       {{"path", 7}},
       error("invalid args `path` for command `dirname`: invalid type: integer `7`, expected a "
             "string")},
      {posix,
       "join",
       {{"paths", "a/b"}},
       error("invalid args `paths` for command `join`: invalid type: string \"a/b\", expected a "
             "sequence")},
      {posix,
       "resolve",
       {{"paths", {"a", 1}}},
       error("invalid args `paths` for command `resolve`: invalid type: integer `1`, expected a "
             "string")},
      {posix,
       "basename",
       {{"path", "a"}, {"ext", false}},
       error("invalid args `ext` for command `basename`: invalid type: boolean `false`, expected "
             "a string")},
      {posix,
       "resolve_directory",
       {{"directory", 0}},
       error("invalid args `directory` for command `resolve_directory`: invalid value: integer "
             "`0`, expected a base directory number from 1 to 23")},
      {posix,
       "resolve_directory",
       {{"directory", 24}},
       error("invalid args `directory` for command `resolve_directory`: invalid value: integer "
             "`24`, expected a base directory number from 1 to 23")},
      {posix,
       "resolve_directory",
       {{"directory", "Home"}},
       error("invalid args `directory` for command `resolve_directory`: invalid type: string "
             "\"Home\", expected u32")},
      {posix,
       "resolve_directory",
       {{"directory", 21}, {"path", 5}},
       error("invalid args `path` for command `resolve_directory`: invalid type: integer `5`, "
             "expected a string")},
      // A NUL would end the path early wherever the system reads it.
      {windows,
       "resolve_directory",
       {{"directory", 14}, {"path", std::string("logs\\today.txt\0\\..\\..\\..\\x", 26)}},
       error("invalid args `path` for command `resolve_directory`: a path cannot contain a NUL "
             "character")},
      {posix,
       "normalize",
       {{"path", std::string("/a\0/b", 5)}},
       error("invalid args `path` for command `normalize`: a path cannot contain a NUL character")},
      {windows,
       "join",
       {{"paths", {"C:\\a", std::string("b\0c", 3)}}},
       error("invalid args `paths` for command `join`: a path cannot contain a NUL character")},
  });
  // A payload of raw bytes has no keys to look up, so it fails on the first key the command reads,
  // with a text that differs from the one for a missing key.
  EXPECT_EQ(testing::call(*m_posix_plugin, m_runtime, "dirname", InvokePayload(Bytes{1, 2})),
            error("invalid args `path` for command `dirname`: command dirname expected a value "
                  "for key path but the IPC call used a bytes payload"));
  // Built by hand because the check is on what handle() returns, not on an answer. The responder
  // ignores whatever it is given.
  const CommandCall unknown{"nothing", InvokePayload(nlohmann::json::object()),
                            "main",    "main",
                            m_runtime, [](InvokeResponse) {}};
  // False tells the caller that the command is not one of this plugin's, which is different from
  // answering with an error.
  EXPECT_FALSE(m_posix_plugin->handle(unknown));
}

// The App entries are a base folder plus the identifier given to make_path_plugin: AppConfig is
// config plus "com.tessfold.app". AppLog starts from state and adds "logs" after the identifier.
// Resource and Executable both come from executable_dir.
TEST_F(PathCommands, EveryBaseDirectoryFollowsTheDesktopsFolders) {
  // Position is meaning here: directory number n is checked against entry n - 1, so an entry
  // inserted or moved shifts the ones after it.
  const std::vector<std::string> expected = {
      "/home/u/Music",                               // 1 Audio
      "/home/u/.cache",                              // 2 Cache
      "/home/u/.config",                             // 3 Config
      "/home/u/.local/share",                        // 4 Data
      "/home/u/.local/share",                        // 5 LocalData
      "/home/u/Documents",                           // 6 Document
      "/home/u/Downloads",                           // 7 Download
      "/home/u/Pictures",                            // 8 Picture
      "/home/u/Public",                              // 9 Public
      "/home/u/Videos",                              // 10 Video
      "/opt/tessfold",                               // 11 Resource
      "/tmp",                                        // 12 Temp
      "/home/u/.config/com.tessfold.app",            // 13 AppConfig
      "/home/u/.local/share/com.tessfold.app",       // 14 AppData
      "/home/u/.local/share/com.tessfold.app",       // 15 AppLocalData
      "/home/u/.cache/com.tessfold.app",             // 16 AppCache
      "/home/u/.local/state/com.tessfold.app/logs",  // 17 AppLog
      "/home/u/Desktop",                             // 18 Desktop
      "/opt/tessfold",                               // 19 Executable
      "/home/u/.local/share/fonts",                  // 20 Font
      "/home/u",                                     // 21 Home
      "/run/user/1000",                              // 22 Runtime
      "/home/u/Templates",                           // 23 Template
  };
  // Holds whole answers instead of strings because number 22 is an error under this folder set.
  // Cache, LocalData and the app log share one base, since cache and state are copies of
  // local_data, and the font folder hangs from that base too.
  const std::vector<Answer> expected_on_windows = {
      ok(R"(C:\Users\u\Music)"),                                        // 1 Audio
      ok(R"(C:\Users\u\AppData\Local)"),                                // 2 Cache
      ok(R"(C:\Users\u\AppData\Roaming)"),                              // 3 Config
      ok(R"(C:\Users\u\AppData\Roaming)"),                              // 4 Data
      ok(R"(C:\Users\u\AppData\Local)"),                                // 5 LocalData
      ok(R"(C:\Users\u\Documents)"),                                    // 6 Document
      ok(R"(C:\Users\u\Downloads)"),                                    // 7 Download
      ok(R"(C:\Users\u\Pictures)"),                                     // 8 Picture
      ok(R"(C:\Users\Public)"),                                         // 9 Public
      ok(R"(C:\Users\u\Videos)"),                                       // 10 Video
      ok(R"(C:\Program Files\Tessfold)"),                               // 11 Resource
      ok(R"(C:\Users\u\AppData\Local\Temp)"),                           // 12 Temp
      ok(R"(C:\Users\u\AppData\Roaming\com.tessfold.app)"),             // 13 AppConfig
      ok(R"(C:\Users\u\AppData\Roaming\com.tessfold.app)"),             // 14 AppData
      ok(R"(C:\Users\u\AppData\Local\com.tessfold.app)"),               // 15 AppLocalData
      ok(R"(C:\Users\u\AppData\Local\com.tessfold.app)"),               // 16 AppCache
      ok(R"(C:\Users\u\AppData\Local\com.tessfold.app\logs)"),          // 17 AppLog
      ok(R"(C:\Users\u\Desktop)"),                                      // 18 Desktop
      ok(R"(C:\Program Files\Tessfold)"),                               // 19 Executable
      ok(R"(C:\Users\u\AppData\Local\Microsoft\Windows\Fonts)"),        // 20 Font
      ok(R"(C:\Users\u)"),                                              // 21 Home
      error("this desktop has no Runtime directory"),                   // 22 Runtime
      ok(R"(C:\Users\u\AppData\Roaming\Microsoft\Windows\Templates)"),  // 23 Template
  };
  // Numbers start at 1 and vector indexing is unchecked, so both lists need at least
  // base_directory_count entries. A new base directory must be added to each list before the count
  // goes up.
  for (std::uint32_t n = 1; n <= base_directory_count; ++n) {
    EXPECT_EQ(run(posix, "resolve_directory", {{"directory", n}}), ok(expected[n - 1])) << n;
    EXPECT_EQ(run(windows, "resolve_directory", {{"directory", n}}), expected_on_windows[n - 1])
        << n;
  }
}

// Resets folders after the plugins were made and expects the next call to notice. A missing folder
// is reported even when a relative path is given, and it leaves the others working: Home still
// resolves. The posix text for Runtime also names the environment variable; the Windows one does
// not.
TEST_F(PathCommands, AMissingFolderIsAnErrorNamingIt) {
  m_dirs.templates.reset();
  m_dirs.public_share.reset();
  m_dirs.runtime.reset();
  // Number 11, Resource, is the row that shows this: it is derived from executable_dir, yet the
  // error names the directory that was asked for.
  m_dirs.executable_dir.reset();
  m_windows_dirs.templates.reset();
  run_table({
      {posix,
       "resolve_directory",
       {{"directory", 23}},
       error("this desktop has no Template directory")},
      {posix,
       "resolve_directory",
       {{"directory", 9}, {"path", "x"}},
       error("this desktop has no Public directory")},
      {posix,
       "resolve_directory",
       {{"directory", 22}},
       error("this desktop has no Runtime directory: XDG_RUNTIME_DIR is not set")},
      {posix,
       "resolve_directory",
       {{"directory", 11}},
       error("this desktop has no Resource directory")},
      {posix, "resolve_directory", {{"directory", 21}}, ok("/home/u")},
      {windows,
       "resolve_directory",
       {{"directory", 23}},
       error("this desktop has no Template directory")},
      {windows,
       "resolve_directory",
       {{"directory", 22}, {"path", "x"}},
       error("this desktop has no Runtime directory")},
  });
}

// The same requests under both rules: each refuses what would leave the folder on its own
// file system, and takes as a plain name what only the other one would read as a separator,
// drive or share.
TEST_F(PathCommands, ARelativePathStaysInsideItsDirectory) {
  // Fixes the directory to 14, AppData, so the rows differ only in rules, path and answer. Rows
  // with a null path are written out in full, because path here is text.
  const auto in_app_data = [](PathRules rules, const char* path, Answer expected) {
    return Case{rules, "resolve_directory", {{"directory", 14}, {"path", path}}, expected};
  };
  // Quotes the path as it was sent, before folding or turning slashes, so the expected text is
  // built from the same literal as the request.
  const auto leads_out = [](const std::string& path) {
    return error("path `" + path + "` leads out of the AppData directory");
  };
  // Used for a path that brings its own root, drive or share. This covers forms that are not
  // absolute by themselves, such as "C:Windows", since a drive alone would already replace the
  // base folder.
  const auto not_relative = [](const std::string& path) {
    return error("path `" + path + "` must be relative to the AppData directory");
  };
  // Windows drops dots and spaces at the end of a name, so ".. " could be read as ".." after the
  // fold had taken it for a plain name. Plain "." and ".." are folded as usual, and "a...b" passes
  // because it has other characters.
  const auto trimmed = [](const std::string& path) {
    return error("path `" + path +
                 "` has a part made only of dots and spaces, which Windows does not keep as "
                 "written");
  };
  const std::string posix_base = "/home/u/.local/share/com.tessfold.app";
  const std::string windows_base = R"(C:\Users\u\AppData\Roaming\com.tessfold.app)";
  // What counts is where the whole path ends up: "a/.." returns to the base and is accepted, while
  // "a/../../com.tessfold.other" goes one level down, back, then one above it and is refused.
  // Trailing separators are dropped, so "a/../b/./c/" ends in "/b/c". The posix rows with
  // backslashes are accepted because each of those texts is a single file name there.
  run_table({
      in_app_data(posix, "db/main.sqlite", ok(posix_base + "/db/main.sqlite")),
      in_app_data(posix, "a/../b/./c/", ok(posix_base + "/b/c")),
      in_app_data(posix, "", ok(posix_base)),
      {posix, "resolve_directory", {{"directory", 14}, {"path", nullptr}}, ok(posix_base)},
      in_app_data(posix, "a/..", ok(posix_base)),
      in_app_data(posix, "..", leads_out("..")),
      in_app_data(posix, "a/../../com.tessfold.other", leads_out("a/../../com.tessfold.other")),
      in_app_data(posix, "../../../../etc/passwd", leads_out("../../../../etc/passwd")),
      in_app_data(posix, "/etc/passwd", not_relative("/etc/passwd")),
      in_app_data(posix, R"(db\main.sqlite)", ok(posix_base + R"(/db\main.sqlite)")),
      in_app_data(posix, R"(..\..\..\..\Windows\win.ini)",
                  ok(posix_base + R"(/..\..\..\..\Windows\win.ini)")),
      in_app_data(posix, R"(C:\Windows)", ok(posix_base + R"(/C:\Windows)")),
      in_app_data(posix, "...", ok(posix_base + "/...")),
      in_app_data(windows, "db/main.sqlite", ok(windows_base + R"(\db\main.sqlite)")),
      in_app_data(windows, R"(db\main.sqlite)", ok(windows_base + R"(\db\main.sqlite)")),
      in_app_data(windows, R"(a/b\..\../c\)", ok(windows_base + R"(\c)")),
      in_app_data(windows, "", ok(windows_base)),
      {windows, "resolve_directory", {{"directory", 14}, {"path", nullptr}}, ok(windows_base)},
      in_app_data(windows, R"(a\..)", ok(windows_base)),
      in_app_data(windows, R"(..\..\..\..\Windows\win.ini)",
                  leads_out(R"(..\..\..\..\Windows\win.ini)")),
      in_app_data(windows, "../../../../Windows/win.ini", leads_out("../../../../Windows/win.ini")),
      in_app_data(windows, R"(a\..\../com.tessfold.other)",
                  leads_out(R"(a\..\../com.tessfold.other)")),
      in_app_data(windows, R"(C:\Windows\win.ini)", not_relative(R"(C:\Windows\win.ini)")),
      in_app_data(windows, "c:/Windows/win.ini", not_relative("c:/Windows/win.ini")),
      in_app_data(windows, "C:Windows", not_relative("C:Windows")),
      in_app_data(windows, R"(D:..\x)", not_relative(R"(D:..\x)")),
      in_app_data(windows, R"(\Windows)", not_relative(R"(\Windows)")),
      in_app_data(windows, "/Windows", not_relative("/Windows")),
      in_app_data(windows, R"(\\server\share\x)", not_relative(R"(\\server\share\x)")),
      in_app_data(windows, "//server/share/x", not_relative("//server/share/x")),
      in_app_data(windows, R"(\\?\C:\Windows)", not_relative(R"(\\?\C:\Windows)")),
      in_app_data(windows, "...", trimmed("...")),
      in_app_data(windows, R"(a\..\.. )", trimmed(R"(a\..\.. )")),
      in_app_data(windows, R"(a\. .\b)", trimmed(R"(a\. .\b)")),
      in_app_data(windows, "a...b", ok(windows_base + R"(\a...b)")),
  });
  // A folder at a root, on a drive or a share.
  m_dirs.home = "/";
  // The separator at the end belongs to the root: without it "C:" would mean the drive's current
  // folder. Joining must not double it, so "srv" gives `C:\srv`, and `srv\..` must come back to
  // `C:\` with the separator intact.
  m_windows_dirs.home = R"(C:\)";
  m_windows_dirs.documents = R"(\\server\users\u\Documents)";
  run_table({
      {posix, "resolve_directory", {{"directory", 21}}, ok("/")},
      {posix, "resolve_directory", {{"directory", 21}, {"path", "srv"}}, ok("/srv")},
      {windows, "resolve_directory", {{"directory", 21}}, ok(R"(C:\)")},
      {windows, "resolve_directory", {{"directory", 21}, {"path", "srv"}}, ok(R"(C:\srv)")},
      {windows, "resolve_directory", {{"directory", 21}, {"path", R"(srv\..)"}}, ok(R"(C:\)")},
      {windows,
       "resolve_directory",
       {{"directory", 21}, {"path", ".."}},
       error("path `..` leads out of the Home directory")},
      {windows,
       "resolve_directory",
       {{"directory", 6}, {"path", "x/y"}},
       ok(R"(\\server\users\u\Documents\x\y)")},
      {windows,
       "resolve_directory",
       {{"directory", 6}, {"path", R"(..\..\..\other\x)"}},
       error(R"(path `..\..\..\other\x` leads out of the Document directory)")},
  });
}

}  // namespace
}  // namespace casement
