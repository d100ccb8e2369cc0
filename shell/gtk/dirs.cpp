// The desktop's folders through GLib, which follows the XDG base-directory and user-dirs
// conventions (including their defaults).
#include "shell/platform/dirs.hpp"

#include <glib.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace casement {
namespace {

std::optional<std::string> user_dir(GUserDirectory which, const std::string& home) {
  const char* path = g_get_user_special_dir(which);
  if (path == nullptr || *path == '\0') return std::nullopt;
  gtk::GCharPtr canonical(g_canonicalize_filename(path, nullptr));
  if (home == canonical.get()) return std::nullopt;
  return std::string(canonical.get());
}

std::optional<std::string> executable_dir() {
  gtk::GCharPtr target(g_file_read_link("/proc/self/exe", nullptr));
  if (!target) return std::nullopt;
  gtk::GCharPtr folder(g_path_get_dirname(target.get()));
  return std::string(folder.get());
}

}  // namespace

DesktopDirs desktop_dirs() {
  DesktopDirs dirs;
  gtk::GCharPtr home(g_canonicalize_filename(g_get_home_dir(), nullptr));
  dirs.home = home.get();
  dirs.config = g_get_user_config_dir();
  dirs.data = g_get_user_data_dir();
  dirs.local_data = dirs.data;
  dirs.cache = g_get_user_cache_dir();
  dirs.state = g_get_user_state_dir();
  dirs.temp = g_get_tmp_dir();
  // GLib falls back to the cache folder when XDG_RUNTIME_DIR is unset; a runtime folder must
  // be the session's own, so without the variable there is none.
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && g_path_is_absolute(runtime)) {
    dirs.runtime = runtime;
  }
  dirs.executable_dir = executable_dir();
  dirs.audio = user_dir(G_USER_DIRECTORY_MUSIC, dirs.home);
  dirs.desktop = user_dir(G_USER_DIRECTORY_DESKTOP, dirs.home);
  dirs.documents = user_dir(G_USER_DIRECTORY_DOCUMENTS, dirs.home);
  dirs.downloads = user_dir(G_USER_DIRECTORY_DOWNLOAD, dirs.home);
  dirs.pictures = user_dir(G_USER_DIRECTORY_PICTURES, dirs.home);
  dirs.public_share = user_dir(G_USER_DIRECTORY_PUBLIC_SHARE, dirs.home);
  dirs.templates = user_dir(G_USER_DIRECTORY_TEMPLATES, dirs.home);
  dirs.videos = user_dir(G_USER_DIRECTORY_VIDEOS, dirs.home);
  return dirs;
}

PathRules path_rules() {
  return PathRules::posix;
}

}  // namespace casement
