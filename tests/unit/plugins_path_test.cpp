#include <gtest/gtest.h>

#include <filesystem>

#include "shell/plugins/path.hpp"
#include "tests/unit/plugins_call.hpp"

namespace casement {
namespace {

using testing::Answer;
using testing::error;
using testing::ok;

std::string empty_path() { return "the path is empty"; }

struct Case {
  const char* command;
  nlohmann::json args;
  Answer expected;
};

class PathCommands : public ::testing::Test {
 protected:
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

  Answer run(const char* command, const nlohmann::json& args) {
    return testing::call(*m_plugin, m_runtime, command, InvokePayload(args));
  }

  void run_table(const std::vector<Case>& cases) {
    for (const auto& row : cases) {
      EXPECT_EQ(run(row.command, row.args), row.expected) << row.command << " " << row.args.dump();
    }
  }

  DesktopDirs m_dirs = full_desktop();
  testing::NoWindowsRuntime m_runtime;
  std::unique_ptr<Plugin> m_plugin =
      make_path_plugin("com.tessfold.app", [this] { return m_dirs; });
};

TEST_F(PathCommands, NormalizeJoinAndResolveFoldPathsLexically) {
  const auto cwd = std::filesystem::current_path().string();
  run_table({
      {"normalize", {{"path", ""}}, error(empty_path())},
      {"normalize", {{"path", "/"}}, ok("/")},
      {"normalize", {{"path", "//a//b/"}}, ok("/a/b/")},
      {"normalize", {{"path", "a/./b/../c"}}, ok("a/c")},
      {"normalize", {{"path", "/../a"}}, ok("/a")},
      {"normalize", {{"path", "/a/b/../../.."}}, ok("/")},
      {"normalize", {{"path", "../a/.."}}, ok("..")},
      {"normalize", {{"path", "a/.."}}, ok(".")},
      {"normalize", {{"path", "a/../"}}, ok("./")},
      {"normalize", {{"path", "..."}}, ok("...")},
      {"join", {{"paths", nlohmann::json::array()}},
       error("there is no path to join: every part is empty")},
      {"join", {{"paths", {"", ""}}}, error("there is no path to join: every part is empty")},
      {"join", {{"paths", {"a", "", "b"}}}, ok("a/b")},
      {"join", {{"paths", {"/a", "../b", "c/"}}}, ok("/b/c/")},
      {"join", {{"paths", {"a", "/b"}}}, ok("a/b")},
      {"join", {{"paths", {"a", ".."}}}, ok(".")},
      {"resolve", {{"paths", nlohmann::json::array()}}, ok(cwd)},
      {"resolve", {{"paths", {"/x", "y", "/z", "w/"}}}, ok("/z/w")},
      {"resolve", {{"paths", {"/x", "", "y/.."}}}, ok("/x")},
      {"resolve", {{"paths", {"/"}}}, ok("/")},
      {"resolve", {{"paths", {"a", "b"}}}, ok(paths::normalize(cwd + "/a/b").value())},
  });
  EXPECT_EQ(paths::resolve({"a", "", "b/"}, "/work"), "/work/a/b");
  EXPECT_EQ(paths::resolve({"../../.."}, "/work/x"), "/");
}

TEST_F(PathCommands, DirnameBasenameExtnameAndIsAbsolute) {
  run_table({
      {"dirname", {{"path", ""}}, error(empty_path())},
      {"dirname", {{"path", "/"}}, error("path `/` has no parent directory")},
      {"dirname", {{"path", "///"}}, error("path `///` has no parent directory")},
      {"dirname", {{"path", "/a"}}, ok("/")},
      {"dirname", {{"path", "a"}}, ok(".")},
      {"dirname", {{"path", "a/b/"}}, ok("a")},
      {"dirname", {{"path", "a//b"}}, ok("a")},
      {"dirname", {{"path", "/a/b/c.txt"}}, ok("/a/b")},
      {"basename", {{"path", ""}}, error(empty_path())},
      {"basename", {{"path", "/"}}, error("path `/` has no last component")},
      {"basename", {{"path", "/a/b.txt"}}, ok("b.txt")},
      {"basename", {{"path", "a/b//"}}, ok("b")},
      {"basename", {{"path", "a/b.txt"}, {"ext", ".txt"}}, ok("b")},
      {"basename", {{"path", "a/b.txt"}, {"ext", "txt"}}, ok("b.")},
      {"basename", {{"path", "a/.txt"}, {"ext", ".txt"}}, ok(".txt")},
      {"basename", {{"path", "a/b.txt"}, {"ext", ".png"}}, ok("b.txt")},
      {"basename", {{"path", "a/b.txt"}, {"ext", nullptr}}, ok("b.txt")},
      {"extname", {{"path", "a.tar.gz"}}, ok("gz")},
      {"extname", {{"path", "/x/a.txt/"}}, ok("txt")},
      {"extname", {{"path", "a."}}, ok("")},
      {"extname", {{"path", ""}}, error(empty_path())},
      {"extname", {{"path", "a"}}, error("path `a` has no extension")},
      {"extname", {{"path", ".profile"}}, error("path `.profile` has no extension")},
      {"extname", {{"path", "dir.d/file"}}, error("path `dir.d/file` has no extension")},
      {"extname", {{"path", "a/.."}}, error("path `a/..` has no extension")},
      {"extname", {{"path", "/"}}, error("path `/` has no last component")},
      {"is_absolute", {{"path", "/"}}, ok(true)},
      {"is_absolute", {{"path", "/a/../b"}}, ok(true)},
      {"is_absolute", {{"path", "a/b"}}, ok(false)},
      {"is_absolute", {{"path", "./a"}}, ok(false)},
      {"is_absolute", {{"path", ""}}, ok(false)},
  });
}

TEST_F(PathCommands, ArgumentsOfTheWrongKindAreRefusedWithTheirKey) {
  run_table({
      {"normalize", nlohmann::json::object(),
       error("invalid args `path` for command `normalize`: command normalize missing required key "
             "path")},
      {"dirname", {{"path", 7}},
       error("invalid args `path` for command `dirname`: invalid type: integer `7`, expected a "
             "string")},
      {"join", {{"paths", "a/b"}},
       error("invalid args `paths` for command `join`: invalid type: string \"a/b\", expected a "
             "sequence")},
      {"resolve", {{"paths", {"a", 1}}},
       error("invalid args `paths` for command `resolve`: invalid type: integer `1`, expected a "
             "string")},
      {"basename", {{"path", "a"}, {"ext", false}},
       error("invalid args `ext` for command `basename`: invalid type: boolean `false`, expected "
             "a string")},
      {"resolve_directory", {{"directory", 0}},
       error("invalid args `directory` for command `resolve_directory`: invalid value: integer "
             "`0`, expected a base directory number from 1 to 23")},
      {"resolve_directory", {{"directory", 24}},
       error("invalid args `directory` for command `resolve_directory`: invalid value: integer "
             "`24`, expected a base directory number from 1 to 23")},
      {"resolve_directory", {{"directory", "Home"}},
       error("invalid args `directory` for command `resolve_directory`: invalid type: string "
             "\"Home\", expected u32")},
      {"resolve_directory", {{"directory", 21}, {"path", 5}},
       error("invalid args `path` for command `resolve_directory`: invalid type: integer `5`, "
             "expected a string")},
  });
  EXPECT_EQ(testing::call(*m_plugin, m_runtime, "dirname", InvokePayload(Bytes{1, 2})),
            error("invalid args `path` for command `dirname`: command dirname expected a value "
                  "for key path but the IPC call used a bytes payload"));
  const CommandCall unknown{"nothing", InvokePayload(nlohmann::json::object()), "main", "main",
                            m_runtime, [](InvokeResponse) {}};
  EXPECT_FALSE(m_plugin->handle(unknown));
}

TEST_F(PathCommands, EveryBaseDirectoryFollowsTheDesktopsFolders) {
  const std::vector<std::string> expected = {
      "/home/u/Music",                                // 1 Audio
      "/home/u/.cache",                               // 2 Cache
      "/home/u/.config",                              // 3 Config
      "/home/u/.local/share",                         // 4 Data
      "/home/u/.local/share",                         // 5 LocalData
      "/home/u/Documents",                            // 6 Document
      "/home/u/Downloads",                            // 7 Download
      "/home/u/Pictures",                             // 8 Picture
      "/home/u/Public",                               // 9 Public
      "/home/u/Videos",                               // 10 Video
      "/opt/tessfold",                                // 11 Resource
      "/tmp",                                         // 12 Temp
      "/home/u/.config/com.tessfold.app",             // 13 AppConfig
      "/home/u/.local/share/com.tessfold.app",        // 14 AppData
      "/home/u/.local/share/com.tessfold.app",        // 15 AppLocalData
      "/home/u/.cache/com.tessfold.app",              // 16 AppCache
      "/home/u/.local/state/com.tessfold.app/logs",   // 17 AppLog
      "/home/u/Desktop",                              // 18 Desktop
      "/opt/tessfold",                                // 19 Executable
      "/home/u/.local/share/fonts",                   // 20 Font
      "/home/u",                                      // 21 Home
      "/run/user/1000",                               // 22 Runtime
      "/home/u/Templates",                            // 23 Template
  };
  for (std::uint32_t n = 1; n <= base_directory_count; ++n) {
    EXPECT_EQ(run("resolve_directory", {{"directory", n}}), ok(expected[n - 1])) << n;
  }
}

TEST_F(PathCommands, AMissingFolderIsAnErrorNamingIt) {
  m_dirs.templates.reset();
  m_dirs.public_share.reset();
  m_dirs.runtime.reset();
  m_dirs.executable_dir.reset();
  run_table({
      {"resolve_directory", {{"directory", 23}}, error("this desktop has no Template directory")},
      {"resolve_directory", {{"directory", 9}, {"path", "x"}},
       error("this desktop has no Public directory")},
      {"resolve_directory", {{"directory", 22}},
       error("this desktop has no Runtime directory: XDG_RUNTIME_DIR is not set")},
      {"resolve_directory", {{"directory", 11}}, error("this desktop has no Resource directory")},
      {"resolve_directory", {{"directory", 21}}, ok("/home/u")},
  });
}

TEST_F(PathCommands, ARelativePathStaysInsideItsDirectory) {
  run_table({
      {"resolve_directory", {{"directory", 14}, {"path", "db/main.sqlite"}},
       ok("/home/u/.local/share/com.tessfold.app/db/main.sqlite")},
      {"resolve_directory", {{"directory", 14}, {"path", "a/../b/./c/"}},
       ok("/home/u/.local/share/com.tessfold.app/b/c")},
      {"resolve_directory", {{"directory", 14}, {"path", ""}},
       ok("/home/u/.local/share/com.tessfold.app")},
      {"resolve_directory", {{"directory", 14}, {"path", nullptr}},
       ok("/home/u/.local/share/com.tessfold.app")},
      {"resolve_directory", {{"directory", 14}, {"path", "a/.."}},
       ok("/home/u/.local/share/com.tessfold.app")},
      {"resolve_directory", {{"directory", 14}, {"path", ".."}},
       error("path `..` leads out of the AppData directory")},
      {"resolve_directory", {{"directory", 14}, {"path", "a/../../com.tessfold.other"}},
       error("path `a/../../com.tessfold.other` leads out of the AppData directory")},
      {"resolve_directory", {{"directory", 21}, {"path", "/etc/passwd"}},
       error("path `/etc/passwd` must be relative to the Home directory")},
  });
  m_dirs.home = "/";
  EXPECT_EQ(run("resolve_directory", {{"directory", 21}}), ok("/"));
  EXPECT_EQ(run("resolve_directory", {{"directory", 21}, {"path", "srv"}}), ok("/srv"));
}

}  // namespace
}  // namespace casement
