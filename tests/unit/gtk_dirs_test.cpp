// The GTK backend's folders, read through GLib.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/platform/dirs.hpp"

namespace casement {
namespace {

// The GLib look-ups follow XDG: base folders from their variables, user folders from
// user-dirs.dirs, where a folder set to the home folder itself means none.
TEST(DesktopDirsFromGlib, FollowTheXdgVariablesAndUserDirs) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("tessfold-dirs-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "cfg");
  std::ofstream(root / "cfg" / "user-dirs.dirs") << "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
                                                    "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n"
                                                    "XDG_MUSIC_DIR=\"/srv/music\"\n";
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_RUNTIME_DIR");

  const DesktopDirs dirs = desktop_dirs();
  EXPECT_EQ(dirs.home, root.string());
  EXPECT_EQ(dirs.config, (root / "cfg").string());
  EXPECT_EQ(dirs.state, (root / ".local/state").string());
  EXPECT_EQ(dirs.templates, (root / "Vorlagen").string());
  EXPECT_EQ(dirs.audio, "/srv/music");
  EXPECT_EQ(dirs.public_share, std::nullopt);
  EXPECT_EQ(dirs.videos, std::nullopt);
  EXPECT_EQ(dirs.runtime, std::nullopt);
  EXPECT_EQ(dirs.executable_dir,
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace casement
