/*
 * Answers a page's path commands: it finds base directories, joins relative paths onto them, and
 * runs the path functions under one set of platform rules. Each command decodes its arguments, and
 * the first error skips the remaining work and becomes the rejection text. Commands that yield a
 * string finish in one shared step that resolves or rejects the call. The rules, the app
 * identifier and the source of the desktop's folders are fixed when the plugin is made, while the
 * folders and the working directory are asked for anew by each call that needs them.
 */
#include "shell/plugins/path.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "shell/bridge/args.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace casement {
namespace {

// The order is part of the contract: entry n - 1 names directory number n, so "Audio" is 1 and
// "Template" is 23. A name added or moved here has to match the enumerator's value, or error texts
// name the wrong directory.
constexpr std::array<std::string_view, base_directory_count> directory_names = {
    "Audio",  "Cache",   "Config",     "Data", "LocalData", "Document", "Download",     "Picture",
    "Public", "Video",   "Resource",   "Temp", "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog", "Desktop", "Executable", "Font", "Home",      "Runtime",  "Template"};

tl::unexpected<std::string> fail(std::string text) {
  return tl::make_unexpected(std::move(text));
}

std::string quoted(std::string_view path) {
  return "`" + std::string(path) + "`";
}

// The app's own folder below a shared one: with "/" as separator, "/home/u/.config" and
// "org.example.app" give "/home/u/.config/org.example.app".
std::string app_folder(PathRules rules, const std::string& base, std::string_view identifier) {
  return base + std::string(paths::separator(rules)) + std::string(identifier);
}

// For folders a desktop may lack: an unset one becomes an error naming the directory, such as
// "this desktop has no Audio directory", and not an empty path.
tl::expected<std::string, std::string> present(const std::optional<std::string>& folder,
                                               BaseDirectory directory) {
  if (folder) return *folder;
  return fail("this desktop has no " + std::string(base_directory_name(directory)) + " directory");
}

}  // namespace

// Numbers start at 1 and the table at 0, hence the subtraction. A value outside the table, 0
// included since it wraps to a huge index, makes `at` throw, so callers check the range first.
std::string_view base_directory_name(BaseDirectory directory) {
  return directory_names.at(static_cast<std::size_t>(directory) - 1);
}

// Folders held as optionals go through `present` and can fail; the others are plain strings
// returned as they are. The folder is not checked for existence here.
tl::expected<std::string, std::string> base_directory(PathRules rules, BaseDirectory directory,
                                                      const DesktopDirs& dirs,
                                                      std::string_view identifier) {
  const std::string separator(paths::separator(rules));
  const bool windows = rules == PathRules::windows;
  switch (directory) {
    case BaseDirectory::audio:
      return present(dirs.audio, directory);
    case BaseDirectory::cache:
      return dirs.cache;
    case BaseDirectory::config:
      return dirs.config;
    case BaseDirectory::data:
      return dirs.data;
    case BaseDirectory::local_data:
      return dirs.local_data;
    case BaseDirectory::document:
      return present(dirs.documents, directory);
    case BaseDirectory::download:
      return present(dirs.downloads, directory);
    case BaseDirectory::picture:
      return present(dirs.pictures, directory);
    case BaseDirectory::public_share:
      return present(dirs.public_share, directory);
    case BaseDirectory::video:
      return present(dirs.videos, directory);
    case BaseDirectory::resource:
      // Resources are looked up beside the executable, so this gives the same folder as
      // `executable` below; only the name in the error differs.
      return present(dirs.executable_dir, directory);
    case BaseDirectory::temp:
      return dirs.temp;
    case BaseDirectory::app_config:
      return app_folder(rules, dirs.config, identifier);
    case BaseDirectory::app_data:
      return app_folder(rules, dirs.data, identifier);
    case BaseDirectory::app_local_data:
      return app_folder(rules, dirs.local_data, identifier);
    case BaseDirectory::app_cache:
      return app_folder(rules, dirs.cache, identifier);
    case BaseDirectory::app_log:
      // Logs sit one level deeper than the other app folders: state folder, then identifier, then
      // "logs".
      return app_folder(rules, dirs.state, identifier) + separator + "logs";
    case BaseDirectory::desktop:
      return present(dirs.desktop, directory);
    case BaseDirectory::executable:
      return present(dirs.executable_dir, directory);
    case BaseDirectory::font:
      // Where Windows installs a font for one user (since Windows 10 1809); it has no known
      // folder of its own.
      if (windows) return dirs.local_data + "\\Microsoft\\Windows\\Fonts";
      return dirs.data + "/fonts";
    case BaseDirectory::home:
      return dirs.home;
    case BaseDirectory::runtime:
      // Windows has no per-session runtime folder, and no variable that could name one.
      if (dirs.runtime || windows) return present(dirs.runtime, directory);
      // Reached only off Windows with the folder unset, where naming the variable tells the reader
      // what to set; on Windows the general text from `present` is used.
      return fail("this desktop has no Runtime directory: XDG_RUNTIME_DIR is not set");
    case BaseDirectory::template_dir:
      return present(dirs.templates, directory);
  }
  // Each case above returns, so this is reached only by a value that matches no enumerator.
  return fail("unknown base directory");
}

// Without a relative path, or with an empty one, the answer is the base directory itself.
// Otherwise the joined path has to stay inside the base, and each way of failing that gets its own
// text, naming the path as the page wrote it.
tl::expected<std::string, std::string> resolve_directory(PathRules rules, BaseDirectory directory,
                                                         const DesktopDirs& dirs,
                                                         std::string_view identifier,
                                                         std::optional<std::string_view> relative) {
  auto base = base_directory(rules, directory, dirs, identifier);
  if (!base || !relative || relative->empty()) return base;
  const std::string name(base_directory_name(directory));
  auto inside = paths::join_inside(rules, *base, *relative);
  if (inside) return *std::move(inside);
  switch (inside.error()) {
    case paths::Escape::rooted:
      return fail("path " + quoted(*relative) + " must be relative to the " + name + " directory");
    case paths::Escape::trimmed_dots:
      return fail("path " + quoted(*relative) +
                  " has a part made only of dots and spaces, which Windows does not keep as "
                  "written");
    // Leaves the switch for the return below it, which also gives the function a result for a
    // value outside the enumeration.
    case paths::Escape::climbs_out:
      break;
  }
  return fail("path " + quoted(*relative) + " leads out of the " + name + " directory");
}

namespace {

// The working folder that resolve starts from, in UTF-8 whatever the system's code page.
tl::expected<std::string, std::string> working_dir() {
  // The overload taking an error code reports a failure, such as a deleted working directory, as a
  // value and not as an exception.
  std::error_code error;
  const auto path = std::filesystem::current_path(error);
  if (error) return fail("the working directory is unknown: " + error.message());
  const auto text = path.u8string();
  // Copied character by character because `u8string` yields `char8_t` text from C++20 on, which
  // does not convert to `std::string`.
  return std::string(text.begin(), text.end());
}

// Answers with the result, or rejects with its error text.
void settle(const CommandCall& call, const tl::expected<std::string, std::string>& result) {
  if (result) {
    call.resolve(*result);
  } else {
    call.reject(result.error());
  }
}

class PathPlugin final : public Plugin {
  // A path function with this plugin's rules filled in.
  template <typename Function>
  auto with_rules(Function function) const {
    // Turns a function of rules and argument into one of the argument alone, the shape `and_then`
    // needs. The lambda holds `this`, so it must not outlive the plugin; its uses here end within
    // the same statement.
    return [this, function](const auto& argument) { return function(m_rules, argument); };
  }

 public:
  PathPlugin(std::string identifier, DirsProvider dirs, PathRules rules)
      : m_identifier(std::move(identifier)), m_dirs(std::move(dirs)), m_rules(rules) {}

  std::string_view name() const override { return "path"; }
  // The separators go on the bridge object, which only the main frame has.
  std::optional<PageScript> page_script() const override {
    return PageScript{path_script(paths::separator(m_rules), paths::delimiter(m_rules)), true};
  }

  bool handle(const CommandCall& call) override {
    if (call.command == "resolve_directory") {
      resolve_directory_command(call);
    } else if (call.command == "resolve") {
      resolve_command(call);
    } else if (call.command == "join") {
      // When decoding fails, `and_then` skips the join and passes the argument error on to
      // `settle`. The part limit is applied while the list is decoded, before any joining.
      settle(call,
             arg_path_list(call.payload, "join", "paths", paths::max_parts)
                 .and_then(with_rules(paths::join)));
    } else if (call.command == "normalize") {
      settle(call,
             arg_path(call.payload, "normalize", "path").and_then(with_rules(paths::normalize)));
    } else if (call.command == "dirname") {
      settle(call,
             arg_path(call.payload, "dirname", "path").and_then(with_rules(paths::dirname)));
    } else if (call.command == "extname") {
      settle(call,
             arg_path(call.payload, "extname", "path").and_then(with_rules(paths::extname)));
    } else if (call.command == "basename") {
      basename_command(call);
    } else if (call.command == "is_absolute") {
      // Answered by hand because the result is a boolean and `settle` takes only strings.
      auto path = arg_path(call.payload, "is_absolute", "path");
      if (path) {
        call.resolve(paths::is_absolute(m_rules, *path));
      } else {
        call.reject(path.error());
      }
    } else {
      return false;
    }
    return true;
  }

 private:
  void resolve_directory_command(const CommandCall& call) {
    constexpr std::string_view command = "resolve_directory";
    auto number = arg_u32(call.payload, command, "directory");
    if (!number) return call.reject(number.error());
    // Must come before the cast below, since the name lookup relies on a number in range: 0 and 24
    // are rejected here, 1 and 23 pass. The error text spells out 23, so it has to change along
    // with `base_directory_count`.
    if (*number < 1 || *number > base_directory_count) {
      return call.reject(
          invalid_arg_value(command, "directory", *number, "a base directory number from 1 to 23"));
    }
    auto relative = arg_optional_path(call.payload, command, "path");
    if (!relative) return call.reject(relative.error());
    // The provider is called for each request, so no folder list is kept between calls.
    settle(call, resolve_directory(m_rules, static_cast<BaseDirectory>(*number), m_dirs(),
                                   m_identifier, *relative));
  }

  void resolve_command(const CommandCall& call) const {
    auto parts = arg_path_list(call.payload, "resolve", "paths", paths::max_parts);
    if (!parts) return call.reject(parts.error());
    // The parts are resolved only once the working directory is known; if it is not, the call is
    // rejected even when the parts are absolute. `map` is used because `paths::resolve` returns a
    // plain result, unlike the functions passed to `and_then`.
    settle(call, working_dir().map(
                     [&](const std::string& cwd) { return paths::resolve(m_rules, *parts, cwd); }));
  }

  void basename_command(const CommandCall& call) const {
    auto path = arg_path(call.payload, "basename", "path");
    if (!path) return call.reject(path.error());
    auto ext = arg_optional_string(call.payload, "basename", "ext");
    if (!ext) return call.reject(ext.error());
    // An absent extension is handed on as an empty optional, distinct from an empty string.
    settle(call, paths::basename(m_rules, *path, *ext));
  }

  // The last folder name of the app config, data, local data and cache directories, and the parent
  // of "logs".
  std::string m_identifier;
  DirsProvider m_dirs;
  PathRules m_rules;
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin(std::string identifier, DirsProvider dirs,
                                         PathRules rules) {
  return std::make_unique<PathPlugin>(std::move(identifier), std::move(dirs), rules);
}

}  // namespace casement
