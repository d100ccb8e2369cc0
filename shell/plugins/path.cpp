#include "shell/plugins/path.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "shell/bridge/args.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace casement {
namespace {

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

tl::expected<void, std::string> require_path(std::string_view path) {
  if (path.empty()) return fail("the path is empty");
  return {};
}

// The parts of a path between its separators, with empty and "." parts left out.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Folds ".." parts into the part before them. Above the root they vanish; at the start of a
// relative path they stay.
std::vector<std::string_view> fold_parents(const std::vector<std::string_view>& parts,
                                           bool absolute) {
  std::vector<std::string_view> folded;
  for (const auto part : parts) {
    if (part != "..") {
      folded.push_back(part);
    } else if (!folded.empty() && folded.back() != "..") {
      folded.pop_back();
    } else if (!absolute) {
      folded.push_back(part);
    }
  }
  return folded;
}

std::string normalize_text(std::string_view path) {
  const bool absolute = paths::is_absolute(path);
  std::string text = absolute ? "/" : "";
  const auto parts = fold_parents(parts_of(path), absolute);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '/';
    text.append(parts[i]);
  }
  if (text.empty()) text = ".";
  if (path.ends_with('/') && text != "/") text += '/';
  return text;
}

// The path without its trailing separators; empty for a path made of separators only.
std::string_view trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view last_part(std::string_view trimmed) {
  const auto slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string app_folder(const std::string& base, std::string_view identifier) {
  return base + "/" + std::string(identifier);
}

tl::expected<std::string, std::string> present(const std::optional<std::string>& folder,
                                               BaseDirectory directory) {
  if (folder) return *folder;
  return fail("this desktop has no " + std::string(base_directory_name(directory)) + " directory");
}

}  // namespace

std::string_view base_directory_name(BaseDirectory directory) {
  return directory_names.at(static_cast<std::size_t>(directory) - 1);
}

tl::expected<std::string, std::string> base_directory(BaseDirectory directory,
                                                      const DesktopDirs& dirs,
                                                      std::string_view identifier) {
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
      return present(dirs.executable_dir, directory);
    case BaseDirectory::temp:
      return dirs.temp;
    case BaseDirectory::app_config:
      return app_folder(dirs.config, identifier);
    case BaseDirectory::app_data:
      return app_folder(dirs.data, identifier);
    case BaseDirectory::app_local_data:
      return app_folder(dirs.local_data, identifier);
    case BaseDirectory::app_cache:
      return app_folder(dirs.cache, identifier);
    case BaseDirectory::app_log:
      return app_folder(dirs.state, identifier) + "/logs";
    case BaseDirectory::desktop:
      return present(dirs.desktop, directory);
    case BaseDirectory::executable:
      return present(dirs.executable_dir, directory);
    case BaseDirectory::font:
      return dirs.data + "/fonts";
    case BaseDirectory::home:
      return dirs.home;
    case BaseDirectory::runtime:
      if (dirs.runtime) return *dirs.runtime;
      return fail("this desktop has no Runtime directory: XDG_RUNTIME_DIR is not set");
    case BaseDirectory::template_dir:
      return present(dirs.templates, directory);
  }
  return fail("unknown base directory");
}

tl::expected<std::string, std::string> resolve_directory(BaseDirectory directory,
                                                         const DesktopDirs& dirs,
                                                         std::string_view identifier,
                                                         std::optional<std::string_view> relative) {
  auto base = base_directory(directory, dirs, identifier);
  if (!base || !relative || relative->empty()) return base;
  const std::string name(base_directory_name(directory));
  if (paths::is_absolute(*relative)) {
    return fail("path " + quoted(*relative) + " must be relative to the " + name + " directory");
  }
  const auto parts = fold_parents(parts_of(*relative), false);
  if (!parts.empty() && parts.front() == "..") {
    return fail("path " + quoted(*relative) + " leads out of the " + name + " directory");
  }
  std::string path(trim_trailing_slashes(*base));
  for (const auto part : parts) path.append("/").append(part);
  return path.empty() ? "/" : path;
}

namespace paths {

bool is_absolute(std::string_view path) {
  return path.starts_with('/');
}

tl::expected<std::string, std::string> normalize(std::string_view path) {
  if (auto ok = require_path(path); !ok) return tl::make_unexpected(ok.error());
  return normalize_text(path);
}

tl::expected<std::string, std::string> join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return fail("there is no path to join: every part is empty");
  return normalize_text(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view working_dir) {
  std::string joined;
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(joined); ++it) {
    if (it->empty()) continue;
    joined = joined.empty() ? *it : *it + "/" + joined;
  }
  if (!is_absolute(joined)) joined = std::string(working_dir) + "/" + joined;
  std::string text = normalize_text(joined);
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

tl::expected<std::string, std::string> dirname(std::string_view path) {
  if (auto ok = require_path(path); !ok) return tl::make_unexpected(ok.error());
  const std::string_view trimmed = trim_trailing_slashes(path);
  if (trimmed.empty()) return fail("path " + quoted(path) + " has no parent directory");
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return ".";
  const std::string_view parent = trim_trailing_slashes(trimmed.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

tl::expected<std::string, std::string> basename(std::string_view path,
                                                std::optional<std::string_view> ext) {
  if (auto ok = require_path(path); !ok) return tl::make_unexpected(ok.error());
  const std::string_view trimmed = trim_trailing_slashes(path);
  if (trimmed.empty()) return fail("path " + quoted(path) + " has no last component");
  std::string_view name = last_part(trimmed);
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

tl::expected<std::string, std::string> extname(std::string_view path) {
  auto name = basename(path);
  if (!name) return name;
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0 || *name == "..") {
    return fail("path " + quoted(path) + " has no extension");
  }
  return name->substr(dot + 1);
}

}  // namespace paths

namespace {

// The working folder that resolve starts from.
tl::expected<std::string, std::string> working_dir() {
  std::error_code error;
  const auto path = std::filesystem::current_path(error);
  if (error) return fail("the working directory is unknown: " + error.message());
  return path.string();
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
 public:
  PathPlugin(std::string identifier, DirsProvider dirs)
      : m_identifier(std::move(identifier)), m_dirs(std::move(dirs)) {}

  std::string_view name() const override { return "path"; }
  // The separators go on the bridge object, which only the main frame has.
  std::optional<PageScript> page_script() const override {
    return PageScript{path_script("/", ":"), true};
  }

  bool handle(const CommandCall& call) override {
    if (call.command == "resolve_directory") {
      resolve_directory_command(call);
    } else if (call.command == "resolve") {
      resolve_command(call);
    } else if (call.command == "join") {
      settle(call, arg_string_list(call.payload, "join", "paths").and_then(paths::join));
    } else if (call.command == "normalize") {
      settle(call, arg_string(call.payload, "normalize", "path").and_then(paths::normalize));
    } else if (call.command == "dirname") {
      settle(call, arg_string(call.payload, "dirname", "path").and_then(paths::dirname));
    } else if (call.command == "extname") {
      settle(call, arg_string(call.payload, "extname", "path").and_then(paths::extname));
    } else if (call.command == "basename") {
      basename_command(call);
    } else if (call.command == "is_absolute") {
      auto path = arg_string(call.payload, "is_absolute", "path");
      if (path) {
        call.resolve(paths::is_absolute(*path));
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
    if (*number < 1 || *number > base_directory_count) {
      return call.reject(
          invalid_arg_value(command, "directory", *number, "a base directory number from 1 to 23"));
    }
    auto relative = arg_optional_string(call.payload, command, "path");
    if (!relative) return call.reject(relative.error());
    settle(call, resolve_directory(static_cast<BaseDirectory>(*number), m_dirs(), m_identifier,
                                   *relative));
  }

  static void resolve_command(const CommandCall& call) {
    auto parts = arg_string_list(call.payload, "resolve", "paths");
    if (!parts) return call.reject(parts.error());
    settle(call,
           working_dir().map([&](const std::string& cwd) { return paths::resolve(*parts, cwd); }));
  }

  static void basename_command(const CommandCall& call) {
    auto path = arg_string(call.payload, "basename", "path");
    if (!path) return call.reject(path.error());
    auto ext = arg_optional_string(call.payload, "basename", "ext");
    if (!ext) return call.reject(ext.error());
    settle(call, paths::basename(*path, *ext));
  }

  std::string m_identifier;
  DirsProvider m_dirs;
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin(std::string identifier, DirsProvider dirs) {
  return std::make_unique<PathPlugin>(std::move(identifier), std::move(dirs));
}

}  // namespace casement
