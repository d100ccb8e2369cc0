#pragma once

#include <optional>
#include <string>

namespace casement {

// Where this desktop keeps a user's files, as the platform reports them. Every path is
// absolute; an unset optional means the desktop names no such folder.
struct DesktopDirs {
  std::string home;
  std::string config;  // XDG_CONFIG_HOME, default ~/.config
  std::string data;    // XDG_DATA_HOME, default ~/.local/share
  // Data that stays on this machine. The same folder as `data` on Linux; Windows keeps it
  // apart from the roaming folder.
  std::string local_data;
  std::string cache;  // XDG_CACHE_HOME, default ~/.cache
  std::string state;  // XDG_STATE_HOME, default ~/.local/state
  std::string temp;
  std::optional<std::string> runtime;         // XDG_RUNTIME_DIR only: it has no default
  std::optional<std::string> executable_dir;  // the folder of the running executable

  // The user's own folders (xdg-user-dirs). A folder that the desktop points at the home
  // folder itself counts as none, which is how xdg-user-dirs switches one off.
  std::optional<std::string> audio;
  std::optional<std::string> desktop;
  std::optional<std::string> documents;
  std::optional<std::string> downloads;
  std::optional<std::string> pictures;
  std::optional<std::string> public_share;
  std::optional<std::string> templates;
  std::optional<std::string> videos;
};

// Reads the folders from the platform. Implemented per backend.
DesktopDirs desktop_dirs();

// The rules by which this desktop's file system spells a path: POSIX ("/" only, absolute from
// "/", lists joined with ":") or Windows (drive letters and UNC shares, "\" and "/" both
// separators, lists joined with ";").
enum class PathRules { posix, windows };

// The rules of the desktop the program runs on. Implemented per backend.
PathRules path_rules();

}  // namespace casement
