#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "shell/core/plugin.hpp"
#include "shell/platform/dirs.hpp"
#include "shell/plugins/path_rules.hpp"

namespace casement {

// The folders a page may ask for by number, as the page API numbers them.
enum class BaseDirectory : std::uint32_t {
  audio = 1,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_share,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  template_dir,
};
inline constexpr std::uint32_t base_directory_count = 23;

// The page API's name of a folder ("AppData", "Template"), for error texts.
std::string_view base_directory_name(BaseDirectory directory);

// Where a folder is on this desktop, written with the rules' separator. The App* folders are
// the application's own under the user's folders: AppConfig = config/<identifier>, AppData and
// AppLocalData = data/<identifier> and local_data/<identifier>, AppCache = cache/<identifier>,
// AppLog = state/<identifier>/logs. Resource and Executable are the executable's folder.
// Font is the user's own font folder, where a font installs without an administrator: under
// POSIX rules data/fonts, under Windows rules local_data\Microsoft\Windows\Fonts (the
// FOLDERID_Fonts known folder is the machine's, %windir%\Fonts). Fails with a clear text when
// the desktop has no such folder.
tl::expected<std::string, std::string> base_directory(PathRules rules, BaseDirectory directory,
                                                      const DesktopDirs& dirs,
                                                      std::string_view identifier);

// The folder, with `relative` (when given and not empty) joined onto it. `relative` must be
// relative and must stay inside the folder once its "." and ".." parts are resolved, so a
// directory request never turns into an arbitrary path. The answer has no trailing separator.
tl::expected<std::string, std::string> resolve_directory(PathRules rules, BaseDirectory directory,
                                                         const DesktopDirs& dirs,
                                                         std::string_view identifier,
                                                         std::optional<std::string_view> relative);

using DirsProvider = std::function<DesktopDirs()>;

// The "path" plugin: the commands above for pages, and the page script that tells them the
// separator and list delimiter. `identifier` names the application's own folders; `rules` are
// the running desktop's unless a test names others.
std::unique_ptr<Plugin> make_path_plugin(std::string identifier, DirsProvider dirs = desktop_dirs,
                                         PathRules rules = path_rules());

}  // namespace casement
