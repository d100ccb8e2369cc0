#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "shell/platform/dirs.hpp"
#include "shell/core/plugin.hpp"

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

// Where a folder is on this desktop. The App* folders are the application's own under the
// user's folders: AppConfig = config/<identifier>, AppData and AppLocalData = data/<identifier>,
// AppCache = cache/<identifier>, AppLog = state/<identifier>/logs. Resource and Executable
// are the executable's folder, Font is data/fonts, LocalData is the data folder. Fails with a
// clear text when the desktop has no such folder.
tl::expected<std::string, std::string> base_directory(BaseDirectory directory,
                                                      const DesktopDirs& dirs,
                                                      std::string_view identifier);

// The folder, with `relative` (when given and not empty) joined onto it. `relative` must be
// relative and must stay inside the folder once its "." and ".." parts are resolved, so a
// directory request never turns into an arbitrary path. The answer has no trailing "/".
tl::expected<std::string, std::string> resolve_directory(BaseDirectory directory,
                                                         const DesktopDirs& dirs,
                                                         std::string_view identifier,
                                                         std::optional<std::string_view> relative);

// POSIX path text, worked on lexically: nothing here looks at the file system.
//  - "/" is the only separator; runs of "/" count as one. A path is absolute when it starts
//    with "/". An empty text is not a path: every function but is_absolute refuses it.
//  - normalize drops "." parts and folds "x/.." away; ".." above the root of an absolute
//    path is dropped, at the start of a relative path it is kept. A relative path that
//    folds away entirely is ".". A trailing "/" is kept ("a/b/" stays "a/b/").
//  - join joins the non-empty parts with "/" and normalizes; it needs at least one non-empty
//    part. An absolute part in the middle does not restart the path ("a", "/b" gives "a/b").
//  - resolve works from the last part back until a part is absolute, puts the working folder
//    in front when none is, and normalizes without a trailing "/". No parts: the working
//    folder. Empty parts are skipped.
//  - dirname is everything before the last part, trailing "/" ignored: "a/b/" gives "a",
//    "/a" gives "/", "a" gives ".". "/" has no parent: an error.
//  - basename is the last part, trailing "/" ignored; with `ext`, a name that ends with it
//    (and is longer) loses it. "/" has no last part: an error.
//  - extname is the text after the last "." of the last part, without the dot ("a.tar.gz"
//    gives "gz", "a." gives ""). A name with no ".", a name whose only "." is its first
//    character (".profile") and "." or "..": an error.
namespace paths {
tl::expected<std::string, std::string> normalize(std::string_view path);
tl::expected<std::string, std::string> join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view working_dir);
tl::expected<std::string, std::string> dirname(std::string_view path);
tl::expected<std::string, std::string> basename(std::string_view path,
                                                std::optional<std::string_view> ext = {});
tl::expected<std::string, std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);
}  // namespace paths

using DirsProvider = std::function<DesktopDirs()>;

// The "path" plugin: the commands above for pages, and the page script that tells them the
// separator and list delimiter. `identifier` names the application's own folders.
std::unique_ptr<Plugin> make_path_plugin(std::string identifier, DirsProvider dirs = desktop_dirs);

}  // namespace casement
