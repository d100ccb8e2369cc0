#include "shell/plugins/path_rules.hpp"

#include <algorithm>

namespace casement::paths {
namespace {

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

bool is_separator(PathRules rules, char c) {
  return c == '/' || (rules == PathRules::windows && c == '\\');
}

bool ends_with_separator(PathRules rules, std::string_view path) {
  return !path.empty() && is_separator(rules, path.back());
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A path cut into its root and the rest. `root` is written the rules' way ("C:\", "\\h\s\",
// "/"); `device` is the drive ("C:") or share ("\\h\s") alone, empty under POSIX rules.
struct Rooted {
  std::string root;
  std::string device;
  bool absolute = false;
  std::string_view rest;
};

std::size_t run_end(PathRules rules, std::string_view path, std::size_t from, bool separators) {
  while (from < path.size() && is_separator(rules, path[from]) == separators) ++from;
  return from;
}

Rooted split_windows(std::string_view path) {
  constexpr PathRules rules = PathRules::windows;
  Rooted split;
  // "\\server\share": two separators, then two names. Three separators are not a share, and
  // the run of them counts as one.
  if (path.size() > 2 && is_separator(rules, path[0]) && is_separator(rules, path[1]) &&
      !is_separator(rules, path[2])) {
    const std::size_t server_end = run_end(rules, path, 2, false);
    const std::size_t share_start = run_end(rules, path, server_end, true);
    const std::size_t share_end = run_end(rules, path, share_start, false);
    split.device = "\\\\" + std::string(path.substr(2, server_end - 2));
    if (share_end > share_start) {
      split.device += "\\" + std::string(path.substr(share_start, share_end - share_start));
    }
    split.root = split.device + "\\";
    split.absolute = true;
    split.rest = path.substr(run_end(rules, path, share_end, true));
  } else if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    split.device = std::string(path.substr(0, 2));
    split.absolute = path.size() > 2 && is_separator(rules, path[2]);
    split.root = split.absolute ? split.device + "\\" : split.device;
    split.rest = path.substr(run_end(rules, path, 2, true));
  } else if (!path.empty() && is_separator(rules, path[0])) {
    split.root = "\\";
    split.absolute = true;
    split.rest = path.substr(run_end(rules, path, 0, true));
  } else {
    split.rest = path;
  }
  return split;
}

Rooted split_root(PathRules rules, std::string_view path) {
  if (rules == PathRules::windows) return split_windows(path);
  Rooted split;
  split.rest = path;
  if (path.starts_with('/')) {
    split.root = "/";
    split.absolute = true;
    split.rest = path.substr(1);
  }
  return split;
}

// The parts of a path between its separators, with empty and "." parts left out.
std::vector<std::string_view> parts_of(PathRules rules, std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = run_end(rules, path, start, false);
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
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

// `root` followed by the folded parts of `rest`. Empty when both are.
std::string assemble(PathRules rules, const Rooted& split, std::string_view rest) {
  std::string text = split.root;
  const auto parts = fold_parents(parts_of(rules, rest), split.absolute);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text.append(separator(rules));
    text.append(parts[i]);
  }
  return text;
}

// A path whose parts all folded away is "." (a bare drive: "C:."); a root stays itself.
std::string normalize_rooted(PathRules rules, const Rooted& split, std::string_view rest,
                             bool trailing_separator) {
  std::string text = assemble(rules, split, rest);
  // "a\..\C:x" folds to a text that would read as a drive: ".\" keeps it a name here.
  if (rules == PathRules::windows && split.root.empty() && text.size() >= 2 &&
      is_drive_letter(text[0]) && text[1] == ':') {
    text.insert(0, ".\\");
  }
  if (text.empty() || (text == split.root && !split.absolute)) text += ".";
  if (trailing_separator && !ends_with_separator(rules, text)) text.append(separator(rules));
  return text;
}

std::string_view trim_trailing_separators(PathRules rules, std::string_view path) {
  while (ends_with_separator(rules, path)) path.remove_suffix(1);
  return path;
}

std::size_t last_separator(PathRules rules, std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(rules, path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

// The answer written with the rules' own separator.
std::string written(PathRules rules, std::string_view path) {
  std::string text(path);
  if (rules == PathRules::windows) std::ranges::replace(text, '/', '\\');
  return text;
}

bool same_device(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

std::string resolve_windows(const std::vector<std::string>& parts, std::string_view working_dir) {
  constexpr PathRules rules = PathRules::windows;
  std::string device;
  // The parts' rests from the last back, views into `parts` and `working_dir`; put together
  // front to back once the root is known, so nothing is copied per part.
  std::vector<std::string_view> rests;
  bool absolute = false;
  // Taken from the last part back; the working folder comes last.
  const auto take = [&](std::string_view path) {
    if (path.empty()) return false;
    const Rooted split = split_windows(path);
    if (!split.device.empty()) {
      if (device.empty()) {
        device = split.device;
      } else if (!same_device(split.device, device)) {
        return false;
      }
    }
    if (!absolute) {
      rests.push_back(split.rest);
      absolute = split.absolute;
    }
    return absolute && !device.empty();
  };
  bool done = false;
  for (auto it = parts.rbegin(); it != parts.rend() && !done; ++it) done = take(*it);
  if (!done) take(working_dir);
  Rooted root;
  root.device = device;
  // A bare drive on another drive than the working folder's: its own working folder is not
  // known here, so its root stands for it.
  root.absolute = absolute || !device.empty();
  root.root = root.absolute ? device + "\\" : device;
  std::string tail;
  for (auto it = rests.rbegin(); it != rests.rend(); ++it) tail.append(*it).append("\\");
  std::string text = assemble(rules, root, tail);
  return text.empty() ? "." : text;
}

}  // namespace

std::string_view separator(PathRules rules) {
  return rules == PathRules::windows ? "\\" : "/";
}

std::string_view delimiter(PathRules rules) {
  return rules == PathRules::windows ? ";" : ":";
}

bool is_absolute(PathRules rules, std::string_view path) {
  return split_root(rules, path).absolute;
}

tl::expected<std::string, std::string> normalize(PathRules rules, std::string_view path) {
  if (auto ok = require_path(path); !ok) return tl::make_unexpected(ok.error());
  const Rooted split = split_root(rules, path);
  return normalize_rooted(rules, split, split.rest, ends_with_separator(rules, path));
}

tl::expected<std::string, std::string> join(PathRules rules,
                                            const std::vector<std::string>& parts) {
  // The root comes from the first part alone, so "/" and "host/share" cannot meet as
  // "/\host/share", a UNC share that none of the parts named.
  std::optional<Rooted> split;
  std::string rest;
  bool trailing_separator = false;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!split) {
      split = split_root(rules, part);
      rest = split->rest;
    } else {
      rest.append(separator(rules)).append(part);
    }
    trailing_separator = ends_with_separator(rules, part);
  }
  if (!split) return fail("there is no path to join: every part is empty");
  return normalize_rooted(rules, *split, rest, trailing_separator);
}

std::string resolve(PathRules rules, const std::vector<std::string>& parts,
                    std::string_view working_dir) {
  if (rules == PathRules::windows) return resolve_windows(parts, working_dir);
  // The last absolute part starts the path; without one the working folder does. The parts
  // from there on are joined front to back, in time linear in their length.
  std::size_t first = parts.size();
  while (first > 0 && !parts[first - 1].starts_with('/')) --first;
  std::string joined;
  if (first == 0) {
    joined = std::string(working_dir) + "/";
  } else {
    --first;
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += parts[i];
  }
  std::string text = normalize(rules, joined).value_or("/");
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

tl::expected<std::string, std::string> dirname(PathRules rules, std::string_view path) {
  if (auto ok = require_path(path); !ok) return tl::make_unexpected(ok.error());
  const Rooted split = split_root(rules, path);
  const std::string_view trimmed = trim_trailing_separators(rules, split.rest);
  if (trimmed.empty()) return fail("path " + quoted(path) + " has no parent directory");
  const auto slash = last_separator(rules, trimmed);
  if (slash == std::string_view::npos) return split.root.empty() ? "." : split.root;
  const std::string_view parent = trim_trailing_separators(rules, trimmed.substr(0, slash));
  if (parent.empty()) return split.root;
  return split.root + written(rules, parent);
}

tl::expected<std::string, std::string> basename(PathRules rules, std::string_view path,
                                                std::optional<std::string_view> ext) {
  if (auto ok = require_path(path); !ok) return tl::make_unexpected(ok.error());
  const std::string_view trimmed = trim_trailing_separators(rules, split_root(rules, path).rest);
  if (trimmed.empty()) return fail("path " + quoted(path) + " has no last component");
  const auto slash = last_separator(rules, trimmed);
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

tl::expected<std::string, std::string> extname(PathRules rules, std::string_view path) {
  auto name = basename(rules, path);
  if (!name) return name;
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0 || *name == "..") {
    return fail("path " + quoted(path) + " has no extension");
  }
  return name->substr(dot + 1);
}

tl::expected<std::string, Escape> join_inside(PathRules rules, std::string_view folder,
                                              std::string_view relative) {
  const Rooted split = split_root(rules, relative);
  if (!split.root.empty()) return tl::make_unexpected(Escape::rooted);
  const auto parts = fold_parents(parts_of(rules, relative), false);
  if (!parts.empty() && parts.front() == "..") return tl::make_unexpected(Escape::climbs_out);
  if (rules == PathRules::windows) {
    const auto only_dots_and_spaces = [](std::string_view part) {
      return part.find_first_not_of(". ") == std::string_view::npos;
    };
    if (std::ranges::any_of(parts, only_dots_and_spaces)) {
      return tl::make_unexpected(Escape::trimmed_dots);
    }
  }
  // Trailing separators go, but a root keeps its own ("/", "C:\").
  const std::size_t root_size = split_root(rules, folder).root.size();
  while (folder.size() > root_size && ends_with_separator(rules, folder)) folder.remove_suffix(1);
  std::string path(folder);
  for (const auto part : parts) {
    if (!ends_with_separator(rules, path)) path.append(separator(rules));
    path.append(part);
  }
  return path.empty() ? std::string(separator(rules)) : path;
}

}  // namespace casement::paths
